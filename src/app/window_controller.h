// The main window's logic: it owns the rows shown and decides what every command, key,
// timer, balloon click and close request does. The front end turns each user action into
// one call here and shows what the controller tells its MainView. Its parts: the update
// flow (update_offer_flow.h), the following of the files (file_follower.h); every write
// goes to a keeper link, the installed keeper's or a local one.
#pragma once

#include "app/commands.h"
#include "app/file_follower.h"
#include "app/main_view.h"
#include "app/site_editor.h"
#include "app/update_offer_flow.h"
#include "app/window_environment.h"
#include "app/window_tasks.h"
#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "blocklist/hosts_size.h"
#include "keeper/keeper_link.h"
#include "keeper/local_keeper.h"
#include "keeper/lock_rule.h"
#include "online/vars.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlentix::app {

// What the program says before it ends when the window could change nothing: it has no
// rights to write the files and no keeper to write them. Nothing when the window may start.
std::optional<Message> startRefusal(const WindowEnvironment& environment);

// One row as the list draws it.
struct RowView {
    std::string site;   // as the user reads it
    std::string until;  // the permanent marker or the block-until text
    bool checked = false;
    bool expired = false; // a temporary block whose end has passed: drawn greyed
    bool locked = false;  // it cannot be lifted or shortened before lockEnd: drawn with a lock
    std::string lockEnd;  // in the user's format
    bool managed = false; // set by the machine's policy: drawn with the lock, no change taken
};

enum class ListKey { Insert, Delete, Enter };

class WindowController {
public:
    WindowController(MainView& view, WindowEnvironment environment);
    ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // Creation: reads the hosts file and merges the saved site list. `baseHeight` is the
    // window's outer height as built, before anything resizes it.
    void create(int baseHeight);
    // The first showing, before the window becomes visible: the "-upd" notices, then the
    // update check, which runs in the background so the window shows at once.
    void firstShow();

    int rowCount() const { return static_cast<int>(session_.entries.size()); }
    RowView row(int index) const;
    // Full texts for a row's tool tip.
    std::string rowHint(int index) const;

    // A command from the tool bar, the tray menu or the title panel.
    void run(Command command);

    // Commands.
    void addClicked();
    void deleteClicked();
    // "Изменить", a double click on a row: edits the selected row, or repairs the missing
    // hosts file when the error row is selected.
    void editClicked();
    void clearClicked();
    void applyClicked();
    void aboutClicked();
    // "Выход": with unapplied edits it asks whether to apply them first (Да: apply, and end
    // once written; Нет: end; Отмена: stay).
    void exitClicked();
    void homePageClicked();
    void showWindowClicked();
    void checkUpdatesClicked();
    // Whether a bar or menu shows `command`: the update check not where the machine's policy
    // turned it off.
    bool commandShown(Command command) const;
    void listKey(ListKey key);
    // The user switched a row's check box.
    void rowChecked(int row, bool checked);
    void statusBarClicked();
    void balloonClicked();
    // The window's close button: to the tray where the desktop shows one, otherwise as "Выход".
    void closeRequested();
    // The setup or the uninstaller asks the program to end: it ends at once, writing nothing.
    void endRequested();
    // The user changed rows that are not applied yet.
    bool hasUnappliedEdits() const { return follower_.hasEdits(); }
    void minimized();
    void adsTimerFired();
    // The minute tick: where no installed keeper keeps time (and the window has the rights)
    // it takes the keeper's look at the files, which writes only at a block's start or end;
    // then it shows what the files hold and where the clock stands. It never writes the
    // user's unapplied edits.
    void checkTimerFired();
    // The two files may have changed on disk: the window shows what they hold now and keeps
    // the user's edits that are not applied yet, per site (file_follower.h). A refresh waits
    // for an open box or editor.
    void filesChanged();
    // What the front end watches and reports through filesChanged().
    std::vector<std::string> watchedPaths() const { return follower_.watchedPaths(); }

    // Read by the front end for what it draws; written only here.
    const StripSettings& stripSettings() const { return updates_.strip(); }
    const UpdateOffer& updateOffer() const { return updates_.offer(); }
    SiteEditor& editor() { return editor_; }
    const BlockSession& session() const { return session_; }
    bool downloading() const { return updates_.downloading(); }
    bool checking() const { return updates_.checking(); }
    // A change handed to the keeper link has not come back yet.
    bool keeperBusy() const { return keeperBusy_; }
    // Rows whose block is locked now, as the status bar counts them.
    int lockedCount() const { return lockedCount_; }
    // Rows the machine's policy sets, as the status bar counts them.
    int managedCount() const { return managedCount_; }

private:
    template <class Handler>
    void guarded(Handler&& handler) noexcept;
    void reportError(const std::string& text) noexcept;
    LocalDateTime now() const { return env_.clock(); }
    keeper::ProgramPlace programPlace() const { return {env_.programDir, env_.programFile}; }
    // Who writes for the window: the installed keeper, or the local link where the window
    // has the rights. Nothing: the window can change nothing.
    std::shared_ptr<keeper::KeeperLink> writer() const;
    bool mayWork() const { return writer() != nullptr; }
    // Says so when the window can change nothing.
    bool refusedWithoutRights();
    // Whether a row names this site already (any case, blanks trimmed).
    bool hasRowFor(std::string_view site) const;
    // The other row of the pair x.com / www.x.com that carries the same block as row `index`.
    std::optional<std::size_t> twinRow(std::size_t index) const;

