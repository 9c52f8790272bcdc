/*
 * Sends the two bus questions the keeper asks before an edit, without waiting: the caller's user
 * id from the bus daemon, and polkit's CheckAuthorization for a caller and action. Each question
 * keeps its answer callback on the heap inside a floating slot, which deletes it once the reply is
 * handled or the bus goes away. The reply handlers turn each reply into the callback's arguments:
 * a uid or none, or allowed with an empty refusal, or a refusal text for the user.
 */
#include "polkit_check.h"

#include "keeper_bus.h"

#include <memory>

namespace vorlentix::keeperd {
namespace {

// A person typing a password takes a while; polkit ends its own dialog sooner.
constexpr std::uint64_t kAnswerTimeoutUsec = 5ull * 60 * 1000 * 1000;
constexpr std::uint32_t kAllowUserInteraction = 1;

int onReply(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto& answer = *static_cast<PolkitAnswer*>(data);
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        answer(false, std::string("Не удалось получить ответ polkit: ") + (error->message ? error->message : error->name));
        return 0;
    }
    int authorized = 0, challenge = 0;
    // The reply is (is_authorized, is_challenge, details). Only the two booleans are read; the
    // details dictionary is left unread.
    int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    if (r >= 0)
        r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
    if (r < 0) {
        answer(false, "Не удалось прочитать ответ polkit.");
        return 0;
    }
    if (authorized)
        answer(true, {});
    else if (challenge)
        answer(false, "Изменение блокировок требует пароля администратора, но спросить его некому "
                      "(нет агента аутентификации polkit).");
    else
        answer(false, "Нет разрешения на изменение блокировок: polkit отказал.");
    return 0;
}

// Keeps `answer` with the call's slot until the reply came (or the bus went).
template <class Answer>
int callAsync(sd_bus* bus, sd_bus_message* request, sd_bus_message_handler_t onReply, Answer answer,
              std::uint64_t timeoutUsec)
{
    auto owned = std::make_unique<Answer>(std::move(answer));
    sd_bus_slot* slot = nullptr;
    // On failure, `owned` still holds the answer, so returning here deletes it.
    const int r = sd_bus_call_async(bus, &slot, request, onReply, owned.get(), timeoutUsec);
    if (r < 0)
        return r;
    // From here the slot owns the answer. Floating ties the slot's life to the bus, so dropping
    // our reference does not cancel the call, and the destroy callback frees the answer after the
    // reply.
    sd_bus_slot_set_destroy_callback(slot, [](void* data) { delete static_cast<Answer*>(data); });
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    owned.release();
    return 0;
}

int onCallerReply(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto& answer = *static_cast<CallerAnswer*>(data);
    std::uint32_t uid = 0;
    // An error reply and an unreadable body both give none, so the caller is never taken as uid 0.
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &uid) < 0)
        answer(std::nullopt);
    else
        answer(static_cast<uid_t>(uid));
    return 0;
}

} // namespace

int askCallerUid(sd_bus* bus, const char* sender, CallerAnswer answer)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetConnectionUnixUser");
    if (r < 0)
        return r;
    const Message request(raw);
    if ((r = sd_bus_message_append(request.get(), "s", sender)) < 0)
        return r;
    // A timeout of 0 uses the bus's default.
    return callAsync(bus, request.get(), onCallerReply, std::move(answer), 0);
}

int checkAuthorization(sd_bus* bus, const char* sender, const char* action, PolkitAnswer answer)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    if (r < 0)
        return r;
    const Message request(raw);
    // The subject is ("system-bus-name", {"name": sender}), followed by the action, empty details
    // (0 entries), the flags and an empty cancellation id.
    r = sd_bus_message_append(request.get(), "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s", sender, action, 0,
                              kAllowUserInteraction, "");
    if (r < 0)
        return r;
    return callAsync(bus, request.get(), onReply, std::move(answer), kAnswerTimeoutUsec);
}

} // namespace vorlentix::keeperd
