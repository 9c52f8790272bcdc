// The program's look: the green style sheet, the font and the application icon.
#pragma once

class QApplication;

namespace vorlentix::qt {

void applySkin(QApplication& app);

} // namespace vorlentix::qt
