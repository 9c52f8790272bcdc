// What the program needs from the operating system, behind one header free of OS types.
// posix.cpp implements it for Linux, windows.cpp for Windows; common.cpp holds the parts
// both share (the VORLENTIX_* test variables).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// A failed file operation; what() carries the system's own message.
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Local wall-clock time, to the second.
struct LocalDateTime {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

// The user's short date format as far as block-until texts need it.
struct DateFormat {
    enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };
    Order order = Order::DayMonthYear;
    std::string dateSeparator = ".";
    std::string timeSeparator = ":";
};

namespace platform {

// The system's Windows directory (POSIX: /etc). VORLENTIX_WINDIR replaces it in test builds.
std::string windowsDirectory();
// The hosts file below that directory.
std::string hostsFilePath(const std::string& winDir);
// The older hosts location, where the system has one (Windows: WinDir\hosts).
std::optional<std::string> legacyHostsFilePath(const std::string& winDir);
// The running executable's folder with its trailing separator (a packaged Linux build:
// its data folder, VORLENTIX_DATA_DIR). VORLENTIX_PROGRAM_DIR replaces it in test builds.
std::string programDirectory();
// Joins a folder and a file name with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// The platform's line break for files the program writes.
std::string_view lineBreak();
// The system's ANSI code page <-> UTF-8. On POSIX both pass bytes through unchanged.
// Taken by value so that POSIX hands a 20 MB file through without a copy.
std::string ansiToUtf8(std::string bytes);
std::string utf8ToAnsi(std::string text);

// The user's short date format and separators (POSIX: LC_TIME of the environment).
DateFormat userDateFormat();
// Now, in local time.
LocalDateTime currentLocalTime();

// True when the process may write the system's hosts file (POSIX: effective user is root).
bool isAdmin();

bool fileExists(const std::string& path);
// The whole file. Throws FileError.
std::string readFile(const std::string& path);
// Replaces (or creates) the file atomically: a temporary file in the same folder, flushed,
// then swapped in; the old file's permissions are kept. A target without any write
// permission is refused. Throws FileError; the old file is intact after any failure.
void replaceFile(const std::string& path, std::string_view bytes);
// Copies a file byte for byte unless the target exists. Throws FileError.
void copyFileIfAbsent(const std::string& from, const std::string& to);
// Deletes a file; a missing file is not an error. Returns false when it could not go.
bool removeFile(const std::string& path);

// Starts the update hand-over script and does not wait for it. Windows: the batch file
// through the shell's "open", in a hidden window. POSIX: /bin/sh with the script's path as
// its only argument, detached from the program. False when the start could not be made.
bool startScript(const std::string& scriptPath);

// The command-line arguments as UTF-8, argv[0] included. On Windows argv carries them in
// the ANSI code page, so they are taken from the wide command line instead.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// Lets a console show the UTF-8 text a console program writes (Windows; elsewhere nothing).
void useUtf8Console();

// Value of a VORLENTIX_* test variable (UTF-8); always empty in a release build.
std::optional<std::string> testVariable(const char* name);

} // namespace platform
} // namespace vorlentix
