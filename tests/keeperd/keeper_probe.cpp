// What the keeper test sends that the real clients never would, and what it waits for:
//   keeper_probe apply-fd PATH   ApplyList with a descriptor of PATH as it is (a FIFO, a
//                                huge file, rows the site rule refuses); prints the reply or
//                                "error NAME: MESSAGE"; exit 0 on success, 1 on an error
//   keeper_probe read-list -     ReadList through the client: prints the rows, then
//                                "rows N blocked M hosts yes|no"
//   keeper_probe wait-changed SECONDS
//                                prints "ready" once it listens, then exits 0 on the first
//                                Changed signal, 1 when none came in time
// The bus name is the keeper's (VORLENTIX_KEEPER_BUS_NAME in tests).
#include "keeperd/keeper_bus.h"
#include "keeperd/keeper_client.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace vorlentix;
using namespace vorlentix::keeperd;

int applyFd(sd_bus* bus, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return 2;
    }
    const std::string name = busName();
    sd_bus_message* request = nullptr;
    sd_bus_message_new_method_call(bus, &request, name.c_str(), kObjectPath, kInterface, "ApplyList");
    sd_bus_message_append(request, "h", fd);
    appendFormat(request, DateFormat{});
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, request, 60 * 1000 * 1000, &error, &reply);
    sd_bus_message_unref(request);
    ::close(fd);
    if (r < 0) {
        std::printf("error %s: %s\n", error.name ? error.name : "?", error.message ? error.message : std::strerror(-r));
        sd_bus_error_free(&error);
        return 1;
    }
    const char* said = "";
    sd_bus_message_read(reply, "s", &said);
    std::printf("%s\n", said);
    sd_bus_message_unref(reply);
    return 0;
}

int readList()
{
    try {
        KeeperClient keeper;
        const auto listing = keeper.readList(DateFormat{}, [](std::string_view line) {
            std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        });
        std::printf("rows %u blocked %u hosts %s\n", listing.count, listing.blocked, listing.hostsFound ? "yes" : "no");
        return 0;
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}

int waitChanged(sd_bus* bus, int seconds)
{
    const std::string name = busName();
    bool changed = false;
    const int r = sd_bus_match_signal(
        bus, nullptr, name.c_str(), kObjectPath, kInterface, "Changed",
        [](sd_bus_message*, void* flag, sd_bus_error*) {
            *static_cast<bool*>(flag) = true;
            return 0;
        },
        &changed);
    if (r < 0) {
        std::fprintf(stderr, "match: %s\n", std::strerror(-r));
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const std::time_t end = std::time(nullptr) + seconds;
    while (!changed && std::time(nullptr) < end) {
        if (sd_bus_process(bus, nullptr) > 0)
            continue;
        sd_bus_wait(bus, 1000 * 1000);
    }
    return changed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return 2;
    const Bus owned(bus);
    const std::string command = argv[1];
    if (command == "apply-fd")
        return applyFd(bus, argv[2]);
    if (command == "read-list")
        return readList();
    if (command == "wait-changed")
        return waitChanged(bus, std::atoi(argv[2]));
    return 2;
}
