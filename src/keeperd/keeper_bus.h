// What vorlentixd and its clients agree on: the names on the system bus, the errors, and
// how a date format travels. Both sides hold sd-bus objects through the handles here.
#pragma once

#include "platform/platform.h"

#include <systemd/sd-bus.h>

#include <memory>
#include <string>

namespace vorlentix::keeperd {

inline constexpr const char* kBusName = "example.vorlentix.keeper1";
inline constexpr const char* kObjectPath = "/example/vorlentix/keeper1";
inline constexpr const char* kInterface = "example.vorlentix.keeper1";
// The polkit actions a change needs (root callers need none): one for changes that only add
// or extend blocks, which an active session may keep for a while, and one for changes that
// lift or shorten a block, asked every time (edit_table.h says which edit is which).
inline constexpr const char* kBlockAction = "example.vorlentix.keeper1.block";
inline constexpr const char* kLiftAction = "example.vorlentix.keeper1.lift";

// Errors; their message is the text the command-line tool prints.
inline constexpr const char* kErrorFailed = "example.vorlentix.keeper1.Error.Failed";
inline constexpr const char* kErrorNotAuthorized = "example.vorlentix.keeper1.Error.NotAuthorized";
inline constexpr const char* kErrorBadList = "example.vorlentix.keeper1.Error.BadList";
inline constexpr const char* kErrorBusy = "example.vorlentix.keeper1.Error.Busy";

// A date format on the bus: "(yss)", the order (0 day-month-year, 1 month-day-year,
// 2 year-month-day) and the two separators. The caller's: an end the user typed reads in
// it, and a message names an end in it. Ends are stored in ISO 8601 whatever it is.
inline constexpr const char* kFormatSignature = "(yss)";

// The bus name to own or call: kBusName, or in a build that is not a release build the
// test variable VORLENTIX_KEEPER_BUS_NAME, so that a test never meets an installed keeper.
std::string busName();

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Another reference to a message the bus lends a handler.
inline Message keep(sd_bus_message* message) { return Message(sd_bus_message_ref(message)); }

// Appends or reads a DateFormat as kFormatSignature. Negative errno on failure.
int appendFormat(sd_bus_message* message, const DateFormat& format);
int readFormat(sd_bus_message* message, DateFormat& format);

} // namespace vorlentix::keeperd
