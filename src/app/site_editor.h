// The site editor's logic: what it shows for adding and editing, what each choice enables,
// and what OK accepts. The dialog of each front end draws this state, passes the user's
// changes in and closes when pressOk() says so. It lives as long as the main window, so
// its fields keep their values between showings.
#pragma once

#include "blocklist/site_entry.h"
#include "blocklist/weekly_rule.h"
#include "platform/platform.h"

#include <functional>
#include <optional>
#include <string>

namespace vorlentix::app {

class MainView;

class SiteEditor {
public:
    enum class Choice { Permanent, Temporary, Regular, Off };
    struct Date {
        int year = 1899, month = 12, day = 30;
        friend bool operator==(const Date&, const Date&) = default;
    };
    struct Time {
        int hour = 0, minute = 0;
        friend bool operator==(const Time&, const Time&) = default;
    };

    // At creation: the current date, the time 00:00, "Постоянная (hosts)". `clock` tells
    // the time when OK is pressed (an end already passed is refused).
    SiteEditor(MainView& view, DateFormat format, std::function<LocalDateTime()> clock);

    // The add preparation: empty site, the current date and time, "Постоянная (hosts)".
    void prepareAdd(const LocalDateTime& now);
    // The edit preparation for `entry`. A temporary entry's end fills the date and time;
    // throws ConversionError when its text does not read (the fields set so far stay set).
    void prepareEdit(const RowView& entry, bool locked = false);

    const std::string& caption() const { return caption_; }
    const std::string& site() const { return site_; }
    void setSite(std::string text) { site_ = std::move(text); }
    Choice choice() const { return choice_; }
    // The radio buttons: sets the explanation and the end group as the choice says.
    void choose(Choice choice);
    const std::string& explanation() const { return explanation_; }
    bool endEnabled() const { return choice_ == Choice::Temporary; }
    // "Регулярная": the days (Monday 0 ... Sunday 6) and the range, "с" and "до".
    bool weeklyEnabled() const { return choice_ == Choice::Regular; }
    bool day(int weekday) const { return weekly_.hasDay(weekday); }
    void setDay(int weekday, bool on);
    // The preset: Monday to Friday, the weekend off.
    void chooseWorkdays() { weekly_.days = 0x1F; }
    Time from() const { return {weekly_.start / 60, weekly_.start % 60}; }
    Time to() const { return {weekly_.end / 60, weekly_.end % 60}; }
    void setFrom(Time time) { weekly_.start = time.hour * 60 + time.minute; }
    void setTo(Time time) { weekly_.end = time.hour * 60 + time.minute; }

    // «также www.x.com»: adding a site adds its other usual name as a row of its own. Offered
    // while adding a name that has one; the label follows what is typed.
    bool wwwOffered() const;
    std::string wwwLabel() const;
    bool alsoWww() const { return alsoWww_; }
    void setAlsoWww(bool on) { alsoWww_ = on; }
    // «Нельзя отменить до окончания»: the block is locked, it cannot be lifted or shortened
    // before its end. Offered for "Временная" and "Регулярная"; kept while the editor lives,
    // off for a row opened for editing unless it is locked.
    bool lockOffered() const { return choice_ == Choice::Temporary || choice_ == Choice::Regular; }
    bool lock() const { return lock_ && lockOffered(); }
    void setLock(bool on) { lock_ = on; }
    // The controller's last word on OK for the row being edited: the reason the change is
    // refused (it would lift or shorten a lock), or nothing. Set for each showing.
    using OkCheck = std::function<std::optional<std::string>(const SiteEditor&)>;
    void setOkCheck(OkCheck check) { okCheck_ = std::move(check); }
    // After OK: the second row's site, when there is one to add.
    std::optional<std::string> wwwSite() const;
    Date date() const { return date_; }
    Time time() const { return time_; }
    void setDate(Date date) { date_ = date; }
    void setTime(Time time) { time_ = {time.hour, time.minute}; }
    const DateFormat& dateFormat() const { return format_; }

    // The button in the site field: opens the typed site in the browser.
    void browseSite();
    // OK: true when the dialog may close; site() is then the host name that is stored. What
    // is no host name, and a temporary block whose end has passed, is explained in a message
    // and the dialog stays open.
    bool pressOk();
    // Where a refused OK leaves the focus for the correction.
    enum class Field { Site, Days, Times, End };
    Field refusedField() const { return refused_; }

    // What OK leaves for the list: the stored end of a temporary choice (ISO 8601), the
    // stored weekly rule of a recurring one.
    std::string blockUntilText() const;

private:
    // Takes an exact lower-case "http://" off the site field.
    void dropHttp();

    MainView& view_;
    DateFormat format_;
    std::function<LocalDateTime()> clock_;
    std::string caption_;
    std::string site_;
    Choice choice_ = Choice::Permanent;
    std::string explanation_;
    Date date_;
    Time time_;
    WeeklyRule weekly_{0x1F, 9 * 60, 18 * 60};
    bool adding_ = false;
    bool alsoWww_ = true;
    bool lock_ = false;
    OkCheck okCheck_;
    Field refused_ = Field::Site;
};

} // namespace vorlentix::app
