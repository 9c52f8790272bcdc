/*
 * Decides whether the keeper service is reachable on the system bus by asking the bus daemon
 * itself. It hands out a KeeperClient only when the service is. keeperInstalled opens its own
 * system-bus connection for the check, and connectKeeper calls it before making the client, so a
 * missing bus or keeper gives null.
 */
#include "qt/keeper_connection.h"

#include "keeperd/keeper_bus.h"
#include "keeperd/keeper_client.h"

#include <systemd/sd-bus.h>

#include <string_view>

namespace vorlentix::qt {
namespace {

// Asks the bus itself, which answers every client: a policy that lets us talk to the keeper
// only through its own interface does not matter here.
bool keeperOnBus(sd_bus* bus, const std::string& name)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    // A failed call or read leaves owned at zero, which falls through to the activatable check.
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", name.c_str());
    if (r >= 0)
        r = sd_bus_message_read(reply, "b", &owned);
    // Both are freed before the variables are reused for the second call; unref accepts a null
    // reply.
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r >= 0 && owned)
        return true;

    reply = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &error, &reply, "");
    bool activatable = false;
    // Every name in the array is read. A name the bus can start on demand counts even with no
    // current owner.
    if (r >= 0 && sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") >= 0) {
        const char* each = nullptr;
        while (sd_bus_message_read(reply, "s", &each) > 0)
            activatable = activatable || name == each;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return activatable;
}

} // namespace

bool keeperInstalled()
{
    sd_bus* raw = nullptr;
    // No system bus means no keeper, reported as false rather than an error.
    if (sd_bus_open_system(&raw) < 0)
        return false;
    const keeperd::Bus bus(raw);
    return keeperOnBus(bus.get(), keeperd::busName());
}

std::shared_ptr<keeper::KeeperLink> connectKeeper()
{
    if (!keeperInstalled())
        return nullptr;
    return std::make_shared<keeperd::KeeperClient>();
}

} // namespace vorlentix::qt
