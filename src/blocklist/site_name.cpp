#include "site_name.h"

#include "messages.h"
#include "text_file.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vorlentix {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

bool isAsciiLetterOrDigit(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && sameHostName(text.substr(0, prefix.size()), prefix);
}

// "http", "https", "ftp", any "name" a browser puts before "://".
bool isScheme(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return isAsciiLetterOrDigit(u) || c == '+' || c == '-' || c == '.';
    });
}

std::string quoted(std::string_view text)
{
    return "«" + std::string(text) + "»";
}

SiteName refused(std::string error)
{
    return SiteName{{}, std::move(error)};
}

// The first character of `text` as the user sees it (a whole UTF-8 sequence).
std::string_view firstCharacter(std::string_view text)
{
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return text.substr(0, length);
}

// The checks every name passes in the form it will be stored in.
std::string lengthError(std::string_view ascii)
{
    if (ascii.size() > kMaxName)
        return "Адрес сайта длиннее " + std::to_string(kMaxName) + " символов.";
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = ascii.find('.', start);
        std::string_view label = ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.size() > kMaxLabel)
            return "Часть адреса сайта " + quoted(label.substr(0, 20)) + "... длиннее " + std::to_string(kMaxLabel) + " символов.";
        if (dot == std::string_view::npos)
            return {};
        start = dot + 1;
    }
}

} // namespace

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool sameHostName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

SiteName siteFromInput(std::string_view typed)
{
    std::string_view text = trimControl(typed);
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return refused(std::string(text::kSiteHasControlChars));
    if (text.empty())
        return refused(std::string(text::kNoSiteTyped));

    // What a browser's address bar adds around the host: scheme, user, port, path, query
    // and fragment.
    if (auto mark = text.find("://"); mark != std::string_view::npos && isScheme(text.substr(0, mark)))
        text.remove_prefix(mark + 3);
    std::string_view host = text.substr(0, text.find_first_of("/?#"));
    if (host.empty() && !text.empty())
        return refused("Адрес сайта не может начинаться с " + quoted(firstCharacter(text)) + ".");
    if (auto at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (auto colon = host.rfind(':'); colon != std::string_view::npos &&
        std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        host = host.substr(0, colon);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return refused(std::string(text::kNoSiteTyped));

    for (std::size_t i = 0; i < host.size(); ++i) {
        auto c = static_cast<unsigned char>(host[i]);
        if (c == ' ' || c == '\t')
            return refused("Адрес сайта не может содержать пробелы.");
        if (c < 0x20 || c == 0x7F)
            return refused("Адрес сайта не может содержать управляющие символы.");
        if (c < 0x80 && !isAsciiLetterOrDigit(c) && c != '-' && c != '.')
            return refused("Адрес сайта не может содержать " + quoted(host.substr(i, 1)) + ".");
    }
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return refused("В адресе сайта не может быть пустой части между точками.");
    if (host.front() == '-' || host.back() == '-' || host.find("-.") != std::string_view::npos ||
        host.find(".-") != std::string_view::npos)
        return refused("Часть адреса сайта не может начинаться или заканчиваться знаком «-».");

    std::string ascii(host);
    if (!isAscii(host)) {
        auto converted = platform::idnToAscii(host);
        // UTS #46 maps some characters to blanks or dots; what comes out must still be one name.
        if (!converted || !isAscii(*converted) || !isHostName(*converted))
            return refused("Адрес сайта " + quoted(host) + " содержит недопустимые символы.");
        ascii = std::move(*converted);
    }
    if (std::string error = lengthError(ascii); !error.empty())
        return refused(std::move(error));
    if (isLocalhostName(ascii))
        return refused("Имя " + quoted(ascii) + " — это сам компьютер, его не блокируют.");
    return SiteName{std::move(ascii), {}};
}

bool hasPunycodeLabel(std::string_view name)
{
    if (name.find("--") == std::string_view::npos)
        return false;
    if (startsWithIgnoringCase(name, "xn--"))
        return true;
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1))
        if (startsWithIgnoringCase(name.substr(dot + 1), "xn--"))
            return true;
    return false;
}

std::string siteForDisplay(std::string_view stored)
{
    // Most names have no punycode label; they are shown without a conversion.
    if (!hasPunycodeLabel(stored))
        return std::string(stored);
    // What does not decode to a host name (a label "xn--" alone, say) is shown as stored.
    auto unicode = platform::idnToUnicode(stored);
    return unicode && isHostName(*unicode) ? *unicode : std::string(stored);
}

std::string asciiSite(std::string_view stored)
{
    const std::string_view name = trimControl(stored);
    if (isAscii(stored) || !isHostName(name))
        return std::string(stored);
    auto converted = platform::idnToAscii(name);
    return converted && isAscii(*converted) && isHostName(*converted) ? *converted : std::string(stored);
}

bool isHostName(std::string_view text)
{
    if (text.empty() || text.size() > kMaxName * 4)
        return false;
    std::size_t label = 0;
    bool ascii = true;
    char previous = '.';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        const bool hyphenAtEdge = (c == '.' && previous == '-') || (c == '-' && previous == '.');
        previous = ch;
        if (hyphenAtEdge)
            return false;
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (c >= 0x80)
            ascii = false;
        else if (!isAsciiLetterOrDigit(c) && c != '-')
            return false;
        ++label;
        if (ascii && label > kMaxLabel)
            return false;
    }
    if (label == 0 || previous == '-')
        return false;
    return !ascii || text.size() <= kMaxName;
}

bool isLocalhostName(std::string_view name)
{
    if (name.empty() || (lower(name.front()) != 'l' && lower(name.front()) != 'i'))
        return false;
    static constexpr std::array<std::string_view, 10> names = {
        "localhost",  "localhost.localdomain",  "localhost4", "localhost4.localdomain",
        "localhost4.localdomain4", "localhost6", "localhost6.localdomain",
        "localhost6.localdomain6", "ip6-localhost", "ip6-loopback"};
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return sameHostName(n, name); });
}

} // namespace vorlentix
