// A caller that floods the keeper: CONNECTIONS bus connections, each sending CALLS calls
// one after the other without waiting for a reply, then waiting for all replies.
//   keeper_flood apply CONNECTIONS CALLS        ApplyList, each with a sealed memfd of a
//                                               small list
//   keeper_flood add CONNECTIONS CALLS BYTES    Add with a site of BYTES bytes (each call is
//                                               written out before the next is made, so
//                                               the flood costs this process one at a time)
// Prints "replies N" and the count of each reply ("ok" or the error's name); exit 0 once
// every call was answered, 1 when some were not within two minutes.
#include "keeper/edit_table.h"
#include "keeperd/keeper_bus.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vorlentix;
using namespace vorlentix::keeperd;

constexpr std::uint64_t kTimeoutUsec = 120ull * 1000 * 1000;

struct Tally {
    sd_event* loop = nullptr;
    int waiting = 0;
    bool allSent = false;
    std::map<std::string, int> replies;
};

int onReply(sd_bus_message* reply, void* data, sd_bus_error*)
{
    auto& tally = *static_cast<Tally*>(data);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    ++tally.replies[error ? error->name : "ok"];
    if (--tally.waiting == 0 && tally.allSent)
        sd_event_exit(tally.loop, 0);
    return 0;
}

int sealedList()
{
    const int fd = ::memfd_create("flood-list", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const char text[] = "flood.example=hosts\n";
    if (fd < 0 || ::write(fd, text, sizeof text - 1) != sizeof text - 1 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        std::exit(2);
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string kind = argv[1];
    const int connections = std::atoi(argv[2]);
    const int calls = std::atoi(argv[3]);
    const std::size_t bytes = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    const bool apply = kind == "apply";
    if ((!apply && kind != "add") || connections < 1 || calls < 1)
        return 2;

    sd_event* loop = nullptr;
    if (sd_event_new(&loop) < 0)
        return 2;
    Tally tally{loop, 0, false, {}};
    const std::string name = busName();
    const std::string site(apply ? 0 : bytes, 'a');
    const int list = apply ? sealedList() : -1;
    std::vector<sd_bus*> buses;
    for (int c = 0; c < connections; ++c) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0 || sd_bus_attach_event(bus, loop, 0) < 0)
            return 2;
        buses.push_back(bus);
    }
    const keeper::Edit edit = apply ? keeper::Edit::ApplyList : keeper::Edit::Add;
    const auto send = [&](sd_bus* bus) {
        sd_bus_message* request = nullptr;
        int r = sd_bus_message_new_method_call(bus, &request, name.c_str(), kObjectPath, kInterface,
                                               keeper::editEntry(edit).member);
        if (r >= 0)
            r = apply ? sd_bus_message_append(request, "has", list, 0)
                      : sd_bus_message_append(request, "ssbbb", site.c_str(), "", 0, 1, 0);
        if (r >= 0)
            r = appendFormat(request, DateFormat{});
        if (r >= 0)
            r = sd_bus_call_async(bus, nullptr, request, onReply, &tally, kTimeoutUsec);
        sd_bus_message_unref(request);
        return r;
    };
    for (int i = 0; i < calls; ++i) {
        for (sd_bus* bus : buses) {
            int r = send(bus);
            // The kernel bounds the descriptors a user has in flight: wait for the bus to take some.
            for (int tries = 0; r == -ETOOMANYREFS && tries < 600; ++tries) {
                sd_event_run(loop, 100 * 1000);
                r = send(bus);
            }
            if (r < 0) {
                std::fprintf(stderr, "call %d: %s\n", i, std::strerror(-r));
                return 2;
            }
            ++tally.waiting;
            if (!apply)
                sd_bus_flush(bus);
        }
    }
    tally.allSent = true;
    if (tally.waiting > 0)
        sd_event_loop(loop);
    int replies = 0;
    for (const auto& [reply, count] : tally.replies)
        replies += count;
    std::printf("replies %d", replies);
    for (const auto& [reply, count] : tally.replies)
        std::printf(" %s %d", reply.c_str(), count);
    std::printf("\n");
    for (sd_bus* bus : buses)
        sd_bus_flush_close_unref(bus);
    sd_event_unref(loop);
    return tally.waiting == 0 ? 0 : 1;
}
