// Block-until texts: the end of a temporary block as the user's locale writes it.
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
// A stored block-until text: in `format` first, then in the forms other locales and
// tools write (dd.mm.yyyy, mm/dd/yyyy, ISO 8601 with a blank or "T"), so that a list
// written under one locale still reads under another. Throws ConversionError.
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
// The block-until text: date, one blank, time.
std::string formatBlockUntil(const LocalDateTime& value, const DateFormat& format);

// True exactly when `now` is earlier than `until`; the site does not matter. A `now` that
// knows its moment is compared as a moment, so an end stays passed when the clocks go back.
bool siteNeededBlock(std::string_view url, const LocalDateTime& until, const LocalDateTime& now);

// The reason an end that has already passed is refused.
std::string pastEndText(std::string_view until);

bool isValidDate(int year, int month, int day);

} // namespace vorlentix
