/*
 * Runs the update check, the offer, the download and the hand-over to the package. check fetches
 * the manifest on a background task through WindowTasks. manifestArrived then feeds
 * evaluateManifest with callbacks that fill offer_ and strip_ and show balloons. A click on the
 * offer's balloon calls download, which streams the package while posting throttled progress to
 * the window's thread. packageArrived then compares the digest and starts the package through the
 * launcher, quitting the program when it starts. checking_ and downloading_ keep a second check or
 * transfer from starting while one runs, and the completion handlers clear them.
 */
#include "app/update_offer_flow.h"

#include "app/app_texts.h"
#include "online/manifest.h"
#include "online/package_start.h"
#include "online/signature.h"
#include "online/update_server.h"
#include "platform/platform.h"

#include <chrono>
#include <exception>
#include <utility>

namespace vorlentix::app {
namespace {

std::string str(std::string_view text)
{
    return std::string(text);
}

} // namespace

UpdateOfferFlow::UpdateOfferFlow(MainView& view, const WindowEnvironment& environment, Hooks hooks)
    : view_(view), env_(environment), hooks_(std::move(hooks)), tasks_(environment.dispatcher)
{
}

void UpdateOfferFlow::showBalloon(std::string_view title, std::string text, Severity type, int ms)
{
    // The title and text are cut to the lengths the tray accepts: 63 and 255.
    view_.showBalloon({std::string(title.substr(0, 63)), text.substr(0, 255), type, ms, false});
}

void UpdateOfferFlow::navigateStrip()
{
    view_.adsNavigate(strip_.url);
}

void UpdateOfferFlow::placeStrip()
{
    // A strip of zero width and height is hidden.
    if (strip_.width == 0 && strip_.height == 0) {
        view_.adsLayout({false, 0, 0, 0, 0});
        return;
    }
    // The window is 8 wider than the strip and grows by the strip's height less 64. For example, a
    // 439 x 65 strip with a base height of 420 gives a window of 447 x 421.
    view_.adsLayout({true, strip_.width, strip_.height, strip_.width + 8, baseHeight_ + strip_.height - 64});
}

void UpdateOfferFlow::check(bool showResult)
{
    // One check at a time: a second request while one runs would only repeat its balloons.
    if (!env_.fetcher || !tasks_.available() || checking_)
        return;
    // The flag is set only after the guards pass. Without a fetcher or a dispatcher, no check ever
    // starts.
    checking_ = true;
    // Older versions kept the manifest here; nothing reads it any more.
    platform::removeFile(platform::joinPath(env_.programDir, "Update.dat"));
    // The task holds its own shared copy of the fetcher instead of reaching through env_ from the
    // background thread.
    std::shared_ptr<online::Fetcher> fetcher = env_.fetcher;
    tasks_.run<online::ManifestFetch>([fetcher] { return online::fetchManifest(*fetcher); },
                                        [this, showResult](online::ManifestFetch& fetched) {
                                            // The flag is cleared before the result is handled, so
                                            // a throw below still leaves later checks possible.
                                            checking_ = false;
                                            try {
                                                manifestArrived(fetched, showResult);
                                            } catch (const std::exception& error) {
                                                // A standard exception is reported in an error box
                                                // through the window's hook. Anything else is
                                                // dropped silently.
                                                hooks_.showBox({str(windowText::kAppTitle), error.what(),
                                                                Severity::Error, true});
                                            } catch (...) {
                                            }
                                        });
}

void UpdateOfferFlow::manifestArrived(const online::ManifestFetch& fetched, bool showResult)
{
    if (!fetched.fetched) {
        // A failed fetch is announced only for a check the user asked for.
        if (showResult)
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kNoConnection), Severity::Error, 4000);
        return;
    }
    const auto key = online::updateKey();
    // These callbacks capture locals by reference, so they are valid only while evaluateManifest
    // runs below.
    online::ManifestSteps steps {
        .wrongManifest =
            [&] {
                if (showResult)
                    showBalloon(windowText::kUpdateErrorTitle, str(windowText::kWrongManifest), Severity::Error, 6000);
            },
        .announce =
            [&] {
                offer_.available = true;
                view_.setCaption(programIdentity());
            },
        .setUpdateFile =
            [&](const std::string& file, const std::string& digest) {
                offer_.file = file;
                offer_.digest = digest;
            },
        .newerBuild =
            [&](const std::string& version) {
                // Unlike the other results, a newer build is announced even on a check the user
                // did not ask for.
                showBalloon(windowText::kNewerTitle,
                            str(windowText::kNewerText) + version + str(windowText::kNewerClick), Severity::Information,
                            10000);
            },
        .notNewer =
            [&] {
                if (showResult)
                    showBalloon(windowText::kNotNewerTitle, str(windowText::kNotNewerText), Severity::None, 5000);
            },
        .setAdsUrl = [&](const std::string& url) { strip_.url = url; },
        .setAdsWidth = [&](std::int32_t width) { strip_.width = width; },
        .setAdsHeight = [&](std::int32_t height) { strip_.height = height; },
        .adsChanged =
            [&] {
                // The strip is placed before it navigates, so the page loads at its new size.
                placeStrip();
                navigateStrip();
            },
    };
    online::evaluateManifest(fetched.bytes, fetched.signature, key ? &*key : nullptr, ProgBuild, steps);
}

