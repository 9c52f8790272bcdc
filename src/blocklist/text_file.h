// Reading and writing the program's text files: byte-order-mark detection, line splitting,
// encoding on the way out.
#pragma once

#include "string_list.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix {

// Utf8 is written with its byte-order mark, Utf8WithoutMark (a file that had none) without.
enum class TextEncoding { Ansi, Utf8, Utf16LE, Utf16BE, Utf8WithoutMark };

// Lines of a text file together with the encoding it was read in (the `Lst` of the window).
struct TextLines {
    StringList lines;
    TextEncoding encoding = TextEncoding::Ansi;
};

// Decodes a whole file: a byte-order mark selects UTF-8 or UTF-16 when what follows reads
// under it (an ANSI text can start with the same bytes); without one, valid UTF-8 with
// non-ASCII characters is UTF-8, anything else the ANSI code page. Lines end at CR LF, CR or
// LF; a final break adds no empty line. Malformed UTF-16 (odd length, lone surrogates)
// decodes with U+FFFD, never fails; lines of a UTF-8 file that are not UTF-8 are read in
// the code page.
TextLines decodeText(std::string bytes);
// The same decoding without the split: the text (UTF-8) and the encoding it was read in.
struct DecodedText {
    std::string text;
    TextEncoding encoding = TextEncoding::Ansi;
};
DecodedText decodeOnly(std::string bytes);
// Splits UTF-8 text into lines by the same rules.
StringList splitLines(std::string text);
// The same over a text that stays shared: the lines are views into it.
StringList splitLines(std::shared_ptr<const std::string> text);

// Walks the lines of UTF-8 text by the same rules without a list of them: `visit(offset,
// line)` for each, `offset` where the line starts in `text`.
// Where the line that reaches `i` ends: at the first LF or CR from `i` on, or at `size`.
// Eight bytes a step: a hosts file of 700,000 short lines is walked line by line.
inline std::size_t lineEnd(const char* data, std::size_t i, std::size_t size)
{
    static_assert(std::endian::native == std::endian::little, "the first match is the lowest byte");
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t lf = word ^ (ones * '\n');
        const std::uint64_t cr = word ^ (ones * '\r');
        // A zero byte in either sets its high bit; bytes above the first may be wrong, so
        // only the lowest counts.
        const std::uint64_t found = (((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highs;
        if (found != 0)
            return i + static_cast<std::size_t>(std::countr_zero(found) / 8);
    }
    while (i < size && data[i] != '\n' && data[i] != '\r')
        ++i;
    return i;
}

template <class Visit>
void forEachLine(std::string_view text, Visit visit)
{
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = lineEnd(data, start, size);
        visit(start, text.substr(start, end - start));
        if (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
}
// The line that starts at `offset` of the text.
inline std::string_view lineAt(std::string_view text, std::size_t offset)
{
    const char* begin = text.data() + offset;
    const std::size_t rest = text.size() - offset;
    const void* lf = std::memchr(begin, '\n', rest);
    std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : rest;
    if (const void* cr = std::memchr(begin, '\r', length))
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
    return text.substr(offset, length);
}

// Encodes lines with `lineBreak` after every line, in `encoding`, with a byte-order mark
// for the Unicode encodings and none for ANSI.
std::string encodeText(const std::vector<std::string>& lines, TextEncoding encoding,
                       std::string_view lineBreak);
std::string encodeText(const StringList& lines, TextEncoding encoding, std::string_view lineBreak);
// The mark a file in `encoding` starts with (none for ANSI and UTF-8 without mark).
std::string_view byteOrderMark(TextEncoding encoding);
// Encodes a piece of UTF-8 text made of whole lines in `encoding`, without the mark: the
// pieces of a file one after the other, after its mark, are the file.
std::string encodePiece(std::string text, TextEncoding encoding);
// Encodes text whose lines are already joined with their breaks (UTF-8) in `encoding`.
std::string encodeJoinedText(std::string text, TextEncoding encoding);

// Reads a file whole and decodes it. Throws FileError.
TextLines readTextFile(const std::string& path);
// Encodes and replaces the file safely with the platform's line break. Throws FileError.
void writeTextFile(const std::string& path, const std::vector<std::string>& lines,
                   TextEncoding encoding);

// Converters between UTF-8 and UTF-16 used by the above.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian);
std::string utf8ToUtf16(std::string_view text, bool bigEndian);

// Whether every byte is below 0x80.
bool isAscii(std::string_view text);

// Trims characters with codes up to 32 at both ends, as the line rules do.
std::string_view trimControl(std::string_view text);

} // namespace vorlentix
