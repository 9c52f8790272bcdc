// Small helpers shared by the core tests: a scratch folder, raw file access, the two
// date formats the tests speak.
#pragma once

#include "blocklist/site_entry.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// Readable failures: a row as the CLI lists it.
inline void PrintTo(const SiteEntry& entry, std::ostream* os)
{
    *os << (entry.enabled ? "[x] " : "[ ] ") << '"' << entry.site.substr(0, 80) << "\" "
        << entry.column().substr(0, 80) << (entry.site.size() > 80 ? " (long)" : "");
}

} // namespace vorlentix

namespace vorlentix::test {

namespace fs = std::filesystem;

inline const DateFormat kRussian{DateFormat::Order::DayMonthYear, ".", ":"};
inline const DateFormat kUsEnglish{DateFormat::Order::MonthDayYear, "/", ":"};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() /
                ("vorlentix-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Read-only files inside must not keep the folder alive.
        for (auto& item : fs::recursive_directory_iterator(path_, ec))
            fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // The folder with its trailing separator, as the program directory is given.
    std::string withSeparator() const { return (path_ / "").string(); }

private:
    fs::path path_;
};

inline void writeBytes(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines joined with `lineBreak` after every one, as the program writes them.
inline std::string joinLines(const std::vector<std::string>& lines,
                             std::string_view lineBreak = platform::lineBreak())
{
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += lineBreak;
    }
    return out;
}

// The local time zone for one test: Europe/Berlin (POSIX; Windows keeps the system's zone).
class BerlinTime {
public:
    BerlinTime()
    {
#ifndef _WIN32
        if (const char* tz = std::getenv("TZ"))
            old_ = tz;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
#endif
    }
    ~BerlinTime()
    {
#ifndef _WIN32
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
#endif
    }
    BerlinTime(const BerlinTime&) = delete;
    BerlinTime& operator=(const BerlinTime&) = delete;
    // Whether the clocks go back an hour at 01:00 UTC on 27 October 2030, as in Berlin.
    static bool active()
    {
        return platform::utcOffsetAt(kBack - 1) == 7200 && platform::utcOffsetAt(kBack) == 3600;
    }
    // 2030-10-27 01:00 UTC: 03:00 summer time becomes 02:00 winter time.
    static constexpr std::int64_t kBack = 1919293200;

private:
    std::optional<std::string> old_;
};

} // namespace vorlentix::test
