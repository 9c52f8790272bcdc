// The main window as the update check and the update download see it. TForm1 provides it;
// the tests record what happens to it.
#pragma once

#include "ui/message_boxes.h"

#include <QString>

class QProgressBar;

namespace vorlentix::online {

class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;

    virtual void setCaption(const QString& caption) = 0;
    virtual void ShowBalloon(const QString& title, const QString& txt, TBalloonType tb, int tdelay) = 0;
    // Sizes the window and the strip from AdsWidth and AdsHeight; loads AdsURL.
    virtual void UpdateAds() = 0;
    virtual void LoadAds() = 0;
    // "Показать окно": the window comes back and the ad timer runs.
    virtual void N1Click() = 0;
    // pbUpdate, on the status bar.
    virtual QProgressBar* progressBar() = 0;
    // The first panel of the status bar.
    virtual void setStatusText(const QString& text) = 0;
    // A plain modal message (no icon, the application title); returns once it is closed.
    virtual void showMessage(const QString& text) = 0;
    // Ends the program through its normal shutdown once control is back in the event loop.
    virtual void terminate() = 0;
};

} // namespace vorlentix::online
