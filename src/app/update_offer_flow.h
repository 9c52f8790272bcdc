// The update flow of the window: the check against the maker's manifest, the offer in a
// balloon, the download on a click and the hand-over to the package. It also takes the ad
// strip's settings from the manifest, and places and opens the strip as they say.
#pragma once

#include "app/main_view.h"
#include "app/window_environment.h"
#include "app/window_tasks.h"
#include "online/update_flow.h"
#include "online/vars.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlentix::app {

class UpdateOfferFlow {
public:
    // What the flow asks of the window around it.
    struct Hooks {
        std::function<void(const Message&)> showBox; // modal, as the window shows its boxes
        std::function<void()> showWindow;            // out of the tray, for the download
    };
    UpdateOfferFlow(MainView& view, const WindowEnvironment& environment, Hooks hooks);

    // Fetches the manifest in the background; a check the user asked for (`showResult`) also
    // says when it failed or found nothing newer. One check at a time.
    void check(bool showResult);
    // The offer's balloon was clicked: the window shows and the package downloads.
    void balloonClicked();
    // The window was created with this outer height (the strip sizes the window from it).
    void created(int baseHeight)
    {
        baseHeight_ = baseHeight;
        offer_.available = false;
    }
    // The strip opens the ad page the settings name.
    void navigateStrip();

    const UpdateOffer& offer() const { return offer_; }
    const StripSettings& strip() const { return strip_; }
    bool checking() const { return checking_; }
    bool downloading() const { return downloading_; }

private:
    void manifestArrived(const online::ManifestFetch& fetched, bool showResult);
    void download(const std::string& file);
    void progress(std::uint64_t received, std::uint64_t total);
    void packageArrived(const online::FetchResult& result, const std::string& digest);
    void showBalloon(std::string_view title, std::string text, Severity type, int ms);
    void placeStrip();

    MainView& view_;
    const WindowEnvironment& env_;
    Hooks hooks_;
    StripSettings strip_;
    UpdateOffer offer_;
    int baseHeight_ = 0;
    bool checking_ = false;
    bool downloading_ = false;
    WindowTasks tasks_;
};

} // namespace vorlentix::app
