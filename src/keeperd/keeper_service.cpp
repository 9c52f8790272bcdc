/*
 * Serves the keeper's object on the system bus, and keeps the hosts file and the site list in step
 * with the clock. Each change method admits the call against waiting limits into a shared Request
 * and reads and bounds its arguments. start() then asks for the caller's uid: root's edit is
 * performed at once, anyone else's goes through polkit in ask(), and perform() runs the edit and
 * replies. Apart from calls, file events, the timer at the next end, a one-shot delayed source, a
 * one-minute safety timer and logind's wake signal all lead to look(). look() runs
 * keeper::keepOnce, rearms the timer and emits Changed when the files' stamps moved.
 */
#include "keeper_service.h"

#include "polkit_check.h"
#include "received_list.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_start.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/site_list_file.h"
#include "keeper/keeper.h"
#include "keeper/lifting.h"
#include "keeper/lock_rule.h"
#include "keeper/managed_rows.h"
#include "blocklist/site_locks.h"
#include "platform/lock_place.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace vorlentix::keeperd {

using keeper::Edit;
using keeper::editEntry;

// Counted as waiting from its admission until it is answered (or the bus goes).
struct KeeperService::Request {
    // Counts the call for its sender and in the total the moment it is admitted; each pending
    // callback holds the Request, so the counts last until the last holder drops it.
    Request(Waiting& waiting, Message kept, std::string caller)
        : call(std::move(kept)), sender(std::move(caller)), waiting_(waiting)
    {
        ++waiting_.bySender[sender];
        ++waiting_.total;
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request()
    {
        // Undoes the counts and erases entries that reach zero, so the maps only hold senders and
        // users with something waiting. The uid count is only undone when countUser succeeded.
        if (--waiting_.bySender[sender] <= 0)
            waiting_.bySender.erase(sender);
        if (uid_ && --waiting_.byUid[*uid_] <= 0)
            waiting_.byUid.erase(*uid_);
        --waiting_.total;
    }
    // Counts the call as its user's too; false when the user has as many waiting as allowed.
    bool countUser(uid_t user)
    {
        // The per-user limit uses the same number as the per-sender one. Root's calls are never
        // counted by uid, because startAs performs them before countUser.
        if (waiting_.byUid[user] >= kMaxWaitingPerCaller)
            return false;
        ++waiting_.byUid[user];
        uid_ = user;
        return true;
    }

    Message call;
    std::string sender;
    keeper::SiteCommand command;
    DateFormat format;
    // Read with "h" from the message, so the descriptor belongs to the kept message and is not
    // closed here; its content is read later, possibly twice.
    int listFd = -1;               // ApplyList: owned by `call`
    std::vector<std::string> lockSites; // ApplyList: the rows to lock
    // Compared by pointer with kBlockAction in ask() and perform() to know which permission was
    // granted.
    const char* action = nullptr;  // the polkit action asked for the caller; none for root

private:
    std::optional<uid_t> uid_;
    // A reference to the service's counters, so a Request must not outlive the service.
    Waiting& waiting_;
};

namespace {

// Delay of a look after a file event (300 ms), so that a burst of events leads to a single look.
constexpr std::uint64_t kSoonUsec = 300 * 1000;
// The safety look runs every 60 s.
constexpr std::uint64_t kSafetyUsec = 60ull * 1000 * 1000;

// Strips trailing line ends so a reply's text does not end in one: "done\r\n" becomes "done".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

int replyError(sd_bus_message* call, const char* name, const std::string& message)
{
    // The text goes through "%s" so that a '%' in a message is not taken as a format directive.
    return sd_bus_reply_method_errorf(call, name, "%s", message.c_str());
}

void log(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The loop's time for the current iteration; 0 if sd_event_now fails.
std::uint64_t monotonicNow(sd_event* loop)
{
    std::uint64_t now = 0;
    sd_event_now(loop, CLOCK_MONOTONIC, &now);
    return now;
}

// Descriptors kept free for writing the files, cutting connections and the bus itself.
constexpr std::size_t kDescriptorReserve = 128;

// Short when the open descriptors plus the reserve exceed the soft limit. Example: limit 1024 and
// 900 open gives 1028 > 1024, so new calls are refused as busy. A limit that cannot be read, or an
// unlimited one, never counts as short.
bool descriptorsShort()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    return openDescriptors() + kDescriptorReserve > limit.rlim_cur;
}

// Whether a text the bus lends is longer than `limit`, measured without reading further.
bool longerThan(const char* text, std::size_t limit)
{
    // Reads at most limit+1 bytes: with limit 5, "abcdef" measures 6 and is longer.
    return ::strnlen(text, limit + 1) > limit;
}

int refuseArgument(sd_bus_error* error, const char* what, std::size_t limit)
{
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "%s длиннее %zu байт: не принято.", what, limit);
}

// ApplyList's sites to lock, each and all bounded before they are copied. 1 when read.
int readLockSites(sd_bus_message* call, std::vector<std::string>& sites, sd_bus_error* error)
{
    // Returns sd-bus's negative errno, or the negative result of setting a refusal in `error`. 1
    // means all sites were read, so the caller tells success apart with `<= 0`.
    int r = sd_bus_message_enter_container(call, 'a', "s");
    if (r < 0)
        return r;
    const char* site = nullptr;
    while ((r = sd_bus_message_read(call, "s", &site)) > 0) {
        // The count is checked before each copy, so at most kMaxLockSites are ever stored.
        if (sites.size() >= keeper::kMaxLockSites)
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Больше %zu замков в одном списке: не принято.",
                                     keeper::kMaxLockSites);
        if (longerThan(site, keeper::kMaxSiteBytes))
            return refuseArgument(error, "Адрес сайта", keeper::kMaxSiteBytes);
        sites.emplace_back(site);
    }
    if (r < 0)
        return r;
    r = sd_bus_message_exit_container(call);
    return r < 0 ? r : 1;
}

