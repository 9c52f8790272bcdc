// The Qt main window on generated 700,000-line inputs (offscreen), each figure as a ratio to
// the command-line tool measured in the same run on the same files:
//   - creating the window to its list's first paint, against `vorlentix-cli list`;
//   - "Применить" through the window, against `vorlentix-cli apply`;
//   - the memory the rows add to the running program, against the hosts file's size.
//   usage: vorlentix_gui_bench [RUNS]     (as root: vorlentix-cli refuses to work otherwise)
#include "generate.h"

#include "app/window_controller.h"
#include "blocklist/block_session.h"
#include "platform/platform.h"
#include "qt/main_window.h"
#include "qt/skin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTableView>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace vorlentix;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes a copy and sorts it. For an odd count it returns the middle value; for an even count, the
// mean of the two middle ones: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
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
        // Only step is timed, so rewriting the files in prepare never counts.
        QElapsedTimer timer;
        timer.start();
        step();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
}

// Bytes the heap hands out now (small blocks and mapped ones).
double heapBytes()
{
    // Both fields are read from a single snapshot, so small blocks and mapped blocks are added
    // from the same moment.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// /proc/self/statm lists total pages, then resident pages. The second figure times the page size
// gives bytes, and the result is 0 if the file cannot be opened or parsed.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Notes the first paint of a widget.
class FirstPaint final : public QObject {
public:
    // As an event filter it sees the widget's events before the widget does. Returning false lets
    // every paint through.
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

// Day, month and year separated by dots, with a colon in the time, as in the generated rows such
// as 01.01.2099 12:00.
const DateFormat kRussian {DateFormat::Order::DayMonthYear, ".", ":"};

struct Files {
    fs::path winDir, programDir;
    std::string hosts, siteList; // empty site list: none
    // Puts the files back to their starting state. The program directory is removed whole, so a
    // SiteList.dat or anything an earlier apply left behind disappears; hosts is overwritten.
    void write() const
    {
        fs::remove_all(programDir);
        writeFile(winDir / "hosts", hosts);
        fs::create_directories(programDir);
        if (!siteList.empty())
            writeFile(programDir / "SiteList.dat", siteList);
    }
};

// The environment always reports admin, reads the live clock and leaves fetcher, launcher and
// dispatcher empty. The dialogs capture lastMessage by reference, so it must outlive the window.
std::unique_ptr<qt::MainWindow> makeWindow(const Files& files, std::string& lastMessage)
{
    app::WindowEnvironment env {
        .isAdmin = [] { return true; },
        .clock = [] { return platform::currentLocalTime(); },
        .dateFormat = kRussian,
        .paths = blockPaths(files.winDir.string(), files.programDir.string() + "/"),
        .arguments = {"vorlentix"},
        .programDir = files.programDir.string() + "/",
        .fetcher = {},
        .launcher = {},
        .dispatcher = {},
    };
    // Message boxes only noted: the apply's message would wait for a click.
    qt::Dialogs dialogs {
        [&lastMessage](QWidget*, const app::Message& message) { lastMessage = message.text; },
        [](qt::SiteEditorDialog&, app::SiteEditor&) { return false; },
    };
    return std::make_unique<qt::MainWindow>(std::move(env), false, std::move(dialogs));
}

// The filter is attached before show, so the first paint cannot be missed. The loop then runs
// events in slices of up to 10 ms, with no overall limit.
void showAndPaint(qt::MainWindow& window)
{
    FirstPaint paint(window.list()->viewport());
    window.show();
    while (!paint.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char* argv[])
{
    // Set before QApplication is constructed, which is when the platform plugin is chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qt::applySkin(app);
    // A missing argument gives 5 runs; text that is not a number, or zero, gives 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!platform::isAdmin()) {
        std::fprintf(stderr, "run as root: vorlentix-cli refuses to work otherwise\n");
        return 1;
    }

    // The steady clock's tick count in the name keeps two runs from sharing files.
    const fs::path root = fs::temp_directory_path()
        / ("vorlentix-gui-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const std::string hosts = bench::hostsFile();
    const std::string siteList = bench::siteListFile();
    const std::string weeklySiteList = bench::siteListFile(bench::kLines, 10);
    std::string lastMessage;

    // One window over empty files first, so that what the toolkit sets up once (fonts,
    // style, icons) is not counted as the rows' memory.
    {
        // Destroyed at the closing brace, once the toolkit's one-time setup is in place.
        Files empty {root / "empty" / "etc", root / "empty" / "program", "127.0.0.1 localhost\n", {}};
        empty.write();
        auto window = makeWindow(empty, lastMessage);
        showAndPaint(*window);
    }

    struct Scenario {
        const char* name;
        const std::string* siteList; // none: no SiteList.dat
    };
    for (const Scenario scenario : {Scenario {"hosts file only", nullptr}, Scenario {"hosts file and SiteList.dat", &siteList},
                                    Scenario {"hosts file and SiteList.dat, 10% weekly rows", &weeklySiteList}}) {
        // Every scenario shares the same two directories. write() clears the program directory, so
        // the previous scenario's SiteList.dat is gone.
        const Files files {root / "etc", root / "program", hosts, scenario.siteList ? *scenario.siteList : std::string()};
        files.write();

        // The child gets the same directories, and a Russian locale to match kRussian.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORLENTIX_WINDIR"), QString::fromStdString(files.winDir.string()));
        env.insert(QStringLiteral("VORLENTIX_PROGRAM_DIR"), QString::fromStdString(files.programDir.string()));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
        // Runs the tool at the build-time path VORLENTIX_CLI and discards its output. It waits
        // with no limit and only reports a nonzero exit; that run's time still counts.
        const auto cli = [&](const char* command) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.setStandardOutputFile(QProcess::nullDevice());
            process.start(QStringLiteral(VORLENTIX_CLI), {QString::fromLatin1(command)});
            process.waitForFinished(-1);
            if (process.exitCode() != 0)
                std::fprintf(stderr, "vorlentix-cli %s failed: %s\n", command, process.readAllStandardError().constData());
        };
        const auto restore = [&] { files.write(); };

        // Each run starts from freshly written files, so apply never finds a hosts file that an
        // earlier run already rewrote.
        const double list = timeIt(runs, [&] { cli("list"); }, restore);
        const double cliApply = timeIt(runs, [&] { cli("apply"); }, restore);

        // Creation to first paint: reading, merging, recounting and the view's layout.
        std::size_t rows = 0;
        const double firstPaint = timeIt(
            runs,
            [&] {
                // The window is destroyed at the end of the lambda, inside the timer, so teardown
                // counts too. rows keeps the count from the last run.
                auto window = makeWindow(files, lastMessage);
                showAndPaint(*window);
                rows = window->controller().session().entries.size();
            },
            restore);

        // The rows' memory: the heap and the resident set before the window and with it shown.
        restore();
        // Free heap memory is handed back first, so the figures taken before start from a low
        // base.
        malloc_trim(0);
        const double heapBefore = heapBytes(), residentBefore = residentBytes();
        auto window = makeWindow(files, lastMessage);
        showAndPaint(*window);
        // This window stays alive for the apply timing below.
        const double heapAdded = heapBytes() - heapBefore, residentAdded = residentBytes() - residentBefore;

        // Of that, the block session alone, read as the window reads it.
        double sessionAdded = 0;
        {
            restore();
            malloc_trim(0);
            const double before = heapBytes();
            // The session is destroyed at the closing brace, before apply is timed. Its steps are
            // those the window performs at start.
            BlockSession session;
            session.paths = blockPaths(files.winDir.string(), files.programDir.string() + "/");
            readHostsInto(session);
            loadSiteList(session, kRussian);
            recount(session, platform::currentLocalTime(), kRussian);
            sessionAdded = heapBytes() - before;
        }

        lastMessage.clear();
        // Apply runs on the measured window. restore rewrites only the files, not the window's
        // rows.
        const double apply = timeIt(runs, [&] { window->controller().applyClicked(); }, restore);
        // The dialogs only store text, so an empty message means apply showed none, and the
        // heading says so.
        const bool applied = !lastMessage.empty();
        // Freed before the next scenario rewrites the files.
        window.reset();

        const double hostsSize = static_cast<double>(hosts.size());
        std::printf("\n%s: %zu rows, hosts file %.1f MB%s\n", scenario.name, rows, hostsSize / 1e6,
                    applied ? "" : " (apply showed no message!)");
        std::printf("  %-44s %10s %8s\n", "step", "ms", "ratio");
        // Each tool's own row is its own base and reads 1.00.
        const auto line = [](const char* step, double ms, double base) {
            std::printf("  %-44s %10.1f %8.2f\n", step, ms, ms / base);
        };
        line("vorlentix-cli list", list, list);
        line("window: creation to first paint / list", firstPaint, list);
        line("vorlentix-cli apply", cliApply, cliApply);
        line("window: apply / cli apply", apply, cliApply);
        // Memory is set against the hosts file's bytes: 40 MB of heap over a 17 MB file gives
        // about 2.35.
        std::printf("  %-44s %10.1f %8.2f\n", "rows' heap, MB / hosts file size", heapAdded / 1e6, heapAdded / hostsSize);
        std::printf("  %-44s %10.1f %8.2f\n", "  of which the block session alone", sessionAdded / 1e6,
                    sessionAdded / hostsSize);
        std::printf("  %-44s %10.1f %8.2f\n", "rows' resident set, MB / hosts file size", residentAdded / 1e6,
                    residentAdded / hostsSize);
        if (scenario.siteList) {
            // The weekly scenario counts its own site list's size.
            const double bothSize = hostsSize + static_cast<double>(scenario.siteList->size());
            std::printf("  %-44s %10.1f %8.2f\n", "rows' heap, MB / the two files' size", heapAdded / 1e6,
                        heapAdded / bothSize);
            std::printf("  %-44s %10.1f %8.2f\n", "rows' resident set, MB / the two files' size", residentAdded / 1e6,
                        residentAdded / bothSize);
        }
    }
    // The goals are printed for reading only; no figure is checked against them.
    std::printf("\ngoals: first paint <= 1.5 x list, apply <= 1.5 x cli apply, rows' memory <= 3 x the hosts file alone, <= 2.5 x the two files\n");
    fs::remove_all(root);
    return 0;
}
