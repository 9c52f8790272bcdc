// The Windows keeper's waiting loop on real files, with its real timer and folder
// notifications (under Wine here): a block's line leaves at its end and not before, a save
// in the program folder, a change in the hosts file's and a wake make it look, a failed
// write is reported, and a stop ends it. Locks: a locked line or row taken out by hand comes
// back, a wall clock stepped forward (the test seam, and the wake Windows' time-change
// notification gives) ends no lock, our own remove is refused, a damaged lock file drops the
// lock with a log line. Then what the service makes of each request of the manager.
#include "win32/keeper/handles.h"
#include "win32/keeper/keep_time.h"
#include "win32/keeper/place_check.h"
#include "win32/keeper/service_control.h"

#include "blocklist/block_lock.h"
#include "blocklist/site_locks.h"
#include "keeper/local_keeper.h"
#include "keeper/site_edits.h"
#include "platform/lock_place.h"
#include "platform/machine_policy.h"
#include "platform/folder_access_windows.h"
#include "platform/windows_text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorlentix::win32::service {
namespace {

using namespace std::chrono_literals;

// Generous: Wine on a busy machine; a keeper that works answers in well under a second.
constexpr auto kPatience = 30s;

bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The local wall time `seconds` from now as ISO 8601, which reads under every locale.
std::string localTimeIn(int seconds)
{
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    FILETIME asFileTime{};
    ::SystemTimeToFileTime(&now, &asFileTime);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = asFileTime.dwLowDateTime;
    ticks.HighPart = asFileTime.dwHighDateTime;
    ticks.QuadPart += static_cast<unsigned long long>(seconds) * 10000000ULL;
    asFileTime.dwLowDateTime = ticks.LowPart;
    asFileTime.dwHighDateTime = ticks.HighPart;
    SYSTEMTIME then{};
    ::FileTimeToSystemTime(&asFileTime, &then);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", then.wYear, then.wMonth, then.wDay,
                  then.wHour, then.wMinute, then.wSecond);
    return text;
}

const std::string kEnded = "2020-01-01 10:00";

// Scratch files for one keeper: the hosts file below a Windows folder, the site list in
// a program folder of its own.
class KeeperFiles {
public:
    // `locked`: with a lock file of the keeper's own in the scratch folder.
    explicit KeeperFiles(bool locked = false)
        : paths_(blockPaths(dir_.file("Windows"), (dir_.path() / "Program" / "").string()))
    {
        std::filesystem::create_directories(dir_.path() / "Program");
        if (locked)
            paths_.lockFile = dir_.file("Locks\\locks");
    }
    std::string file(const char* name) const { return dir_.file(name); }
    const BlockPaths& paths() const { return paths_; }
    void writeHosts(std::string_view text) const { test::writeBytes(paths_.hosts.hosts, text); }
    void writeSiteList(std::string_view text) const { test::writeBytes(paths_.siteListFile, text); }
    // Both files as the window and the command-line tool write them: under the block
    // files' lock, the site list last.
    void save(std::string_view hostsText, std::string_view siteListText) const
    {
        const auto lock = lockBlockFiles(paths_);
        writeHosts(hostsText);
        writeSiteList(siteListText);
    }
    // Read under the lock, as every reader does: never a file in the middle of its swap.
    std::string hosts() const
    {
        const auto lock = lockBlockFiles(paths_);
        return test::readBytes(paths_.hosts.hosts);
    }
    bool hostsHas(std::string_view line) const { return hosts().find(line) != std::string::npos; }

private:
    test::TempDir dir_;
    BlockPaths paths_;
};

// keepTime on a thread of its own, stopped and waited for at the end.
class RunningKeeper {
public:
    explicit RunningKeeper(const BlockPaths& paths)
        : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        done_ = std::async(std::launch::async, [this, paths] {
            keepTime(paths, Wakes{stop_.get(), wake_.get()}, [this](const std::string& text) {
                std::lock_guard lock(mutex_);
                reports_.push_back(text);
            });
        });
    }
    RunningKeeper(const RunningKeeper&) = delete;
    RunningKeeper& operator=(const RunningKeeper&) = delete;
    ~RunningKeeper() { stop(); }

    void wake() const { ::SetEvent(wake_.get()); }
    // True when the loop has returned.
    bool stop()
    {
        ::SetEvent(stop_.get());
        if (!done_.valid())
            return true;
        if (done_.wait_for(kPatience) != std::future_status::ready)
            return false;
        done_.get();
        return true;
    }
    std::vector<std::string> reports() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    Handle stop_;
    Handle wake_;
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
    std::future<void> done_;
};

