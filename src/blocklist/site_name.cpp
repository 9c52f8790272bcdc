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

// Bytes a host name may not hold, and bytes of a Unicode name, looked up once a byte.
constexpr unsigned char kOtherByte = 1;
constexpr unsigned char kHighByte = 2;
constexpr std::array<unsigned char, 256> kNameByte = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = 0; c < 256; ++c) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c >= 0x80)
            kinds[c] = kHighByte;
        else if (!letterOrDigit && c != '-' && c != '.')
            kinds[c] = kOtherByte;
    }
    return kinds;
}();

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

std::string addressError(std::string_view host)
{
    return quoted(host) + " — это IP-адрес. Файл hosts блокирует только имена сайтов.";
}

bool isOwnName(std::string_view name, const std::vector<std::string>& ownNames)
{
    return std::any_of(ownNames.begin(), ownNames.end(), [&](const std::string& own) { return sameHostName(own, name); });
}

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

bool hasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// The scripts whose letters look alike; a label that mixes two of them is how a look-alike
// of a known name is made ("pаypal" with a Cyrillic «а»). Letters of other scripts (CJK,
// say) mix with Latin in real names and are not counted.
enum class Script { None, Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic, Georgian };

Script scriptOf(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
        (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) || (c >= 0xA720 && c <= 0xA7FF))
        return Script::Latin;
    if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF))
        return Script::Greek;
    if ((c >= 0x400 && c <= 0x52F) || (c >= 0x1C80 && c <= 0x1C8F) || (c >= 0x2DE0 && c <= 0x2DFF) ||
        (c >= 0xA640 && c <= 0xA69F))
        return Script::Cyrillic;
    if (c >= 0x530 && c <= 0x58F)
        return Script::Armenian;
    if (c >= 0x590 && c <= 0x5FF)
        return Script::Hebrew;
    if ((c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F))
        return Script::Arabic;
    if (c >= 0x10A0 && c <= 0x10FF)
        return Script::Georgian;
    return Script::None;
}

// Whether a label of a UTF-8 name holds letters of two of the look-alike scripts.
bool mixesScripts(std::string_view name)
{
    Script seen = Script::None;
    for (std::size_t i = 0; i < name.size();) {
        auto lead = static_cast<unsigned char>(name[i]);
        if (lead == '.') {
            seen = Script::None;
            ++i;
            continue;
        }
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < name.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        i += length;
        const Script script = scriptOf(c);
        if (script == Script::None)
            continue;
        if (seen != Script::None && seen != script)
            return true;
        seen = script;
    }
    return false;
}

} // namespace

namespace {

// The last label a number (decimal, or hexadecimal after 0x): an IPv4 address in one of
// the forms resolvers take.
bool endsInNumber(std::string_view name)
{
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    const auto dot = name.rfind('.');
    std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (last.empty())
        return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::all_of(last.begin(), last.end(), isDigit))
        return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    return false;
}

} // namespace

bool isAddress(std::string_view name)
{
    return name.find(':') != std::string_view::npos || endsInNumber(name);
}

bool isSiteName(std::string_view name, const std::vector<std::string>& ownNames)
{
    // A host name holds no colon, so only the number form of an address is left to rule out.
    return isHostName(name) && !endsInNumber(name) && !isLocalhostName(name) && !isOwnName(name, ownNames);
}

std::string hostsName(std::string_view stored)
{
    const std::string_view name = trimControl(stored);
    return isAscii(name) ? std::string(name) : asciiSite(name);
}

bool isWritableSite(std::string_view stored, const std::vector<std::string>& ownNames)
{
    const std::string_view name = trimControl(stored);
    if (isAscii(name))
        return isSiteName(name, ownNames);
    const std::string ascii = asciiSite(name);
    return isAscii(ascii) && isSiteName(ascii, ownNames);
}

