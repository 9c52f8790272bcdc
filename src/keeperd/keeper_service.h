// vorlentixd's object on the system bus: it writes the two files for the callers polkit
// lets in (root needs no asking), says Changed after every write, its own and others', and
// keeps time: a block's line leaves the hosts file when its end comes, window or not.
// Its methods are the edits of keeper/edit_table.h, one handler each. Every caller's work
// is bounded: a few calls of one caller, and kMaxWaiting in all, wait for the bus, polkit
// or the lock at once; more are refused at once, with nothing of them kept.
#pragma once

#include "file_watch.h"
#include "keeper_bus.h"
#include "recut_timer.h"
#include "wall_timer.h"

#include "blocklist/block_session.h"
#include "keeper/site_edits.h"

#include <systemd/sd-event.h>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vorlentix::keeperd {

// Calls of one caller (a bus connection, and all of one user's) waiting at once.
inline constexpr int kMaxWaitingPerCaller = 4;
// Calls of all callers waiting at once: each may hold a descriptor.
inline constexpr int kMaxWaiting = 64;

// The descriptors this process has open now.
std::size_t openDescriptors();

class KeeperService {
public:
    // Registers the object and its watches on `bus` and `loop` (both outlive this). The
    // caller requests the bus name afterwards. Throws std::system_error.
    KeeperService(sd_event* loop, sd_bus* bus, BlockPaths paths);
    KeeperService(const KeeperService&) = delete;
    KeeperService& operator=(const KeeperService&) = delete;
    ~KeeperService();

    // One look at the files: writes when an ended block still has its line, says Changed
    // when the files are not as last seen, and sets the timer to the next end.
    void look();

    struct Request; // one call, kept while the bus and polkit are asked

    // The calls waiting now, by caller and in all.
    struct Waiting {
        std::unordered_map<std::string, int> bySender;
        std::unordered_map<uid_t, int> byUid;
        int total = 0;
    };

private:
    using Stamps = std::pair<std::optional<platform::FileStamp>, std::optional<platform::FileStamp>>;
    using RequestPtr = std::shared_ptr<Request>;

    static int methodAdd(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodRemove(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodEnable(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodDisable(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodResave(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodApplyList(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodClear(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodRepair(sd_bus_message* call, void* self, sd_bus_error* error);
    static int methodLocks(sd_bus_message* call, void* self, sd_bus_error* error);
    static int siteMethod(keeper::Edit edit, sd_bus_message* call, void* self, sd_bus_error* error);

    // A request for the call, counted as waiting; none (and `error` set) when its caller or
    // all callers have as many waiting as they may, or descriptors run short.
    RequestPtr admit(sd_bus_message* call, keeper::Edit edit, sd_bus_error* error);
    // Asks the bus who the caller is, then polkit (root needs no asking), then performs.
    int start(RequestPtr request);
    void startAs(const RequestPtr& request, std::optional<uid_t> uid);
    // Asks polkit about `action`; after a yes for blocking, the lifting action too when the
    // edit turns out to lift, then performs.
    void ask(const RequestPtr& request, const char* action);
    bool liftsNow(const Request& request) const;
    bool lifts(const Request& request, std::string_view siteListText) const;
    void perform(const Request& request);
    void emitChanged();
    Stamps stamps() const;
    // A look a moment from now: writers' events come in bursts, and a reply goes first.
    void lookSoon();
    // Removes the older keeper's date format file once every end it read is in ISO 8601.
    void dropFormatFileWhenUnneeded();

    sd_event* loop_;
    sd_bus* bus_;
    BlockPaths paths_;
    RecutTimer recut_; // the cut's repeats after this keeper's writes (set into paths_)
    // Ends are stored in ISO 8601. Rows an older keeper wrote hold them in its last caller's
    // format, kept in a file beside the list until no row needs it; they read in it.
    std::optional<DateFormat> olderRows_;
    // The daemon has no locale of its own: older rows read in that format where there is
    // one, in its own otherwise (and in the other locales' common forms either way).
    DateFormat format_;
    Waiting waiting_;
    Stamps seen_;
    std::vector<std::string> policyNotes_; // logged when they change
    std::optional<std::time_t> due_; // when the timer fires
    FileWatch watch_;
    WallTimer timer_;
    Slot object_;
    Slot sleepMatch_;
    sd_event_source* watchSource_ = nullptr;
    sd_event_source* timerSource_ = nullptr;
    sd_event_source* soonSource_ = nullptr;
    sd_event_source* safetySource_ = nullptr;
};

} // namespace vorlentix::keeperd
