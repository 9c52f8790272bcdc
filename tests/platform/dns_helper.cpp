// The tests' DNS server as a program, for tests that are scripts:
//   vorlentix_test_dns ADDRESS NAME=IPV4...
// serves on ADDRESS port 53 until it is ended (SIGTERM or SIGINT); prints "ready" once it
// listens.
#include "dns_responder.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: vorlentix_test_dns ADDRESS NAME=IPV4...\n", stderr);
        return 2;
    }
    std::map<std::string, std::string> names;
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto equals = pair.find('=');
        if (equals != std::string::npos)
            names[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    // Blocked before the server's thread starts, so that only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    try {
        vorlentix::testing::DnsResponder responder(argv[1], names);
        std::puts("ready");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&ending, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlentix_test_dns: %s\n", error.what());
        return 1;
    }
    return 0;
}
