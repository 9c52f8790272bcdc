/*
 * Resolves the bus name the keeper owns, and carries a DateFormat over sd-bus as kFormatSignature.
 * appendFormat writes the order as a byte, followed by the two separators. readFormat reads them
 * back and refuses anything that cannot be a locale's separators before it touches the caller's
 * format.
 */
#include "keeper_bus.h"

#include "keeper/edit_table.h"

#include <cstring>

namespace vorlentix::keeperd {

std::string busName()
{
    // A non-empty test variable overrides the name; an empty one falls back to kBusName.
    if (auto name = platform::testVariable("VORLENTIX_KEEPER_BUS_NAME"); name && !name->empty())
        return *name;
    return kBusName;
}

int appendFormat(sd_bus_message* message, const DateFormat& format)
{
    // The order goes as the 'y' byte, so its enum value must fit in 0..2 for readFormat to accept
    // it.
    return sd_bus_message_append(message, kFormatSignature, static_cast<std::uint8_t>(format.order),
                                 format.dateSeparator.c_str(), format.timeSeparator.c_str());
}

int readFormat(sd_bus_message* message, DateFormat& format)
{
    std::uint8_t order = 0;
    const char* dateSeparator = nullptr;
    const char* timeSeparator = nullptr;
    // The two pointers point into the message and stay valid only while the message lives.
    const int r = sd_bus_message_read(message, kFormatSignature, &order, &dateSeparator, &timeSeparator);
    if (r < 0)
        return r;
    // A separator is a short piece of text; anything else is no date format of a locale.
    // Measured without reading past the limit, and nothing copied before.
    const std::size_t limit = keeper::kMaxSeparatorBytes;
    // strnlen reads at most limit+1 bytes. Any longer text measures limit+1 and is refused below;
    // with a limit of 4, "abcdef" measures 5.
    const std::string_view date(dateSeparator, ::strnlen(dateSeparator, limit + 1));
    const std::string_view time(timeSeparator, ::strnlen(timeSeparator, limit + 1));
    if (order > 2 || date.empty() || date.size() > limit || time.empty() || time.size() > limit)
        return -EINVAL;
    for (const char c : std::string(date) + std::string(time))
        if (static_cast<unsigned char>(c) < 0x20 || (c >= '0' && c <= '9'))
            return -EINVAL;
    // The caller's format is only written after every check has passed, so a refused message
    // leaves it unchanged.
    format.order = static_cast<DateFormat::Order>(order);
    format.dateSeparator = date;
    format.timeSeparator = time;
    return r;
}

} // namespace vorlentix::keeperd
