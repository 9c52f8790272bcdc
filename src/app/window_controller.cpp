#include "app/window_controller.h"

#include "app/app_texts.h"
#include "blocklist/block_status.h"
#include "blocklist/block_writer.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"
#include "online/package_start.h"
#include "online/manifest.h"
#include "online/signature.h"
#include "online/update_server.h"
#include "platform/platform.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <exception>
#include <unordered_set>

namespace vorlentix::app {
namespace {

constexpr int kCloseBalloonMs = 2000;

std::string str(std::string_view text)
{
    return std::string(text);
}

bool isErrorEntry(const vorlentix::RowView& entry)
{
    return entry.site == kErrorEntrySite;
}

std::string folderOf(const std::string& path)
{
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

} // namespace

std::optional<Message> startRefusal(const WindowEnvironment& environment)
{
    if (environment.keeper || environment.isAdmin())
        return std::nullopt;
    return Message {str(windowText::kAppTitle), str(windowText::kNoAdminWarning), Severity::None, false};
}

// Counts the open message boxes and editors; once the last closes, a refresh that waited
// for it runs, after the code that opened it has finished.
struct WindowController::ModalScope {
    WindowController& self;
    explicit ModalScope(WindowController& controller) : self(controller) { ++self.modalDepth_; }
    ~ModalScope()
    {
        if (--self.modalDepth_ == 0 && self.refreshPending_ && self.env_.dispatcher) {
            try {
                self.windowPoster()([&self = self] { self.filesChanged(); });
            } catch (...) {
                // The next tick looks at the files again.
            }
        }
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

WindowController::WindowController(MainView& view, WindowEnvironment environment)
    : view_(view), env_(std::move(environment)), editor_(view, env_.dateFormat, env_.clock)
{
    session_.paths = env_.paths;
}

WindowController::~WindowController() = default;

template <class Handler>
void WindowController::guarded(Handler&& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        reportError(error.what());
    } catch (...) {
        reportError("Unknown error");
    }
}

void WindowController::reportError(const std::string& text) noexcept
{
    // The standard error report: the error icon, the application title, the error's text.
    try {
        ModalScope modal(*this);
        view_.showMessage({str(windowText::kAppTitle), text, Severity::Error, true});
    } catch (...) {
    }
}

void WindowController::showBalloon(std::string_view title, std::string text, Severity type, int ms,
                                   bool cancelPrevious)
{
    view_.showBalloon({std::string(title.substr(0, 63)), text.substr(0, 255), type, ms, cancelPrevious});
}

void WindowController::showBox(std::string_view caption, std::string_view text, Severity icon, bool owned)
{
    ModalScope modal(*this);
    view_.showMessage({str(caption), str(text), icon, owned});
}

bool WindowController::runEditor()
{
    ModalScope modal(*this);
    return view_.runEditor(editor_);
}

template <class Result>
void WindowController::inBackground(std::function<Result()> work, std::function<void(Result&)> done)
{
    env_.dispatcher->runInBackground([post = windowPoster(), work = std::move(work), done = std::move(done)] {
        auto result = std::make_shared<Result>(work());
        post([done, result] { done(*result); });
    });
}

template <class Change>
void WindowController::replaceRows(Change&& change)
{
    // The view is told also when the change throws half-way: the rows read so far stay.
    struct Reset {
        MainView& view;
        ~Reset() { view.rowsReset(); }
    } reset {view_};
    change();
}

std::function<void(std::function<void()>)> WindowController::windowPoster() const
{
    // Copies, not the controller's members: background work calls this after the
    // controller may have gone.
    std::weak_ptr<char> alive = alive_;
    std::shared_ptr<Dispatcher> dispatcher = env_.dispatcher;
    return [alive, dispatcher](std::function<void()> task) {
        dispatcher->postToWindow([alive, task = std::move(task)] {
            if (alive.lock())
                task();
        });
    };
}

// ---- creation and showing ----

void WindowController::create(int baseHeight)
{
    baseHeight_ = baseHeight;
    offer_.available = false;
    recountAttached_ = false;
    // Another user's window on the same files is said at once; this one still shows. A
    // window that hands its changes to the keeper writes nothing itself and takes in what
    // others write, so it keeps nobody out.
    if (!env_.keeper)
        guarded([&] { windowLock_ = holdWindowLock(session_.paths); });
    seenHosts_ = platform::fileStamp(session_.paths.hosts.hosts);
    seenSiteList_ = platform::fileStamp(session_.paths.siteListFile);
    // Whatever the hosts file does, start-up goes on with the site list.
    try {
        navigateStrip();
        // The view hears of the new rows before the recount tells it they changed.
        replaceRows([&] { readHostsInto(session_); });
        const bool missing = session_.entries.size() == 1 && isErrorEntry(std::as_const(session_.entries).front());
        if (!missing)
            recountRows();
    } catch (...) {
    }
    guarded([&] { reloadSavedList(); });
    // Attached even when the site list failed to load, so counts never go stale.
    recountAttached_ = true;
}

void WindowController::firstShow()
{
    if (shown_)
        return;
    shown_ = true;
    guarded([&] {
        for (std::size_t i = 1; i < env_.arguments.size(); ++i)
            if (env_.arguments[i] == "-upd")
                showBox(windowText::kAppTitle, windowText::kUpdated, Severity::None, false);
        if (mayWork())
            checkForUpdates(true);
    });
}

// ---- rows ----

RowView WindowController::row(int index) const
{
    const vorlentix::RowView entry = std::as_const(session_.entries).at(static_cast<std::size_t>(index));
    // Only names with punycode labels or control characters read differently: the rest skip
    // the conversion.
    RowView view {shownAsStored(entry.site) ? std::string(entry.site) : siteForDisplay(entry.site),
                  std::string(entry.column()), entry.enabled, false};
    // A weekly row reads as its days and hours.
    if (!entry.permanent() && !isErrorEntry(entry)) {
        if (isWeeklyText(entry.column())) {
            if (const auto rule = readWeeklyRule(entry.column()))
                view.until = describeWeeklyRule(*rule);
        } else if (const auto until = tryReadBlockUntil(entry.column(), env_.dateFormat)) {
            // Stored in ISO 8601 (or an older list's locale form); shown in the user's format.
            view.until = formatBlockUntil(*until, env_.dateFormat);
        }
    }
    // Greyed unless it blocks now, as the count counts it: switched on, its rule blocking,
    // and its line in the hosts file (drawn for every row on screen, so it never throws).
    if (!isErrorEntry(entry))
        view.expired = !showsBlocking(entry, linedOf(session_).holds(entry.site), now(), env_.dateFormat,
                                      session_.ownHostNames);
    return view;
}

std::string WindowController::rowHint(int index) const
{
    const RowView shown = row(index);
    std::string hint = shown.site + "\n" + shown.until;
    // A weekly row names its next change.
    const SiteEntry& entry = session_.entries.at(static_cast<std::size_t>(index));
    if (entry.enabled && isWeeklyText(entry.column()))
        if (const auto rule = readWeeklyRule(entry.column()))
            if (const auto next = rule->nextChange(now()))
                hint += "\n" + std::string(rule->isBlocking(now()) ? windowText::kWeeklyEnds : windowText::kWeeklyStarts) +
                        formatBlockUntil(*next, env_.dateFormat);
    return hint;
}

bool WindowController::hasRowFor(std::string_view site) const
{
    for (const auto& entry : session_.entries)
        if (sameHostName(trimControl(entry.site), site))
            return true;
    return false;
}

void WindowController::recountRows()
{
    view_.setRowCommandsEnabled(!session_.entries.empty());
    recount(session_, now(), env_.dateFormat);
    view_.setStatusText(StatusPanel::Counts, statusText(session_.entries.size(), session_.blockedCount));
    view_.setStatusText(StatusPanel::Note, {});
    // Greying follows the clock.
    if (!session_.entries.empty())
        view_.rowsChanged(0, rowCount());
}

void WindowController::reloadSavedList()
{
    if (!mayWork()) {
        showBox(vorlentix::text::kAttentionCaption, vorlentix::text::kAdminRequired, Severity::Error);
        return;
    }
    // The saved list replaces the rows: the edits not applied are given up.
    touched_.clear();
    replaceRows([&] { loadSiteList(session_, env_.dateFormat); });
    recountRows();
}

void WindowController::saveBothFiles(bool showMessages, UnreadableText unreadable)
{
    if (!env_.isAdmin()) {
        showBox(vorlentix::text::kAttentionCaption, vorlentix::text::kAdminRequired, Severity::Error);
        return;
    }
    // An unreadable block-until text or an unwritable SiteList.dat goes to the caller.
    // The files are the command-line tool's too: one writer at a time, only while writing.
    SaveOutcome outcome;
    std::string reason;
    bool accessDenied = false;
    {
        const platform::FileLock lock = lockBlockFiles(session_.paths);
        outcome = saveSiteList(session_, now(), env_.dateFormat, &reason, unreadable, &accessDenied);
    }
    bool saved = false;
    if (outcome == SaveOutcome::Saved) {
        try {
            recountRows();
            saved = true;
        } catch (const std::exception&) {
        }
    }
    // A failed write says why, and advises rights only where rights are what is missing.
    if (!saved && outcome != SaveOutcome::Saved)
        showBox(vorlentix::text::kWarningCaption, vorlentix::text::saveFailedText(reason, accessDenied, env_.isAdmin()),
                Severity::Information);
    else if (!saved)
        showBox(vorlentix::text::kWarningCaption, vorlentix::text::kSaveFailed, Severity::Information);
    else if (showMessages)
        showBox(windowText::kAppTitle, vorlentix::text::kSaved, Severity::Information);
}

// ---- commands ----

void WindowController::run(Command command)
{
    switch (command) {
    case Command::Add: addClicked(); break;
    case Command::Delete: deleteClicked(); break;
    case Command::Edit: editClicked(); break;
    case Command::Clear: clearClicked(); break;
    case Command::Apply: applyClicked(); break;
    case Command::About: aboutClicked(); break;
    case Command::Exit: exitClicked(); break;
    case Command::ShowWindow: showWindowClicked(); break;
    case Command::CheckUpdates: checkUpdatesClicked(); break;
    case Command::HomePage: homePageClicked(); break;
    }
}

void WindowController::addClicked()
{
    guarded([&] {
        editor_.prepareAdd(now());
        if (runEditor()) {
            const bool off = editor_.choice() == SiteEditor::Choice::Off;
            SiteEntry entry {editor_.site(), {}, !off};
            if (editor_.choice() == SiteEditor::Choice::Temporary || editor_.choice() == SiteEditor::Choice::Regular)
                entry.setColumn(editor_.blockUntilText());
            // The site's other usual name blocks the same way, as a row the user can remove;
            // a row already there for it is left as it is.
            std::optional<SiteEntry> twin;
            if (const auto www = editor_.wwwSite(); www && !hasRowFor(*www)) {
                twin = entry;
                twin->site = *www;
            }
            touch(entry.site);
            session_.entries.push_back(std::move(entry));
            const int added = rowCount() - 1;
            if (twin) {
                touch(twin->site);
                session_.entries.push_back(std::move(*twin));
            }
            view_.rowsInserted(added, rowCount() - added);
            view_.selectRow(added);
            recountRows();
        }
    });
    reloadStrip();
}

void WindowController::editClicked()
{
    guarded([&] {
        const int selected = view_.selectedRow();
        if (selected < 0 || selected >= rowCount())
            return;
        if (isErrorEntry(std::as_const(session_.entries)[static_cast<std::size_t>(selected)]))
            repairHosts(selected);
        else
            editRow(selected);
    });
}

void WindowController::editRow(int index)
{
    editor_.prepareEdit(std::as_const(session_.entries)[static_cast<std::size_t>(index)]);
    if (!runEditor())
        return;
    // The dialog is modal, and a refresh waits for it: the row it was opened for is still there.
    const auto row = static_cast<std::size_t>(index);
    SiteRows& rows = session_.entries;
    touch(std::string(rows[row].site));
    rows.setSite(row, editor_.site());
    touch(editor_.site());
    switch (editor_.choice()) {
    case SiteEditor::Choice::Temporary:
    case SiteEditor::Choice::Regular: rows.setColumn(row, editor_.blockUntilText()); break;
    case SiteEditor::Choice::Off: break;
    default: rows.makePermanent(row); break;
    }
    rows[row].enabled = editor_.choice() != SiteEditor::Choice::Off;
    view_.rowsChanged(index, 1);
    recountRows();
}

void WindowController::repairHosts(int index)
{
    if (env_.keeper) {
        repairThroughKeeper();
        return;
    }
    {
        const platform::FileLock lock = lockBlockFiles(session_.paths);
        vorlentix::repairHosts(session_);
    }
    session_.entries.remove(static_cast<std::size_t>(index));
    view_.rowsRemoved(index, 1);
    view_.selectRow(-1);
    recountRows();
    view_.setStatusText(StatusPanel::Note, str(vorlentix::text::kRepaired));
}

void WindowController::deleteClicked()
{
    guarded([&] {
        const int selected = view_.selectedRow();
        if (selected >= 0 && selected < rowCount()) {
            touch(std::string(session_.entries[static_cast<std::size_t>(selected)].site));
            session_.entries.remove(static_cast<std::size_t>(selected));
            view_.rowsRemoved(selected, 1);
            // No row moves up under the selection: a held Del would empty the list.
            view_.selectRow(-1);
            recountRows();
        }
    });
    reloadStrip();
}

void WindowController::clearClicked()
{
    guarded([&] {
        if (env_.keeper) {
            clearThroughKeeper();
            return;
        }
        {
            const platform::FileLock lock = lockBlockFiles(session_.paths);
            clearHosts(session_);
        }
        recountRows();
        showBox(windowText::kAppTitle, vorlentix::text::kCleared, Severity::Information);
        reloadStrip();
    });
}

void WindowController::applyClicked()
{
    guarded([&] {
        // Through the keeper the strip reloads once its answer is shown.
        if (env_.keeper) {
            applyThroughKeeper();
            return;
        }
        saveBothFiles(true);
        reloadStrip();
    });
}

void WindowController::aboutClicked()
{
    guarded([&] {
        const std::string lines = programIdentity() + "\n"
            "\n"
            "Разработка: команда Vorlentix\n"
            "ICQ: 000-000-000, e-mail: support@vorlentix.example\n"
            "\n"
            + str(windowText::kHomePage) + "\n"
            "\n"
            "© Vorlentix. Все права защищены.";
        showBox(vorlentix::text::kAboutCaption, lines, Severity::Information);
        reloadStrip();
    });
}

void WindowController::exitClicked()
{
    // No question and nothing written: edits since the last write are gone.
    view_.quit();
}

void WindowController::homePageClicked()
{
    guarded([&] { view_.openUrl(str(kProductPage)); });
}

void WindowController::showWindowClicked()
{
    view_.showFromTray();
    // Only switched on: restarting a running timer would push the next reload back.
    if (!adsTimerOn_) {
        adsTimerOn_ = true;
        view_.setAdsTimer(true);
    }
}

void WindowController::checkUpdatesClicked()
{
    guarded([&] { checkForUpdates(true); });
}

void WindowController::listKey(ListKey key)
{
    switch (key) {
    case ListKey::Delete: deleteClicked(); break;
    case ListKey::Insert: addClicked(); break;
    case ListKey::Enter: editClicked(); break;
    }
}

void WindowController::rowChecked(int index, bool checked)
{
    if (index < 0 || index >= rowCount())
        return;
    auto entry = session_.entries[static_cast<std::size_t>(index)];
    if (entry.enabled == checked)
        return;
    entry.enabled = checked;
    touch(std::string(entry.site));
    view_.rowsChanged(index, 1);
    if (recountAttached_)
        guarded([&] { recountRows(); });
}

void WindowController::statusBarClicked()
{
    guarded([&] { reloadSavedList(); });
}

void WindowController::closeRequested()
{
    view_.hideToTray();
    adsTimerOn_ = false;
    view_.setAdsTimer(false);
    view_.setTrayHint(str(windowText::kAppTitle) + " [Сайтов заблокировано: " + std::to_string(session_.blockedCount) + "]");
    showBalloon(str(windowText::kAppTitle), str(windowText::kTrayBalloon), Severity::None, kCloseBalloonMs, true);
}

void WindowController::endRequested()
{
    view_.quit();
}

void WindowController::minimized()
{
    // To the tray as well, but quietly: no balloon, the hint and the ad timer stay.
    view_.hideToTray();
}

void WindowController::adsTimerFired()
{
    guarded([&] {
        if (mayWork())
            reloadStrip();
    });
}

void WindowController::checkTimerFired()
{
    if (env_.keeper) {
        // The keeper keeps time and writes; the window only shows where the clock stands,
        // and looks at the files in case a change notice was missed.
        try {
            filesChanged();
            recountRows();
        } catch (...) {
            // An unreadable row is reported when the user applies.
        }
        return;
    }
    if (tickRunning_ || !env_.isAdmin())
        return;
    tickRunning_ = true;
    try {
        // A row whose end does not read keeps its line until the user mends it.
        if (tickWrites(session_, now(), env_.dateFormat))
            saveBothFiles(false, UnreadableText::KeepBlocking);
    } catch (...) {
        // A failing tick ends silently; the next minute tries again.
    }
    tickRunning_ = false;
}

// ---- through the keeper ----

void WindowController::touch(const std::string& site)
{
    // The missing hosts file's row comes and goes with the file, whatever the user did to it.
    if (site != kErrorEntrySite)
        touched_[site] = ++edits_;
}

void WindowController::callKeeper(std::function<void(keeper::KeeperLink&)> call,
                                  std::function<void(const std::optional<std::string>&)> done)
{
    keeperBusy_ = true;
    std::shared_ptr<keeper::KeeperLink> link = env_.keeper;
    std::function<std::optional<std::string>()> work = [link, call = std::move(call)]() -> std::optional<std::string> {
        try {
            call(*link);
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        } catch (...) {
            return std::string("Unknown error");
        }
    };
    std::function<void(std::optional<std::string>&)> finish = [this, done = std::move(done)](
                                                                   std::optional<std::string>& refusal) {
        keeperBusy_ = false;
        guarded([&] { done(refusal); });
    };
    if (!env_.dispatcher) {
        auto refusal = work();
        finish(refusal);
        return;
    }
    inBackground<std::optional<std::string>>(std::move(work), std::move(finish));
}

void WindowController::applyThroughKeeper()
{
    // One change at a time: the first may still wait for the user's password.
    if (keeperBusy_)
        return;
    std::string text = siteListText(session_, now(), env_.dateFormat);
    const std::uint64_t carried = edits_;
    callKeeper(
        [text = std::move(text), format = env_.dateFormat](keeper::KeeperLink& link) {
            link.applyList(text, format);
        },
        [this, carried](const std::optional<std::string>& refusal) {
            if (refusal) {
                // Nothing was written: the rows stay as the user left them, to try again.
                // The keeper's reason says what was missing; advice about rights would mislead.
                showBox(vorlentix::text::kWarningCaption, vorlentix::text::saveFailedText(*refusal, false, true),
                        Severity::Information);
                reloadStrip();
                return;
            }
            // Edits made while the keeper wrote are not in the files yet.
            std::erase_if(touched_, [carried](const auto& site) { return site.second <= carried; });
            recountRows();
            showBox(windowText::kAppTitle, vorlentix::text::kSaved, Severity::Information);
            reloadStrip();
        });
}

void WindowController::clearThroughKeeper()
{
    if (keeperBusy_)
        return;
    callKeeper([](keeper::KeeperLink& link) { link.clearHosts(); },
               [this](const std::optional<std::string>& refusal) {
                   if (refusal) {
                       reportError(*refusal);
                       return;
                   }
                   recountRows();
                   showBox(windowText::kAppTitle, vorlentix::text::kCleared, Severity::Information);
                   reloadStrip();
               });
}

void WindowController::repairThroughKeeper()
{
    if (keeperBusy_)
        return;
    callKeeper([](keeper::KeeperLink& link) { link.repairHosts(); },
               [this](const std::optional<std::string>& refusal) {
                   if (refusal) {
                       reportError(*refusal);
                       return;
                   }
                   // The rows may have been refreshed meanwhile: the error row is looked up again.
                   const auto found = std::find_if(session_.entries.begin(), session_.entries.end(), isErrorEntry);
                   if (found != session_.entries.end()) {
                       const auto index = static_cast<std::size_t>(std::distance(session_.entries.begin(), found));
                       session_.entries.remove(index);
                       view_.rowsRemoved(static_cast<int>(index), 1);
                   }
                   view_.selectRow(-1);
                   recountRows();
                   view_.setStatusText(StatusPanel::Note, str(vorlentix::text::kRepaired));
               });
}

std::vector<std::string> WindowController::watchedPaths() const
{
    if (!env_.keeper)
        return {};
    std::vector<std::string> paths {session_.paths.hosts.hosts, session_.paths.siteListFile,
                                    folderOf(session_.paths.hosts.hosts)};
    const std::string list = folderOf(session_.paths.siteListFile);
    if (list != paths.back())
        paths.push_back(list);
    return paths;
}

void WindowController::filesChanged()
{
    if (!env_.keeper)
        return;
    if (modalDepth_ > 0) {
        refreshPending_ = true;
        return;
    }
    refreshPending_ = false;
    try {
        refreshFromFiles();
    } catch (...) {
        // A file caught between two writes: the next notice or tick reads it again.
    }
}

void WindowController::refreshFromFiles()
{
    const auto hosts = platform::fileStamp(session_.paths.hosts.hosts);
    const auto siteList = platform::fileStamp(session_.paths.siteListFile);
    if (hosts == seenHosts_ && siteList == seenSiteList_)
        return;
    // Read as at the window's start, into a session of its own: a failure leaves the rows shown.
    BlockSession fresh;
    fresh.paths = session_.paths;
    readHostsInto(fresh);
    loadSiteList(fresh, env_.dateFormat);
    fresh.entries = keepEdits(std::move(fresh.entries));
    replaceRows([&] { session_ = std::move(fresh); });
    seenHosts_ = hosts;
    seenSiteList_ = siteList;
    // A row the user had selected may be elsewhere now.
    view_.selectRow(-1);
    recountRows();
}

SiteRows WindowController::keepEdits(SiteRows fresh) const
{
    if (touched_.empty())
        return fresh;
    // The window's rows of each touched site, in the window's order. A touched site
    // without rows was deleted by the user, and its rows in the files stay out.
    std::unordered_map<std::string, std::vector<std::size_t>> mine;
    for (std::size_t i = 0; i < session_.entries.size(); ++i) {
        std::string site(session_.entries[i].site);
        if (touched_.contains(site))
            mine[site].push_back(i);
    }
    // The files' rows stay views into the fresh reading's text; the window's own are copied.
    SiteRows rows;
    rows.holdTextsOf(fresh);
    rows.reserve(fresh.size() + session_.entries.size());
    std::unordered_set<std::string> placed;
    auto place = [&](const std::string& site) {
        if (!placed.insert(site).second)
            return;
        if (const auto found = mine.find(site); found != mine.end())
            for (const std::size_t i : found->second)
                rows.add(session_.entries[i]);
    };
    // A touched site takes the place of its first row in the files; the files' other rows
    // keep their order; the user's new sites come after them.
    for (const vorlentix::RowView entry : fresh) {
        std::string site(entry.site);
        if (touched_.contains(site))
            place(site);
        else
            rows.add(entry);
    }
    for (const vorlentix::RowView entry : session_.entries) {
        std::string site(entry.site);
        if (touched_.contains(site))
            place(site);
    }
    return rows;
}

// ---- the ad strip ----

void WindowController::reloadStrip()
{
    view_.adsRefresh();
}

void WindowController::navigateStrip()
{
    view_.adsNavigate(strip_.url);
}

void WindowController::placeStrip()
{
    if (strip_.width == 0 && strip_.height == 0) {
        view_.adsLayout({false, 0, 0, 0, 0});
        return;
    }
    view_.adsLayout({true, strip_.width, strip_.height, strip_.width + 8,
                     baseHeight_ + strip_.height - 64});
}

// ---- updates ----

void WindowController::checkForUpdates(bool showResult)
{
    // One check at a time: a second request while one runs would only repeat its balloons.
    if (!env_.fetcher || !env_.dispatcher || checking_)
        return;
    checking_ = true;
    // Older versions kept the manifest here; nothing reads it any more.
    platform::removeFile(platform::joinPath(env_.programDir, "Update.dat"));
    std::shared_ptr<online::Fetcher> fetcher = env_.fetcher;
    inBackground<online::ManifestFetch>([fetcher] { return online::fetchManifest(*fetcher); },
                                        [this, showResult](online::ManifestFetch& fetched) {
                                            checking_ = false;
                                            guarded([&] { manifestArrived(fetched, showResult); });
                                        });
}

void WindowController::manifestArrived(const online::ManifestFetch& fetched, bool showResult)
{
    if (!fetched.fetched) {
        if (showResult)
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kNoConnection), Severity::Error, 4000);
        return;
    }
    const auto key = online::updateKey();
    online::ManifestSteps steps {
        .wrongManifest =
            [&] {
                if (showResult)
                    showBalloon(windowText::kUpdateErrorTitle, str(windowText::kWrongManifest), Severity::Error, 6000);
            },
        .announce =
            [&] {
                offer_.available = true;
                view_.setCaption(programIdentity());
            },
        .setUpdateFile =
            [&](const std::string& file, const std::string& digest) {
                offer_.file = file;
                offer_.digest = digest;
            },
        .newerBuild =
            [&](const std::string& version) {
                showBalloon(windowText::kNewerTitle,
                            str(windowText::kNewerText) + version + str(windowText::kNewerClick), Severity::Information,
                            10000);
            },
        .notNewer =
            [&] {
                if (showResult)
                    showBalloon(windowText::kNotNewerTitle, str(windowText::kNotNewerText), Severity::None, 5000);
            },
        .setAdsUrl = [&](const std::string& url) { strip_.url = url; },
        .setAdsWidth = [&](std::int32_t width) { strip_.width = width; },
        .setAdsHeight = [&](std::int32_t height) { strip_.height = height; },
        .adsChanged =
            [&] {
                placeStrip();
                navigateStrip();
            },
    };
    online::evaluateManifest(fetched.bytes, fetched.signature, key ? &*key : nullptr, ProgBuild, steps);
}

void WindowController::balloonClicked()
{
    // Whatever fails on the way ends the chain without a message.
    try {
        if (!offer_.available)
            return;
        showWindowClicked();
        downloadUpdate(offer_.file);
    } catch (...) {
    }
}

void WindowController::downloadUpdate(const std::string& fn)
{
    // A second transfer onto the same file must not happen.
    if (downloading_ || !env_.fetcher || !env_.dispatcher || !env_.launcher)
        return;
    downloading_ = true;
    view_.setProgress(true, 0, 0);
    std::shared_ptr<online::Fetcher> fetcher = env_.fetcher;
    const std::string dir = env_.programDir;
    // A check during the download may announce another package: this one is held to the
    // digest of the manifest that named it.
    const std::string digest = offer_.digest;
    inBackground<online::FetchResult>(
        [fetcher, fn, dir, post = windowPoster(), this] {
            // Progress goes to the window a few times a second, not once per block.
            auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            return online::fetchPackage(*fetcher, fn, dir, [&](std::uint64_t received, std::uint64_t total) {
                const auto at = std::chrono::steady_clock::now();
                if (at - last < std::chrono::milliseconds(100) && received != total)
                    return;
                last = at;
                post([this, received, total] { downloadProgress(received, total); });
            });
        },
        [this, digest](online::FetchResult& result) { packageArrived(result, digest); });
}

void WindowController::downloadProgress(std::uint64_t received, std::uint64_t total)
{
    if (!downloading_)
        return;
    view_.setProgress(true, static_cast<std::int64_t>(received), static_cast<std::int64_t>(total));
    view_.setStatusText(StatusPanel::Counts, str(windowText::kDownloading));
}

void WindowController::packageArrived(const online::FetchResult& result, const std::string& digest)
{
    downloading_ = false;
    try {
        view_.setProgress(false, 0, 0);
        if (!result.ok())
            return;
        const std::string package = platform::joinPath(env_.programDir, str(online::kPackageName));
        if (!online::sameDigest(result.sha256, digest)) {
            platform::removeFile(package);
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kPackageRefused), Severity::Error, 6000);
            return;
        }
        view_.setCaption(str(windowText::kAppTitle));
        showBox(windowText::kAppTitle, windowText::kDownloaded, Severity::None, false);
        // Checked once more as it starts: the file may have been changed since it streamed.
        switch (env_.launcher->startPackage(package, digest, env_.programDir)) {
        case online::PackageStart::Started:
            view_.quit();
            return;
        case online::PackageStart::Refused:
            platform::removeFile(package);
            showBalloon(windowText::kUpdateErrorTitle, str(windowText::kPackageRefused), Severity::Error, 6000);
            return;
        case online::PackageStart::NotStarted:
            // The program runs on; the next click downloads again.
            return;
        }
    } catch (...) {
    }
}

} // namespace vorlentix::app