TEST(KeeperService, TakesTheLineOutAtTheBlocksEndAndNotBefore)
{
    KeeperFiles files;
    const std::string end = localTimeIn(3);
    files.writeHosts("127.0.0.1 localhost\r\n# mine\r\n127.0.0.1 t.com\r\n127.0.0.1 p.com\r\n");
    files.writeSiteList("t.com=" + end + "\r\np.com=hosts\r\n");
    RunningKeeper keeper(files.paths());

    ASSERT_TRUE(waitFor([&] { return !files.hostsHas("127.0.0.1 t.com"); })) << files.hosts();
    // Seen gone at a local time no earlier than the end (ISO texts compare as times).
    EXPECT_GE(localTimeIn(0), end);
    EXPECT_TRUE(files.hostsHas("127.0.0.1 p.com")) << files.hosts();
    EXPECT_TRUE(files.hostsHas("# mine")) << files.hosts();
    EXPECT_NE(test::readBytes(files.paths().siteListFile).find("t.com=" + end), std::string::npos);
    EXPECT_TRUE(keeper.stop());
    EXPECT_TRUE(keeper.reports().empty());
}

TEST(KeeperService, LooksAfterASaveInTheProgramFolder)
{
    KeeperFiles files;
    files.writeHosts("127.0.0.1 t.com\r\n");
    files.writeSiteList("t.com=" + kEnded + "\r\n");
    RunningKeeper keeper(files.paths());
    // The look at start has taken the first ended block out: the keeper now waits with
    // nothing pending, so only the save below can make it look again.
    ASSERT_TRUE(waitFor([&] { return !files.hostsHas("t.com"); })) << files.hosts();

    files.save("127.0.0.1 u.com\r\n", "u.com=" + kEnded + "\r\n");
    EXPECT_TRUE(waitFor([&] { return !files.hostsHas("u.com"); })) << files.hosts();
}

TEST(KeeperService, LooksWhenTheHostsFileChanges)
{
    KeeperFiles files;
    files.writeHosts("127.0.0.1 t.com\r\n");
    files.writeSiteList("t.com=" + kEnded + "\r\nu.com=" + kEnded + "\r\n");
    RunningKeeper keeper(files.paths());
    ASSERT_TRUE(waitFor([&] { return !files.hostsHas("t.com"); })) << files.hosts();
    // An ended block's line put back by hand leaves again at once.
    files.writeHosts("127.0.0.1 u.com\r\n");
    EXPECT_TRUE(waitFor([&] { return !files.hostsHas("u.com"); })) << files.hosts();
}