std::string storedSiteProblem(std::string_view stored, const std::vector<std::string>& ownNames)
{
    if (isWritableSite(stored, ownNames))
        return {};
    const std::string_view name = trimControl(stored);
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::string(text::kSiteHasControlChars);
    SiteName typed = siteFromInput(name, ownNames);
    if (!typed.ok())
        return typed.error;
    // Read as typed it would be another name: "http://a.com", "a.com." and the like.
    return quoted(name) + " — не имя сайта. Имя сайта в нём: " + quoted(typed.host) + ".";
}

std::optional<std::string> wwwForm(std::string_view host)
{
    if (!isHostName(host) || isAddress(host))
        return std::nullopt;
    const auto dots = std::count(host.begin(), host.end(), '.');
    if (host.size() > 4 && sameHostName(host.substr(0, 4), "www.")) {
        if (dots < 2)
            return std::nullopt; // "www.com" is a site of its own
        return std::string(host.substr(4));
    }
    if (dots != 1)
        return std::nullopt;
    std::string www = "www." + std::string(host);
    if (www.size() > 253)
        return std::nullopt;
    return www;
}

bool sameHostName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

SiteName siteFromInput(std::string_view typed, const std::vector<std::string>& ownNames)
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
    // An IPv6 address, bracketed as in an address bar or bare: several colons.
    if ((!host.empty() && host.front() == '[') || std::count(host.begin(), host.end(), ':') > 1) {
        const auto bracket = host.find(']');
        return refused(addressError(bracket == std::string_view::npos ? host : host.substr(0, bracket + 1)));
    }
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
    if (isAddress(host))
        return refused(addressError(host));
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
    if (isAddress(ascii))
        return refused(addressError(host));
    if (isLocalhostName(ascii) || isOwnName(ascii, ownNames))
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

bool shownAsStored(std::string_view name)
{
    return !hasPunycodeLabel(name) && !hasControl(name);
}

std::string siteForDisplay(std::string_view stored)
{
    if (hasControl(stored)) {
        // A row of an older list that no line can show as it is.
        std::string shown;
        for (char ch : stored) {
            auto c = static_cast<unsigned char>(ch);
            if (!isControl(c)) {
                shown += ch;
                continue;
            }
            static constexpr char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[c >> 4];
            shown += digits[c & 0xF];
        }
        return shown;
    }
    // Most names have no punycode label; they are shown without a conversion.
    if (!hasPunycodeLabel(stored))
        return std::string(stored);
    // The Unicode form only where typing it back gives this same name: a label that decodes
    // to a control character, a symbol or nothing is shown as stored. So is a label mixing
    // look-alike scripts, as browsers show it.
    auto unicode = platform::idnToUnicode(stored);
    if (!unicode || !isHostName(*unicode) || mixesScripts(*unicode))
        return std::string(stored);
    const SiteName back = siteFromInput(*unicode);
    return back.ok() && sameHostName(back.host, trimControl(stored)) ? *unicode : std::string(stored);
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
    // The bytes first, a table look-up each, then the labels between the dots: every line of
    // a hosts file of 700,000 lines comes through here.
    unsigned kinds = 0;
    for (char ch : text)
        kinds |= kNameByte[static_cast<unsigned char>(ch)];
    if ((kinds & kOtherByte) != 0)
        return false;
    // Lengths count in ASCII form up to the first byte that is not: from there the
    // converted form decides.
    const std::size_t asciiEnd = (kinds & kHighByte) == 0
                                     ? text.size()
                                     : static_cast<std::size_t>(
                                           std::find_if(text.begin(), text.end(),
                                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
                                           text.begin());
    for (std::size_t start = 0;;) {
        std::size_t end = start; // labels are short: a loop beats a memchr call
        while (end < text.size() && text[end] != '.')
            ++end;
        const bool last = end == text.size();
        // No empty label; none starting or ending with a hyphen.
        if (end == start || text[start] == '-' || text[end - 1] == '-')
            return false;
        if (start < asciiEnd && std::min(end, asciiEnd) - start > kMaxLabel)
            return false;
        if (last)
            break;
        start = end + 1;
    }
    return asciiEnd < text.size() || text.size() <= kMaxName;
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
