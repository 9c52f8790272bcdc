#include "app/window_controller.h"

#include "app/app_texts.h"
#include "blocklist/block_status.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"
#include "blocklist/weekly_rule.h"
#include "keeper/local_keeper.h"
#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <utility>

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

// A save's refusal as the user reads it: a writer's own "could not save" is said once.
std::string saveRefusal(const std::string& reason)
{
    if (reason.starts_with(vorlentix::text::kSaveFailedBrief))
        return reason;
    return vorlentix::text::saveFailedText(reason, false, true);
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
        if (--self.modalDepth_ == 0 && self.refreshPending_ && self.tasks_.available()) {
            try {
                self.tasks_.poster()([&self = self] { self.filesChanged(); });
            } catch (...) {
                // The next tick looks at the files again.
            }
        }
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

WindowController::WindowController(MainView& view, WindowEnvironment environment)
    : view_(view),
      env_(std::move(environment)),
      link_(env_.keeper ? env_.keeper : std::make_shared<keeper::LocalKeeper>(env_.paths, programPlace(), env_.clock)),
      linkNeedsRights_(!env_.keeper),
      editor_(view, env_.dateFormat, env_.clock),
      follower_(env_.paths),
      updates_(view, env_,
               {.showBox = [this](const Message& message) { showBox(message.caption, message.text, message.icon, message.owned); },
                .showWindow = [this] { showWindowClicked(); }}),
      tasks_(env_.dispatcher)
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

std::shared_ptr<keeper::KeeperLink> WindowController::writer() const
{
    return !linkNeedsRights_ || env_.isAdmin() ? link_ : nullptr;
}

// ---- creation and showing ----

void WindowController::create(int baseHeight)
{
    updates_.created(baseHeight);
    recountAttached_ = false;
    // Another window on the same files is said at once; this one still shows. A window that
    // hands its changes to an installed keeper writes nothing itself and keeps nobody out.
    if (linkNeedsRights_)
        guarded([&] { windowLock_ = holdWindowLock(session_.paths); });
    follower_.markRead();
    readBrowserPolicies();
    // Whatever the hosts file does, start-up goes on with the site list.
    try {
        updates_.navigateStrip();
        // The view hears of the new rows before the recount tells it they changed.
        replaceRows([&] { readHostsInto(session_); });
        const bool missing = session_.entries.size() == 1 && isErrorEntry(std::as_const(session_.entries).front());
        if (!missing)
            recountRows();
    } catch (...) {
    }
    guarded([&] { reloadSavedList(); });
    readLocks();
    if (!held_.empty())
        guarded([&] { recountRows(); });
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
        if (mayWork() && !env_.updateCheckOff)
            updates_.check(true);
    });
}

// ---- rows ----

RowView WindowController::row(int index) const
{
    const vorlentix::RowView entry = std::as_const(session_.entries).at(static_cast<std::size_t>(index));
    // Only names with punycode labels or control characters read differently: the rest skip
    // the conversion.
    RowView view {shownAsStored(entry.site) ? std::string(entry.site) : siteForDisplay(entry.site),
                  std::string(entry.column()), entry.enabled, false, false, {}};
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
    if (const keeper::HeldLock* lock = heldLockOf(entry.site); lock && lock->managed) {
        view.locked = true;
        view.managed = true;
        view.until += " — " + std::string(windowText::kManaged);
    } else if (lock && entry.enabled) {
        view.locked = true;
        view.lockEnd = formatBlockUntil(lock->end, env_.dateFormat);
        // A weekly row's text names its hours; the lock's end is said beside them.
        if (isWeeklyText(entry.column()))
            view.until += ", " + std::string(windowText::kLockedUntil) + view.lockEnd;
    }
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
    if (shown.managed)
        hint += "\n" + std::string(windowText::kManagedHint);
    else if (shown.locked)
        hint += "\n" + std::string(windowText::kLockedHint) + shown.lockEnd;
    return hint;
}

bool WindowController::hasRowFor(std::string_view site) const
{
    for (const auto& entry : session_.entries)
        if (sameHostName(trimControl(entry.site), site))
            return true;
    return false;
}


std::optional<std::size_t> WindowController::twinRow(std::size_t index) const
{
    const vorlentix::RowView entry = std::as_const(session_.entries)[index];
    const auto twin = wwwForm(trimControl(entry.site));
    if (!twin)
        return std::nullopt;
    for (std::size_t i = 0; i < session_.entries.size(); ++i) {
        const vorlentix::RowView other = std::as_const(session_.entries)[i];
        if (i != index && sameHostName(trimControl(other.site), *twin) && other.column() == entry.column() &&
            other.enabled == entry.enabled)
            return i;
    }
    return std::nullopt;
}

