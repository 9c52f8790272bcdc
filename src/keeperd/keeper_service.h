// vorlentixd's object on the system bus: it writes the two files for the callers polkit
// lets in (root needs no asking), says Changed after every write, its own and others', and
// keeps time: a block's line leaves the hosts file when its end comes, window or not.
#pragma once

#include "file_watch.h"
#include "keeper_bus.h"
#include "wall_timer.h"

#include "blocklist/block_session.h"
#include "keeper/site_edits.h"

#include <systemd/sd-event.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vorlentix::keeperd {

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

    struct Request; // one call, kept while polkit is asked

private:
    using Stamps = std::pair<std::optional<platform::FileStamp>, std::optional<platform::FileStamp>>;

    static int onChangeCall(sd_bus_message* call, void* self, sd_bus_error* error);
    static int onReadList(sd_bus_message* call, void* self, sd_bus_error* error);
    int startChange(sd_bus_message* call, sd_bus_error* error);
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
    // Ends are stored in ISO 8601. Rows an older keeper wrote hold them in its last caller's
    // format, kept in a file beside the list until no row needs it; they read in it.
    std::optional<DateFormat> olderRows_;
    // The daemon has no locale of its own: older rows read in that format where there is
    // one, in its own otherwise (and in the other locales' common forms either way).
    DateFormat format_;
    Stamps seen_;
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