int refuseFormat(sd_bus_error* error)
{
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Неверный формат даты.");
}

constexpr std::string_view kBusy = "Служба Vorlentix занята: слишком много запросов ждут ответа. Повторите позже.";
constexpr std::string_view kLiftsNow =
    "Пока запрос ждал разрешения, список изменился, и теперь это изменение снимает или сокращает "
    "блокировку: для этого нужно другое разрешение. Повторите команду.";

// The date format an older keeper kept beside SiteList.dat: the rows it wrote hold their
// ends in that format, and read so until a save has written them in ISO 8601. It is never
// written again, and goes once no row needs it.
std::string formatFile(const BlockPaths& paths)
{
    // The folder of SiteList.dat plus the fixed name: "/a/SiteList.dat" gives
    // "/a/vorlentix.date-format". A path with no slash gives the bare name.
    const auto slash = paths.siteListFile.find_last_of('/');
    return paths.siteListFile.substr(0, slash == std::string::npos ? 0 : slash + 1) + "vorlentix.date-format";
}

bool plainSeparator(std::string_view text)
{
    // The same rules as readFormat's, with a fixed limit of 4 bytes.
    if (text.empty() || text.size() > 4)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || (c >= '0' && c <= '9'))
            return false;
    return true;
}

// The file holds three lines: the order as one digit 0..2, the date separator and the time
// separator. Example: "0\n.\n:\n" gives order 0, "." and ":". A missing file or any other layout
// gives nothing.
std::optional<DateFormat> storedFormat(const BlockPaths& paths)
{
    std::string text;
    try {
        text = platform::readFile(formatFile(paths));
    } catch (const FileError&) {
        return std::nullopt; // none
    }
    const auto first = text.find('\n');
    const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    // first != 1 requires the order digit to stand alone on the first line.
    if (second == std::string::npos || first != 1 || text[0] < '0' || text[0] > '2')
        return std::nullopt;
    const std::string date = text.substr(first + 1, second - first - 1);
    // With no third line end, find gives npos and substr takes the rest of the text.
    const std::string time = text.substr(second + 1, text.find('\n', second + 1) - second - 1);
    if (!plainSeparator(date) || !plainSeparator(time))
        return std::nullopt;
    return DateFormat{static_cast<DateFormat::Order>(text[0] - '0'), date, time};
}