void WindowController::recountRows()
{
    view_.setRowCommandsEnabled(!session_.entries.empty());
    showHostsSizeNote();
    recount(session_, now(), env_.dateFormat);
    lockedCount_ = 0;
    managedCount_ = 0;
    if (!held_.empty())
        for (const vorlentix::RowView entry : std::as_const(session_.entries)) {
            if (const keeper::HeldLock* lock = heldLockOf(entry.site); lock && lock->managed)
                ++managedCount_;
            else if (lock && entry.enabled)
                ++lockedCount_;
        }
    std::string counts = statusText(session_.entries.size(), session_.blockedCount);
    if (lockedCount_ > 0)
        counts += windowText::lockedCountText(lockedCount_);
    if (managedCount_ > 0)
        counts += windowText::managedCountText(managedCount_);
    view_.setStatusText(StatusPanel::Counts, counts);
    view_.setStatusText(StatusPanel::Note, hasUnappliedEdits() ? str(windowText::kUnappliedEdits) : std::string());
    // Greying follows the clock.
    if (!session_.entries.empty())
        view_.rowsChanged(0, rowCount());
}

void WindowController::readBrowserPolicies()
{
    try {
        browsersThroughHosts_ = env_.browsersResolveThroughHosts && env_.browsersResolveThroughHosts();
    } catch (...) {
        // Policies that cannot be read hold nothing the note could count on.
        browsersThroughHosts_ = false;
    }
}

void WindowController::showHostsSizeNote()
{
    std::optional<HostsSizeNote> note = hostsSizeNote(hostsSizeOf(session_), browsersThroughHosts_);
    if (note == hostsSizeNote_)
        return;
    hostsSizeNote_ = std::move(note);
    view_.setStatusText(StatusPanel::HostsSize, hostsSizeNote_ ? hostsSizeNote_->brief : std::string());
    view_.setStatusHint(StatusPanel::HostsSize, hostsSizeNote_ ? hostsSizeNote_->full : std::string());
}

// ---- locks ----

void WindowController::readLocks()
{
    held_.clear();
    const auto link = writer();
    if (!link)
        return;
    std::vector<keeper::LockedRow> rows;
    try {
        rows = link->locks();
    } catch (const std::exception&) {
        // Not known now: the keeper still refuses what a lock forbids, with the reason.
        return;
    }
    for (const keeper::LockedRow& lock : rows) {
        if (lock.managed()) {
            held_.push_back(managedHold(lock.site));
            continue;
        }
        // A weekly rule's lock while its hours are shut holds nothing that could be lifted.
        const auto end = lock.end.empty() ? std::nullopt : tryReadBlockUntil(lock.end, env_.dateFormat);
        if (!end)
            continue;
        std::string block;
        for (const vorlentix::RowView entry : std::as_const(session_.entries))
            if (keeper::sameLockSite(entry.site, lock.site)) {
                block = std::string(entry.blockUntil);
                break;
            }
        held_.push_back({lock.site, std::move(block), *end});
    }
}

keeper::HeldLock WindowController::managedHold(const std::string& site) const
{
    // The keeper alone reads the policy; the window holds the row as the keeper left it, no
    // weaker: for ever, its end, or its weekly rule.
    keeper::HeldLock lock{site, {}, {9999, 12, 31, 23, 59}, true, true};
    for (const vorlentix::RowView entry : std::as_const(session_.entries))
        if (sameHostName(trimControl(entry.site), site)) {
            lock.block = std::string(entry.blockUntil);
            if (const auto end = isWeeklyText(lock.block) ? std::nullopt : tryReadBlockUntil(lock.block, env_.dateFormat))
                lock.end = *end;
            break;
        }
    return lock;
}

const keeper::HeldLock* WindowController::heldLockOf(std::string_view site) const
{
    for (const keeper::HeldLock& lock : held_)
        if (keeper::sameLockSite(site, lock.site))
            return &lock;
    return nullptr;
}

platform::LockClockReading WindowController::lockClock() const
{
    return {platform::localToInstant(now()), 0, {}};
}

std::optional<std::string> WindowController::lockRefusal(const RowChange& change) const
{
    if (held_.empty())
        return std::nullopt;
    const RowWalk after = [&](const std::function<void(const vorlentix::RowView&)>& visit) {
        for (std::size_t i = 0; i < session_.entries.size(); ++i)
            if (const auto row = change(i, std::as_const(session_.entries)[i]))
                visit(*row);
    };
    return keeper::liftRefusal(after, held_, env_.dateFormat);
}