    // The locks in force as the keeper tells them now; none where it cannot be asked (it
    // still refuses what they forbid).
    void readLocks();
    const keeper::HeldLock* heldLockOf(std::string_view site) const;
    // A row the machine's policy sets, as a lock with no end on what the row holds now.
    keeper::HeldLock managedHold(const std::string& site) const;
    // The wall clock as the lock rule reads it: the window's own clock.
    platform::LockClockReading lockClock() const;
    // Why the rows, each as `change` turns it (nothing: removed), would lift or shorten a
    // lock in force; nothing when they would not. The keeper refuses the same.
    using RowChange = std::function<std::optional<vorlentix::RowView>(std::size_t, const vorlentix::RowView&)>;
    std::optional<std::string> lockRefusal(const RowChange& change) const;
    // Shows a refusal of the lock rule.
    void refuseForLock(const std::string& reason);
    // The editor's OK for row `index` (-1: a new row): the lock rule's last word.
    std::optional<std::string> editorRefusal(const SiteEditor& editor, int index) const;
    void noteLockRequest(const std::string& site, bool lock);

    // Counts the blocked rows anew and shows the counts, the greying, the row commands,
    // whether edits wait to be applied and what a hosts file this large means.
    void recountRows();
    // Asks whether the browsers' DNS over HTTPS is off by machine policy (file work: at the
    // start and after each apply only).
    void readBrowserPolicies();
    // The hosts file's size note for the file as last read, told to the view when it changes.
    void showHostsSizeNote();
    // The saved list in place of the rows; edits not applied are given up.
    void reloadSavedList();
    // "Применить"; with `quitAfter` the program ends once the edits are written.
    void apply(bool quitAfter);
    void repairHosts();
    // "Очистить" and the repair: `write` through the writer, then the files read again and
    // `shown` says it; a refusal is reported.
    void writeFiles(std::function<void(keeper::KeeperLink&)> write, std::function<void()> shown);
    // Runs `call` on the writer off the window's thread (the system may ask for a password
    // meanwhile), then `done` on the window's thread with the reason when it refused or failed.
    void callKeeper(std::function<void(keeper::KeeperLink&)> call,
                    std::function<void(const std::optional<std::string>& refusal)> done);
    void refreshFromFiles();
    bool runEditor();
    void editRow(int row);
    void removeRow(std::size_t row);
    // The ad strip reloads the page it shows.
    void reloadStrip();
    void showBox(std::string_view caption, std::string_view text, Severity icon, bool owned = true);
    // Runs `change`, which may rewrite every row, and tells the view afterwards.
    template <class Change>
    void replaceRows(Change&& change);

    MainView& view_;
    WindowEnvironment env_;
    // The local link is made once, where no installed keeper is given; it needs the rights.
    std::shared_ptr<keeper::KeeperLink> link_;
    bool linkNeedsRights_ = false;
    // Held for the whole run by a window that writes the files itself: the command-line
    // tool's writing commands see that a window would overwrite what they write.
    std::optional<platform::FileLock> windowLock_;
    BlockSession session_;
    SiteEditor editor_;
    FileFollower follower_;
    UpdateOfferFlow updates_;
    // The recount after a check-box change is attached at the end of creation.
    bool recountAttached_ = false;
    bool shown_ = false;
    bool adsTimerOn_ = true;
    // A tick that waits for its message box keeps later ticks out.
    bool tickRunning_ = false;
    bool keeperBusy_ = false;
    bool browsersThroughHosts_ = false;
    // What the hosts size panel shows now.
    std::optional<HostsSizeNote> hostsSizeNote_;
    // The locks in force, each with the block its row held when they were read.
    std::vector<keeper::HeldLock> held_;
    int lockedCount_ = 0;
    int managedCount_ = 0;
    // Sites whose rows the editor asked to lock; they go with the next apply.
    std::vector<std::string> lockRequests_;
    // A message box or the editor is open: a refresh waits until it has closed, since the
    // code that opened it goes on with the rows it knew.
    int modalDepth_ = 0;
    bool refreshPending_ = false;
    struct ModalScope;
    // Last: background work posts back only while the controller lives.
    WindowTasks tasks_;
};

} // namespace vorlentix::app
