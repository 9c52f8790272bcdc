/*
 * Builds the WindowEnvironment the real program runs with, every field taken from the platform
 * layer. The rights test, the clock and the browser-policy test are functions queried on each
 * call. The date format, block paths, program folder, executable path and update-check policy are
 * read once, here.
 */
#include "app/system_environment.h"

#include "online/platform_launcher.h"
#include "platform/browser_policies.h"
#include "platform/machine_policy.h"
#include "platform/platform.h"

#include <utility>

namespace vorlentix::app {

WindowEnvironment systemEnvironment(std::vector<std::string> arguments)
{
    // Browser policies stay behind a function, so the controller can read them again after an
    // apply.
    return {
        .isAdmin = [] { return platform::isAdmin(); },
        .clock = [] { return platform::currentLocalTime(); },
        .dateFormat = platform::userDateFormat(),
        .paths = systemBlockPaths(),
        .arguments = std::move(arguments),
        .programDir = platform::programDirectory(),
        .programFile = platform::executablePath(),
        .launcher = std::make_shared<online::PlatformLauncher>(),
        .browsersResolveThroughHosts = [] { return platform::browsersResolveThroughHosts(platform::browserPolicies()); },
        .updateCheckOff = platform::updateCheckDisabled(platform::machinePolicyPlace()),
    };
}

} // namespace vorlentix::app
