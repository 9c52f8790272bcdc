#include "online/updater.h"

#include "app/vars.h"
#include "online/handover_script.h"
#include "online/qt_text.h"
#include "online/signature.h"
#include "online/update_check.h"
#include "online/update_server.h"
#include "online/update_window.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>

#include <algorithm>
#include <limits>

namespace vorlentix::online {
namespace {

QString programDir()
{
    return QString::fromStdString(platform::programDirectory());
}

QUrl packageAddress(const QString& fn)
{
    // The name goes into the path as it is: "#" or "?" in it stay part of the name.
    QUrl url(QString::fromStdString(packageUrl("")));
    url.setPath(url.path() + fn);
    return url;
}

int clampToInt(qint64 value)
{
    return static_cast<int>(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

} // namespace

Updater::Updater(UpdateWindow& window) : window_(window)
{
    WebCopy1.OnCopyProgress = [this](int fileidx, qint64 size, qint64 totsize) {
        WebCopy1CopyProgress(fileidx, size, totsize);
    };
    WebCopy1.OnError = [this](int code) { WebCopy1Error(code); };
    WebCopy1.OnFileDone = [this](int idx) { WebCopy1FileDone(idx); };
    WebCopy1.OnCopyDone = [this] { WebCopy1CopyDone(); };
}

void Updater::JvTrayIcon1BalloonClick()
{
    try {
        if (!UpdateAvailable)
            return;
        window_.N1Click();
        StartUpdate(UpdateFile);
    } catch (...) {
        // The tray swallows whatever the chain raises; it simply stops there.
    }
}

void Updater::StartUpdate(const QString& fn)
{
    if (WebCopy1.busy())
        return;
    WebCopy1.item.URL = packageAddress(fn);
    WebCopy1.item.TargetDir = programDir();
    WebCopy1.item.TargetFilename = fromUtf8(kPackageName);
    window_.progressBar()->show();
    WebCopy1.Execute();
}

void Updater::WebCopy1CopyProgress(int, qint64 size, qint64 totsize)
{
    window_.progressBar()->setMaximum(clampToInt(totsize));
    window_.progressBar()->setValue(clampToInt(size));
    window_.setStatusText(QStringLiteral("[Загрузка обновления...]"));
}

void Updater::WebCopy1Error(int)
{
    window_.progressBar()->hide();
}

void Updater::WebCopy1FileDone(int)
{
    window_.progressBar()->hide();
}

bool Updater::verifyPackage(const QString& path)
{
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    file.close();
    const std::string digest = UpdateDigest.toStdString();
    if (file.error() == QFileDevice::NoError
        && digestMatches(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), digest))
        return true;
    QFile::remove(path);
    window_.ShowBalloon(QStringLiteral("Ошибка обновления"),
                        QStringLiteral("Загруженное обновление не прошло проверку подлинности и удалено."),
                        btError, 6000);
    return false;
}

void Updater::WebCopy1CopyDone()
{
    if (!WebCopy1.item.Success)
        return;
    const QString dir = WebCopy1.item.TargetDir;
    const QString package = QDir(dir).filePath(WebCopy1.item.TargetFilename);
    window_.progressBar()->hide();
    if (!verifyPackage(package))
        return;
    window_.setCaption(ProgName);
    window_.showMessage(QStringLiteral("Загрузка обновления завершена, программа будет закрыта."));

    const std::string script = platform::joinPath(dir.toStdString(), std::string(kScriptName));
    platform::replaceFile(script, handOverScript(dir.toStdString()));
#ifndef _WIN32
    // The verified package is the program the script starts.
    QFile::setPermissions(package, QFile::permissions(package) | QFile::ExeOwner);
#endif
    platform::startScript(script);
    window_.terminate();
}

} // namespace vorlentix::online
