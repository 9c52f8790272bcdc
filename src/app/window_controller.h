// The main window's logic: it owns the block session and the program-wide values and
// decides what every command, key, timer, balloon click and close request does. The front
// end turns each user action into one call here and shows what the controller tells its
// MainView.
#pragma once

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/main_view.h"
#include "app/site_editor.h"
#include "blocklist/block_lock.h"
#include "blocklist/block_session.h"
#include "keeper/keeper_link.h"
#include "online/fetcher.h"
#include "online/launcher.h"
#include "online/update_flow.h"
#include "online/vars.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlentix::app {

// What the window takes from the outside world. The program fills it from the platform
// layer; tests fill it with a fixed clock, temporary folders and fakes.
struct WindowEnvironment {
    std::function<bool()> isAdmin;
    std::function<LocalDateTime()> clock;
    DateFormat dateFormat;
    BlockPaths paths;
    // The command line as the program got it, its own path first.
    std::vector<std::string> arguments;
    // Where Update.exe goes, and the folder it starts in.
    std::string programDir;
    // The update check and the ad strip talk to the maker's server through these. Without
    // a fetcher the window stays offline: no check, no download.
    std::shared_ptr<online::Fetcher> fetcher = nullptr;
    std::shared_ptr<online::Launcher> launcher = nullptr;
    std::shared_ptr<Dispatcher> dispatcher = nullptr;
    // The keeper that writes the two files for a window without the rights to (on Linux,
    // vorlentixd on the system bus). With one the window reads the files itself and hands
    // every change to it; without one it writes them itself, which needs the rights.
    std::shared_ptr<keeper::KeeperLink> keeper = nullptr;
    // An installed keeper keeps the blocks' time (vorlentixd on the bus; the Windows
    // service): the window then never writes on a timer. Without one the window's tick does.
    bool keeperKeepsTime = false;
};

// What the program says before it ends when the window could change nothing: it has no
// rights to write the files and no keeper to write them. Nothing when the window may start.
std::optional<Message> startRefusal(const WindowEnvironment& environment);

// One row as the list draws it.
struct RowView {
    std::string site;   // as the user reads it
    std::string until;  // the permanent marker or the block-until text
    bool checked = false;
    bool expired = false; // a temporary block whose end has passed: drawn greyed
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
    void exitClicked();
    void homePageClicked();
    void showWindowClicked();
    void checkUpdatesClicked();
    void listKey(ListKey key);
    // The user switched a row's check box.
    void rowChecked(int row, bool checked);
    void statusBarClicked();
    void balloonClicked();
    void closeRequested();
    // The setup or the uninstaller asks the program to end: it ends at once, writing nothing.
    void endRequested();
    // The user changed rows that are not applied yet.
    bool hasUnappliedEdits() const { return !touched_.empty(); }
    void minimized();
    void adsTimerFired();
    void checkTimerFired();
    // The two files may have changed on disk (the keeper wrote them): with a keeper the
    // window shows what they hold now and keeps the user's edits that are not applied yet.
    // The rule is per site: a site the user has not touched since the last apply or reload
    // shows as the files have it; a touched one (added, edited, switched, deleted) keeps the
    // window's rows, in place of the site's first row in the files or after the files' rows.
    // An apply forgets only the edits it carried. A refresh waits for an open box or editor.
    void filesChanged();
    // What the front end watches and reports through filesChanged(): the two files, for
    // writes in place, and their folders, for files swapped in whole. Nothing without a
    // keeper, where only this window writes the files.
    std::vector<std::string> watchedPaths() const;

    // Read by the front end for what it draws; written only here.
    const StripSettings& stripSettings() const { return strip_; }
    const UpdateOffer& updateOffer() const { return offer_; }
    SiteEditor& editor() { return editor_; }
    const BlockSession& session() const { return session_; }
    bool downloading() const { return downloading_; }
    bool checking() const { return checking_; }
    // A change handed to the keeper has not come back yet.
    bool keeperBusy() const { return keeperBusy_; }

private:
    template <class Handler>
    void guarded(Handler&& handler) noexcept;
    void reportError(const std::string& text) noexcept;
    LocalDateTime now() const { return env_.clock(); }
    // Whether the window may read and change the files: a keeper writes for it, or it has
    // the rights to write them itself.
    bool mayWork() const { return env_.keeper || env_.isAdmin(); }
    // Whether a row names this site already (any case, blanks trimmed).
    bool hasRowFor(std::string_view site) const;

