// vorlentixd: the keeper on the system bus, run as root by systemd or by D-Bus activation.
// It alone writes the two files for users; it ends on SIGTERM, and with an error when it
// loses the bus, so that its unit starts it again (off the bus it would keep no one's time).
#include "keeper_bus.h"
#include "keeper_service.h"

#include "blocklist/block_session.h"
#include "platform/browser_policies.h"
#include "platform/platform.h"

#include <systemd/sd-event.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

int fail(const char* what, int r)
{
    std::fprintf(stderr, "vorlentixd: %s: %s\n", what, std::strerror(-r));
    return 1;
}

// The bus connection is gone (the bus stopped, or it cut us off): say what we know of why.
int onDisconnected(sd_bus_message*, void* loop, sd_bus_error*)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    std::fprintf(stderr, "vorlentixd: lost the system bus connection (%zu of %llu descriptors open); exiting\n",
                 vorlentix::keeperd::openDescriptors(), static_cast<unsigned long long>(limit.rlim_cur));
    std::fflush(stderr);
    sd_event_exit(static_cast<sd_event*>(loop), EXIT_FAILURE);
    return 0;
}

const char* describeDoh(vorlentix::platform::DohPolicy doh)
{
    using vorlentix::platform::DohPolicy;
    switch (doh) {
    case DohPolicy::OffByUs:
        return "DNS over HTTPS off by our policy";
    case DohPolicy::OffByAdministrator:
        return "DNS over HTTPS off by the administrator's own policy";
    case DohPolicy::SetByAdministrator:
        return "DNS over HTTPS set by the administrator's own policy, not overridden";
    case DohPolicy::None:
        return "no policy: the browser's own DNS over HTTPS setting rules";
    case DohPolicy::Unreadable:
        return "the policy file does not read and is left as it is";
    }
    return "";
}

// The browsers' DNS over HTTPS off by machine policy as the last choice says, also for a
// browser installed since the last start; a line for each browser where ours does not
// hold. Failing never stops the keeper. A keeper on a test's hosts file leaves the
// machine's policies alone unless its test gives them a folder of their own.
void refreshBrowserPolicies()
{
    using namespace vorlentix::platform;
    if (!testVariable("VORLENTIX_BROWSER_POLICY_ROOT") && !isSystemHostsFile(hostsFilePath(windowsDirectory())))
        return;
    std::vector<BrowserPolicy> policies;
    try {
        policies = vorlentix::platform::refreshBrowserPolicies();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlentixd: browser policies not all written: %s\n", error.what());
        policies = browserPolicies();
    }
    for (const BrowserPolicy& policy : policies)
        if (policy.doh != DohPolicy::OffByUs)
            std::fprintf(stderr, "vorlentixd: browser policy: %s (%s): %s%s%s\n", policy.browser.c_str(),
                         policy.place.c_str(), describeDoh(policy.doh), policy.detail.empty() ? "" : ": ",
                         policy.detail.c_str());
    std::fflush(stderr);
}

} // namespace

int main()
{
    using namespace vorlentix;
    // Whatever started us (a shell with umask 000, by bus activation): the files we make are
    // root's to write and everyone's to read.
    ::umask(022);
    std::setlocale(LC_ALL, "");
    platform::returnLargeBuffersPromptly();

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    sd_event* rawLoop = nullptr;
    int r = sd_event_default(&rawLoop);
    if (r < 0)
        return fail("sd_event_default", r);
    const std::unique_ptr<sd_event, decltype(&sd_event_unref)> loop(rawLoop, sd_event_unref);
    sd_event_add_signal(loop.get(), nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(loop.get(), nullptr, SIGINT, nullptr, nullptr);

    sd_bus* rawBus = nullptr;
    if ((r = sd_bus_open_system(&rawBus)) < 0)
        return fail("sd_bus_open_system", r);
    const keeperd::Bus bus(rawBus);
    if ((r = sd_bus_attach_event(bus.get(), loop.get(), SD_EVENT_PRIORITY_NORMAL)) < 0)
        return fail("sd_bus_attach_event", r);
    if ((r = sd_bus_match_signal(bus.get(), nullptr, nullptr, "/org/freedesktop/DBus/Local",
                                 "org.freedesktop.DBus.Local", "Disconnected", onDisconnected, loop.get())) < 0)
        return fail("sd_bus_match_signal", r);
    try {
        keeperd::KeeperService service(loop.get(), bus.get(), systemBlockPaths());
        const std::string name = keeperd::busName();
        // The object is in place before the name is: activated callers are waiting.
        if ((r = sd_bus_request_name(bus.get(), name.c_str(), 0)) < 0)
            return fail(("sd_bus_request_name " + name).c_str(), r);
        service.look();
        refreshBrowserPolicies();
        r = sd_event_loop(loop.get());
        sd_bus_detach_event(bus.get());
        return r < 0 ? fail("sd_event_loop", r) : r;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlentixd: %s\n", error.what());
        return 1;
    }
}