// Whether SiteList.dat still holds an end in the older keeper's format; an unreadable list
// counts as one that does.
bool rowsNeedFormat(const BlockPaths& paths, const DateFormat& format)
{
    try {
        const auto text = readSiteListText(paths);
        // A list that does not exist yet (no text) needs no format.
        return text && holdsOlderEnds(*text, format);
    } catch (const std::exception&) {
        return true;
    }
}

// The two files, and in a test the clock seam's file: a step of it is a clock change.
std::vector<std::string> watchedFiles(const BlockPaths& paths)
{
    // Hosts and SiteList.dat, the two files whose stamps decide the Changed signal.
    std::vector<std::string> files{paths.hosts.hosts, paths.siteListFile};
    // The machine policy: its settings file, and any name in its sites folder.
    if (!paths.policyPlace.empty()) {
        files.push_back(platform::joinPath(paths.policyPlace, "policy.conf"));
        // policy.d is watched twice: as a name in its parent, to see the folder itself appear or
        // go, and with a trailing '/', which FileWatch takes as any name inside it.
        files.push_back(platform::joinPath(paths.policyPlace, "policy.d"));
        files.push_back(platform::joinPath(paths.policyPlace, "policy.d") + "/");
    }
    if (auto seam = platform::clockOffsetFile())
        files.push_back(*seam);
    return files;
}

} // namespace

