// Typed errors of the core. Their texts are what the user sees in the error report.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlentix {

// A text that does not convert to a date and time or to a number.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static ConversionError dateTime(std::string_view text)
    {
        return ConversionError("'" + std::string(text) + "' is not a valid date and time");
    }
    static ConversionError time(std::string_view text)
    {
        return ConversionError("'" + std::string(text) + "' is not a valid time");
    }
    static ConversionError integer(std::string_view text)
    {
        return ConversionError("'" + std::string(text) + "' is not a valid integer value");
    }
};

// The block-until text of one row does not read; `row` is its index in the list.
class UnreadableRow : public ConversionError {
public:
    UnreadableRow(const ConversionError& error, std::size_t row) : ConversionError(error), row(row) {}
    std::size_t row;
};

// A line asked for past the end of a list.
class ListIndexError : public std::out_of_range {
public:
    explicit ListIndexError(long long index)
        : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
    {
    }
};

} // namespace vorlentix
