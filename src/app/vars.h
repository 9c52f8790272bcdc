// The program-wide values: the program's identity, the ad strip's settings and the few
// things every window reaches. Plain values, used from the user-interface thread only and
// reset on every start.
#pragma once

#include <QString>

class QObject;

namespace vorlentix {

class TForm1;
class TEditF;

inline const QString ProgName = QStringLiteral("Vorlentix");
inline const QString ProgVersion = QStringLiteral("1.1");
inline constexpr int ProgBuild = 38;

// The update check may replace these from its manifest; they last until the program ends.
extern QString AdsURL;
extern int AdsWidth;
extern int AdsHeight;
// The main window's height as created; the ad strip sizes the window from it.
extern int BaseHeight;

extern TForm1* Form1;
extern TEditF* EditF;
extern QString WinDir;
extern int BlockedCount;
extern bool UpdateAvailable;
// The filter that keeps the right mouse button away from the ad browser; null when none.
extern QObject* MouseHook;

// "Vorlentix 1.1 Build 38"
QString programIdentity();

} // namespace vorlentix
