#include "commands.h"
#include "installer_commands.h"
#include "policy_commands.h"

#include "platform/platform.h"

#include <clocale>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    vorlentix::platform::useUtf8Console();
    vorlentix::platform::returnLargeBuffersPromptly();
    // On Windows argv is in the ANSI code page; the core works in UTF-8.
    std::vector<std::string> args = vorlentix::platform::commandLineArguments(argc, argv);
    if (!args.empty())
        args.erase(args.begin());
    if (auto code = vorlentix::cli::runInstallerCommand(args, stdout, stderr))
        return *code;
    if (auto code = vorlentix::cli::runPolicyCommand(args, stdout, stderr))
        return *code;
    return vorlentix::cli::run(args, stdout, stderr);
}
