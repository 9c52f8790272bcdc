// Reading and writing the program's text files: byte-order-mark detection, line splitting,
// encoding on the way out.
#pragma once

#include "string_list.h"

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
template <class Visit>
void forEachLine(std::string_view text, Visit visit)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        visit(start, text.substr(start, end - start));
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
}
// The line that starts at `offset` of the text.
inline std::string_view lineAt(std::string_view text, std::size_t offset)
{
    const std::size_t end = text.find_first_of("\r\n", offset);
    return text.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset);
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

// Trims characters with codes up to 32 at both ends, as the line rules do.
std::string_view trimControl(std::string_view text);

} // namespace vorlentix
