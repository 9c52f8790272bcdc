// What the keeper test sends that the real clients never would, and what it waits for:
//   keeper_probe apply-fd PATH   ApplyList with a descriptor of PATH as it is (a FIFO, a
//                                huge file, rows the site rule refuses); prints the reply or
//                                "error NAME: MESSAGE"; exit 0 on success, 1 on an error
//   keeper_probe apply-memfd PATH none|all
//                                the same with PATH's text in a memfd without seals, or
//                                sealed as the client seals it
//   keeper_probe add SITE [IDLE] Add through the client, as the window's user would; with
//                                IDLE, that many seconds after the client was made (a window
//                                open a while before its first save)
//   keeper_probe oversize site|until|separator
//                                an Add (site, until) or Remove (separator) with that
//                                argument one byte longer than the keeper reads; prints the
//                                reply or the error as apply-fd does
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
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace vorlentix;
using namespace vorlentix::keeperd;

// Sends a prepared call; prints the reply or "error NAME: MESSAGE".
int send(sd_bus* bus, sd_bus_message* request)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, request, 60 * 1000 * 1000, &error, &reply);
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

Message newCall(sd_bus* bus, keeper::Edit edit)
{
    const std::string name = busName();
    sd_bus_message* request = nullptr;
    sd_bus_message_new_method_call(bus, &request, name.c_str(), kObjectPath, kInterface,
                                   keeper::editEntry(edit).member);
    return Message(request);
}

int applyDescriptor(sd_bus* bus, int fd)
{
    const Message request = newCall(bus, keeper::Edit::ApplyList);
    sd_bus_message_append(request.get(), "has", fd, 0); // no rows to lock
    appendFormat(request.get(), DateFormat{});
    const int code = send(bus, request.get());
    ::close(fd);
    return code;
}

int applyFd(sd_bus* bus, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return 2;
    }
    return applyDescriptor(bus, fd);
}

int applyMemfd(sd_bus* bus, const char* path, const std::string& seals)
{
    std::string text;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            text.append(chunk, got);
        std::fclose(file);
    }
    const int fd = ::memfd_create("probe-list", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return 2;
    if (seals == "all" && ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK) != 0)
        return 2;
    return applyDescriptor(bus, fd);
}

int add(const char* site, int idleSeconds)
{
    try {
        KeeperClient keeper;
        if (idleSeconds > 0)
            ::sleep(static_cast<unsigned>(idleSeconds));
        std::printf("%s\n", keeper.run({keeper::Edit::Add, site, std::nullopt, false, true}, DateFormat{}).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}

int oversize(sd_bus* bus, const std::string& argument)
{
    const std::string site(argument == "site" ? keeper::kMaxSiteBytes + 1 : 10, 'a');
    const std::string until(argument == "until" ? keeper::kMaxUntilBytes + 1 : 0, '1');
    if (argument == "separator") {
        const Message request = newCall(bus, keeper::Edit::Remove);
        const std::string separator(keeper::kMaxSeparatorBytes + 1, '.');
        sd_bus_message_append(request.get(), "sb(yss)", "a.example", 1, 0, separator.c_str(), ":");
        return send(bus, request.get());
    }
    const Message request = newCall(bus, keeper::Edit::Add);
    sd_bus_message_append(request.get(), "ssbbb", site.c_str(), until.c_str(), 0, 1, 0);
    appendFormat(request.get(), DateFormat{});
    return send(bus, request.get());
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
    if (argc < 3)
        return 2;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return 2;
    const Bus owned(bus);
    const std::string command = argv[1];
    if (command == "apply-fd")
        return applyFd(bus, argv[2]);
    if (command == "apply-memfd" && argc == 4)
        return applyMemfd(bus, argv[2], argv[3]);
    if (command == "add")
        return add(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
    if (command == "oversize")
        return oversize(bus, argv[2]);
    if (command == "wait-changed")
        return waitChanged(bus, std::atoi(argv[2]));
    return 2;
}
