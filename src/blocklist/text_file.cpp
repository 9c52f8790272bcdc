#include "text_file.h"

#include "platform/platform.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <algorithm>

namespace vorlentix {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void appendUtf16(std::string& out, char16_t unit, bool bigEndian)
{
    char hi = static_cast<char>(unit >> 8);
    char lo = static_cast<char>(unit & 0xFF);
    if (bigEndian) {
        out += hi;
        out += lo;
    } else {
        out += lo;
        out += hi;
    }
}

// Next code point of UTF-8 text; malformed bytes give U+FFFD one byte at a time.
char32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = (b >= 0xC2 && b <= 0xDF) ? 1
              : (b >= 0xE0 && b <= 0xEF) ? 2
              : (b >= 0xF0 && b <= 0xF4) ? 3
                                         : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return kReplacement;
    }
    char32_t c = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + static_cast<std::size_t>(k));
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        // Malformed bytes come back as U+FFFD; so does a U+FFFD that is written out.
        const std::size_t at = i;
        if (nextCodePoint(text, i) == kReplacement && !startsWith(text.substr(at), "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}


// Control bytes that text in an ANSI code page never holds (tab, the line breaks, form
// feed, Ctrl-Z and escape aside). UTF-16 text holds them all the time: the zero byte of
// every ASCII character (each hosts line and each site list row has some), and the high
// byte of every Cyrillic, Greek or other letter below U+2000.
bool holdsNonTextControlBytes(std::string_view bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != 0x1A && b != 0x1B)
            return true;
    }
    return false;
}

// A UTF-16 mark counts when what follows reads as UTF-16 and not as ANSI text: an ANSI
// file that happens to start with the two bytes of «яю» or «юя» has none of the control
// bytes above. A UTF-16 file that another program damaged (an odd byte at its end, a
// lone surrogate) still has them, and is still read as UTF-16.
bool isUtf16After(std::string_view rest)
{
    return rest.empty() || holdsNonTextControlBytes(rest);
}

// Where the ANSI code page is UTF-8 itself (POSIX), its bytes are the mark in any code
// page reading too.
bool codePageIsUtf8()
{
    static const bool utf8 = platform::ansiToUtf8("\xEF\xBB\xBF") == "\xEF\xBB\xBF";
    return utf8;
}

// The text after a UTF-8 mark that is not valid UTF-8 throughout, or nothing when the
// mark is none: a file in the ANSI code page that starts with the bytes of «п»ї» has no
// valid UTF-8 line there. A UTF-8 file with lines that another program appended in the
// ANSI code page keeps its encoding; those lines are read in the code page, each on its own.
std::optional<std::string> mixedTextAfterUtf8Mark(std::string_view rest)
{
    std::string text;
    text.reserve(rest.size());
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::size_t next = end;
        if (next < rest.size())
            next += rest[next] == '\r' && next + 1 < rest.size() && rest[next + 1] == '\n' ? 2 : 1;
        const std::string_view line = rest.substr(start, end - start);
        if (isValidUtf8(line))
            text.append(line);
        else if (start == 0 && !codePageIsUtf8())
            return std::nullopt;
        else
            text += platform::ansiToUtf8(std::string(line));
        text.append(rest.substr(end, next - end));
        start = next;
    }
    return text;
}

} // namespace

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    auto unitAt = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t u = 0; u < units; ++u) {
        char16_t unit = unitAt(u * 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && u + 1 < units) {
            char16_t low = unitAt((u + 1) * 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++u;
                continue;
            }
        }
        appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    if (bytes.size() % 2 != 0)
        appendUtf8(out, kReplacement);
    return out;
}

std::string utf8ToUtf16(std::string_view text, bool bigEndian)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = nextCodePoint(text, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            appendUtf16(out, static_cast<char16_t>(0xD800 + (c >> 10)), bigEndian);
            appendUtf16(out, static_cast<char16_t>(0xDC00 + (c & 0x3FF)), bigEndian);
        } else {
            appendUtf16(out, static_cast<char16_t>(c), bigEndian);
        }
    }
    return out;
}

StringList splitLines(std::string text)
{
    return splitLines(std::make_shared<const std::string>(std::move(text)));
}

StringList splitLines(std::shared_ptr<const std::string> shared)
{
    const std::string& text = *shared;
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw FileError("File too large");
    std::vector<StringList::Span> spans;
    const char* data = text.data();
    const std::size_t size = text.size();
    // Counted first: a 700,000-line file's spans take their size once, not twice as much.
    std::size_t breaks = 0;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size - static_cast<std::size_t>(p - data)))) != nullptr; ++p)
        ++breaks;
    spans.reserve(breaks + 1);
    std::size_t start = 0;
    // The next LF is searched again only once the lines have passed it, so files that end
    // their lines with CR alone stay linear.
    std::size_t nextLf = 0;
    bool lfSearched = false;
    while (start < size) {
        if (!lfSearched || nextLf < start) {
            const void* lf = std::memchr(data + start, '\n', size - start);
            nextLf = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
            lfSearched = true;
        }
        std::size_t end = nextLf;
        std::size_t next = nextLf + 1;
        if (const void* cr = std::memchr(data + start, '\r', end - start)) {
            std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
            // CR LF ends the line at the CR, and so does a lone CR.
            next = at + 1 == nextLf ? nextLf + 1 : at + 1;
            end = at;
        }
        spans.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
        start = next;
    }
    return StringList(std::move(shared), std::move(spans));
}

