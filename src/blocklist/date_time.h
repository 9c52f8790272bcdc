// Block-until texts: the end of a temporary block as it is stored (ISO 8601, the same for
// every reader) and as the user's locale shows and types it.
#pragma once

#include "errors.h"
#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlentix {

// Reads a date with an optional time the way people type it in `format`: day and month of
// one or two digits, a four-digit year (two digits mean 20yy), then optionally blanks and
// H:MM or H:MM:SS; blanks around the whole are ignored. Only real calendar dates and
// times. Throws ConversionError "'<text>' is not a valid date and time".
LocalDateTime parseDateTime(std::string_view text, const DateFormat& format);
// A stored block-until text: ISO 8601 first (the stored form, with a blank or "T"), then,
// for rows of older lists stored in a locale's form, in `format` and in the forms other
// locales write (dd.mm.yyyy, mm/dd/yyyy). Throws ConversionError.
LocalDateTime readBlockUntil(std::string_view text, const DateFormat& format);
// An end typed by a user or passed by a script: in `format`, or in ISO 8601 (2031-04-25
// 18:30, 2031-04-25T18:30) in every locale. Throws ConversionError.
LocalDateTime parseEndInput(std::string_view text, const DateFormat& format);
// Without the exception, for loops over 700,000 rows.
std::optional<LocalDateTime> tryReadBlockUntil(std::string_view text, const DateFormat& format);
std::optional<LocalDateTime> tryParseDateTime(std::string_view text, const DateFormat& format);
bool readsAsBlockUntil(std::string_view text, const DateFormat& format);
// The time part alone, H:MM or H:MM:SS (the date fields stay at their defaults).
LocalDateTime parseTime(std::string_view text, const DateFormat& format);

// "25.04.2014" in a Russian locale: two-digit day and month, four-digit year.
std::string formatDate(const LocalDateTime& value, const DateFormat& format);
// "18:30": two-digit hours and minutes.
std::string formatTime(const LocalDateTime& value, const DateFormat& format);
// The block-until text as the user reads it: date, one blank, time.
std::string formatBlockUntil(const LocalDateTime& value, const DateFormat& format);

// The block-until text as it is stored, whoever writes it: ISO 8601, "2031-04-25 18:30"
// (":SS" follows only where the seconds are not zero). No day/month order can misread it.
std::string storedBlockUntil(const LocalDateTime& value);
// A stored text to write back: the stored form of an end in a locale's form (a row of an
// older list, kept in its writer's format; read as tryReadBlockUntil does). Nothing for a
// text in ISO 8601 already (with "T" or seconds too), a weekly rule, or a text that does
// not read, which are written back as they stand.
std::optional<std::string> restoredBlockUntil(std::string_view text, const DateFormat& format);
// A stored block-until text as the user is shown it: in `format` when it reads, otherwise
// as it stands (a weekly rule, a text that does not read).
std::string shownBlockUntil(std::string_view text, const DateFormat& format);

// True exactly when `now` is earlier than `until`; the site does not matter. A `now` that
// knows its moment is compared as a moment, so an end stays passed when the clocks go back.
bool siteNeededBlock(std::string_view url, const LocalDateTime& until, const LocalDateTime& now);

// The reason an end that has already passed is refused.
std::string pastEndText(std::string_view until);

bool isValidDate(int year, int month, int day);

} // namespace vorlentix