// format_ takes the older keeper's stored format when there is one, and the user's date format
// otherwise.
KeeperService::KeeperService(sd_event* loop, sd_bus* bus, BlockPaths paths)
    : loop_(loop), bus_(bus), paths_(std::move(paths)), recut_(loop, recutDelays()),
      olderRows_(storedFormat(paths_)), format_(olderRows_.value_or(platform::userDateFormat())),
      watch_(watchedFiles(paths_))
{
    // Lets the keeper code schedule a recut through recut_; it captures `this`, so paths_ must not
    // be used apart from this service.
    paths_.recut = [this](const std::vector<std::string>& addresses) { recut_.schedule(addresses); };
    // What root accepts (keeper/edit_table.h), a handler each. Members and signatures are
    // the table's; the parameter names are for introspection.
    const auto method = [](Edit edit) { return editEntry(edit).member; };
    const auto signature = [](Edit edit) { return editEntry(edit).signature; };
    // Static because sd-bus keeps a pointer to the vtable for as long as the object is registered.
    // Clear and Repair take no arguments, and Locks takes none and answers kLocksReply.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::ApplyList), signature(Edit::ApplyList),
                                 SD_BUS_PARAM(list) SD_BUS_PARAM(lock) SD_BUS_PARAM(format), "s", SD_BUS_PARAM(message),
                                 methodApplyList, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Add), signature(Edit::Add),
                                 SD_BUS_PARAM(site) SD_BUS_PARAM(until) SD_BUS_PARAM(off) SD_BUS_PARAM(www)
                                     SD_BUS_PARAM(lock) SD_BUS_PARAM(format),
                                 "s", SD_BUS_PARAM(message), methodAdd, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Remove), signature(Edit::Remove), SD_BUS_PARAM(site) SD_BUS_PARAM(www)
                                 SD_BUS_PARAM(format),
                                 "s", SD_BUS_PARAM(message), methodRemove, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Enable), signature(Edit::Enable), SD_BUS_PARAM(site) SD_BUS_PARAM(www)
                                 SD_BUS_PARAM(format),
                                 "s", SD_BUS_PARAM(message), methodEnable, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Disable), signature(Edit::Disable),
                                 SD_BUS_PARAM(site) SD_BUS_PARAM(www) SD_BUS_PARAM(format), "s", SD_BUS_PARAM(message),
                                 methodDisable,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Resave), signature(Edit::Resave), SD_BUS_PARAM(format), "s",
                                 SD_BUS_PARAM(message), methodResave, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Clear), signature(Edit::Clear), , "s", SD_BUS_PARAM(message),
                                 methodClear, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(method(Edit::Repair), signature(Edit::Repair), , "s", SD_BUS_PARAM(message),
                                 methodRepair, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES(keeper::kLocksMember, "", , keeper::kLocksReply, SD_BUS_PARAM(locks), methodLocks,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Changed", "", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    // `this` is the userdata every handler below casts back from `self`.
    int r = sd_bus_add_object_vtable(bus_, &slot, kObjectPath, kInterface, vtable, this);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_bus_add_object_vtable");
    // object_ owns the registration; releasing the slot removes the object from the bus.
    object_.reset(slot);

    const auto onWatch = [](sd_event_source*, int, uint32_t, void* self) {
        auto& service = *static_cast<KeeperService*>(self);
        // drain() empties the queue each time; only events about a watched name lead to a look,
        // and that look is delayed through lookSoon.
        if (service.watch_.drain())
            service.lookSoon();
        return 0;
    };
    const auto onTimer = [](sd_event_source*, int, uint32_t, void* self) {
        auto& service = *static_cast<KeeperService*>(self);
        service.timer_.acknowledge(); // the time came or the clock was set: look either way
        service.look();
        return 0;
    };
    const auto onSoon = [](sd_event_source*, uint64_t, void* self) {
        static_cast<KeeperService*>(self)->look();
        return 0;
    };
    // After a suspend, or when a timer was missed, the next end may have passed unseen.
    const auto onSafety = [](sd_event_source* source, uint64_t, void* self) {
        auto& service = *static_cast<KeeperService*>(self);
        // Looks only when the wall clock has reached due_, then rearms itself a minute ahead on
        // the monotonic clock.
        if (service.due_ && std::time(nullptr) >= *service.due_)
            service.look();
        sd_event_source_set_time(source, monotonicNow(service.loop_) + kSafetyUsec);
        return 0;
    };
    const auto onSleep = [](sd_bus_message* message, void* self, sd_bus_error*) {
        int sleeping = 0;
        // PrepareForSleep carries true before sleep and false on waking; only waking leads to a
        // look.
        if (sd_bus_message_read(message, "b", &sleeping) >= 0 && !sleeping)
            static_cast<KeeperService*>(self)->look();
        return 0;
    };
    // The delayed source is created at time 0 and switched off at once; lookSoon sets its time and
    // turns it on as one-shot. The safety source may fire up to 1 s late.
    if ((r = sd_event_add_io(loop_, &watchSource_, watch_.fd(), EPOLLIN, onWatch, this)) < 0 ||
        (r = sd_event_add_io(loop_, &timerSource_, timer_.fd(), EPOLLIN, onTimer, this)) < 0 ||
        (r = sd_event_add_time(loop_, &soonSource_, CLOCK_MONOTONIC, 0, 0, onSoon, this)) < 0 ||
        (r = sd_event_source_set_enabled(soonSource_, SD_EVENT_OFF)) < 0 ||
        (r = sd_event_add_time(loop_, &safetySource_, CLOCK_MONOTONIC, monotonicNow(loop_) + kSafetyUsec,
                               1000 * 1000, onSafety, this)) < 0 ||
        (r = sd_event_source_set_enabled(safetySource_, SD_EVENT_ON)) < 0)
        throw std::system_error(-r, std::generic_category(), "sd_event");
    // logind says when the machine wakes; where there is none, the safety look does.
    slot = nullptr;
    // Failing to match is not an error: without logind, only the safety timer catches a missed
    // end.
    if (sd_bus_match_signal(bus_, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", onSleep, this) >= 0)
        sleepMatch_.reset(slot);
    // The baseline for emitChanged, so that the first look signals only changes made after the
    // start.
    seen_ = stamps();
}

KeeperService::~KeeperService()
{
    // Disabling before unref stops the callbacks that hold `this`.
    sd_event_source_disable_unref(watchSource_);
    sd_event_source_disable_unref(timerSource_);
    sd_event_source_disable_unref(soonSource_);
    sd_event_source_disable_unref(safetySource_);
}

KeeperService::Stamps KeeperService::stamps() const
{
    return {platform::fileStamp(paths_.hosts.hosts), platform::fileStamp(paths_.siteListFile)};
}

void KeeperService::emitChanged()
{
    // seen_ is updated first, so the same change is not signalled twice.
    seen_ = stamps();
    sd_bus_emit_signal(bus_, kObjectPath, kInterface, "Changed", "");
}

void KeeperService::lookSoon()
{
    // A look already due stays due: a writer that never stops cannot put it off for good.
    int enabled = SD_EVENT_OFF;
    // A look already armed keeps its time. Example: events at 0, 100 and 200 ms give a single look
    // at 300 ms, not at 500.
    if (sd_event_source_get_enabled(soonSource_, &enabled) >= 0 && enabled != SD_EVENT_OFF)
        return;
    sd_event_source_set_time(soonSource_, monotonicNow(loop_) + kSoonUsec);
    sd_event_source_set_enabled(soonSource_, SD_EVENT_ONESHOT);
}

void KeeperService::look()
{
    // A look made now makes any pending delayed look unneeded.
    sd_event_source_set_enabled(soonSource_, SD_EVENT_OFF);
    try {
        // The locks' clock: the system's, or in a test the wall clock stepped by the seam;
        // the timer runs on the system's, so its moment is moved back by the step.
        const platform::LockClockReading clock = platform::readLockClock();
        // The seam's step: with the lock clock one hour ahead, step is 3600, and an end at lock
        // time T is armed at T-3600 on the system clock.
        const std::time_t step = clock.wall - std::time(nullptr);
        const keeper::KeepResult result = keeper::keepOnce(paths_, platform::localTimeAt(clock.wall), format_, clock);
        for (const std::string& note : result.notes)
            log(note);
        // Policy notes are logged only when they differ from the last look's, while the other
        // notes are logged every time.
        if (result.policyNotes != policyNotes_) {
            for (const std::string& note : result.policyNotes)
                log("Политика: " + note);
            policyNotes_ = result.policyNotes;
        }
        due_ = result.next ? std::optional<std::time_t>(platform::localToInstant(*result.next) - step) : std::nullopt;
        if (!result.error.empty()) {
            // The ended block keeps its line until a write succeeds: try again in a minute.
            log("Не удалось снять истёкшую блокировку: " + result.error);
            const std::time_t retry = std::time(nullptr) + 60;
            // Whichever comes first: with the next end in 10 minutes and a failed write, the retry
            // in 60 s wins.
            due_ = due_ ? std::min(*due_, retry) : retry;
        }
    } catch (const std::exception& error) {
        // Busy or unreadable now: look again in a while rather than never.
        log(error.what());
        due_ = std::time(nullptr) + 60;
    }
    try {
        // A failure to arm is only logged; the safety look still checks due_ every minute.
        timer_.arm(due_);
    } catch (const std::exception& error) {
        log(error.what());
    }
    dropFormatFileWhenUnneeded();
    if (stamps() != seen_)
        emitChanged();
    // Gives freed heap back to the system after the files were read.
    malloc_trim(0);
}

void KeeperService::dropFormatFileWhenUnneeded()
{
    if (!platform::fileExists(formatFile(paths_)))
        return;
    // Kept while the older format is known and some row still needs it. A file that exists when no
    // older format was read is removed.
    if (olderRows_ && rowsNeedFormat(paths_, *olderRows_))
        return;
    // olderRows_ is cleared only once the file is gone, so a failed removal is retried at the next
    // look or successful edit.
    if (platform::removeFile(formatFile(paths_)))
        olderRows_.reset();
}

int KeeperService::methodAdd(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    // Admitted before reading any argument, so a busy refusal costs no parsing; the error admit()
    // set is what the caller receives.
    RequestPtr request = service.admit(call, Edit::Add, error);
    if (!request)
        return -EBUSY;
    const char* site = nullptr;
    const char* until = nullptr;
    int off = 0, www = 0, lock = 0;
    int r = sd_bus_message_read(call, "ssbbb", &site, &until, &off, &www, &lock);
    if (r < 0)
        return r;
    // Each text is bounded before it is copied into the command.
    if (longerThan(site, keeper::kMaxSiteBytes))
        return refuseArgument(error, "Адрес сайта", keeper::kMaxSiteBytes);
    if (longerThan(until, keeper::kMaxUntilBytes))
        return refuseArgument(error, "Срок блокировки", keeper::kMaxUntilBytes);
    if (readFormat(call, request->format) < 0)
        return refuseFormat(error);
    // An empty `until` means no end.
    request->command = {Edit::Add, site, *until ? std::optional<std::string>(until) : std::nullopt, off != 0,
                        www != 0, lock != 0};
    // The handler returns here, and the reply follows later, from start's callbacks.
    return service.start(std::move(request));
}

int KeeperService::siteMethod(Edit edit, sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    RequestPtr request = service.admit(call, edit, error);
    if (!request)
        return -EBUSY;
    const char* site = nullptr;
    int www = 0;
    const int r = sd_bus_message_read(call, "sb", &site, &www);
    if (r < 0)
        return r;
    if (longerThan(site, keeper::kMaxSiteBytes))
        return refuseArgument(error, "Адрес сайта", keeper::kMaxSiteBytes);
    if (readFormat(call, request->format) < 0)
        return refuseFormat(error);
    // Remove, Enable and Disable share this path: a site, the www flag and a format, with no end
    // and no off flag.
    request->command = {edit, site, std::nullopt, false, www != 0};
    return service.start(std::move(request));
}

int KeeperService::methodRemove(sd_bus_message* call, void* self, sd_bus_error* error)
{
    return siteMethod(Edit::Remove, call, self, error);
}

int KeeperService::methodEnable(sd_bus_message* call, void* self, sd_bus_error* error)
{
    return siteMethod(Edit::Enable, call, self, error);
}

int KeeperService::methodDisable(sd_bus_message* call, void* self, sd_bus_error* error)
{
    return siteMethod(Edit::Disable, call, self, error);
}

int KeeperService::methodResave(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    RequestPtr request = service.admit(call, Edit::Resave, error);
    if (!request)
        return -EBUSY;
    if (readFormat(call, request->format) < 0)
        return refuseFormat(error);
    return service.start(std::move(request));
}

int KeeperService::methodApplyList(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    RequestPtr request = service.admit(call, Edit::ApplyList, error);
    if (!request)
        return -EBUSY;
    // Only the descriptor is taken now; the list is read from it in liftsNow and in perform.
    int r = sd_bus_message_read(call, "h", &request->listFd);
    if (r < 0)
        return r;
    // A read error or a refused site list is returned as it is.
    if ((r = readLockSites(call, request->lockSites, error)) <= 0)
        return r;
    if (readFormat(call, request->format) < 0)
        return refuseFormat(error);
    return service.start(std::move(request));
}

int KeeperService::methodClear(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    RequestPtr request = service.admit(call, Edit::Clear, error);
    return request ? service.start(std::move(request)) : -EBUSY;
}

int KeeperService::methodLocks(sd_bus_message* call, void* self, sd_bus_error* error)
{
    // Read-only and small: anyone may ask, as anyone may read the list. The file is root's.
    auto& service = *static_cast<KeeperService*>(self);
    std::vector<keeper::LockedRow> rows;
    try {
        if (!service.paths_.lockFile.empty()) {
            // Lock rows are read at the lock clock, and the managed rows are added after them.
            rows = keeper::lockedRows(readLocks(service.paths_.lockFile).locks, platform::readLockClock());
            const auto managed = keeper::managedLockedRows(keeper::readManagedRecords(service.paths_));
            rows.insert(rows.end(), managed.begin(), managed.end());
        }
    } catch (const std::exception& failure) {
        // The caller receives the reason as a Failed error.
        return sd_bus_error_set(error, kErrorFailed, failure.what());
    }
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    if (r < 0)
        return r;
    const Message reply(raw);
    r = sd_bus_message_open_container(raw, 'a', "(ss)");
    for (std::size_t i = 0; r >= 0 && i < rows.size(); ++i)
        r = sd_bus_message_append(raw, "(ss)", rows[i].site.c_str(), rows[i].end.c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(raw);
    // The reply is built by hand and sent directly.
    return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
}

int KeeperService::methodRepair(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    RequestPtr request = service.admit(call, Edit::Repair, error);
    return request ? service.start(std::move(request)) : -EBUSY;
}

KeeperService::RequestPtr KeeperService::admit(sd_bus_message* call, Edit edit, sd_bus_error* error)
{
    const char* sender = sd_bus_message_get_sender(call);
    const auto mine = sender ? waiting_.bySender.find(sender) : waiting_.bySender.end();
    // Busy when the message has no sender, the total is at kMaxWaiting, this sender already has
    // the per-caller limit waiting, or descriptors run short.
    const bool full = !sender || waiting_.total >= kMaxWaiting ||
                      (mine != waiting_.bySender.end() && mine->second >= kMaxWaitingPerCaller) || descriptorsShort();
    if (full) {
        sd_bus_error_set(error, kErrorBusy, std::string(kBusy).c_str());
        return nullptr;
    }
    // keep() takes a reference so that the call can still be answered after the handler returns.
    auto request = std::make_shared<Request>(waiting_, keep(call), sender);
    request->command.edit = edit;
    // The service's format is a default, overwritten when a method reads the caller's.
    request->format = format_;
    return request;
}

int KeeperService::start(RequestPtr request)
{
    // The uid arrives asynchronously; the lambda's copy of the shared pointer keeps the Request,
    // and its counts, alive until then.
    const int r = askCallerUid(bus_, request->sender.c_str(),
                               [this, request](std::optional<uid_t> uid) { startAs(request, uid); });
    if (r < 0)
        return replyError(request->call.get(), kErrorNotAuthorized, "Не удалось узнать, кто просит изменение.");
    // 1 tells sd-bus the call is handled; its reply comes from the callbacks.
    return 1;
}

void KeeperService::startAs(const RequestPtr& request, std::optional<uid_t> uid)
{
    sd_bus_message* call = request->call.get();
    if (!uid) {
        replyError(call, kErrorNotAuthorized, "Не удалось узнать, кто просит изменение.");
        return;
    }
    // Root needs no asking; everyone else needs polkit's yes for the action.
    if (*uid == 0) {
        perform(*request);
        return;
    }
    // Only non-root callers reach the per-user limit.
    if (!request->countUser(*uid)) {
        replyError(call, kErrorBusy, std::string(kBusy));
        return;
    }
    // An edit that always lifts asks the lifting action at once. Any other asks the blocking
    // action first, so that a caller polkit turns away costs the keeper no reading of files
    // or lists; only then is it decided whether the edit lifts, which needs the lifting
    // action too.
    const bool always = editEntry(request->command.edit).lifts == keeper::Lifts::Always;
    ask(request, always ? kLiftAction : kBlockAction);
}

void KeeperService::ask(const RequestPtr& request, const char* action)
{
    // Stored so that the callback and perform() know which permission was granted.
    request->action = action;
    const int asked = checkAuthorization(
        bus_, request->sender.c_str(), action, [this, request](bool allowed, const std::string& refusal) {
            // Refused: an error reply. Granted the blocking action while the edit would now lift:
            // the lifting action is asked too, and once it is granted, action is kLiftAction and
            // no second check follows. Otherwise the edit is performed.
            if (!allowed)
                replyError(request->call.get(), kErrorNotAuthorized, refusal);
            else if (request->action == kBlockAction && liftsNow(*request))
                ask(request, kLiftAction);
            else
                perform(*request);
        });
    // A failure to even ask polkit is answered at once; the callback is then not relied on.
    if (asked < 0)
        replyError(request->call.get(), kErrorNotAuthorized, "Не удалось спросить polkit о разрешении.");
}

bool KeeperService::liftsNow(const Request& request) const
{
    // Read one at a time, and not kept while polkit is asked again.
    std::string list;
    if (request.command.edit == Edit::ApplyList) {
        try {
            list = readListDescriptor(request.listFd);
        } catch (const BadListError&) {
            return false; // perform() reads it again and refuses it with the reason
        }
    }
    const bool result = lifts(request, list);
    // The list is freed and the heap trimmed before the next polkit question, which may wait for
    // minutes.
    list = std::string();
    malloc_trim(0);
    return result;
}

bool KeeperService::lifts(const Request& request, std::string_view siteListText) const
{
    try {
        // editLifts answers from the table where the edit always or never lifts.
        if (request.command.edit == Edit::ApplyList)
            return keeper::listLifts(paths_, siteListText, request.format);
        return keeper::editLifts(paths_, request.command, request.format);
    } catch (const std::exception&) {
        // Files that cannot be read count as lifting, so the caller must hold the lifting action.
        return true; // files that do not read now: the stricter question
    }
}

void KeeperService::perform(const Request& request)
{
    sd_bus_message* call = request.call.get();
    std::string out, err;
    int code = keeper::kFailure;
    // polkit allowed a change that only adds blocks; the files may have changed since it
    // was asked, so that is checked again under the lock.
    const bool recheck = request.action == kBlockAction && editEntry(request.command.edit).lifts != keeper::Lifts::Never;
    try {
        // Some edits are refused while the window is running.
        if (editEntry(request.command.edit).refuseWithWindow && windowRunning(paths_)) {
            replyError(call, kErrorFailed, std::string(keeper::kWindowOpen));
            return;
        }
        if (request.command.edit == Edit::ApplyList) {
            keeper::LockedListCheck check;
            if (recheck)
                check = [&](std::string_view list, std::string& why) {
                    if (!keeper::listLifts(paths_, list, request.format))
                        return true;
                    why = std::string(kLiftsNow) + "\n";
                    return false;
                };
            // The list is read from the descriptor again here, not kept from liftsNow.
            code = keeper::applyList(paths_, readListDescriptor(request.listFd), request.format, out, err, olderRows_,
                                     check, std::nullopt, request.lockSites);
        } else {
            keeper::LockedCheck check;
            if (recheck)
                check = [&](std::string& why) {
                    if (!keeper::editLifts(paths_, request.command, request.format))
                        return true;
                    why = std::string(kLiftsNow) + "\n";
                    return false;
                };
            code = keeper::runEdit(paths_, request.command, request.format, out, err, olderRows_, check);
        }
    } catch (const BadListError& error) {
        // An unreadable or malformed list gets its own error name; the heap is trimmed because the
        // list text was large.
        replyError(call, kErrorBadList, error.what());
        malloc_trim(0);
        return;
    } catch (const LockError& error) {
        // Another holder of the lock makes the call Busy rather than Failed.
        replyError(call, kErrorBusy, error.what());
        return;
    } catch (const std::exception& error) {
        // Any other exception becomes a failure whose text is the reply.
        code = keeper::kFailure;
        err = error.what();
    }
    if (code == keeper::kOk)
        sd_bus_reply_method_return(call, "s", trimmed(out).c_str());
    else
        replyError(call, kErrorFailed, trimmed(err));
    if (code == keeper::kOk)
        dropFormatFileWhenUnneeded();
    // Signalled whether or not the edit succeeded, whenever the stamps moved.
    if (stamps() != seen_)
        emitChanged();
    lookSoon(); // a new block may end sooner than the one the timer waits for
    malloc_trim(0);
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    // Counts the entries of /proc/self/fd other than "." and ".."; the open directory's own
    // descriptor is counted as well. Without /proc the count is 0, which never counts as short.
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(folder);
    }
    return count;
}

} // namespace vorlentix::keeperd
