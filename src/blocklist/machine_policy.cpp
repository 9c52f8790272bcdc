/*
 * Reads the machine policy's raw texts into the sites an administrator blocks. readPolicy starts
 * from the platform's notes on refused sources and its update-check flag, then passes each text to
 * readPolicyText. That function hands a single pair, or each non-comment line, to addRow. addRow
 * checks the site, turns the value into stored block text through readValue, and adds the site or
 * replaces an earlier one. Every row it skips leaves a note naming its source and line.
 */
#include "machine_policy.h"

#include "date_time.h"
#include "site_list_file.h"
#include "site_name.h"
#include "text_file.h"
#include "weekly_rule.h"

#include <algorithm>

namespace vorlentix {
namespace {

// The block text a policy value asks for, or why it does not read.
bool readValue(std::string_view value, std::string& block, std::string& why)
{
    // "hosts" is a block with no end, which a row stores as empty block text.
    if (value == "hosts") {
        block.clear();
        return true;
    }
    if (!value.empty() && value.front() == '_') {
        why = "выключенная строка ничего не блокирует";
        return false;
    }
    if (isWeeklyText(value)) {
        if (!readWeeklyRule(value)) {
            why = "неверное расписание «" + std::string(value) + "»";
            return false;
        }
        block = value;
        return true;
    }
    // Ends only in ISO 8601: a policy is written once for machines of every locale.
    const auto end = value.find('-') == std::string_view::npos ? std::nullopt : tryReadBlockUntil(value, DateFormat{});
    if (!end) {
        why = "значение «" + std::string(value) + "» не «hosts», не срок в ISO 8601 и не расписание";
        return false;
    }
    // Rewritten in the stored form, so "2031-04-25T18:30" becomes "2031-04-25 18:30".
    block = storedBlockUntil(*end);
    return true;
}

void addRow(std::string_view where, std::string_view line, const std::vector<std::string>& ownNames,
            PolicyReading& into)
{
    const auto parsed = parseSiteListLine(line);
    // Lines that parseSiteListLine does not read are dropped without a note.
    if (!parsed)
        return;
    const auto skip = [&](const std::string& why) {
        into.notes.push_back(std::string(where) + ": строка «" + std::string(trimControl(line)) + "» пропущена: " + why);
    };
    if (trimControl(line).find('=') == std::string_view::npos) {
        skip("нет «=»");
        return;
    }
    if (const std::string problem = storedSiteProblem(parsed->site, ownNames); !problem.empty()) {
        skip(problem);
        return;
    }
    // The value is everything after the first '=' of the trimmed line.
    std::string value(trimControl(line).substr(trimControl(line).find('=') + 1));
    std::string block;
    std::string why;
    if (!readValue(trimControl(value), block, why)) {
        skip(why);
        return;
    }
    // Checked before the duplicate search: once the list is full, even a new value for a site
    // already listed is refused.
    if (into.sites.size() >= platform::kMaxPolicyValues) {
        skip("сайтов больше " + std::to_string(platform::kMaxPolicyValues));
        return;
    }
    const std::string site(trimControl(parsed->site));
    // Sites are matched by sameHostName. A later row replaces only the block, so the first row's
    // position and spelling remain.
    const auto same = std::find_if(into.sites.begin(), into.sites.end(),
                                   [&](const ManagedSite& managed) { return sameHostName(managed.site, site); });
    if (same != into.sites.end())
        same->block = block;
    else
        into.sites.push_back({site, block});
}

} // namespace

void readPolicyText(const platform::PolicyText& text, const std::vector<std::string>& ownNames, PolicyReading& into)
{
    // A pair is already one site and its value, so it is not split into lines.
    if (text.pair) {
        addRow(text.where, text.text, ownNames, into);
        return;
    }
    std::size_t number = 0;
    forEachLine(text.text, [&](std::size_t, std::string_view line) {
        // Counts every line, blank and comment lines included, so a note names the line as it
        // stands in the file.
        ++number;
        const std::string_view trimmed = trimControl(line);
        if (trimmed.empty() || trimmed.front() == '#')
            return;
        addRow(text.where + ":" + std::to_string(number), line, ownNames, into);
    });
}

PolicyReading readPolicy(const platform::MachinePolicySources& sources, const std::vector<std::string>& ownNames)
{
    PolicyReading reading;
    reading.notes = sources.refused;
    reading.disableUpdateCheck = sources.disableUpdateCheck;
    for (const platform::PolicyText& text : sources.texts)
        readPolicyText(text, ownNames, reading);
    return reading;
}

} // namespace vorlentix
