// The script that starts a downloaded update package once the program has ended.
#pragma once

#include <string>
#include <string_view>

namespace vorlentix::online {

// The local names of the package and the script in the program directory.
inline constexpr std::string_view kPackageName = "Update.exe";
#ifdef _WIN32
inline constexpr std::string_view kScriptName = "update.bat";
#else
inline constexpr std::string_view kScriptName = "update.sh";
#endif

// update.bat: `cd /d "<dir>"` with every "%" doubled (a batch file would expand it even
// inside quotes), a stop when that failed, then "@Update.exe"; CR LF after each line. `dir` is UTF-8; the caller
// converts to the ANSI code page.
std::string batchScript(std::string_view programDir);
// update.sh: `cd -- '<dir>'` with the directory single-quoted, then the package.
std::string shellScript(std::string_view programDir);
// The platform's script, in the bytes it is written with.
std::string handOverScript(std::string_view programDir);

// `text` as one single-quoted word for /bin/sh.
std::string shellQuote(std::string_view text);

} // namespace vorlentix::online
