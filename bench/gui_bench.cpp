// The main window on generated 700,000-line inputs (offscreen): from creating the window to
// its first paint, a recount and an apply through the window, each as a multiple of the
// command-line tool's `list` on the same files, measured in the same run.
//   usage: vorlentix_gui_bench [RUNS]     (as root: both programs refuse to work otherwise)
#include "generate.h"

#include "blocklist/block_session.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/skin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

using namespace vorlentix;
namespace fs = std::filesystem;

// Message boxes that only count: the apply's success message would wait for a click.
class SilentBoxes final : public MessageBoxes {
public:
    void show(QWidget*, const QString&, const QString& text, MessageIcon) override { last = text; }
    void balloon(QSystemTrayIcon*, const QString&, const QString&, TBalloonType, int) override {}
    QString last;
};

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Median wall time of `runs` calls, in milliseconds; `prepare` runs untimed before each.
double timeIt(int runs, const std::function<void()>& step, const std::function<void()>& prepare = {})
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

// Waits for the first paint of a widget.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

struct Scenario {
    const char* name;
    bool withSiteList;
};

const DateFormat kRussian{DateFormat::Order::DayMonthYear, ".", ":"};

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applySkin(app);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!platform::isAdmin()) {
        std::fprintf(stderr, "run as root: the window and vorlentix-cli refuse to work otherwise\n");
        return 1;
    }

    const fs::path root = fs::temp_directory_path()
        / ("vorlentix-gui-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string hosts = bench::hostsFile();
    const std::string siteList = bench::siteListFile();

    std::printf("%-44s %10s %8s\n", "step", "ms", "x list");
    for (const Scenario scenario : {Scenario{"hosts file only", false}, Scenario{"hosts file and SiteList.dat", true}}) {
        const fs::path winDir = root / "etc";
        const fs::path programDir = root / "program";
        fs::remove_all(root);
        writeFile(winDir / "hosts", hosts);
        fs::create_directories(programDir);
        if (scenario.withSiteList)
            writeFile(programDir / "SiteList.dat", siteList);

        // The command-line tool on the same files.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORLENTIX_WINDIR"), QString::fromStdString(winDir.string()));
        env.insert(QStringLiteral("VORLENTIX_PROGRAM_DIR"), QString::fromStdString(programDir.string()));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
        const double list = timeIt(runs, [&] {
            QProcess cli;
            cli.setProcessEnvironment(env);
            cli.setStandardOutputFile(QProcess::nullDevice());
            cli.start(QStringLiteral(VORLENTIX_CLI), {QStringLiteral("list")});
            cli.waitForFinished(-1);
            if (cli.exitCode() != 0)
                std::fprintf(stderr, "vorlentix-cli list failed: %s\n", cli.readAllStandardError().constData());
        });

        SilentBoxes boxes;
        auto makeEnvironment = [&] {
            return WindowEnvironment{
                .isAdmin = [] { return true; },
                .clock = [] { return platform::currentLocalTime(); },
                .dateFormat = kRussian,
                .paths = blockPaths(winDir.string(), programDir.string() + "/"),
                .boxes = boxes,
                .arguments = {QStringLiteral("vorlentix")},
                .openUrl = [](const QUrl&) {},
            };
        };

        // Creation to first paint: reading, merging, recounting and the view's layout.
        std::size_t rows = 0;
        const double firstPaint = timeIt(runs, [&] {
            TForm1 form(makeEnvironment());
            FirstPaint paint(form.List->viewport());
            form.show();
            while (!paint.painted)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            rows = form.session().entries.size();
        });

        TForm1 form(makeEnvironment());
        form.show();
        QCoreApplication::processEvents();
        const double recount = timeIt(runs, [&] { form.Check(); });
        const double apply = timeIt(runs, [&] { form.tbApplyClick(); });
        const double scroll = timeIt(runs, [&] {
            form.List->scrollToBottom();
            form.List->viewport()->repaint();
            form.List->scrollToTop();
            form.List->viewport()->repaint();
        });

        std::printf("\n%s: %zu rows (%s)\n", scenario.name, rows, qPrintable(boxes.last));
        auto line = [&](const char* step, double ms) { std::printf("  %-42s %10.1f %8.2f\n", step, ms, ms / list); };
        line("vorlentix-cli list", list);
        line("window: creation to first paint", firstPaint);
        line("window: recount (Check)", recount);
        line("window: apply (tbApplyClick)", apply);
        line("window: scroll to the end and back, painted", scroll);
    }
    std::printf("\ntarget: first paint within 2 x list\n");
    fs::remove_all(root);
    return 0;
}
