/*
 * Generates the benchmark inputs from nothing but line indexes, so a given line count always
 * yields the same bytes. mix scrambles an index into 64 bits, and each choice reads its own bit
 * range of that value. domain builds a name from an optional prefix, some letters, the index in
 * base 36 and a top-level domain. hostsFile and siteListFile build whole files line by line from
 * domain and from separately seeded mix values.
 */
#include "generate.h"

#include <cstdint>

namespace vorlentix::bench {
namespace {

// splitmix64: the same inputs on every machine and every run.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Digits come out least significant first and are appended reversed, with no leading zeros; the
// do-while writes "0" for n = 0. For example, n = 36 yields '0' then '1', which appends "10".
void appendBase36(std::string& out, std::size_t n)
{
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string reversed;
    do {
        reversed += digits[n % 36];
        n /= 36;
    } while (n != 0);
    out.append(reversed.rbegin(), reversed.rend());
}

} // namespace

std::string domain(std::size_t n)
{
    static const char* const prefixes[] = {"ads.", "www.", "cdn.", "t."};
    static const char* const tlds[] = {"com", "net", "org", "ru", "io", "info", "de"};
    std::uint64_t h = mix(n);
    std::string out;
    // One name in five, where h is a multiple of 5, starts with one of the four prefixes, picked
    // by the bits from 8 up.
    if (h % 5 == 0)
        out += prefixes[(h >> 8) % 4];
    // Letters, then the number that makes the name unique.
    std::size_t letters = 2 + (h >> 16) % 7;
    // Each letter takes its own 4-bit slice of h, starting at bit 24; eight letters at most keeps
    // the highest shift at 52.
    for (std::size_t i = 0; i < letters; ++i)
        out += static_cast<char>('a' + (h >> (24 + 4 * i)) % 26);
    appendBase36(out, n);
    out += '.';
    // The top byte of h picks one of the seven endings.
    out += tlds[(h >> 56) % 7];
    return out;
}

std::string hostsFile(std::size_t lines)
{
    std::string out;
    // About 25 bytes a line are reserved, so a full file seldom reallocates while it grows.
    out.reserve(lines * 25);
    const char* header[] = {"# Block list generated for the benchmarks", "# One site a line", "127.0.0.1 localhost",
                            "::1 localhost", ""};
    std::size_t i = 0;
    // The header comes first and is cut short for small counts: lines = 3 writes only the two
    // comments and the IPv4 localhost line. Its empty fifth entry becomes a blank line.
    for (; i < lines && i < 5; ++i)
        (out += header[i]) += '\n';
    for (; i < lines; ++i) {
        // The kind of line comes from a hash of i, so the kinds scatter rather than repeat in
        // blocks. r == 1 matches no branch, so only its newline is written.
        std::uint64_t r = mix(i ^ 0x5A5A5A5Aull) % 100;
        // One line in a hundred a comment, one blank, two for another address.
        if (r == 0)
            out += "# section " + std::to_string(i);
        else if (r >= 2 && r < 4)
            out += "0.0.0.0 " + domain(i);
        else if (r >= 4)
            out += "127.0.0.1 " + domain(i);
        out += '\n';
    }
    return out;
}

std::string siteListFile(std::size_t lines, unsigned weeklyPercent)
{
    static constexpr const char* kWeekly[] = {"=weekly 1111100 09:00-18:00", "=weekly 1111111 22:00-07:00",
                                              "=weekly 0000011 10:00-12:00", "=_weekly 1010100 18:00-20:00"};
    std::string out;
    out.reserve(lines * 32);
    for (std::size_t i = 0; i < lines; ++i) {
        // Even lines name a site of the hosts file, odd lines one it does not have.
        out += domain(i % 2 == 0 ? i : i + 100000000);
        // Weekly rules take the lowest weeklyPercent values of r, so the other bands shrink from
        // below. With 10, r = 5 becomes a weekly row, and permanent rows keep only 10 to 59.
        std::uint64_t r = mix(i ^ 0xA5A5A5A5ull) % 100;
        if (r < weeklyPercent)
            out += kWeekly[mix(i) % 4];
        else if (r < 60)
            out += "=hosts";
        else if (r < 70)
            out += "=_hosts";
        else if (r < 85)
            out += "=01.01.2099 12:00";
        else if (r < 95)
            out += "=01.01.2001 12:00";
        else
            out += "=_15.06.2099 08:30";
        // Every row ends in CR LF, including the last.
        out += "\r\n";
    }
    return out;
}

} // namespace vorlentix::bench
