// What root accepts: every change a user may ask of the two files, with its command-line
// word, its method on the keeper's bus and that method's arguments, whether a running
// window refuses it, and whether it can lift a block. The command-line tool, the keeper's
// client, vorlentixd's method table and the edits themselves all read this table, so a
// change of what is accepted is made (and reviewed) here.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace vorlentix::keeper {

enum class Edit { Add, Remove, Enable, Disable, Resave, ApplyList, Clear, Repair };

// One change of the table's, any but ApplyList, which applyList makes.
struct SiteCommand {
    Edit edit = Edit::Resave;
    std::string site;                 // as the user typed it (add, remove, enable, disable)
    std::optional<std::string> until; // add: an end in the user's date format or ISO 8601, or a
                                      // weekly rule in its stored form ("weekly 1111100 09:00-18:00")
    bool off = false;                 // add: the row is switched off
    bool www = true; // add: the site's www form (or the bare name) as a second row; remove, enable,
                     // disable: that row too where it carries the same block (false: --only)
    bool lock = false; // add: the block cannot be lifted or shortened before its end (lock_rule.h)
};

// Whether saving the edit can take a site's block away or end it sooner. Only edits that
// never do may use the polkit action an administrator's password is kept for.
enum class Lifts {
    Never,
    Maybe,  // decided by comparing what the files hold with what the edit would save
    Always,
};

struct EditEntry {
    Edit edit;
    std::string_view command; // the command-line word; empty: the command-line tool has none
    const char* member;       // the method on the keeper's bus
    const char* signature;    // its arguments; "(yss)" is the caller's date format
    bool refuseWithWindow;    // a running window would write its own list over it
    Lifts lifts;
};

inline constexpr EditEntry kEdits[] = {
    // site (as typed), until (an end or a weekly rule; "" for none), off, www, lock, format
    {Edit::Add, "add", "Add", "ssbbb(yss)", true, Lifts::Maybe},
    // site, www (the site's www or bare twin with the same block too), format
    {Edit::Remove, "remove", "Remove", "sb(yss)", true, Lifts::Always},
    {Edit::Enable, "enable", "Enable", "sb(yss)", true, Lifts::Never},
    {Edit::Disable, "disable", "Disable", "sb(yss)", true, Lifts::Always},
    // format: saves the list as it stands
    {Edit::Resave, "apply", "Resave", "(yss)", true, Lifts::Never},
    // a sealed memfd or a regular file of SiteList.dat's text, the sites whose rows in it are
    // to be locked, format (the window's apply)
    {Edit::ApplyList, "", "ApplyList", "has(yss)", false, Lifts::Maybe},
    // no arguments: the hosts file without our lines, or a missing one made anew
    {Edit::Clear, "clear", "Clear", "", false, Lifts::Always},
    {Edit::Repair, "repair", "Repair", "", false, Lifts::Never},
};

// Not an edit: the locks in force, for the window, which cannot read the keeper's file. No
// arguments; it answers "a(ss)", each lock's site and end (keeper::LockedRow).
inline constexpr const char* kLocksMember = "Locks";
inline constexpr const char* kLocksReply = "a(ss)";

// The argument sizes the keeper reads at all; longer ones are refused before anything of
// them is copied. No host name comes near them (253 bytes; a URL as typed may be longer).
inline constexpr std::size_t kMaxSiteBytes = 4096;
inline constexpr std::size_t kMaxUntilBytes = 64; // "31.12.2099 23:59", "weekly 1111100 09:00-18:00"
inline constexpr std::size_t kMaxSeparatorBytes = 4;
inline constexpr std::size_t kMaxLockSites = 4096; // ApplyList: sites to lock in one list

constexpr const EditEntry& editEntry(Edit edit)
{
    for (const EditEntry& entry : kEdits)
        if (entry.edit == edit)
            return entry;
    return kEdits[0]; // unreachable: every Edit has its row (checked below)
}

constexpr bool everyEditHasItsRow()
{
    for (std::size_t i = 0; i < std::size(kEdits); ++i)
        if (static_cast<std::size_t>(kEdits[i].edit) != i)
            return false;
    return std::size(kEdits) == static_cast<std::size_t>(Edit::Repair) + 1;
}
static_assert(everyEditHasItsRow(), "kEdits lists every Edit once, in the enum's order");

constexpr std::string_view commandWord(Edit edit) { return editEntry(edit).command; }

// The edit a command-line word names, if any.
constexpr std::optional<Edit> editOfCommand(std::string_view word)
{
    for (const EditEntry& entry : kEdits)
        if (!entry.command.empty() && entry.command == word)
            return entry.edit;
    return std::nullopt;
}

} // namespace vorlentix::keeper