void WindowController::refuseForLock(const std::string& reason)
{
    showBox(windowText::kAppTitle, reason, Severity::Warning);
}

std::optional<std::string> WindowController::editorRefusal(const SiteEditor& editor, int index) const
{
    const std::string block = editor.choice() == SiteEditor::Choice::Temporary || editor.choice() == SiteEditor::Choice::Regular
                                  ? editor.blockUntilText()
                                  : std::string();
    if (editor.lock())
        if (auto refusal = keeper::lockTermRefusal(editor.site(), block, true, lockClock(), env_.dateFormat))
            return refusal;
    if (index < 0)
        return std::nullopt;
    const auto row = static_cast<std::size_t>(index);
    const vorlentix::RowView before = std::as_const(session_.entries)[row];
    // Unticking the box of a locked row would lift it as surely as removing the row (a
    // permanent block offers no box: it lifts nothing).
    if (editor.lockOffered() && !editor.lock() && before.enabled && heldLockOf(before.site) &&
        !heldLockOf(before.site)->managed)
        return keeper::liftRefusal([](const auto&) {}, {*heldLockOf(before.site)}, env_.dateFormat);
    const bool off = editor.choice() == SiteEditor::Choice::Off;
    const std::string column = off ? std::string(before.blockUntil) : block;
    return lockRefusal([&](std::size_t i, const vorlentix::RowView& entry) -> std::optional<vorlentix::RowView> {
        if (i != row)
            return entry;
        return vorlentix::RowView {editor.site(), column, !off};
    });
}

void WindowController::noteLockRequest(const std::string& site, bool lock)
{
    std::erase_if(lockRequests_, [&](const std::string& asked) { return sameHostName(asked, site); });
    if (lock)
        lockRequests_.push_back(site);
}

bool WindowController::refusedWithoutRights()
{
    if (mayWork())
        return false;
    showBox(vorlentix::text::kAttentionCaption, vorlentix::text::kAdminRequired, Severity::Error);
    return true;
}

void WindowController::reloadSavedList()
{
    if (refusedWithoutRights())
        return;
    // The saved list replaces the rows: the edits not applied are given up.
    follower_.forgetAll();
    replaceRows([&] { loadSiteList(session_, env_.dateFormat); });
    recountRows();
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
        editor_.setOkCheck([this](const SiteEditor& editor) { return editorRefusal(editor, -1); });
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
            follower_.touch(entry.site);
            noteLockRequest(entry.site, editor_.lock());
            session_.entries.push_back(std::move(entry));
            const int added = rowCount() - 1;
            if (twin) {
                follower_.touch(twin->site);
                noteLockRequest(twin->site, editor_.lock());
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
            repairHosts();
        else
            editRow(selected);
    });
}

void WindowController::editRow(int index)
{
    const vorlentix::RowView before = std::as_const(session_.entries)[static_cast<std::size_t>(index)];
    // A managed row has no lock of the user's to show: the policy holds it, whatever the box.
    const keeper::HeldLock* held = heldLockOf(before.site);
    const bool locked = (before.enabled && held && !held->managed)
                        || std::any_of(lockRequests_.begin(), lockRequests_.end(),
                                       [&](const std::string& site) { return sameHostName(site, before.site); });
    editor_.prepareEdit(before, locked);
    editor_.setOkCheck([this, index](const SiteEditor& editor) { return editorRefusal(editor, index); });
    if (!runEditor())
        return;
    // The dialog is modal, and a refresh waits for it: the row it was opened for is still there.
    const auto row = static_cast<std::size_t>(index);
    SiteRows& rows = session_.entries;
    follower_.touch(std::string(rows[row].site));
    rows.setSite(row, editor_.site());
    follower_.touch(editor_.site());
    switch (editor_.choice()) {
    case SiteEditor::Choice::Temporary:
    case SiteEditor::Choice::Regular: rows.setColumn(row, editor_.blockUntilText()); break;
    case SiteEditor::Choice::Off: break;
    default: rows.makePermanent(row); break;
    }
    rows[row].enabled = editor_.choice() != SiteEditor::Choice::Off;
    // A lock in force stays the keeper's; one asked for anew goes with the next apply.
    noteLockRequest(editor_.site(), editor_.lock() && !heldLockOf(editor_.site()));
    view_.rowsChanged(index, 1);
    recountRows();
}