    // Counts the blocked rows anew and shows the counts, the greying and the row commands.
    void recountRows();
    // The saved list in place of the rows; edits not applied are given up.
    void reloadSavedList();
    // The rows to the hosts file and SiteList.dat, saying how it went when asked to.
    void saveBothFiles(bool showMessages, UnreadableText unreadable = UnreadableText::Refuse);
    void repairHosts(int row);
    // The same three changes through the keeper.
    void applyThroughKeeper();
    void clearThroughKeeper();
    void repairThroughKeeper();
    // Runs `call` on the keeper off the window's thread (the system may ask for a password
    // meanwhile), then `done` on the window's thread with the keeper's reason when it
    // refused or failed.
    void callKeeper(std::function<void(keeper::KeeperLink&)> call,
                    std::function<void(const std::optional<std::string>& refusal)> done);
    // The user changed the rows of `site`; kept over what the files say until applied.
    void touch(const std::string& site);
    void refreshFromFiles();
    // `fresh` rows as the files hold them, with the rows of every site the user touched
    // since the last apply in the window's version.
    SiteRows keepEdits(SiteRows fresh) const;
    bool runEditor();
    void editRow(int row);
    // The ad strip: reload the page shown, size it as the settings say, open the ad page.
    void reloadStrip();
    void placeStrip();
    void navigateStrip();
    // Fetches the manifest in the background; a check the user asked for (`showResult`) also
    // says when it failed or found nothing newer.
    void checkForUpdates(bool showResult);
    void manifestArrived(const online::ManifestFetch& fetched, bool showResult);
    void downloadUpdate(const std::string& fn);
    void downloadProgress(std::uint64_t received, std::uint64_t total);
    void packageArrived(const online::FetchResult& result, const std::string& digest);
    void showBalloon(std::string_view title, std::string text, Severity type, int ms,
                     bool cancelPrevious = false);
    void showBox(std::string_view caption, std::string_view text, Severity icon, bool owned = true);
    // Runs `work` in the background, then `done` with its result on the window's thread.
    template <class Result>
    void inBackground(std::function<Result()> work, std::function<void(Result&)> done);
    // Made on the window's thread, called from any: runs a task on the window's thread
    // later, unless the controller has gone by then.
    std::function<void(std::function<void()>)> windowPoster() const;
    // Runs `change`, which may rewrite every row, and tells the view afterwards.
    template <class Change>
    void replaceRows(Change&& change);

    MainView& view_;
    WindowEnvironment env_;
    // Held for the whole run: the command-line tool's writing commands see that a window
    // would overwrite what they write.
    std::optional<platform::FileLock> windowLock_;
    BlockSession session_;
    StripSettings strip_;
    UpdateOffer offer_;
    // The window's outer height as created; the strip sizes the window from it.
    int baseHeight_ = 0;
    SiteEditor editor_;
    // The recount after a check-box change is attached at the end of creation.
    bool recountAttached_ = false;
    bool shown_ = false;
    bool adsTimerOn_ = true;
    // A tick that waits for its message box keeps later ticks out.
    bool tickRunning_ = false;
    bool checking_ = false;
    bool downloading_ = false;
    // Sites whose rows the user changed and has not applied, each with the number of the
    // edit that touched it last, so an apply only forgets the edits it carried.
    std::unordered_map<std::string, std::uint64_t> touched_;
    std::uint64_t edits_ = 0;
    bool keeperBusy_ = false;
    // A message box or the editor is open: a refresh waits until it has closed, since the
    // code that opened it goes on with the rows it knew.
    int modalDepth_ = 0;
    bool refreshPending_ = false;
    struct ModalScope;
    // The files as last read: a change notice for anything else in their folders is passed over.
    std::optional<platform::FileStamp> seenHosts_;
    std::optional<platform::FileStamp> seenSiteList_;
    // Background work posts back only while this lives.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace vorlentix::app