// The wall clock through the test seam, as a test build reads it. Put back at the end.
class SteppedClock {
public:
    explicit SteppedClock(std::string file) : file_(std::move(file))
    {
        step(0);
        ::SetEnvironmentVariableW(L"VORLENTIX_CLOCK_OFFSET_FILE", platform::widen(file_).c_str());
    }
    ~SteppedClock() { ::SetEnvironmentVariableW(L"VORLENTIX_CLOCK_OFFSET_FILE", nullptr); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;
    void step(long long seconds) const { test::writeBytes(file_, std::to_string(seconds)); }

private:
    std::string file_;
};

TEST(KeeperService, LooksWhenWokenAndTheClockStepCountsOnlyForUnlockedBlocks)
{
    KeeperFiles files(true);
    const SteppedClock clock(files.file("offset"));
    const std::string end = localTimeIn(600);
    files.writeHosts("127.0.0.1 localhost\r\n");
    files.writeSiteList("");
    // A locked block and an unlocked one with the same end, added as the tool adds them.
    keeper::LocalKeeper tool(files.paths(), {});
    const DateFormat iso{DateFormat::Order::YearMonthDay, "-", ":"};
    tool.run({keeper::Edit::Add, "locked.example", end.substr(0, 16), false, false, true}, iso);
    tool.run({keeper::Edit::Add, "free.example", end.substr(0, 16), false, false, false}, iso);
    ASSERT_TRUE(files.hostsHas("127.0.0.1 locked.example")) << files.hosts();
    ASSERT_TRUE(files.hostsHas("127.0.0.1 free.example")) << files.hosts();
    RunningKeeper keeper(files.paths());
    std::this_thread::sleep_for(1s);

    // The clock set a day forward: Windows tells the service (a wake). The unlocked block
    // ends by the wall clock; the locked one counts on clocks nobody sets.
    clock.step(24 * 3600);
    keeper.wake();
    ASSERT_TRUE(waitFor([&] { return !files.hostsHas("free.example"); })) << files.hosts();
    EXPECT_TRUE(files.hostsHas("127.0.0.1 locked.example")) << files.hosts();
    const auto locks = readLocks(files.paths().lockFile).locks;
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_GT(locks[0].remaining, 500);
    // And set back again: it prolongs nothing either.
    clock.step(-24 * 3600);
    keeper.wake();
    std::this_thread::sleep_for(1s);
    const auto after = readLocks(files.paths().lockFile).locks;
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LE(after[0].remaining, locks[0].remaining);
    EXPECT_TRUE(keeper.reports().empty());
    // The boot is named by a key that only a restart drops, not by the wall clock, whose
    // setting would otherwise pass for a restart and count the step.
    const std::string boot = platform::readLockClock().bootId;
    EXPECT_TRUE(boot.starts_with("{")) << boot;
    EXPECT_EQ(after[0].bootId, boot);
}

TEST(KeeperService, PutsALockedLineAndRowBackAndOurRemoveIsRefused)
{
    KeeperFiles files(true);
    files.writeHosts("127.0.0.1 localhost\r\n# mine\r\n");
    files.writeSiteList("");
    keeper::LocalKeeper tool(files.paths(), {});
    const DateFormat iso{DateFormat::Order::YearMonthDay, "-", ":"};
    tool.run({keeper::Edit::Add, "locked.example", localTimeIn(600).substr(0, 16), false, false, true}, iso);
    RunningKeeper keeper(files.paths());

    // Taken out by hand (an editor, another program: no lock of ours taken).
    files.writeHosts("127.0.0.1 localhost\r\n# mine\r\n");
    const auto removed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return files.hostsHas("127.0.0.1 locked.example"); })) << files.hosts();
    std::printf("the locked line was back after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - removed).count()));
    EXPECT_TRUE(files.hostsHas("# mine"));
    // The row taken out of the list comes back too.
    files.writeSiteList("other.example=hosts\r\n");
    EXPECT_TRUE(waitFor([&] {
        const auto lock = lockBlockFiles(files.paths());
        return test::readBytes(files.paths().siteListFile).find("locked.example=") != std::string::npos;
    }));
    // Our own remove is refused with the reason, and nothing changes.
    const std::string before = files.hosts();
    try {
        tool.run({keeper::Edit::Remove, "locked.example", std::nullopt, false, true, false}, iso);
        ADD_FAILURE() << "a locked block was removed";
    } catch (const keeper::KeeperError& refusal) {
        EXPECT_NE(std::string(refusal.what()).find("locked.example"), std::string::npos) << refusal.what();
    }
    EXPECT_EQ(files.hosts(), before);
    EXPECT_TRUE(keeper.reports().empty());
}

TEST(KeeperService, ADamagedLockFileDropsTheLockAndSaysSo)
{
    KeeperFiles files(true);
    files.writeHosts("127.0.0.1 localhost\r\n");
    files.writeSiteList("");
    keeper::LocalKeeper tool(files.paths(), {});
    const DateFormat iso{DateFormat::Order::YearMonthDay, "-", ":"};
    tool.run({keeper::Edit::Add, "locked.example", localTimeIn(600).substr(0, 16), false, false, true}, iso);
    test::writeBytes(files.paths().lockFile, std::string(kLockFileHeader) + "\nlocked.example\tdamaged\n");
    RunningKeeper keeper(files.paths());
    ASSERT_TRUE(waitFor([&] { return !keeper.reports().empty(); }));
    EXPECT_NE(keeper.reports().front().find("locked.example"), std::string::npos) << keeper.reports().front();
    // The block itself stays as the list holds it, but lifts now.
    tool.run({keeper::Edit::Remove, "locked.example", std::nullopt, false, true, false}, iso);
    EXPECT_FALSE(files.hostsHas("locked.example")) << files.hosts();
}

