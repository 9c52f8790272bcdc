/*
 * Checks the text layer against raw bytes. decodeText picks an encoding from a leading byte order
 * mark, or from whether the bytes read as UTF-8, then splits the text at CR, LF or CR LF.
 * encodeText writes lines back with the mark and a break after each line. Further tests cover the
 * UTF-16 converters, trimControl, StringList::at, and readTextFile/writeTextFile in a temporary
 * folder, where failures come as FileError. Expected ANSI results are built through
 * platform::ansiToUtf8, so the cases hold on any code page.
 */
#include "blocklist/errors.h"
#include "blocklist/text_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;

// True when converting the UTF-8 mark's bytes from the code page leaves them unchanged. The test
// takes that as the code page being UTF-8, and it chooses which of two expectations one mark case
// uses.
bool codePageIsUtf8()
{
    return platform::ansiToUtf8("\xEF\xBB\xBF") == "\xEF\xBB\xBF";
}

// Widens each ASCII byte to a little-endian UTF-16 unit by appending a zero byte, so "ab" becomes
// the four bytes a, 0, b, 0. This holds only for characters below 0x80.
std::string utf16le(std::string_view ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(TextFile, SplitsAtEveryKindOfLineBreak)
{
    struct Case {
        std::string text;
        Lines lines;
    };
    // Empty input gives no lines, and a final break adds no empty line. Each of CR LF, lone CR and
    // lone LF counts as one break, so "\n" alone is one empty line and "\r\n\r\n" is two.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r", {"a"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
        // CR CR LF: a lone CR, then CR LF.
        {"a\r\r\nb", {"a", "", "b"}},
        // LF CR: two breaks, not one.
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\rb\n\r\nc", {"a", "", "b", "", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Every input here is unmarked ASCII, so the full decoder must split exactly as the plain
        // splitter does.
        EXPECT_EQ(splitLines(c.text).toVector(), c.lines);
        EXPECT_EQ(decodeText(c.text).lines.toVector(), c.lines);
    }
}

TEST(TextFile, ByteOrderMarkSelectsTheEncoding)
{
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        Lines lines;
    };
    // A mark alone gives an empty list in its encoding. The cases after the half mark carry
    // mark-like bytes that are meant as text, and each expects Ansi, so the decoder must weigh
    // what follows the mark and not only its first bytes.
    const Case cases[] = {
        {"a\r\nb", TextEncoding::Ansi, {"a", "b"}},
        {"\xEF\xBB\xBF" "a\nb\n", TextEncoding::Utf8, {"a", "b"}},
        {"\xEF\xBB\xBF", TextEncoding::Utf8, {}},
        {"\xFF\xFE" + utf16le("a\r\nb"), TextEncoding::Utf16LE, {"a", "b"}},
        {"\xFF\xFE", TextEncoding::Utf16LE, {}},
        {std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), TextEncoding::Utf16BE, {"a", "b"}},
        // Cyrillic "Да" in UTF-16 LE and BE.
        {std::string("\xFF\xFE\x14\x04\x30\x04", 6), TextEncoding::Utf16LE, {"Да"}},
        {std::string("\xFE\xFF\x04\x14\x04\x30", 6), TextEncoding::Utf16BE, {"Да"}},
        // A character outside the basic plane, as a surrogate pair.
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), TextEncoding::Utf16LE, {"\xF0\x9F\x98\x80"}},
        // Half a mark is no mark.
        {"\xEF\xBB" "a", TextEncoding::Ansi, {platform::ansiToUtf8("\xEF\xBB" "a")}},
        // Nor is a mark that what follows does not read under: ANSI text in code page 1251
        // that starts with «яю», «юя» or «п»ї» («яюшка», «юла», «сайт»).
        {"\xFF\xFE\xF8\xEA\xE0.ru\r\nb", TextEncoding::Ansi,
         {platform::ansiToUtf8("\xFF\xFE\xF8\xEA\xE0.ru"), "b"}},
        {"\xFF\xFE\xF8\xEA\xE0.rus\r\nb", TextEncoding::Ansi,
         {platform::ansiToUtf8("\xFF\xFE\xF8\xEA\xE0.rus"), "b"}},
        {"\xFE\xFF\xEB\xE0=hosts", TextEncoding::Ansi, {platform::ansiToUtf8("\xFE\xFF\xEB\xE0=hosts")}},
        // (Where the code page is UTF-8 itself, as on Linux, those bytes are the mark.)
        codePageIsUtf8() ? Case{"\xEF\xBB\xBF\xF1\xE0\xE9\xF2.ru\n", TextEncoding::Utf8, {"\xF1\xE0\xE9\xF2.ru"}}
                         : Case{"\xEF\xBB\xBF\xF1\xE0\xE9\xF2.ru\n", TextEncoding::Ansi,
                                {platform::ansiToUtf8("\xEF\xBB\xBF\xF1\xE0\xE9\xF2.ru")}},
        {std::string("\xFF\xFE" "x", 3), TextEncoding::Ansi, {platform::ansiToUtf8("\xFF\xFE" "x")}},
        // UTF-8 without a mark, as editors save it; ASCII alone stays ANSI (the same bytes).
        {"\xD1\x81\xD0\xB0\xD0\xB9\xD1\x82.\xD1\x80\xD1\x84=hosts\r\n", TextEncoding::Utf8WithoutMark,
         {"сайт.рф=hosts"}},
        {"a.com=hosts\r\n", TextEncoding::Ansi, {"a.com=hosts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Encoding and lines are checked separately, so a wrong guess with the right lines, or the
        // reverse, is reported on its own.
        TextLines decoded = decodeText(c.bytes);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.lines.toVector(), c.lines);
    }
}

