#include "keeper_client.h"
#include "platform/unique_fd.h"

#include "tty_agent.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace vorlentix::keeperd {
namespace {

using platform::UniqueFd;

// Long enough for a person to type a password and for 700,000 rows to be written.
constexpr std::uint64_t kCallTimeoutUsec = 6ull * 60 * 1000 * 1000;

constexpr std::string_view kNoKeeper =
    "Служба Vorlentix (vorlentixd) не отвечает. Включите и запустите её: «sudo systemctl enable --now vorlentixd», "
    "или выполните команду с правами root: «sudo vorlentix-cli ...».";
constexpr std::string_view kKeeperMasked =
    "Служба Vorlentix (vorlentixd) отключена (masked), и вносить изменения некому. Включите её: "
    "«sudo systemctl unmask vorlentixd», затем «sudo systemctl enable --now vorlentixd».";

[[noreturn]] void fail(int r, std::string_view what)
{
    throw keeper::KeeperError(std::string(what) + ": " + std::strerror(-r));
}


// The list in a sealed memfd: any size passes the bus, and the keeper reads what we wrote
// (it refuses a memfd that is not sealed against writing, growing and shrinking).
UniqueFd listDescriptor(std::string_view text)
{
    UniqueFd fd(::memfd_create("vorlentix-list", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0)
        fail(-errno, "memfd_create");
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            fail(-errno, "memfd");
        done += static_cast<std::size_t>(wrote);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        fail(-errno, "memfd seals");
    return fd;
}

Bus openSystemBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        throw KeeperMissing(std::string(kNoKeeper));
    return Bus(bus);
}

// The connection ended under the call before an answer came (the bus or the keeper restarted).
bool connectionClosed(int r, const sd_bus_error& error)
{
    if (sd_bus_error_is_set(&error))
        return sd_bus_error_has_name(&error, SD_BUS_ERROR_DISCONNECTED);
    return r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE;
}

} // namespace

std::optional<std::string> keeperMissingText(std::string_view errorName, std::string_view message)
{
    const auto withBusWords = [&](std::string_view text) {
        return message.empty() ? std::string(text) : std::string(text) + "\n" + std::string(message);
    };
    if (errorName == "org.freedesktop.systemd1.UnitMasked")
        return withBusWords(kKeeperMasked);
    // No bus to connect to, nobody owning the name, or none that the bus or systemd could start.
    constexpr std::string_view kMissing[] = {
        SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_DISCONNECTED,
        "org.freedesktop.systemd1.NoSuchUnit", "org.freedesktop.systemd1.LoadFailed",
    };
    if (errorName.empty() || std::find(std::begin(kMissing), std::end(kMissing), errorName) != std::end(kMissing) ||
        errorName.starts_with("org.freedesktop.DBus.Error.Spawn."))
        return withBusWords(kNoKeeper);
    return std::nullopt;
}

KeeperClient::KeeperClient(bool terminalAgent) : name_(busName()), terminalAgent_(terminalAgent)
{
}

Message KeeperClient::newCall(const char* member)
{
    // The bus drops a connection that stays idle before its handshake is done (a window
    // opened a minute before its first save): each change goes on a connection of its own,
    // opened when the change is sent.
    bus_ = openSystemBus();
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_message_new_method_call(bus_.get(), &raw, name_.c_str(), kObjectPath, kInterface, member);
    if (r < 0)
        fail(r, "sd_bus_message_new_method_call");
    Message message(raw);
    // polkit may ask the user for a password (through the desktop's or our terminal agent).
    sd_bus_message_set_allow_interactive_authorization(message.get(), 1);
    return message;
}

std::optional<std::string> KeeperClient::tryCall(sd_bus_message* request, bool lastTry)
{
    std::optional<TtyAgent> agent;
    if (terminalAgent_)
        agent.emplace();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call(bus_.get(), request, kCallTimeoutUsec, &error, &rawReply);
    const Message reply(rawReply);
    if (r < 0) {
        if (!lastTry && connectionClosed(r, error)) {
            sd_bus_error_free(&error);
            return std::nullopt;
        }
        const std::string message = error.message ? std::string(error.message) : std::string(std::strerror(-r));
        const std::optional<std::string> missing =
            keeperMissingText(sd_bus_error_is_set(&error) && error.name ? error.name : "", message);
        sd_bus_error_free(&error);
        if (missing)
            throw KeeperMissing(*missing);
        throw keeper::KeeperError(message);
    }
    const char* said = nullptr;
    if (sd_bus_message_read(reply.get(), "s", &said) < 0)
        return std::string();
    return std::string(said);
}

