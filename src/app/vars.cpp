#include "app/vars.h"

#include "online/update_server.h"

namespace vorlentix {

// The maker's server, or the test server of VORLENTIX_SERVER.
QString AdsURL = QString::fromStdString(online::defaultAdsURL());
int AdsWidth = 439;
int AdsHeight = 65;
int BaseHeight = 420;

TForm1* Form1 = nullptr;
TEditF* EditF = nullptr;
QString WinDir;
int BlockedCount = 0;
bool UpdateAvailable = false;
QObject* MouseHook = nullptr;

QString programIdentity()
{
    return ProgName + QLatin1Char(' ') + ProgVersion + QStringLiteral(" Build ")
        + QString::number(ProgBuild);
}

} // namespace vorlentix
