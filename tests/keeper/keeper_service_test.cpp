// The Windows keeper's waiting loop on real files, with its real timer and folder
// notification (under Wine here): a block's line leaves at its end and not before, a save
// in the program folder and a wake make it look, a failed write is reported, and a stop
// ends it. Then what the service makes of each request of the service control manager.
#include "win32/keeper/handles.h"
#include "win32/keeper/keep_time.h"
#include "win32/keeper/place_check.h"
#include "win32/keeper/service_control.h"

#include "blocklist/block_lock.h"
#include "keeper/site_edits.h"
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
    KeeperFiles() : paths_(blockPaths(dir_.file("Windows"), (dir_.path() / "Program" / "").string()))
    {
        std::filesystem::create_directories(dir_.path() / "Program");
    }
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

TEST(KeeperService, LooksWhenWokenAndOnlyThen)
{
    KeeperFiles files;
    files.writeHosts("127.0.0.1 t.com\r\n");
    files.writeSiteList("t.com=" + kEnded + "\r\nu.com=" + kEnded + "\r\n");
    RunningKeeper keeper(files.paths());
    ASSERT_TRUE(waitFor([&] { return !files.hostsHas("t.com"); })) << files.hosts();
    // Let the look that its own save causes pass.
    std::this_thread::sleep_for(1s);

    // The hosts file's folder is not watched: a line put back there stays until a wake
    // (a clock change, the return from sleep).
    {
        const auto lock = lockBlockFiles(files.paths());
        files.writeHosts("127.0.0.1 u.com\r\n");
    }
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(files.hostsHas("u.com")) << files.hosts();
    keeper.wake();
    EXPECT_TRUE(waitFor([&] { return !files.hostsHas("u.com"); })) << files.hosts();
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
    static int reg(const std::string& arguments) { return std::system(("reg " + arguments + " >NUL 2>&1").c_str()); }
    void SetUp() override { reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix /f"); }
    void TearDown() override { reg("delete HKLM\\SOFTWARE\\Policies\\Vorlentix /f"); }
    static BlockPaths policyPaths(const KeeperFiles& files)
    {
        BlockPaths paths = files.paths();
        paths.lockFile = files.paths().siteListFile + ".locks";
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
    KeeperFiles files;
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