void UpdateOfferFlow::balloonClicked()
{
    // Whatever fails on the way ends the chain without a message.
    try {
        // Only the manifest's announce step sets this, and created clears it.
        if (!offer_.available)
            return;
        hooks_.showWindow();
        download(offer_.file);
    } catch (...) {
    }
}

void UpdateOfferFlow::download(const std::string& fn)
{
    // A second transfer onto the same file must not happen.
    if (downloading_ || !env_.fetcher || !tasks_.available() || !env_.launcher)
        return;
    downloading_ = true;
    // A maximum of 0 shows the bar as busy until the first real progress arrives.
    view_.setProgress(true, 0, 0);
    std::shared_ptr<online::Fetcher> fetcher = env_.fetcher;
    const std::string dir = env_.programDir;
    // A check during the download may announce another package: this one is held to the
    // digest of the manifest that named it.
    const std::string digest = offer_.digest;
    tasks_.run<online::FetchResult>(
        [fetcher, fn, dir, post = tasks_.poster(), this] {
            // Progress goes to the window a few times a second, not once per block.
            auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            return online::fetchPackage(*fetcher, fn, dir, [&](std::uint64_t received, std::uint64_t total) {
                const auto at = std::chrono::steady_clock::now();
                // At most one post per 100 ms, but the final call, where received equals total,
                // always posts. For example, callbacks every 20 ms post every fifth one.
                if (at - last < std::chrono::milliseconds(100) && received != total)
                    return;
                last = at;
                post([this, received, total] { progress(received, total); });
            });
        },
        [this, digest](online::FetchResult& result) { packageArrived(result, digest); });
}

void UpdateOfferFlow::progress(std::uint64_t received, std::uint64_t total)
{
    // A progress post handled after packageArrived has cleared the flag does nothing, so the bar
    // stays hidden.
    if (!downloading_)
        return;
    view_.setProgress(true, static_cast<std::int64_t>(received), static_cast<std::int64_t>(total));
    view_.setStatusText(StatusPanel::Counts, str(windowText::kDownloading));
}

void UpdateOfferFlow::packageArrived(const online::FetchResult& result, const std::string& digest)
{
    // Cleared before anything can throw, so the next balloon click can start a new transfer.
    downloading_ = false;
    try {
        view_.setProgress(false, 0, 0);
        // A failed transfer ends silently, with the bar hidden.
        if (!result.ok())
            return;
        const std::string package = platform::joinPath(env_.programDir, str(online::kPackageName));
        // The package is compared with the digest captured when the download began. On a mismatch
        // the file is deleted.
        if (!online::sameDigest(result.sha256, digest)) {
            platform::removeFile(package);
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kPackageRefused), Severity::Error, 6000);
            return;
        }
        // This puts back the plain title that the announce step replaced with the program's
        // identity.
        view_.setCaption(str(windowText::kAppTitle));
        hooks_.showBox({str(windowText::kAppTitle), str(windowText::kDownloaded), Severity::None, false});
        // Checked once more as it starts: the file may have been changed since it streamed.
        switch (env_.launcher->startPackage(package, digest, env_.programDir)) {
        case online::PackageStart::Started:
            // The package has taken over, so the program ends once control returns to the event
            // loop.
            view_.quit();
            return;
        case online::PackageStart::Refused:
            platform::removeFile(package);
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kPackageRefused), Severity::Error, 6000);
            return;
        // The file stays where it is.
        case online::PackageStart::NotStarted:
            // The program runs on; the next click downloads again.
            return;
        }
    } catch (...) {
    }
}

} // namespace vorlentix::app
