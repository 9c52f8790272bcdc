#include "keep_time.h"

#include "handles.h"
#include "keeper/keeper.h"
#include "platform/lock_place.h"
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
    Clock::time_point next;          // when to look again
    std::string problem;             // what went wrong, empty when nothing did
    std::vector<std::string> notes;  // what the look did to locks (dropped, not saved)
    std::vector<std::string> policyNotes; // the machine policy's refused values and skipped rows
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
    Look result{now + kLongestWait, {}, {}};
    try {
        // The locks' clock: the system's, or in a test build the wall clock stepped by the
        // seam. The timer runs on the system's, so its moment is moved back by the step.
        const platform::LockClockReading clock = platform::readLockClock();
        const std::int64_t step = clock.wall - static_cast<std::int64_t>(Clock::to_time_t(now));
        // Ends are stored in ISO 8601, which reads the same for every account; only rows of
        // an older list hold a user's locale form, read here in this account's format and
        // the common ones, and written back in ISO 8601 by the next save.
        const keeper::KeepResult kept =
            keeper::keepOnce(paths, platform::localTimeAt(clock.wall), platform::userDateFormat(), clock);
        result.notes = kept.notes;
        result.policyNotes = kept.policyNotes;
        if (!kept.error.empty()) {
            result.problem = "Не удалось снять истёкшую блокировку: " + kept.error;
            result.next = now + kRetry;
        }
        if (kept.next) {
            const auto end =
                Clock::from_time_t(static_cast<std::time_t>(platform::localToInstant(*kept.next) - step));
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

// A folder's change notification: names, sizes and last writes (a file swapped in whole is
// a new name there). Said once when it cannot be had; the keeper then looks less often.
ChangeNotification watchFolder(const std::string& folder, const Report& report)
{
    ChangeNotification changes{::FindFirstChangeNotificationW(
        widen(folder).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE)};
    if (!changes)
        report("Папка " + folder + " не отслеживается (" + systemMessage(::GetLastError())
               + "): изменения в ней будут учтены не сразу.");
    return changes;
}

} // namespace

void keepTime(const BlockPaths& paths, const Wakes& wakes, const Report& report)
{
    Handle timer{::CreateWaitableTimerW(nullptr, TRUE, nullptr)};
    if (!timer)
        throwLastError("CreateWaitableTimerW");
    // The list's folder: the window and the command-line tool save there. The hosts file's:
    // a locked line taken out by hand or by another program is put back at once.
    struct Watch {
        std::string folder;
        ChangeNotification changes;
    };
    std::vector<Watch> watches;
    for (const std::string& folder : {folderOf(paths.siteListFile), folderOf(paths.hosts.hosts)}) {
        const bool seen = std::any_of(watches.begin(), watches.end(), [&](const Watch& w) { return w.folder == folder; });
        if (!seen)
            watches.push_back({folder, watchFolder(folder, report)});
    }

    PolicyWatch policy;
    if (!policy.watching())
        report("Политика компьютера не отслеживается: её изменения будут учтены не сразу.");

    // A failure that stays (a hosts file made read-only) is reported once, not every minute.
    std::string lastProblem;
    std::vector<std::string> lastPolicyNotes;
    for (;;) {
        const Look looked = look(paths);
        for (const std::string& note : looked.notes)
            report(note);
        if (!looked.problem.empty() && looked.problem != lastProblem)
            report(looked.problem);
        lastProblem = looked.problem;
        if (looked.policyNotes != lastPolicyNotes)
            for (const std::string& note : looked.policyNotes)
                report("Политика: " + note);
        lastPolicyNotes = looked.policyNotes;
        const LARGE_INTEGER due = dueTime(looked.next);
        if (!::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE))
            throwLastError("SetWaitableTimer");
        // The stop, the wake, the timer and the policy first: their places are fixed.
        std::vector<HANDLE> waits{wakes.stop, wakes.wake, timer.get(), policy.event()};
        std::vector<Watch*> watched;
        for (Watch& watch : watches)
            if (watch.changes) {
                waits.push_back(watch.changes.get());
                watched.push_back(&watch);
            }
        const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0)
            return;
        if (woken == WAIT_FAILED)
            throwLastError("WaitForMultipleObjects");
        if (woken == WAIT_OBJECT_0 + 3)
            policy.arm(); // before the look, so a change made during it wakes us again
        if (woken >= WAIT_OBJECT_0 + 4 && woken < WAIT_OBJECT_0 + waits.size()) {
            Watch& watch = *watched[woken - WAIT_OBJECT_0 - 4];
            // Re-armed before the look, so that a change made during the look wakes us again.
            if (!::FindNextChangeNotification(watch.changes.get())) {
                report("Папка " + watch.folder + " больше не отслеживается: " + systemMessage(::GetLastError()));
                watch.changes.reset();
            }
        }
    }
}

} // namespace vorlentix::win32::service