TEST(KeeperService, ReportsAFailedWriteOnceAndWritesWhenItCanAgain)
{
    KeeperFiles files;
    files.writeHosts("127.0.0.1 t.com\r\n");
    files.writeSiteList("t.com=" + kEnded + "\r\n");
    const std::wstring hosts = std::filesystem::path(files.paths().hosts.hosts).wstring();
    ASSERT_TRUE(::SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_READONLY));
    RunningKeeper keeper(files.paths());

    ASSERT_TRUE(waitFor([&] { return !keeper.reports().empty(); }));
    const auto reports = keeper.reports();
    EXPECT_NE(reports.front().find("Не удалось снять истёкшую блокировку"), std::string::npos) << reports.front();
    // Looks that fail the same way add nothing to the log.
    for (int i = 0; i < 3; ++i) {
        keeper.wake();
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(files.hostsHas("t.com"));
    EXPECT_EQ(keeper.reports().size(), 1u);

    ::SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_NORMAL);
    keeper.wake();
    EXPECT_TRUE(waitFor([&] { return !files.hostsHas("t.com"); })) << files.hosts();
    EXPECT_EQ(keeper.reports().size(), 1u);
}

TEST(KeeperService, StopsWhileWaitingForAFarEnd)
{
    KeeperFiles files;
    files.writeHosts("127.0.0.1 t.com\r\n");
    files.writeSiteList("t.com=" + localTimeIn(3600) + "\r\n");
    RunningKeeper keeper(files.paths());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(keeper.stop());
    EXPECT_TRUE(files.hostsHas("t.com"));
}

// Everyone may change `path` (Wine keeps this one as Unix "other" write; see
// tests/platform/folder_access_windows_test.cpp).
void letEveryoneWrite(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    std::wstring wide = platform::widen(path);
    const DWORD error = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
}

