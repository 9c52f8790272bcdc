#include "keep_time.h"

#include "handles.h"
#include "keeper/keeper.h"
#include "platform/machine_policy_names.h"
#include "system_text.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

namespace vorlentix::win32::service {
namespace {

using Clock = std::chrono::system_clock;

// A look that failed (the lock held too long, a file that cannot be written) is tried
// again this much later.
constexpr auto kRetry = std::chrono::minutes(1);
// The wall time of an end moves when the time zone changes, which no service control
// reports; an hourly look catches that.
constexpr auto kLongestWait = std::chrono::hours(1);

[[noreturn]] void throwLastError(const char* what)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// An absolute due time for SetWaitableTimer: FILETIME's count of 100 ns since 1601.
LARGE_INTEGER dueTime(Clock::time_point moment)
{
    constexpr long long kFrom1601To1970 = 116444736000000000LL;
    using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
    LARGE_INTEGER due{};
    due.QuadPart = std::chrono::duration_cast<Ticks>(moment.time_since_epoch()).count() + kFrom1601To1970;
    return due;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

struct Look {
    Clock::time_point next;  // when to look again
    std::string problem;     // what went wrong, empty when nothing did
    std::vector<std::string> policyNotes; // the machine policy's refused values and skipped rows
    bool guardsHosts = false;             // locked or managed lines stand in the hosts file
};

// A change of the machine's policy sets an event. The policy's key is watched with its
// subkeys; while it does not exist, the Policies key above it (the key appears there).
class PolicyWatch {
public:
    PolicyWatch() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) { arm(); }
    HANDLE event() const { return event_.get(); }
    // Watches again (a notification is spent once it fires); the key is opened anew, so
    // one made or deleted since is followed.
    void arm()
    {
        key_.reset();
        for (const wchar_t* path : {platform::kPolicyKeyW, L"SOFTWARE\\Policies"}) {
            HKEY key = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_NOTIFY | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
                key_.reset(key);
                break;
            }
        }
        if (!key_ || !event_ ||
            ::RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                      event_.get(), TRUE) != ERROR_SUCCESS)
            key_.reset();
    }
    bool watching() const { return static_cast<bool>(key_); }

private:
    Handle event_;
    RegistryKey key_;
};

Look look(const BlockPaths& paths)
{
    const auto now = Clock::now();
    Look result{now + kLongestWait, {}};
    try {
        // Ends are stored in ISO 8601, which reads the same for every account; only rows of
        // an older list hold a user's locale form, read here in this account's format and
        // the common ones, and written back in ISO 8601 by the next save.
        const keeper::KeepResult kept =
            keeper::keepOnce(paths, platform::currentLocalTime(), platform::userDateFormat());
        result.policyNotes = kept.policyNotes;
        result.guardsHosts = kept.guardsHosts;
        if (!kept.error.empty()) {
            result.problem = "Не удалось снять истёкшую блокировку: " + kept.error;
            result.next = now + kRetry;
        }
        if (kept.next) {
            const auto end = Clock::from_time_t(static_cast<std::time_t>(platform::localToInstant(*kept.next)));
            // A wall time that a clock change repeats can name a moment already past while
            // the block is still pending: look again a minute later instead of at once.
            result.next = std::min(result.next, end > now ? end : now + kRetry);
        }
    } catch (const std::exception& error) {
        result.problem = error.what();
        result.next = now + kRetry;
    }
    return result;
}

} // namespace

void keepTime(const BlockPaths& paths, const Wakes& wakes, const Report& report)
{
    Handle timer{::CreateWaitableTimerW(nullptr, TRUE, nullptr)};
    if (!timer)
        throwLastError("CreateWaitableTimerW");
    const std::string folder = folderOf(paths.siteListFile);
    ChangeNotification changes{::FindFirstChangeNotificationW(
        widen(folder).c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME)};
    if (!changes)
        report("Папка " + folder + " не отслеживается (" + systemMessage(::GetLastError())
               + "): изменения списка будут учтены не сразу.");

    // The hosts file's folder, while locked or managed lines stand there: one taken out by
    // hand is put back at once. Otherwise its changes are no business of the keeper's.
    const std::string hostsFolder = folderOf(paths.hosts.hosts);
    ChangeNotification hostsChanges;
    PolicyWatch policy;
    if (!policy.watching())
        report("Политика компьютера не отслеживается: её изменения будут учтены не сразу.");

    // A failure that stays (a hosts file made read-only) is reported once, not every minute.
    std::string lastProblem;
    std::vector<std::string> lastPolicyNotes;
    for (;;) {
        const Look looked = look(paths);
        if (!looked.problem.empty() && looked.problem != lastProblem)
            report(looked.problem);
        lastProblem = looked.problem;
        if (looked.policyNotes != lastPolicyNotes)
            for (const std::string& note : looked.policyNotes)
                report("Политика: " + note);
        lastPolicyNotes = looked.policyNotes;
        if (looked.guardsHosts && !hostsChanges)
            hostsChanges.reset(::FindFirstChangeNotificationW(
                widen(hostsFolder).c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME));
        else if (!looked.guardsHosts)
            hostsChanges.reset();
        const LARGE_INTEGER due = dueTime(looked.next);
        if (!::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE))
            throwLastError("SetWaitableTimer");
        // The stop, the wake and the timer first: their places are fixed.
        std::vector<HANDLE> waits{wakes.stop, wakes.wake, timer.get(), policy.event()};
        const DWORD folderWait = static_cast<DWORD>(waits.size());
        if (changes)
            waits.push_back(changes.get());
        const DWORD hostsWait = static_cast<DWORD>(waits.size());
        if (hostsChanges)
            waits.push_back(hostsChanges.get());
        const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
            return;
        if (woken == WAIT_OBJECT_0 + 3) {
            policy.arm(); // before the look, so a change made during it wakes us again
        } else if (hostsChanges && woken == WAIT_OBJECT_0 + hostsWait) {
            if (!::FindNextChangeNotification(hostsChanges.get()))
                hostsChanges.reset();
        } else if (changes && woken == WAIT_OBJECT_0 + folderWait) {
            // Re-armed before the look, so that a save made during the look wakes us again.
            if (!::FindNextChangeNotification(changes.get())) {
                report("Папка " + folder + " больше не отслеживается: " + systemMessage(::GetLastError()));
                changes.reset();
            }
        } else if (woken == WAIT_FAILED) {
            throwLastError("WaitForMultipleObjects");
        }
    }
}

} // namespace vorlentix::win32::service
