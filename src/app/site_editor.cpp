#include "app/site_editor.h"

#include "app/app_texts.h"
#include "app/main_view.h"
#include "blocklist/date_time.h"
#include "blocklist/messages.h"
#include "blocklist/site_name.h"

namespace vorlentix::app {

SiteEditor::SiteEditor(MainView& view, DateFormat format, std::function<LocalDateTime()> clock)
    : view_(view), format_(std::move(format)), clock_(std::move(clock)), caption_(text::kEditCaption),
      explanation_(text::kPermanentExplanation)
{
    const LocalDateTime now = clock_();
    date_ = {now.year, now.month, now.day};
}

void SiteEditor::choose(Choice choice)
{
    if (choice == Choice::Regular)
        return; // shown, never offered
    choice_ = choice;
    switch (choice) {
    case Choice::Permanent: explanation_ = text::kPermanentExplanation; break;
    case Choice::Temporary: explanation_ = text::kTemporaryExplanation; break;
    default: explanation_ = text::kOffExplanation; break;
    }
}

void SiteEditor::prepareAdd(const LocalDateTime& now)
{
    caption_ = text::kAddCaption;
    site_.clear();
    date_ = {now.year, now.month, now.day};
    time_ = {now.hour, now.minute};
    choose(Choice::Permanent);
}

void SiteEditor::prepareEdit(const RowView& entry)
{
    caption_ = text::kEditCaption;
    // The name as the user reads it; OK stores it in the form resolvers compare.
    site_ = siteForDisplay(entry.site);
    if (entry.permanent()) {
        choose(Choice::Permanent);
    } else {
        choose(Choice::Temporary);
        // Also an end written under another locale's date format opens.
        const LocalDateTime when = readBlockUntil(entry.column(), format_);
        date_ = {when.year, when.month, when.day};
        time_ = {when.hour, when.minute};
    }
    if (!entry.enabled)
        choose(Choice::Off);
}

void SiteEditor::dropHttp()
{
    if (site_.starts_with(text::kHttp))
        site_.erase(0, text::kHttp.size());
}

void SiteEditor::browseSite()
{
    if (site_.empty()) {
        view_.showMessage({std::string(text::kAppTitle), std::string(text::kNoSite), MessageIcon::None, false});
        return;
    }
    dropHttp();
    view_.openUrl(std::string(text::kHttp) + site_);
}

bool SiteEditor::pressOk()
{
    dropHttp();
    // What a browser's address bar holds becomes its host name; what is no host name is
    // refused with the reason, and the dialog stays open for the correction.
    SiteName name = siteFromInput(site_, platform::machineHostNames());
    if (!name.ok()) {
        view_.showMessage({std::string(text::kAppTitle), name.error, MessageIcon::Warning, true});
        return false;
    }
    // An end that has passed would block nothing; the user meant another one.
    if (choice_ == Choice::Temporary) {
        const LocalDateTime until {date_.year, date_.month, date_.day, time_.hour, time_.minute, 0};
        if (!siteNeededBlock(name.host, until, clock_())) {
            view_.showMessage({std::string(text::kAppTitle), pastEndText(blockUntilText()), MessageIcon::Warning, true});
            return false;
        }
    }
    site_ = std::move(name.host);
    return true;
}

std::string SiteEditor::blockUntilText() const
{
    return formatBlockUntil(LocalDateTime {date_.year, date_.month, date_.day, time_.hour, time_.minute, 0}, format_);
}

} // namespace vorlentix::app
