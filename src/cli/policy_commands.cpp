/*
 * Handles the `browser-policies` command line and hands every other one back unanswered. `status`
 * only reads and prints each browser's policy, while `on`, `off` and `refresh` need an
 * administrator, change the policies and then print the rows the platform returns. When a change
 * throws, the state as read afterwards goes to `out` before the reason goes to `err`.
 */
#include "policy_commands.h"

#include "commands.h"

#include "blocklist/messages.h"
#include "platform/browser_policies.h"
#include "platform/platform.h"

#include <string_view>

namespace vorlentix::cli {
namespace {

void print(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

// Administrator and unreadable cases add the platform's detail in parentheses; the fallback return
// gives an empty text for a value outside the enum.
std::string describeDoh(const platform::BrowserPolicy& policy)
{
    using platform::DohPolicy;
    switch (policy.doh) {
    case DohPolicy::OffByUs:
        return "DNS через HTTPS выключен политикой программы";
    case DohPolicy::OffByAdministrator:
        return "DNS через HTTPS выключен политикой администратора (" + policy.detail + ")";
    case DohPolicy::SetByAdministrator:
        return "DNS через HTTPS задан политикой администратора, программа её не меняет (" + policy.detail + ")";
    case DohPolicy::None:
        return "политики нет: DNS через HTTPS по настройке браузера";
    case DohPolicy::Unreadable:
        return "политика не читается, файл оставлен как есть (" + policy.detail + ")";
    }
    return {};
}

// Each line is tab-separated: browser, installed or not, place, then the DNS over HTTPS
// description, so scripts can split on tabs.
void printPolicies(const std::vector<platform::BrowserPolicy>& policies, std::FILE* out)
{
    for (const platform::BrowserPolicy& policy : policies)
        print(out, policy.browser + "\t" + (policy.installed ? "установлен" : "не установлен") + "\t" + policy.place +
                       "\t" + describeDoh(policy));
}

} // namespace

std::optional<int> runPolicyCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    if (args.empty() || args[0] != "browser-policies")
        return std::nullopt;
    // A wrong or missing second word returns nothing, so main goes on to `run` with the same
    // arguments.
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off" && args[1] != "status" && args[1] != "refresh"))
        return std::nullopt; // the usage text
    const std::string& word = args[1];
    if (word == "status") {
        printPolicies(platform::browserPolicies(), out);
        return kOk;
    }
    // Only `status` gets past this without administrator rights.
    if (!platform::isAdmin()) {
        print(err, text::kAdminRequired);
        return kFailure;
    }
    try {
        std::vector<platform::BrowserPolicy> policies;
        if (word == "refresh") {
            policies = platform::refreshBrowserPolicies();
        } else {
            // `on` passes true and `off` passes false.
            policies = platform::setBrowserPolicies(word == "on");
            print(out, word == "on" ? "Политики браузеров включены: DNS через HTTPS выключен там, где администратор "
                                      "не задал его сам."
                                    : "Политики браузеров выключены: остались только те, что были до программы.");
        }
        printPolicies(policies, out);
        return kOk;
    } catch (const std::exception& error) {
        // What holds now, then why the rest does not.
        printPolicies(platform::browserPolicies(), out);
        // Flushing first makes the state lines appear before the error when both streams share one
        // terminal.
        std::fflush(out);
        print(err, "Политики браузеров записаны не все:");
        print(err, error.what());
        return kFailure;
    }
}

} // namespace vorlentix::cli
