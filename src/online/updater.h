// The update download and the hand-over: a click on a balloon fetches the announced
// package into the program directory as Update.exe, with its progress in the status bar;
// a package whose SHA-256 is the manifest's is started through the hand-over script and
// the program ends.
#pragma once

#include "online/web_copy.h"

#include <QString>

namespace vorlentix::online {

class UpdateWindow;

class Updater {
public:
    explicit Updater(UpdateWindow& window);

    // Any balloon: with an update announced, shows the window and downloads the package.
    // Whatever fails on the way ends the chain without a message.
    void JvTrayIcon1BalloonClick();
    // Downloads the package `fn` of the server's /files/ folder; returns when it has ended.
    // While a download runs, a second start does nothing.
    void StartUpdate(const QString& fn);

    WebCopy WebCopy1;

private:
    void WebCopy1CopyProgress(int fileidx, qint64 size, qint64 totsize);
    void WebCopy1Error(int ErrorCode);
    void WebCopy1FileDone(int idx);
    void WebCopy1CopyDone();
    // True when Update.exe is the package the manifest described; otherwise it is deleted
    // and a balloon says so.
    bool verifyPackage(const QString& path);

    UpdateWindow& window_;
};

} // namespace vorlentix::online
