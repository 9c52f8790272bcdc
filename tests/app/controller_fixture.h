// One window controller over temporary files, a fixed clock and the fakes.
#pragma once

#include "app_fakes.h"

#include "app/window_controller.h"
#include "blocklist/block_session.h"
#include "../platform/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vorlentix::test {

using Lines = std::vector<std::string>;
using testing::pathOf;

// kFuture and kPast below are written in this day.month.year hours:minutes form; kFuture is a
// month after kNow and kPast a month before it.
inline const DateFormat kRussian {DateFormat::Order::DayMonthYear, ".", ":"};
// The fixed clock that the now field starts from; a test moves time by assigning now.
inline const LocalDateTime kNow {2024, 6, 1, 12, 0, 0};
inline const std::string kFuture = "01.07.2024 10:00";
inline const std::string kPast = "01.05.2024 10:00";
// The height given to create() by start().
inline constexpr int kBaseHeight = 420;

inline void writeFile(const std::string& path, const std::string& bytes)
{
    // Makes missing parent folders first, so a file can be written into a folder that does not
    // exist yet; trunc replaces any earlier content.
    std::filesystem::create_directories(pathOf(path).parent_path());
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(pathOf(path), std::ios::binary);
    // Reads the whole file byte for byte; a file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool exists(const std::string& path)
{
    return std::filesystem::exists(pathOf(path));
}

inline std::string crlfLines(const Lines& lines)
{
    // Every line gets CRLF, the last one too: {"a", "b"} gives "a\r\nb\r\n", and an empty list
    // gives "".
    std::string out;
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

// Whether `part` occurs in `calls` as one unbroken run.
inline bool containsRun(const std::vector<std::string>& calls, const std::vector<std::string>& part)
{
    // std::search finds an empty part at begin(), so an empty part always counts as found.
    return std::search(calls.begin(), calls.end(), part.begin(), part.end()) != calls.end();
}

inline bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both folders exist before any test writes hosts or the site list into them.
        std::filesystem::create_directories(pathOf(programDir));
        std::filesystem::create_directories(pathOf(paths.hosts.hosts).parent_path());
    }

    void writeHosts(const Lines& lines) { writeFile(paths.hosts.hosts, crlfLines(lines)); }
    void writeSiteList(const Lines& lines) { writeFile(paths.siteListFile, crlfLines(lines)); }

    app::WindowEnvironment environment()
    {
        app::WindowEnvironment env;
        // These lambdas read admin, now and browsersThroughHosts on each call, so a test can
        // change them after start(); the other fields are taken as they stand when environment()
        // runs.
        env.isAdmin = [this] { return admin; };
        env.clock = [this] { return now; };
        env.dateFormat = kRussian;
        env.paths = paths;
        env.arguments = arguments;
        env.programDir = programDir;
        env.programFile = programFile;
        env.fetcher = fetcher;
        env.launcher = launcher;
        env.dispatcher = dispatcher;
        env.keeper = keeper;
        env.keeperKeepsTime = keeperKeepsTime;
        env.browsersResolveThroughHosts = [this] { return browsersThroughHosts; };
        env.updateCheckOff = updateCheckOff;
        return env;
    }

    // Creation and the first showing, as the front end runs them before the window shows.
    app::WindowController& start()
    {
        // The environment is built here, so fields a test sets before start() are what the
        // controller gets.
        controller = std::make_unique<app::WindowController>(view, environment());
        // Set before create(), so any row count the view asks for while the window is created
        // comes from the controller.
        view.modelRows = [this] { return controller->rowCount(); };
        controller->create(kBaseHeight);
        controller->firstShow();
        return *controller;
    }

    std::vector<app::RowView> rows() const
    {
        std::vector<app::RowView> out;
        // Needs start() to have run, since controller stays null until then.
        for (int i = 0; i < controller->rowCount(); ++i)
            out.push_back(controller->row(i));
        return out;
    }
    std::vector<std::string> sites() const
    {
        std::vector<std::string> out;
        for (const auto& row : rows())
            out.push_back(row.site);
        return out;
    }
    int rowOf(const std::string& site) const
    {
        const auto all = sites();
        // A site that is not shown gives the row count itself: with three rows, an unknown site
        // gives 3.
        return static_cast<int>(std::find(all.begin(), all.end(), site) - all.begin());
    }
    void select(const std::string& site) { view.selected = rowOf(site); }

    testing::TempFolder folder {"vorlentix-app"};
    std::string programDir = folder.file("program");
    // Stays empty unless a test assigns it before start().
    std::string programFile; // none unless a test gives one
    BlockPaths paths = blockPaths(folder.file("windows"), programDir);
    bool admin = true;
    LocalDateTime now = kNow;
    std::vector<std::string> arguments {"vorlentix"};
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<ManualDispatcher> dispatcher = std::make_shared<ManualDispatcher>();
    // No keeper unless a test gives one.
    std::shared_ptr<FakeKeeper> keeper;
    bool keeperKeepsTime = false;
    // What the browsers' policies say when the window reads them.
    bool browsersThroughHosts = false;
    bool updateCheckOff = false; // the machine policy's DisableUpdateCheck
    RecordingView view;
    // Null until start() makes it.
    std::unique_ptr<app::WindowController> controller;
};

} // namespace vorlentix::test
