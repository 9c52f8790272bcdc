/*
 * Holds the state the site dialog draws and decides what OK accepts. prepareAdd and prepareEdit
 * reset the fields for each showing, and choose keeps the explanation text in step with the radio
 * choice. pressOk checks the typed site, then a temporary end, then a weekly rule, and finally the
 * controller's okCheck_. On a refusal it shows a warning through the view, records in refused_ the
 * field the focus should go to, and returns false so the dialog stays open. blockUntilText turns
 * the accepted choice into the text stored in the list's column.
 */
#include "app/site_editor.h"

#include "app/app_texts.h"
#include "app/main_view.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_name.h"
#include "blocklist/weekly_rule.h"

#include <utility>

namespace vorlentix::app {

SiteEditor::SiteEditor(MainView& view, DateFormat format, std::function<LocalDateTime()> clock)
    : view_(view), format_(std::move(format)), clock_(std::move(clock)), caption_(windowText::kEditCaption),
      explanation_(windowText::kPermanentExplanation)
{
    // The clock is read once here, so the date starts at the creation day while time_ keeps its
    // default 00:00.
    const LocalDateTime now = clock_();
    date_ = {now.year, now.month, now.day};
}

void SiteEditor::choose(Choice choice)
{
    choice_ = choice;
    switch (choice) {
    case Choice::Permanent: explanation_ = windowText::kPermanentExplanation; break;
    case Choice::Temporary: explanation_ = windowText::kTemporaryExplanation; break;
    case Choice::Regular: explanation_ = windowText::kRegularExplanation; break;
    // Off, and any other value, falls here.
    default: explanation_ = windowText::kOffExplanation; break;
    }
}

void SiteEditor::prepareAdd(const LocalDateTime& now)
{
    caption_ = windowText::kAddCaption;
    adding_ = true;
    alsoWww_ = true;
    lock_ = false;
    // The check is cleared on every preparation, so the controller must call setOkCheck after
    // prepareAdd or prepareEdit, never before.
    okCheck_ = nullptr;
    site_.clear();
    date_ = {now.year, now.month, now.day};
    time_ = {now.hour, now.minute};
    choose(Choice::Permanent);
}

void SiteEditor::prepareEdit(const RowView& entry, bool locked)
{
    caption_ = windowText::kEditCaption;
    adding_ = false;
    lock_ = locked;
    okCheck_ = nullptr;
    // The name as the user reads it; OK stores it in the form resolvers compare.
    site_ = siteForDisplay(entry.site);
    // A permanent row keeps whatever date, time and weekly rule the last showing left.
    if (entry.permanent()) {
        choose(Choice::Permanent);
    } else if (isWeeklyText(entry.column())) {
        const auto rule = readWeeklyRule(entry.column());
        if (!rule)
            throw ConversionError::dateTime(entry.column());
        weekly_ = *rule;
        choose(Choice::Regular);
    } else {
        choose(Choice::Temporary);
        // Stored in ISO 8601; an older list's end in its writer's locale form opens too.
        const LocalDateTime when = readBlockUntil(entry.column(), format_);
        date_ = {when.year, when.month, when.day};
        time_ = {when.hour, when.minute};
    }
    // Off is chosen last, so a disabled row still fills its date or weekly fields from its column,
    // and switching back to Temporary or Regular shows its old end.
    if (!entry.enabled)
        choose(Choice::Off);
}

void SiteEditor::dropHttp()
{
    if (site_.starts_with(windowText::kHttp))
        site_.erase(0, windowText::kHttp.size());
}

void SiteEditor::browseSite()
{
    // With an empty field, the message is shown as an unowned box and no browser opens.
    if (site_.empty()) {
        view_.showMessage(
            {std::string(windowText::kAppTitle), std::string(windowText::kNoSite), Severity::None, false});
        return;
    }
    dropHttp();
    view_.openUrl(std::string(windowText::kHttp) + site_);
}

bool SiteEditor::pressOk()
{
    // Set first, so every refusal below that names no other field leaves the focus on the site.
    refused_ = Field::Site;
    dropHttp();
    // What a browser's address bar holds becomes its host name; what is no host name is
    // refused with the reason, and the dialog stays open for the correction.
    SiteName name = siteFromInput(site_, platform::machineHostNames());
    if (!name.ok()) {
        view_.showMessage({std::string(windowText::kAppTitle), name.error, Severity::Warning, true});
        return false;
    }
    // An end that has passed would block nothing; the user meant another one.
    if (choice_ == Choice::Temporary) {
        const LocalDateTime until {date_.year, date_.month, date_.day, time_.hour, time_.minute, 0};
        if (!siteNeededBlock(name.host, until, clock_())) {
            view_.showMessage({std::string(windowText::kAppTitle), pastEndText(formatBlockUntil(until, format_)),
                               Severity::Warning, true});
            return false;
        }
    }
    if (choice_ == Choice::Regular) {
        if (const std::string problem = weeklyRuleProblem(weekly_); !problem.empty()) {
            // A mask of 0 means no weekday is ticked, so the focus goes to the day boxes. Any
            // other problem sends it to the hours.
            refused_ = (weekly_.days & 0x7F) == 0 ? Field::Days : Field::Times;
            view_.showMessage({std::string(windowText::kAppTitle), problem, Severity::Warning, true});
            return false;
        }
    }
    // site_ holds the stored host name while okCheck_ runs, because the check reads editor.site().
    // The typed text is kept so a refusal can put it back.
    const std::string typed = std::exchange(site_, std::move(name.host));
    if (okCheck_) {
        if (const auto refusal = okCheck_(*this)) {
            site_ = typed;
            refused_ = choice_ == Choice::Temporary ? Field::End : choice_ == Choice::Regular ? Field::Times : Field::Site;
            view_.showMessage({std::string(windowText::kAppTitle), *refusal, Severity::Warning, true});
            return false;
        }
    }
    return true;
}

void SiteEditor::setDay(int weekday, bool on)
{
    // One bit per weekday. For example, weekday 2 (Wednesday) gives 1 << 2 = 0x04, which is set or
    // cleared without touching the other days.
    const auto bit = static_cast<std::uint8_t>(1u << weekday);
    weekly_.days = static_cast<std::uint8_t>(on ? weekly_.days | bit : weekly_.days & ~bit);
}

bool SiteEditor::wwwOffered() const
{
    // This is offered only while adding a row, never while editing one.
    return adding_ && wwwForm(siteFromInput(site_).host).has_value();
}

std::string SiteEditor::wwwLabel() const
{
    if (const auto other = wwwForm(siteFromInput(site_).host))
        return std::string(windowText::kAlsoPrefix) + siteForDisplay(*other);
    return std::string(windowText::kAlsoWww);
}

std::optional<std::string> SiteEditor::wwwSite() const
{
    // This is read after OK, when site_ is already the stored host name, so the second row derives
    // from that name.
    if (!adding_ || !alsoWww_)
        return std::nullopt;
    return wwwForm(site_);
}

std::string SiteEditor::blockUntilText() const
{
    if (choice_ == Choice::Regular)
        return weeklyRuleText(weekly_);
    // For Permanent and Off this still returns the date fields as text. The window controller
    // reads it only for Temporary and Regular.
    return storedBlockUntil(LocalDateTime {date_.year, date_.month, date_.day, time_.hour, time_.minute, 0});
}

} // namespace vorlentix::app
