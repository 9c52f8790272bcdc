// What the maker's tools share: exit codes, and one way of turning errors into them.
// 0 done, 1 a check failed (the message names the file or value and why), 2 the command
// line itself is wrong (the usage follows the message).
#pragma once

#include "platform/platform.h"

#include <clocale>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlentix::tools {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline bool asksForHelp(const std::vector<std::string>& args)
{
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

// Runs `body` with the arguments in UTF-8 (without the program name). --help anywhere
// prints `help` and does nothing else.
inline int runTool(int argc, char** argv, const char* name, const char* help,
                   const std::function<int(const std::vector<std::string>&)>& body)
{
    std::setlocale(LC_ALL, "");
    platform::useUtf8Console();
    std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    if (!args.empty())
        args.erase(args.begin());
    if (asksForHelp(args)) {
        std::cout << help;
        return kOk;
    }
    try {
        return body(args);
    } catch (const UsageError& e) {
        std::cerr << name << ": " << e.what() << "\n" << help;
        return kUsage;
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return kFailed;
    }
}

} // namespace vorlentix::tools