TEST(TextFile, MalformedUtf16IsReadWithReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // Marked UTF-16 that is broken still reads as UTF-16. Each stray trailing byte or unpaired
    // surrogate becomes U+FFFD (the three bytes in fffd) in its place, and the whole lines before
    // it are kept as they are.
    const Case cases[] = {
        // Odd byte count: the lines before the stray byte are whole.
        {"\xFF\xFE" + utf16le("a\r\nb\r\n") + "x", {"a", "b", fffd}},
        {"\xFF\xFE" + utf16le("ab") + "x", {"ab" + fffd}},
        // A lone high surrogate, then a lone low surrogate.
        {std::string("\xFF\xFE\x00\xD8" "a\0", 6), {fffd + "a"}},
        {std::string("\xFF\xFE" "a\0\x00\xDC", 6), {"a" + fffd}},
        {std::string("\xFE\xFF\xD8\x00", 4), {fffd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decodeText(c.bytes).lines.toVector(), c.lines);
    }
}

TEST(TextFile, LinesThatAnotherProgramAppendedInTheCodePageToAUtf8FileReadInTheCodePage)
{
    // A UTF-8 file with its mark, and a line in code page 1251 («Мой») added at its end.
    const std::string ansiLine = "# \xCC\xEE\xE9";
    // After a UTF-8 mark, a line that is not valid UTF-8 is converted from the code page on its
    // own. The other lines stay UTF-8, and the reported encoding stays Utf8.
    const TextLines decoded = decodeText("\xEF\xBB\xBF# Файл\r\n127.0.0.1 a.com\r\n" + ansiLine + "\r\n");
    EXPECT_EQ(decoded.encoding, TextEncoding::Utf8);
    EXPECT_EQ(decoded.lines.toVector(), (Lines{"# Файл", "127.0.0.1 a.com", platform::ansiToUtf8(ansiLine)}));
}

TEST(TextFile, Utf8WithoutMarkIsWrittenBackWithout)
{
    const std::string bytes = "# Файл\r\n127.0.0.1 a.com\r\n";
    const TextLines decoded = decodeText(bytes);
    ASSERT_EQ(decoded.encoding, TextEncoding::Utf8WithoutMark);
    // Encoding back with the detected Utf8WithoutMark must write no mark, so the bytes come back
    // exactly.
    EXPECT_EQ(encodeText(decoded.lines, decoded.encoding, "\r\n"), bytes);
}

TEST(TextFile, NulBytesStayInsideTheirLine)
{
    // The byte count is given explicitly so the embedded zeros are kept. The expectation shows
    // that a zero byte neither ends a line nor is dropped.
    const std::string bytes("a\0b\nc\0\n", 7);
    EXPECT_EQ(decodeText(bytes).lines.toVector(),
              (Lines{std::string("a\0b", 3), std::string("c\0", 2)}));
}

TEST(TextFile, EncodesWithMarkAndBreakAfterEveryLine)
{
    const Lines lines{"a", "", "b"};
    // Each line, the last included, is followed by the given break, so three lines give three
    // breaks.
    EXPECT_EQ(encodeText(lines, TextEncoding::Ansi, "\r\n"), "a\r\n\r\nb\r\n");
    EXPECT_EQ(encodeText(lines, TextEncoding::Ansi, "\n"), "a\n\nb\n");
    EXPECT_EQ(encodeText(lines, TextEncoding::Utf8, "\n"), "\xEF\xBB\xBF" "a\n\nb\n");
    EXPECT_EQ(encodeText(lines, TextEncoding::Utf16LE, "\r\n"),
              "\xFF\xFE" + utf16le("a\r\n\r\nb\r\n"));
    // Big-endian puts the high byte of each unit first, so the LF break is written as 0 followed
    // by '\n'.
    EXPECT_EQ(encodeText(Lines{"Да"}, TextEncoding::Utf16BE, "\n"),
              std::string("\xFE\xFF\x04\x14\x04\x30\0\n", 8));
    // An empty list in ANSI gives an empty string.
    EXPECT_EQ(encodeText(Lines{}, TextEncoding::Ansi, "\r\n"), "");
    // A StringList and a vector holding the same lines must encode identically.
    EXPECT_EQ(encodeText(StringList::of(lines), TextEncoding::Ansi, "\r\n"),
              encodeText(lines, TextEncoding::Ansi, "\r\n"));
}

TEST(TextFile, EveryEncodingReadsBackWhatWasWritten)
{
    // Plain ASCII for the ANSI case: the code page of a Windows test machine is not known.
    const Lines ascii{"# hosts", "", "127.0.0.1 example.com", "\t x "};
    const Lines unicode{"# Файл", "127.0.0.1 пример.рф", "\xF0\x9F\x98\x80", ""};
    // Every encoding is tried with both breaks. Decoding what encodeText wrote must return the
    // same encoding and the same lines, including a trailing empty line, a line of tab and spaces
    // that is not trimmed, and a surrogate pair.
    for (auto lineBreak : {"\r\n", "\n"}) {
        for (auto encoding : {TextEncoding::Ansi, TextEncoding::Utf8, TextEncoding::Utf16LE,
                              TextEncoding::Utf16BE, TextEncoding::Utf8WithoutMark}) {
            const Lines& lines = encoding == TextEncoding::Ansi ? ascii : unicode;
            // The cast prints the enumerator's number, so a failure names the encoding it came
            // from.
            SCOPED_TRACE(static_cast<int>(encoding));
            TextLines back = decodeText(encodeText(lines, encoding, lineBreak));
            EXPECT_EQ(back.encoding, encoding);
            EXPECT_EQ(back.lines.toVector(), lines);
        }
    }
}

TEST(TextFile, Utf16ConvertersRoundTrip)
{
    const std::string text = "a Да \xF0\x9F\x98\x80 z";
    for (bool bigEndian : {false, true}) {
        std::string bytes = utf8ToUtf16(text, bigEndian);
        // The text has eight characters in the basic plane and one outside it, which needs two
        // units. That makes 9 units of 2 bytes, 18 bytes in either byte order.
        EXPECT_EQ(bytes.size(), 2u * 9);
        EXPECT_EQ(utf16ToUtf8(bytes, bigEndian), text);
    }
}

TEST(TextFile, TrimRemovesControlCharactersAndBlanksOnly)
{
    struct Case {
        std::string text;
        std::string trimmed;
    };
    // Control bytes and blanks at either end are removed. 0x7F is kept, at either end or inside.
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {std::string("\0\x01" "a\x1F", 4), "a"},
        {"\x7F" "a\x7F", "\x7F" "a\x7F"},
        // Bytes of non-ASCII characters are above 32, not below zero.
        {"\xD0\xB0 ", "\xD0\xB0"},
        {" \xC2\xA0", "\xC2\xA0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(trimControl(c.text), c.trimmed);
    }
}

TEST(TextFile, WritesWithThePlatformLineBreakAndReadsBack)
{
    test::TempDir dir;
    const std::string path = dir.file("list.txt");
    // writeTextFile breaks lines the platform's way, which test::joinLines reproduces, and Utf8
    // puts the mark before the first line.
    writeTextFile(path, {"one", "два"}, TextEncoding::Utf8);
    EXPECT_EQ(test::readBytes(path), "\xEF\xBB\xBF" + test::joinLines({"one", "два"}));
    TextLines back = readTextFile(path);
    EXPECT_EQ(back.encoding, TextEncoding::Utf8);
    EXPECT_EQ(back.lines.toVector(), (Lines{"one", "два"}));

    // Writing an empty list leaves an empty file, and reading it back gives no lines.
    writeTextFile(path, {}, TextEncoding::Ansi);
    EXPECT_EQ(test::readBytes(path), "");
    EXPECT_TRUE(readTextFile(path).lines.empty());
}

TEST(TextFile, MissingFileIsAFileError)
{
    test::TempDir dir;
    // Reading a file that does not exist, and writing into a folder that does not exist, both
    // throw FileError rather than returning an empty result.
    EXPECT_THROW(readTextFile(dir.file("absent")), FileError);
    EXPECT_THROW(writeTextFile(dir.file("no/such/folder/file"), {"x"}, TextEncoding::Ansi),
                 FileError);
}

TEST(StringList, CheckedAccessPastTheEndIsAListIndexError)
{
    StringList list = StringList::of({"a", "b"});
    EXPECT_EQ(list.at(1), "b");
    // at checks its index. Position 2 of a two-element list throws ListIndexError, and its message
    // carries the bad index.
    try {
        (void)list.at(2);
        FAIL() << "no error";
    } catch (const ListIndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (2)");
    }
}

} // namespace
} // namespace vorlentix
