// A main window and its editor over a temporary folder, with a fixed clock, a Russian date
// format and message boxes that are recorded instead of shown.
#pragma once

#include "blocklist/block_session.h"
#include "ui/edit_form.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlentix::test {

struct RecordedBox {
    QWidget* owner;
    QString caption;
    QString text;
    MessageIcon icon;
};

struct RecordedBalloon {
    QString title;
    QString text;
    TBalloonType type;
    int ms;
};

class RecordingBoxes final : public MessageBoxes {
public:
    void show(QWidget* owner, const QString& caption, const QString& text, MessageIcon icon) override
    {
        boxes.push_back({owner, caption, text, icon});
        // A box is modal: whatever happens while it is open happens here.
        if (whileOpen)
            whileOpen(boxes.back());
    }
    void balloon(QSystemTrayIcon*, const QString& title, const QString& text, TBalloonType type,
                 int ms) override
    {
        balloons.push_back({title, text, type, ms});
    }

    QStringList texts() const
    {
        QStringList out;
        for (const auto& box : boxes)
            out << box.text;
        return out;
    }
    // The texts of the standard error reports.
    QStringList errors() const
    {
        QStringList out;
        for (const auto& box : boxes)
            if (box.icon == MessageIcon::Error && box.caption == kAppTitle)
                out << box.text;
        return out;
    }

    std::vector<RecordedBox> boxes;
    std::vector<RecordedBalloon> balloons;
    std::function<void(const RecordedBox&)> whileOpen;
};

// Mid-day on 25 April 2024: "2030" texts are pending, "2020" ones have expired.
inline constexpr LocalDateTime kNow{2024, 4, 25, 12, 0, 0};

class UiFixture {
public:
    UiFixture()
    {
        QDir(dir.path()).mkpath(QStringLiteral("win"));
        QDir(dir.path()).mkpath(QStringLiteral("prog"));
    }
    ~UiFixture()
    {
        editor.reset(); // a child of the form
        form.reset();
    }

    QString winDir() const { return dir.filePath(QStringLiteral("win")); }
    QString progDir() const { return dir.filePath(QStringLiteral("prog")); }
    QString hostsPath() const
    {
        return QString::fromStdString(platform::hostsFilePath(winDir().toStdString()));
    }
    QString siteListPath() const { return dir.filePath(QStringLiteral("prog/SiteList.dat")); }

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
    QByteArray siteList() const { return read(siteListPath()); }

    TForm1& start()
    {
        WindowEnvironment env{
            .isAdmin = [this] { return admin; },
            .clock = [this] { return now; },
            .dateFormat = DateFormat{},
            .paths = blockPaths(winDir().toStdString(), progDir().toStdString()),
            .boxes = boxes,
            .arguments = arguments,
            .openUrl = [this](const QUrl& url) { opened << url.toString(); },
        };
        form = std::make_unique<TForm1>(std::move(env));
        editor = std::make_unique<TEditF>(*form);
        form->setEditor(editor.get());
        return *form;
    }

    // "site|column|x" for a ticked row, "site|column| " otherwise.
    QStringList rows() const
    {
        QStringList out;
        const SiteListModel& model = form->model();
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex site = model.index(r, SiteListModel::SiteColumn);
            out << site.data().toString() + QLatin1Char('|')
                    + model.index(r, SiteListModel::UntilColumn).data().toString()
                    + (site.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                           ? QStringLiteral("|x")
                           : QStringLiteral("| "));
        }
        return out;
    }

    // The check box as a click in the list sets it.
    void tick(int row, bool on)
    {
        form->model().setData(form->model().index(row, 0), on ? Qt::Checked : Qt::Unchecked,
                              Qt::CheckStateRole);
    }

    // Runs `act` on the editor once it is open (the editor is modal, so this is set up
    // before the command that opens it); `editorOpened` tells whether it did open.
    void whenEditorOpens(std::function<void(TEditF&)> act)
    {
        editorOpened = false;
        auto* poll = new QTimer(editor.get());
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, editor.get(), [this, poll, act = std::move(act)] {
            if (!editor->isVisible())
                return;
            poll->deleteLater();
            poll->stop();
            editorOpened = true;
            act(*editor);
            if (editor->isVisible())
                editor->reject();
        });
        poll->start();
    }

    QTemporaryDir dir;
    RecordingBoxes boxes;
    LocalDateTime now = kNow;
    bool admin = true;
    QStringList arguments{QStringLiteral("vorlentix")};
    QStringList opened;
    bool editorOpened = false;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TEditF> editor;
};

inline const QString kMarker = QStringLiteral("<постоянно>");

} // namespace vorlentix::test
