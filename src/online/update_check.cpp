/*
 * Runs one update check. It downloads the manifest to Update.dat in the program folder, fetches
 * its signature into memory, and passes both to evaluateManifest with handlers that set the shared
 * globals and show balloons. UpdateFile and UpdateDigest hold what an announcing manifest named.
 * Later code reads them when it fetches and starts the package.
 */
#include "online/update_check.h"

#include "app/vars.h"
#include "online/download.h"
#include "online/manifest.h"
#include "online/qt_text.h"
#include "online/update_server.h"
#include "online/update_window.h"
#include "platform/platform.h"

#include <QUrl>

namespace vorlentix::online {

QString UpdateFile;
QString UpdateDigest;

namespace {

// The signature is one line of 128 digits; a little room for a line break is plenty.
constexpr qint64 kMaxSignatureSize = 256;

} // namespace

void CheckUpdates(bool showResult, UpdateWindow& window)
{
    const std::string P = platform::joinPath(platform::programDirectory(), "Update.dat");
    // Removes a copy left over from an earlier check, including one left when an exception skipped
    // the removal at the end.
    platform::removeFile(P);

    // DownloadFile keeps at most 64 KiB + 1 bytes, so a longer body reaches evaluateManifest and
    // fails its size test instead of showing as a connection failure.
    if (!DownloadFile(QUrl(fromUtf8(manifestUrl())), fromUtf8(P))) {
        if (showResult)
            window.ShowBalloon(QStringLiteral("Ошибка обновления"),
                               QStringLiteral("Не удалось подключиться к серверу."), btError, 4000);
        return;
    }
    const std::string bytes = platform::readFile(P);
    const QByteArray signature =
        fetchBytes(QUrl(fromUtf8(signatureUrl())), kMaxSignatureSize).value_or(QByteArray());
    const auto key = updateKey();

    // The handlers capture locals by reference. This is safe only because evaluateManifest runs
    // them before this function returns.
    ManifestSteps steps {
        .wrongManifest =
            [&] {
                if (showResult)
                    window.ShowBalloon(QStringLiteral("Ошибка обновления"),
                                       QStringLiteral("Не удалось проверить наличие обновлений."), btError,
                                       6000);
            },
        .announce =
            [&] {
                UpdateAvailable = true;
                window.setCaption(programIdentity());
            },
        .setUpdateFile =
            [&](const std::string& file, const std::string& digest) {
                UpdateFile = fromUtf8(file);
                UpdateDigest = fromUtf8(digest);
            },
        .newerBuild =
            [&](const std::string& version) {
                // This balloon is shown even without showResult.
                window.ShowBalloon(QStringLiteral("Доступно обновление Vorlentix"),
                                   QStringLiteral("Доступна новая версия ") + fromUtf8(version)
                                       + QStringLiteral("\n\nКликните на это сообщение чтобы начать загрузку."),
                                   btInfo, 10000);
            },
        .notNewer =
            [&] {
                if (showResult)
                    window.ShowBalloon(QStringLiteral("Обновления недоступны"),
                                       QStringLiteral("Вы используете последнюю версию."), btNone, 5000);
            },
        .setAdsURL = [&](const std::string& url) { AdsURL = fromUtf8(url); },
        .setAdsWidth = [&](std::int32_t width) { AdsWidth = width; },
        .setAdsHeight = [&](std::int32_t height) { AdsHeight = height; },
        .adsChanged =
            [&] {
                window.UpdateAds();
                window.LoadAds();
            },
    };
    evaluateManifest(bytes, std::string_view(signature.constData(), static_cast<std::size_t>(signature.size())),
                     key ? &*key : nullptr, ProgBuild, steps);
    // Reached only when evaluateManifest returns normally.
    platform::removeFile(P);
}

} // namespace vorlentix::online