void WindowController::removeRow(std::size_t row)
{
    follower_.touch(std::string(session_.entries[row].site));
    session_.entries.remove(row);
    view_.rowsRemoved(static_cast<int>(row), 1);
}

void WindowController::deleteClicked()
{
    guarded([&] {
        const int selected = view_.selectedRow();
        if (selected >= 0 && selected < rowCount()) {
            // The pair x.com / www.x.com goes together where both carry the same block.
            const auto row = static_cast<std::size_t>(selected);
            const auto twin = twinRow(row);
            if (const auto refusal = lockRefusal([&](std::size_t i, const vorlentix::RowView& entry) {
                    return i == row || i == twin ? std::nullopt : std::optional(entry);
                })) {
                refuseForLock(*refusal);
                return;
            }
            noteLockRequest(std::string(session_.entries[row].site), false);
            removeRow(std::max(row, twin.value_or(row)));
            if (twin)
                removeRow(std::min(row, *twin));
            // No row moves up under the selection: a held Del would empty the list.
            view_.selectRow(-1);
            recountRows();
        }
    });
    reloadStrip();
}

void WindowController::repairHosts()
{
    writeFiles([](keeper::KeeperLink& link) { link.repairHosts(); }, [this] {
        // A link that wrote elsewhere leaves the files as they were: the error row goes.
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

void WindowController::clearClicked()
{
    guarded([&] {
        if (const auto refusal = keeper::clearRefusal(held_, env_.dateFormat)) {
            refuseForLock(*refusal);
            return;
        }
        writeFiles([](keeper::KeeperLink& link) { link.clearHosts(); }, [this] {
            showBox(windowText::kAppTitle, vorlentix::text::kCleared, Severity::Information);
            reloadStrip();
        });
    });
}

void WindowController::writeFiles(std::function<void(keeper::KeeperLink&)> write, std::function<void()> shown)
{
    if (refusedWithoutRights())
        return;
    if (keeperBusy_)
        return;
    callKeeper(std::move(write), [this, shown = std::move(shown)](const std::optional<std::string>& refusal) {
        if (refusal) {
            reportError(*refusal);
            return;
        }
        refreshFromFiles();
        readLocks();
        recountRows();
        shown();
    });
}

void WindowController::applyClicked()
{
    // The strip reloads once the writer's answer is shown.
    guarded([&] { apply(false); });
}

void WindowController::apply(bool quitAfter)
{
    if (refusedWithoutRights()) {
        reloadStrip();
        return;
    }
    // One change at a time: the first may still wait for the user's password.
    if (keeperBusy_)
        return;
    // What another writer put in the files meanwhile comes in first, so the list applied
    // holds it beside the user's edits rather than writing over it.
    refreshFromFiles();
    // The keeper would refuse a list that lifts a lock: the window says why without asking.
    if (const auto refusal = lockRefusal([](std::size_t, const vorlentix::RowView& entry) { return std::optional(entry); })) {
        refuseForLock(*refusal);
        reloadStrip();
        return;
    }
    std::string text = siteListText(session_, now(), env_.dateFormat);
    const std::uint64_t carried = follower_.lastEdit();
    callKeeper(
        [text = std::move(text), format = env_.dateFormat, locks = lockRequests_](keeper::KeeperLink& link) {
            link.applyList(text, format, locks);
        },
        [this, carried, quitAfter, asked = lockRequests_.size()](const std::optional<std::string>& refusal) {
            if (refusal) {
                // Nothing was written: the rows stay as the user left them, to try again.
                showBox(vorlentix::text::kWarningCaption, saveRefusal(*refusal), Severity::Information);
                reloadStrip();
                return;
            }
            // Edits made while the writer wrote are not in the files yet.
            follower_.forgetUpTo(carried);
            // An administrator may have switched the browsers' policies meanwhile.
            readBrowserPolicies();
            lockRequests_.erase(lockRequests_.begin(),
                                lockRequests_.begin() + static_cast<std::ptrdiff_t>(std::min(asked, lockRequests_.size())));
            refreshFromFiles();
            readLocks();
            recountRows();
            if (quitAfter) {
                view_.quit();
                return;
            }
            showBox(windowText::kAppTitle, vorlentix::text::kSaved, Severity::Information);
            reloadStrip();
        });
}

void WindowController::aboutClicked()
{
    guarded([&] {
        showBox(vorlentix::text::kAboutCaption, windowText::aboutText(), Severity::Information);
        reloadStrip();
    });
}

void WindowController::exitClicked()
{
    guarded([&] {
        if (!hasUnappliedEdits()) {
            view_.quit();
            return;
        }
        Answer answer = Answer::Cancel;
        {
            ModalScope modal(*this);
            answer = view_.askYesNoCancel(
                {str(windowText::kAppTitle), str(windowText::kApplyQuestion), Severity::Warning, true});
        }
        if (answer == Answer::Yes)
            apply(true);
        else if (answer == Answer::No)
            view_.quit();
    });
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
    if (!env_.updateCheckOff)
        guarded([&] { updates_.check(true); });
}

bool WindowController::commandShown(Command command) const
{
    return command != Command::CheckUpdates || !env_.updateCheckOff;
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
    const auto row = static_cast<std::size_t>(index);
    if (session_.entries[row].enabled == checked)
        return;
    // The twin that carries the same block switches with it.
    const auto twin = twinRow(row);
    if (!checked) {
        const auto refusal = lockRefusal([&](std::size_t i, const vorlentix::RowView& entry) {
            auto after = entry;
            if (i == row || i == twin)
                after.enabled = false;
            return std::optional(after);
        });
        if (refusal) {
            // The box the list switched itself is drawn as the row still is.
            view_.rowsChanged(index, 1);
            guarded([&] { refuseForLock(*refusal); });
            return;
        }
    }
    for (const std::optional<std::size_t> changed : {std::optional<std::size_t>(row), twin}) {
        if (!changed)
            continue;
        auto entry = session_.entries[*changed];
        entry.enabled = checked;
        follower_.touch(std::string(entry.site));
        view_.rowsChanged(static_cast<int>(*changed), 1);
    }
    if (recountAttached_)
        guarded([&] { recountRows(); });
}

void WindowController::balloonClicked()
{
    updates_.balloonClicked();
}

void WindowController::statusBarClicked()
{
    guarded([&] { reloadSavedList(); });
}

void WindowController::closeRequested()
{
    // Without a tray the hidden window could never come back: closing ends the program.
    if (!view_.trayAvailable()) {
        exitClicked();
        return;
    }
    view_.hideToTray();
    adsTimerOn_ = false;
    view_.setAdsTimer(false);
    view_.setTrayHint(str(windowText::kAppTitle) + " [Сайтов заблокировано: " + std::to_string(session_.blockedCount) + "]");
    view_.showBalloon({str(windowText::kAppTitle), str(windowText::kTrayBalloon), Severity::None, kCloseBalloonMs, true});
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
    if (tickRunning_)
        return;
    tickRunning_ = true;
    try {
        // Where no installed keeper keeps time, the tick is the keeper: one look at the files
        // as they are now, under the lock, written only at a block's start or end. A program
        // whose folder is gone stays quiet.
        if (!env_.keeperKeepsTime && env_.isAdmin() && !keeperBusy_) {
            const auto look = keeper::keepOnceIfPresent(env_.paths, programPlace(), now(), env_.dateFormat);
            if (look && !look->error.empty())
                showBox(vorlentix::text::kWarningCaption, vorlentix::text::saveFailedText(look->error, false, true),
                        Severity::Information);
        }
        // The files as they are now (in case a change notice was missed), the locks, and where
        // the clock stands.
        filesChanged();
        readLocks();
        recountRows();
    } catch (...) {
        // A failing tick ends silently; the next minute tries again. An unreadable row is
        // reported when the user applies.
    }
    tickRunning_ = false;
}

// ---- writing through the keeper link ----

void WindowController::callKeeper(std::function<void(keeper::KeeperLink&)> call,
                                  std::function<void(const std::optional<std::string>&)> done)
{
    keeperBusy_ = true;
    tasks_.runReporting([link = writer(), call = std::move(call)] { call(*link); },
                        [this, done = std::move(done)](const std::optional<std::string>& refusal) {
                            keeperBusy_ = false;
                            guarded([&] { done(refusal); });
                        });
}

// ---- following the files ----

void WindowController::filesChanged()
{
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
    std::optional<BlockSession> fresh = follower_.readIfChanged(session_, env_.dateFormat);
    if (!fresh)
        return;
    replaceRows([&] { session_ = std::move(*fresh); });
    readLocks();
    // A row the user had selected may be elsewhere now.
    view_.selectRow(-1);
    recountRows();
}

// ---- the ad strip ----

void WindowController::reloadStrip()
{
    view_.adsRefresh();
}

} // namespace vorlentix::app