// The service starts only where the administrators alone may change its folder, its
// program and the list.
// The machine's policy in the registry, written with `reg add` as a deployment script or Group
// Policy would: applied at the keeper's start and on a change of the key, a managed line put
// back when taken out by hand, and gone when the policy drops it. Times are printed.
class ManagedByPolicy : public testing::Test {
protected:
    // Wine's cmd now and then fails to start reg.exe on a busy machine (9009: not found);
    // that run is made again, any other exit code is reg's own answer.
    static int reg(const std::string& arguments)
    {
        int code = 0;
        for (int attempt = 0; attempt < 3; ++attempt)
            if ((code = std::system(("reg " + arguments + " >NUL 2>&1").c_str())) != 9009)
                break;
        return code;
    }
    void SetUp() override { reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix /f"); }
    void TearDown() override { reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix /f"); }
    static BlockPaths policyPaths(const KeeperFiles& files)
    {
        BlockPaths paths = files.paths();
        paths.policyPlace = platform::machinePolicyPlace();
        return paths;
    }
    static void timed(const char* what, const std::function<bool()>& condition)
    {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor(condition)) << what;
        std::printf("   %-46s %5lld ms\n", what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
    }
};

TEST_F(ManagedByPolicy, AppliedAtStartAndOnChangePutBackAndDropped)
{
    KeeperFiles files(true);
    files.writeHosts("127.0.0.1 localhost\r\n");
    files.writeSiteList("own.example=hosts\r\n");
    ASSERT_EQ(reg("add HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites /v before.example /t REG_SZ /d hosts /f"), 0);
    const BlockPaths paths = policyPaths(files);
    RunningKeeper keeper(paths);
    timed("the line of a policy set before the start", [&] { return files.hostsHas("127.0.0.1 before.example"); });

    ASSERT_EQ(reg("add HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites /v after.example /t REG_SZ /d hosts /f"), 0);
    timed("the line of a value added while it runs", [&] { return files.hostsHas("127.0.0.1 after.example"); });
    // A value that does not read is skipped and named; the rest stands.
    ASSERT_EQ(reg("add HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites /v bad..example /t REG_SZ /d hosts /f"), 0);
    ASSERT_TRUE(waitFor([&] {
        for (const std::string& text : keeper.reports())
            if (text.find("bad..example") != std::string::npos)
                return true;
        return false;
    }));

    // Taken out by hand, as an administrator's editor would: put back.
    {
        const auto lock = lockBlockFiles(paths);
        files.writeHosts("127.0.0.1 localhost\r\n127.0.0.1 own.example\r\n");
    }
    timed("a managed line taken out by hand, back", [&] {
        return files.hostsHas("127.0.0.1 before.example") && files.hostsHas("127.0.0.1 after.example");
    });
    // Root's tool, the window: every edit meets it as a lock with no end.
    {
        std::string out, err;
        keeper::SiteCommand remove;
        remove.edit = keeper::Edit::Remove;
        remove.site = "after.example";
        EXPECT_NE(keeper::runEdit(paths, remove, DateFormat{}, out, err), keeper::kOk);
        EXPECT_NE(err.find("задана администратором"), std::string::npos) << err;
    }

    ASSERT_EQ(reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites /v after.example /f"), 0);
    timed("the line of a value deleted, gone", [&] { return !files.hostsHas("after.example"); });
    ASSERT_EQ(reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix /f"), 0);
    timed("the last line, with the whole key, gone", [&] { return !files.hostsHas("before.example"); });
    EXPECT_TRUE(files.hostsHas("127.0.0.1 own.example")) << files.hosts();
    EXPECT_TRUE(keeper.stop());
}

TEST_F(ManagedByPolicy, ReadsTheRegistryValuesItKnowsAndNamesTheRest)
{
    const std::string sites = "add HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites /f /v ";
    ASSERT_EQ(reg(sites + "a.example /t REG_SZ /d \"2031-04-25 18:30\""), 0);
    ASSERT_EQ(reg(sites + "dword.example /t REG_DWORD /d 1"), 0);
    ASSERT_EQ(reg(sites + "long.example /t REG_SZ /d " + std::string(platform::kMaxPolicyValueChars + 10, 'x')), 0);
    EXPECT_FALSE(platform::updateCheckDisabled(platform::machinePolicyPlace()));
    ASSERT_EQ(reg("add HKLM\\SOFTWARE\\Policies\\Vorlentix /f /v DisableUpdateCheck /t REG_DWORD /d 1"), 0);

    const platform::MachinePolicySources read = platform::readMachinePolicy(platform::machinePolicyPlace());
    EXPECT_TRUE(read.disableUpdateCheck);
    EXPECT_TRUE(platform::updateCheckDisabled(platform::machinePolicyPlace()));
    ASSERT_EQ(read.texts.size(), 1u);
    EXPECT_EQ(read.texts.front().text, "a.example=2031-04-25 18:30");
    EXPECT_TRUE(read.texts.front().pair);
    ASSERT_EQ(read.refused.size(), 2u);
    EXPECT_NE(read.refused[0].find("dword.example") == std::string::npos ? read.refused[1].find("dword.example")
                                                                         : read.refused[0].find("dword.example"),
              std::string::npos);

    ASSERT_EQ(reg("add HKLM\\SOFTWARE\\Policies\\Vorlentix /f /v DisableUpdateCheck /t REG_DWORD /d 0"), 0);
    EXPECT_FALSE(platform::updateCheckDisabled(platform::machinePolicyPlace()));
}

TEST(KeeperServicePlace, RefusesWhatOrdinaryUsersMayChange)
{
    struct Case {
        const char* name;
        bool listExists;
        std::string opened; // relative to the scratch folder; empty: nothing opened up
        bool refused;
    };
    const Case cases[] = {
        {"secured", true, "", false},
        {"securedNoListYet", false, "", false},
        {"programFolder", true, "Program", true},
        {"list", true, "Program\\SiteList.dat", true},
        {"serviceFolder", false, "Service", true},
        {"serviceProgram", false, "Service\\vorlentix-keeper.exe", true},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string root = dir.path().string();
        const BlockPaths paths = blockPaths(root + "\\Windows", root + "\\Program\\");
        platform::secureFolder(root + "\\Program");
        platform::secureFolder(root + "\\Service");
        const std::string program = root + "\\Service\\vorlentix-keeper.exe";
        test::writeBytes(program, "MZ");
        if (c.listExists)
            test::writeBytes(paths.siteListFile, "a.example=\r\n");
        if (!c.opened.empty())
            letEveryoneWrite(root + "\\" + c.opened);
        const auto refusal = insecurePlace(paths, program);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.name << ": " << refusal.value_or("");
        if (refusal) {
            EXPECT_NE(refusal->find(c.opened), std::string::npos) << *refusal;
        }
    }
}

// A library someone put in the install folder would be loaded into the service: the setup
// refuses such a folder.
TEST(KeeperServicePlace, FindsLibrariesPlantedInTheFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        std::optional<std::string> planted;
    };
    const Case cases[] = {
        {"empty", {}, {}, std::nullopt},
        {"ours", {"SiteList.dat", "vorlentix-keeper.exe", "uninstall.exe", "notes.txt"}, {"old"}, std::nullopt},
        {"dll", {"SiteList.dat", "version.dll"}, {}, "version.dll"},
        {"upperCase", {"DbgHelp.DLL"}, {}, "DbgHelp.DLL"},
        {"redirection", {}, {"vorlentix-keeper.exe.local"}, "vorlentix-keeper.exe.local"},
        {"onlyTopLevel", {}, {"old"}, std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        for (const auto& file : c.files)
            test::writeBytes(dir.path() / file, "MZ");
        for (const auto& folder : c.folders)
            std::filesystem::create_directories(dir.path() / folder);
        if (std::string(c.name) == "onlyTopLevel")
            test::writeBytes(dir.path() / "old" / "deeper.dll", "MZ");
        EXPECT_EQ(plantedLibrary(dir.path().string()), c.planted) << c.name;
    }
    test::TempDir dir;
    EXPECT_EQ(plantedLibrary(dir.file("missing")), std::nullopt);
}

// What the service makes of each request; Wine sends no power or time-change requests, so
// this table is where they are seen.
TEST(KeeperServiceControl, StopsOnStopAndShutdownLooksOnResumeAndClockChange)
{
    struct Case {
        DWORD control;
        DWORD eventType;
        ControlAction action;
    };
    const Case cases[] = {
        {SERVICE_CONTROL_STOP, 0, ControlAction::Stop},
        {SERVICE_CONTROL_SHUTDOWN, 0, ControlAction::Stop},
        {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, ControlAction::Wake},
        {SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, ControlAction::Nothing},
        {SERVICE_CONTROL_POWEREVENT, PBT_APMPOWERSTATUSCHANGE, ControlAction::Nothing},
        {SERVICE_CONTROL_TIMECHANGE, 0, ControlAction::Wake},
        {SERVICE_CONTROL_INTERROGATE, 0, ControlAction::Nothing},
        {SERVICE_CONTROL_PAUSE, 0, ControlAction::NotHandled},
        {SERVICE_CONTROL_PARAMCHANGE, 0, ControlAction::NotHandled},
        {200, 0, ControlAction::NotHandled},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controlAction(c.control, c.eventType), c.action) << "control " << c.control << ", event " << c.eventType;
    // Every request that does something is one the service says it accepts.
    EXPECT_NE(kAcceptedControls & SERVICE_ACCEPT_POWEREVENT, 0u);
    EXPECT_NE(kAcceptedControls & SERVICE_ACCEPT_TIMECHANGE, 0u);
    EXPECT_NE(kAcceptedControls & SERVICE_ACCEPT_SHUTDOWN, 0u);
    EXPECT_NE(kAcceptedControls & SERVICE_ACCEPT_STOP, 0u);
    EXPECT_EQ(kAcceptedControls & SERVICE_ACCEPT_PAUSE_CONTINUE, 0u);
}

} // namespace
} // namespace vorlentix::win32::service
