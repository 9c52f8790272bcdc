// A main window over a temporary folder with a fixed clock, the Russian date format, no ad
// strip and no network: message boxes are recorded and the editor is scripted instead of
// shown modally.
#pragma once

#include "app/site_editor.h"
#include "blocklist/block_session.h"
#include "qt/main_window.h"
#include "qt/site_editor_dialog.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace vorlentix::test {

// Mid-day on 25 April 2024: "2030" texts are pending, "2020" ones have expired.
inline constexpr LocalDateTime kNow {2024, 4, 25, 12, 0, 0};
inline const QString kMarker = QStringLiteral("<постоянно>");

class WindowFixture {
public:
    WindowFixture()
    {
        QDir(dir.path()).mkpath(QStringLiteral("win"));
        QDir(dir.path()).mkpath(QStringLiteral("prog"));
        // The window keeps its place in the user's settings: this fixture's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("config")));
    }

    QString winDir() const { return dir.filePath(QStringLiteral("win")); }
    QString progDir() const { return dir.filePath(QStringLiteral("prog")) + QLatin1Char('/'); }
    QString hostsPath() const { return QString::fromStdString(platform::hostsFilePath(winDir().toStdString())); }
    QString siteListPath() const { return progDir() + QStringLiteral("SiteList.dat"); }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void writeHosts(const QByteArray& bytes) { write(hostsPath(), bytes); }
    void writeSiteList(const QByteArray& bytes) { write(siteListPath(), bytes); }
    QByteArray hosts() const { return read(hostsPath()); }

    qt::MainWindow& start()
    {
        app::WindowEnvironment env {
            .isAdmin = [this] { return admin; },
            .clock = [this] { return now; },
            .dateFormat = DateFormat {},
            .paths = blockPaths(winDir().toStdString(), progDir().toStdString()),
            .arguments = {"vorlentix"},
            .programDir = progDir().toStdString(),
            .fetcher = {},
            .launcher = {},
            .dispatcher = {},
            .keeper = keeper,
        };
        qt::Dialogs dialogs {
            [this](QWidget* owner, const app::Message& message) {
                messages.push_back(message);
                owners.push_back(owner);
            },
            [this](qt::SiteEditorDialog& dialog, app::SiteEditor& editor) {
                ++editorRuns;
                return editorScript ? editorScript(dialog, editor) : false;
            },
            [this](QWidget*, const app::Message& message) {
                questions.push_back(message);
                return answer;
            },
            [this] { return tray; },
            [this] { ++quits; },
        };
        window = std::make_unique<qt::MainWindow>(std::move(env), false, std::move(dialogs));
        return *window;
    }

    // "site|column|x" for a ticked row, "site|column| " otherwise.
    QStringList rows() const
    {
        QStringList out;
        const qt::SiteListModel& model = window->model();
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex site = model.index(r, qt::SiteListModel::SiteColumn);
            out << site.data().toString() + QLatin1Char('|')
                    + model.index(r, qt::SiteListModel::UntilColumn).data().toString()
                    + (site.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStringLiteral("|x")
                                                                                            : QStringLiteral("| "));
        }
        return out;
    }

    QStringList messageTexts() const
    {
        QStringList out;
        for (const app::Message& message : messages)
            out << QString::fromStdString(message.text);
        return out;
    }

    // The real dialog, run modally; `act` runs once it is on screen and the dialog is
    // rejected afterwards if it is still open.
    void runRealEditor(std::function<void(qt::SiteEditorDialog&)> act)
    {
        editorScript = [this, act = std::move(act)](qt::SiteEditorDialog& dialog, app::SiteEditor& editor) {
            auto* poll = new QTimer(&dialog);
            poll->setInterval(5);
            auto tries = std::make_shared<int>(0);
            QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll, act, tries, this] {
                // Keys go to the active window: wait (a little) for the dialog to become it.
                if (!dialog.isVisible() || (!dialog.isActiveWindow() && ++*tries < 400))
                    return;
                poll->stop();
                poll->deleteLater();
                act(dialog);
                stillOpen = dialog.isVisible();
                if (dialog.isVisible())
                    dialog.reject();
            });
            poll->start();
            return dialog.run(editor);
        };
    }

    QTemporaryDir dir;
    LocalDateTime now = kNow;
    bool admin = true;
    // A keeper that writes for the window; none unless a test gives one.
    std::shared_ptr<keeper::KeeperLink> keeper;
    std::vector<app::Message> messages;
    std::vector<QWidget*> owners;
    // The questions asked with "Да", "Нет" and "Отмена", and the answer each gets.
    std::vector<app::Message> questions;
    app::Answer answer = app::Answer::Cancel;
    // Whether the desktop shows the tray icon; how often the program ended.
    bool tray = true;
    int quits = 0;
    int editorRuns = 0;
    bool stillOpen = false;
    std::function<bool(qt::SiteEditorDialog&, app::SiteEditor&)> editorScript;
    std::unique_ptr<qt::MainWindow> window;
};

} // namespace vorlentix::test
