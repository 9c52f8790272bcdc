#include "online/handover_script.h"

#include "platform/platform.h"

namespace vorlentix::online {

std::string shellQuote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string batchScript(std::string_view programDir)
{
    std::string dir;
    for (char c : programDir) {
        dir += c;
        if (c == '%')
            dir += '%';
    }
    // A folder that has gone must not start whatever Update.exe the current folder holds.
    // The test of the error level rather than "||": Wine's cmd takes the "||" branch even
    // after a cd that worked, and the script's cmd starts with error level 0 on both.
    return "cd /d \"" + dir + "\"\r\nif errorlevel 1 exit /b 1\r\n@" + std::string(kPackageName) + "\r\n";
}

std::string shellScript(std::string_view programDir)
{
    return "cd -- " + shellQuote(programDir) + " || exit 1\nexec ./" + std::string(kPackageName) + "\n";
}

std::string handOverScript(std::string_view programDir)
{
#ifdef _WIN32
    return platform::utf8ToAnsi(batchScript(programDir));
#else
    return shellScript(programDir);
#endif
}

} // namespace vorlentix::online
