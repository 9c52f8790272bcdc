#include "keeper_service.h"

#include "polkit_check.h"
#include "received_list.h"

#include "blocklist/block_lock.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/site_list_file.h"
#include "keeper/keeper.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace vorlentix::keeperd {

struct KeeperService::Request {
    Message call;
    keeper::SiteCommand command;
    DateFormat format;
    int listFd = -1;               // ApplyList: owned by `call`
    bool refuseWithWindow = false; // the command-line tool's changes: a window would undo them
};

namespace {

constexpr std::uint64_t kSoonUsec = 300 * 1000;
constexpr std::uint64_t kSafetyUsec = 60ull * 1000 * 1000;

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

int replyError(sd_bus_message* call, const char* name, const std::string& message)
{
    return sd_bus_reply_method_errorf(call, name, "%s", message.c_str());
}

void log(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

std::uint64_t monotonicNow(sd_event* loop)
{
    std::uint64_t now = 0;
    sd_event_now(loop, CLOCK_MONOTONIC, &now);
    return now;
}

// Reads the call's arguments into a request; negative errno for arguments that do not read.
int readArguments(sd_bus_message* call, KeeperService::Request& request)
{
    const std::string member = sd_bus_message_get_member(call);
    const char* site = nullptr;
    int r = 0;
    if (member == "Add") {
        const char* until = nullptr;
        int off = 0, www = 0;
        r = sd_bus_message_read(call, "ssbb", &site, &until, &off, &www);
        if (r < 0)
            return r;
        request.command = {"add", site, *until ? std::optional<std::string>(until) : std::nullopt, off != 0,
                           www != 0};
        request.refuseWithWindow = true;
    } else if (member == "Remove" || member == "Enable" || member == "Disable") {
        r = sd_bus_message_read(call, "s", &site);
        if (r < 0)
            return r;
        request.command = {member == "Remove" ? "remove" : member == "Enable" ? "enable" : "disable", site, {}, false};
        request.refuseWithWindow = true;
    } else if (member == "Resave") {
        request.command.name = "apply";
        request.refuseWithWindow = true;
    } else if (member == "ApplyList") {
        r = sd_bus_message_read(call, "h", &request.listFd);
        if (r < 0)
            return r;
        request.command.name = "applyList";
    } else if (member == "Clear") {
        request.command.name = "clear";
        return 0;
    } else if (member == "Repair") {
        request.command.name = "repair";
        return 0;
    } else {
        return -EBADMSG;
    }
    return readFormat(call, request.format);
}

// The date format an older keeper kept beside SiteList.dat: the rows it wrote hold their
// ends in that format, and read so until a save has written them in ISO 8601. It is never
// written again, and goes once no row needs it.
std::string formatFile(const BlockPaths& paths)
{
    const auto slash = paths.siteListFile.find_last_of('/');
    return paths.siteListFile.substr(0, slash == std::string::npos ? 0 : slash + 1) + "vorlentix.date-format";
}

bool plainSeparator(std::string_view text)
{
    if (text.empty() || text.size() > 4)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || (c >= '0' && c <= '9'))
            return false;
    return true;
}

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
    if (second == std::string::npos || first != 1 || text[0] < '0' || text[0] > '2')
        return std::nullopt;
    const std::string date = text.substr(first + 1, second - first - 1);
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
        return text && holdsOlderEnds(*text, format);
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace

KeeperService::KeeperService(sd_event* loop, sd_bus* bus, BlockPaths paths)
    : loop_(loop), bus_(bus), paths_(std::move(paths)), olderRows_(storedFormat(paths_)),
      format_(olderRows_.value_or(platform::userDateFormat())),
      watch_({paths_.hosts.hosts, paths_.siteListFile})
{
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES("ReadList", kFormatSignature, SD_BUS_PARAM(format), "huub",
                                 SD_BUS_PARAM(rows) SD_BUS_PARAM(count) SD_BUS_PARAM(blocked) SD_BUS_PARAM(hosts_found),
                                 onReadList, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("ApplyList", "h(yss)", SD_BUS_PARAM(list) SD_BUS_PARAM(format), "s",
                                 SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Add", "ssbb(yss)",
                                 SD_BUS_PARAM(site) SD_BUS_PARAM(until) SD_BUS_PARAM(off) SD_BUS_PARAM(www)
                                     SD_BUS_PARAM(format),
                                 "s",
                                 SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Remove", "s(yss)", SD_BUS_PARAM(site) SD_BUS_PARAM(format), "s",
                                 SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Enable", "s(yss)", SD_BUS_PARAM(site) SD_BUS_PARAM(format), "s",
                                 SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Disable", "s(yss)", SD_BUS_PARAM(site) SD_BUS_PARAM(format), "s",
                                 SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Resave", kFormatSignature, SD_BUS_PARAM(format), "s", SD_BUS_PARAM(message),
                                 onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Clear", "", , "s", SD_BUS_PARAM(message), onChangeCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD_WITH_NAMES("Repair", "", , "s", SD_BUS_PARAM(message), onChangeCall,
                                 SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("Changed", "", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(bus_, &slot, kObjectPath, kInterface, vtable, this);
    if (r < 0)
        throw std::system_error(-r, std::generic_category(), "sd_bus_add_object_vtable");
    object_.reset(slot);

    const auto onWatch = [](sd_event_source*, int, uint32_t, void* self) {
        auto& service = *static_cast<KeeperService*>(self);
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
        if (service.due_ && std::time(nullptr) >= *service.due_)
            service.look();
        sd_event_source_set_time(source, monotonicNow(service.loop_) + kSafetyUsec);
        return 0;
    };
    const auto onSleep = [](sd_bus_message* message, void* self, sd_bus_error*) {
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) >= 0 && !sleeping)
            static_cast<KeeperService*>(self)->look();
        return 0;
    };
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
    if (sd_bus_match_signal(bus_, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", onSleep, this) >= 0)
        sleepMatch_.reset(slot);
    seen_ = stamps();
}

KeeperService::~KeeperService()
{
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
    seen_ = stamps();
    sd_bus_emit_signal(bus_, kObjectPath, kInterface, "Changed", "");
}

void KeeperService::lookSoon()
{
    // A look already due stays due: a writer that never stops cannot put it off for good.
    int enabled = SD_EVENT_OFF;
    if (sd_event_source_get_enabled(soonSource_, &enabled) >= 0 && enabled != SD_EVENT_OFF)
        return;
    sd_event_source_set_time(soonSource_, monotonicNow(loop_) + kSoonUsec);
    sd_event_source_set_enabled(soonSource_, SD_EVENT_ONESHOT);
}

void KeeperService::look()
{
    sd_event_source_set_enabled(soonSource_, SD_EVENT_OFF);
    try {
        const keeper::KeepResult result = keeper::keepOnce(paths_, platform::currentLocalTime(), format_);
        due_ = result.next ? std::optional<std::time_t>(platform::localToInstant(*result.next)) : std::nullopt;
        if (!result.error.empty()) {
            // The ended block keeps its line until a write succeeds: try again in a minute.
            log("Не удалось снять истёкшую блокировку: " + result.error);
            const std::time_t retry = std::time(nullptr) + 60;
            due_ = due_ ? std::min(*due_, retry) : retry;
        }
    } catch (const std::exception& error) {
        // Busy or unreadable now: look again in a while rather than never.
        log(error.what());
        due_ = std::time(nullptr) + 60;
    }
    try {
        timer_.arm(due_);
    } catch (const std::exception& error) {
        log(error.what());
    }
    dropFormatFileWhenUnneeded();
    if (stamps() != seen_)
        emitChanged();
    malloc_trim(0);
}

void KeeperService::dropFormatFileWhenUnneeded()
{
    if (!platform::fileExists(formatFile(paths_)))
        return;
    if (olderRows_ && rowsNeedFormat(paths_, *olderRows_))
        return;
    if (platform::removeFile(formatFile(paths_)))
        olderRows_.reset();
}

int KeeperService::onChangeCall(sd_bus_message* call, void* self, sd_bus_error* error)
{
    return static_cast<KeeperService*>(self)->startChange(call, error);
}

int KeeperService::startChange(sd_bus_message* call, sd_bus_error* error)
{
    auto request = std::make_shared<Request>();
    request->call = keep(call);
    request->format = format_;
    if (readArguments(call, *request) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Неверные аргументы вызова.");

    // Root needs no asking; everyone else needs polkit's yes for the action.
    sd_bus_creds* creds = nullptr;
    uid_t uid = 1;
    const int r = sd_bus_query_sender_creds(call, SD_BUS_CREDS_EUID, &creds);
    if (r < 0 || sd_bus_creds_get_euid(creds, &uid) < 0)
        uid = 1; // unknown: treated as anyone
    sd_bus_creds_unref(creds);
    if (uid == 0) {
        perform(*request);
        return 1;
    }
    const int asked = checkAuthorization(
        bus_, sd_bus_message_get_sender(call), kManageAction, [this, request](bool allowed, const std::string& refusal) {
            if (allowed)
                perform(*request);
            else
                replyError(request->call.get(), kErrorNotAuthorized, refusal);
        });
    if (asked < 0)
        return replyError(call, kErrorNotAuthorized, "Не удалось спросить polkit о разрешении.");
    return 1;
}

void KeeperService::perform(const Request& request)
{
    sd_bus_message* call = request.call.get();
    std::string out, err;
    int code = keeper::kFailure;
    try {
        if (request.refuseWithWindow && windowRunning(paths_)) {
            replyError(call, kErrorFailed, std::string(keeper::kWindowOpen));
            return;
        }
        if (request.command.name == "applyList")
            code = keeper::applyList(paths_, readListDescriptor(request.listFd), request.format, out, err, olderRows_);
        else
            code = keeper::runEdit(paths_, request.command, request.format, out, err, olderRows_);
    } catch (const BadListError& error) {
        replyError(call, kErrorBadList, error.what());
        malloc_trim(0);
        return;
    } catch (const LockError& error) {
        replyError(call, kErrorBusy, error.what());
        return;
    } catch (const std::exception& error) {
        code = keeper::kFailure;
        err = error.what();
    }
    if (code == keeper::kOk)
        sd_bus_reply_method_return(call, "s", trimmed(out).c_str());
    else
        replyError(call, kErrorFailed, trimmed(err));
    if (code == keeper::kOk)
        dropFormatFileWhenUnneeded();
    if (stamps() != seen_)
        emitChanged();
    lookSoon(); // a new block may end sooner than the one the timer waits for
    malloc_trim(0);
}

int KeeperService::onReadList(sd_bus_message* call, void* self, sd_bus_error* error)
{
    auto& service = *static_cast<KeeperService*>(self);
    DateFormat format;
    if (readFormat(call, format) < 0)
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Неверный формат даты.");
    try {
        keeper::Files files = keeper::readFiles(service.paths_);
        const auto now = platform::currentLocalTime();
        std::string text;
        std::uint32_t count = 0, blocked = 0;
        files.merged(format)([&](const RowView& row) {
            appendSiteListLine(text, row.site, row.blockUntil, row.enabled);
            text += '\n';
            ++count;
            if (!row.enabled)
                return;
            if (row.permanent())
                ++blocked;
            else if (textBlocks(row.site, row.blockUntil, now, format).value_or(false))
                ++blocked;
        });
        const int fd = ::memfd_create("vorlentix-rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "memfd_create");
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0) {
                const int e = errno;
                ::close(fd);
                throw std::system_error(e, std::generic_category(), "memfd");
            }
            done += static_cast<std::size_t>(wrote);
        }
        // The reader gets what was written, and cannot change it under another reader.
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        const int r = sd_bus_reply_method_return(call, "huub", fd, count, blocked, files.session.hostsFound ? 1 : 0);
        ::close(fd);
        malloc_trim(0);
        return r;
    } catch (const std::exception& e) {
        malloc_trim(0);
        return replyError(call, kErrorFailed, e.what());
    }
}

} // namespace vorlentix::keeperd