TextLines decodeText(std::string bytes)
{
    DecodedText decoded = decodeOnly(std::move(bytes));
    return TextLines{splitLines(std::move(decoded.text)), decoded.encoding};
}

DecodedText decodeOnly(std::string bytes)
{
    DecodedText result;
    std::string& text = result.text;
    const bool utf8Mark = startsWith(bytes, "\xEF\xBB\xBF");
    const std::string_view afterMark = std::string_view(bytes).substr(utf8Mark ? 3 : 0);
    const std::string_view rest = std::string_view(bytes).substr(std::min<std::size_t>(bytes.size(), 2));
    std::optional<std::string> mixed;
    if (isAscii(bytes)) {
        // No mark and nothing to convert: ASCII reads the same in every code page.
        result.encoding = TextEncoding::Ansi;
        text = std::move(bytes);
    } else if (utf8Mark && isValidUtf8(afterMark)) {
        result.encoding = TextEncoding::Utf8;
        bytes.erase(0, 3);
        text = std::move(bytes);
    } else if (utf8Mark && (mixed = mixedTextAfterUtf8Mark(afterMark))) {
        result.encoding = TextEncoding::Utf8;
        text = std::move(*mixed);
    } else if (startsWith(bytes, "\xFF\xFE") && isUtf16After(rest)) {
        result.encoding = TextEncoding::Utf16LE;
        text = utf16ToUtf8(rest, false);
    } else if (startsWith(bytes, "\xFE\xFF") && isUtf16After(rest)) {
        result.encoding = TextEncoding::Utf16BE;
        text = utf16ToUtf8(rest, true);
    } else if (isValidUtf8(bytes)) {
        // What an editor saves as UTF-8 without a mark: read as such, not in the code page
        // (which would take every Cyrillic letter for two), and written back the same way.
        result.encoding = TextEncoding::Utf8WithoutMark;
        text = std::move(bytes);
    } else {
        result.encoding = TextEncoding::Ansi;
        text = platform::ansiToUtf8(std::move(bytes));
    }
    return result;
}

namespace {

template <class Lines>
std::string encodeLines(const Lines& lines, TextEncoding encoding, std::string_view lineBreak)
{
    std::size_t total = 0;
    for (std::string_view line : lines)
        total += line.size() + lineBreak.size();
    std::string text;
    text.reserve(total);
    for (std::string_view line : lines) {
        text.append(line);
        text.append(lineBreak);
    }
    return encodeJoinedText(std::move(text), encoding);
}

} // namespace

std::string_view byteOrderMark(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8: return "\xEF\xBB\xBF";
    case TextEncoding::Utf16LE: return "\xFF\xFE";
    case TextEncoding::Utf16BE: return "\xFE\xFF";
    default: return {};
    }
}

std::string encodePiece(std::string text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ansi:
        return platform::utf8ToAnsi(std::move(text));
    case TextEncoding::Utf16LE:
        return utf8ToUtf16(text, false);
    case TextEncoding::Utf16BE:
        return utf8ToUtf16(text, true);
    default:
        return text;
    }
}

std::string encodeJoinedText(std::string text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ansi:
        return platform::utf8ToAnsi(std::move(text));
    case TextEncoding::Utf8:
        return "\xEF\xBB\xBF" + text;
    case TextEncoding::Utf8WithoutMark:
        return text;
    case TextEncoding::Utf16LE:
        return "\xFF\xFE" + utf8ToUtf16(text, false);
    case TextEncoding::Utf16BE:
        return "\xFE\xFF" + utf8ToUtf16(text, true);
    }
    return text;
}

std::string encodeText(const std::vector<std::string>& lines, TextEncoding encoding,
                       std::string_view lineBreak)
{
    return encodeLines(lines, encoding, lineBreak);
}

std::string encodeText(const StringList& lines, TextEncoding encoding, std::string_view lineBreak)
{
    return encodeLines(lines, encoding, lineBreak);
}

TextLines readTextFile(const std::string& path)
{
    return decodeText(platform::readFile(path));
}

void writeTextFile(const std::string& path, const std::vector<std::string>& lines,
                   TextEncoding encoding)
{
    platform::replaceFile(path, encodeText(lines, encoding, platform::lineBreak()));
}

bool isAscii(std::string_view text)
{
    // Eight bytes at a time: every hosts file is checked whole before it is read.
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

std::string_view trimControl(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

} // namespace vorlentix