std::string KeeperClient::send(const char* member, const std::function<int(sd_bus_message*)>& append)
{
    // A connection that closes under the call is opened again and the call repeated once:
    // every change is one the keeper may do twice with the same outcome.
    for (bool lastTry = false;; lastTry = true) {
        Message request = newCall(member);
        if (const int r = append(request.get()); r < 0)
            fail(r, "sd_bus_message_append");
        if (auto said = tryCall(request.get(), lastTry))
            return *said;
    }
}

std::string KeeperClient::run(const keeper::SiteCommand& command, const DateFormat& format)
{
    const keeper::EditEntry& entry = keeper::editEntry(command.edit);
    if (command.edit == keeper::Edit::ApplyList)
        throw keeper::KeeperError("ApplyList: the list goes by applyList");
    const std::string_view signature = entry.signature;
    return send(entry.member, [&](sd_bus_message* request) {
        int r = 0;
        if (signature.starts_with("ssbbb"))
            r = sd_bus_message_append(request, "ssbbb", command.site.c_str(),
                                      command.until ? command.until->c_str() : "", command.off ? 1 : 0,
                                      command.www ? 1 : 0, command.lock ? 1 : 0);
        else if (signature.starts_with("sb"))
            r = sd_bus_message_append(request, "sb", command.site.c_str(), command.www ? 1 : 0);
        else if (signature.starts_with("s"))
            r = sd_bus_message_append(request, "s", command.site.c_str());
        if (r >= 0 && signature.ends_with(kFormatSignature))
            r = appendFormat(request, format);
        return r;
    });
}

void KeeperClient::applyList(std::string_view siteListText, const DateFormat& format,
                             const std::vector<std::string>& lockSites)
{
    const UniqueFd fd = listDescriptor(siteListText);
    send(keeper::editEntry(keeper::Edit::ApplyList).member, [&](sd_bus_message* request) {
        int r = sd_bus_message_append(request, "h", fd.get());
        if (r >= 0)
            r = sd_bus_message_open_container(request, 'a', "s");
        for (std::size_t i = 0; r >= 0 && i < lockSites.size(); ++i)
            r = sd_bus_message_append(request, "s", lockSites[i].c_str());
        if (r >= 0)
            r = sd_bus_message_close_container(request);
        return r < 0 ? r : appendFormat(request, format);
    });
}

std::vector<keeper::LockedRow> KeeperClient::locks()
{
    // A question, not a change: no password is asked, and the keeper answers anyone.
    Message request = newCall(keeper::kLocksMember);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* rawReply = nullptr;
    const int r = sd_bus_call(bus_.get(), request.get(), kCallTimeoutUsec, &error, &rawReply);
    const Message reply(rawReply);
    if (r < 0) {
        const std::string message = error.message ? std::string(error.message) : std::string(std::strerror(-r));
        const auto missing = keeperMissingText(sd_bus_error_is_set(&error) && error.name ? error.name : "", message);
        sd_bus_error_free(&error);
        if (missing)
            throw KeeperMissing(*missing);
        throw keeper::KeeperError(message);
    }
    std::vector<keeper::LockedRow> rows;
    if (sd_bus_message_enter_container(reply.get(), 'a', "(ss)") < 0)
        throw keeper::KeeperError("Locks: unexpected answer");
    const char* site = nullptr;
    const char* end = nullptr;
    while (sd_bus_message_read(reply.get(), "(ss)", &site, &end) > 0)
        rows.push_back({site, end});
    return rows;
}

void KeeperClient::clearHosts()
{
    send(keeper::editEntry(keeper::Edit::Clear).member, [](sd_bus_message*) { return 0; });
}

void KeeperClient::repairHosts()
{
    send(keeper::editEntry(keeper::Edit::Repair).member, [](sd_bus_message*) { return 0; });
}

} // namespace vorlentix::keeperd
