// The program's look: the green style sheet, the font and the application icon.
#pragma once

class QApplication;

namespace vorlentix {

void applySkin(QApplication& app);

} // namespace vorlentix
