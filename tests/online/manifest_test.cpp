/*
 * Checks the update manifest evaluation by recording, in order, every callback evaluateManifest
 * fires, together with the text of any error that stopped it. Almost every case is signed with the
 * test key, so the outcome depends on the lines alone. Separate suites check how the signature
 * text is accepted, a wrong or null key, the size limit and UTF-16 input. The same file also
 * covers strToInt and the checks for web addresses, redirects and plain file names.
 */
#include "online/address.h"
#include "online/manifest.h"

#include "blocklist/errors.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlentix;
using namespace vorlentix::online;

namespace {

// The running program's build. A manifest build above 38 counts as newer, and 38 or below gives
// "not newer".
constexpr std::int32_t kProgBuild = 38;

// Runs the evaluation and writes down every step it takes, so that a test sees both what
// happened before an error and that nothing happened after it.
struct Outcome {
    // In callback order. Because recording stops where the exception is thrown, a test can see
    // what happened before an error and that nothing happened after it.
    std::vector<std::string> steps;
    std::string error; // text of the error that ended the evaluation, empty when none
};

// Only ListIndexError and ConversionError become text here; any other exception escapes and fails
// the test. The refused file names and addresses in the cases land in run.error, so they must
// arrive as one of these two types.
Outcome evaluate(const std::string& manifest, const std::string& signature, const PublicKey* key)
{
    Outcome run;
    auto& s = run.steps;
    // Each callback records a fixed word plus its arguments. "file setup.exe " with a trailing
    // blank therefore means an empty digest.
    ManifestSteps steps {
        .wrongManifest = [&] { s.push_back("wrong manifest"); },
        .announce = [&] { s.push_back("announce"); },
        .setUpdateFile = [&](const std::string& f, const std::string& d) { s.push_back("file " + f + " " + d); },
        .newerBuild = [&](const std::string& v) { s.push_back("newer " + v); },
        .notNewer = [&] { s.push_back("not newer"); },
        .setAdsUrl = [&](const std::string& u) { s.push_back("url " + u); },
        .setAdsWidth = [&](std::int32_t w) { s.push_back("width " + std::to_string(w)); },
        .setAdsHeight = [&](std::int32_t h) { s.push_back("height " + std::to_string(h)); },
        .adsChanged = [&] { s.push_back("ads changed"); },
    };
    try {
        evaluateManifest(manifest, signature, key, kProgBuild, steps);
    } catch (const ListIndexError& e) {
        run.error = e.what();
    } catch (const ConversionError& e) {
        run.error = e.what();
    }
    return run;
}

// The signature covers exactly the bytes being evaluated, so only the content decides the outcome.
Outcome evaluateSigned(const std::string& manifest)
{
    const PublicKey key = test::testPublicKey();
    return evaluate(manifest, test::signWithTestKey(manifest), &key);
}

// lineEnd follows every item, the last included: {"a","b"} gives "a\r\nb\r\n", and an empty list
// gives "".
std::string lines(const std::vector<std::string>& items, const std::string& lineEnd = "\r\n")
{
    std::string text;
    for (const auto& item : items)
        text += item + lineEnd;
    return text;
}

const std::string kDigest(64, 'a');

struct ManifestCase {
    const char* name;
    std::string manifest;
    std::vector<std::string> steps;
    std::string error;
};

// Failure messages name the case instead of printing the whole manifest.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ManifestLines : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestLines, takesItsStepsInOrderAndStopsAtTheError)
{
    const ManifestCase& c = GetParam();
    const Outcome run = evaluateSigned(c.manifest);
    EXPECT_EQ(run.steps, c.steps);
    EXPECT_EQ(run.error, c.error);
}

const std::string kAds = "https://ads.example/soft_ads.html";

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestLines,
    ::testing::Values(
        ManifestCase {"newer_five_lines", lines({"Vorlentix Update", "39", "1.2", "", "setup.exe"}),
                      {"announce", "file setup.exe ", "newer 1.2"}, ""},
        ManifestCase {"equal_build", lines({"Vorlentix Update", "38", "1.2", "", "setup.exe"}),
                      {"not newer"}, ""},
        ManifestCase {"older_build", lines({"Vorlentix Update", "37"}), {"not newer"}, ""},
        ManifestCase {"line0_other_case", lines({"vorlentix update", "39", "1.2", "", "setup.exe"}),
                      {"wrong manifest"}, ""},
        ManifestCase {"line0_trailing_blank", lines({"Vorlentix Update ", "39", "1.2", "", "s.exe"}),
                      {"wrong manifest"}, ""},
        ManifestCase {"web_page_instead", "<html><body>Not here</body></html>\r\n", {"wrong manifest"}, ""},
        ManifestCase {"empty", "", {}, "List index out of bounds (0)"},
        ManifestCase {"only_the_mark", lines({"Vorlentix Update"}), {}, "List index out of bounds (1)"},
        ManifestCase {"bad_build", lines({"Vorlentix Update", "39a", "1.2", "", "s.exe", kAds, "600x100"}),
                      {}, "'39a' is not a valid integer value"},
        ManifestCase {"build_with_trailing_blank", lines({"Vorlentix Update", "39 "}), {},
                      "'39 ' is not a valid integer value"},
        ManifestCase {"newer_fewer_than_5_lines", lines({"Vorlentix Update", "39", "1.2", ""}),
                      {"announce"}, "List index out of bounds (4)"},
        ManifestCase {"seven_lines_not_newer",
                      lines({"Vorlentix Update", "38", "1.2", "", "s.exe", kAds, "600x100"}),
                      {"not newer", "url " + kAds, "width 600", "height 100", "ads changed"}, ""},
        ManifestCase {"seven_lines_newer",
                      lines({"Vorlentix Update", "40", "1.3", "free", "s.exe", kAds, "439x65"}),
                      {"announce", "file s.exe ", "newer 1.3", "url " + kAds, "width 439", "height 65",
                       "ads changed"},
                      ""},
        ManifestCase {"eight_lines_carry_the_digest",
                      lines({"Vorlentix Update", "40", "1.3", "", "s.exe", kAds, "439x65", kDigest, "more"}),
                      {"announce", "file s.exe " + kDigest, "newer 1.3", "url " + kAds, "width 439",
                       "height 65", "ads changed"},
                      ""},
        ManifestCase {"size_0x0", lines({"Vorlentix Update", "1", "", "", "", kAds, "0x0"}),
                      {"not newer", "url " + kAds, "width 0", "height 0", "ads changed"}, ""},
        ManifestCase {"size_capital_X", lines({"Vorlentix Update", "1", "", "", "", kAds, "600X100"}),
                      {"not newer", "url " + kAds}, "'' is not a valid integer value"},
        ManifestCase {"size_bad_height", lines({"Vorlentix Update", "1", "", "", "", kAds, "600x1O0"}),
                      {"not newer", "url " + kAds, "width 600"}, "'1O0' is not a valid integer value"},
        ManifestCase {"size_splits_at_first_x", lines({"Vorlentix Update", "1", "", "", "", kAds, "6x1x0"}),
                      {"not newer", "url " + kAds, "width 6"}, "'1x0' is not a valid integer value"},
        ManifestCase {"lf_line_ends", lines({"Vorlentix Update", "39", "1.2", "", "u.exe"}, "\n"),
                      {"announce", "file u.exe ", "newer 1.2"}, ""},
        ManifestCase {"cr_line_ends", lines({"Vorlentix Update", "39", "1.2", "", "u.exe"}, "\r"),
                      {"announce", "file u.exe ", "newer 1.2"}, ""},
        ManifestCase {"utf8_mark", "\xEF\xBB\xBF" + lines({"Vorlentix Update", "39", "1.2", "", "u.exe"}),
                      {"announce", "file u.exe ", "newer 1.2"}, ""},
        ManifestCase {"lines_not_trimmed", lines({"Vorlentix Update", "39", " 1.2 ", "", "u.exe "}),
                      {"announce", "file u.exe  ", "newer  1.2 "}, ""},
        // Remote values that are not what they claim fail like a line that does not convert.
        ManifestCase {"package_with_path", lines({"Vorlentix Update", "39", "1.2", "", "../../evil.exe"}),
                      {"announce"}, "'../../evil.exe' is not a valid file name"},
        ManifestCase {"package_windows_path", lines({"Vorlentix Update", "39", "1.2", "", "C:\\evil.exe"}),
                      {"announce"}, "'C:\\evil.exe' is not a valid file name"},
        ManifestCase {"package_dot_dot", lines({"Vorlentix Update", "39", "1.2", "", ".."}), {"announce"},
                      "'..' is not a valid file name"},
        ManifestCase {"ads_local_file",
                      lines({"Vorlentix Update", "1", "", "", "", "file:///etc/passwd", "600x100"}),
                      {"not newer"}, "'file:///etc/passwd' is not a valid web address"},
        ManifestCase {"ads_script", lines({"Vorlentix Update", "1", "", "", "", "javascript:alert(1)", "1x1"}),
                      {"not newer"}, "'javascript:alert(1)' is not a valid web address"}),
    [](const auto& info) { return std::string(info.param.name); });

// The five-line newer manifest shared by the signature cases, which expect "announce", "file
// setup.exe " and "newer 1.2".
const std::string kGoodManifest = lines({"Vorlentix Update", "39", "1.2", "", "setup.exe"});

struct SignatureCase {
    const char* name;
    std::string signature; // for kGoodManifest
    bool accepted;
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class ManifestSignature : public ::testing::TestWithParam<SignatureCase> {};

// A refused signature gives only "wrong manifest" and no error, which shows no line was converted
// before the check.
TEST_P(ManifestSignature, isCheckedBeforeAnyLineIsRead)
{
    const SignatureCase& c = GetParam();
    const PublicKey key = test::testPublicKey();
    // The cases show that the signature is hex text in either case, followed by at most one line
    // break, LF or CRLF. A leading blank, a second break, an empty text or a changed digit refuses
    // it.
    const Outcome run = evaluate(kGoodManifest, c.signature, &key);
    if (c.accepted)
        EXPECT_EQ(run.steps, (std::vector<std::string> {"announce", "file setup.exe ", "newer 1.2"}));
    else
        EXPECT_EQ(run.steps, std::vector<std::string> {"wrong manifest"});
    EXPECT_EQ(run.error, "");
}

std::string goodSignature()
{
    return test::signWithTestKey(kGoodManifest);
}

std::string withoutBreak(std::string s)
{
    // Drops the last character, the single line break that the signature is written with.
    s.pop_back();
    return s;
}

std::string flippedDigit(std::string s)
{
    // Position 10 lies inside the hex text. Switching it between '0' and '1' keeps it a valid hex
    // digit, so the refusal comes from verification and not from parsing.
    s[10] = s[10] == '0' ? '1' : '0';
    return s;
}

std::string upper(std::string s)
{
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestSignature,
    ::testing::Values(SignatureCase {"as_written", goodSignature(), true},
                      SignatureCase {"without_line_break", withoutBreak(goodSignature()), true},
                      SignatureCase {"with_crlf", withoutBreak(goodSignature()) + "\r\n", true},
                      SignatureCase {"upper_case_digits", upper(goodSignature()), true},
                      SignatureCase {"two_line_breaks", goodSignature() + "\n", false},
                      SignatureCase {"missing", "", false},
                      SignatureCase {"one_digit_changed", flippedDigit(goodSignature()), false},
                      SignatureCase {"of_other_bytes", test::signWithTestKey(kGoodManifest + "\r\n"), false},
                      SignatureCase {"leading_blank", " " + goodSignature(), false},
                      SignatureCase {"not_hex", std::string(128, 'g'), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestSignatureKey, anotherKeyOrNoKeyRefusesTheManifest)
{
    PublicKey other = test::testPublicKey();
    // Flipping the low bit of the first key byte gives a different key of the same size. The test
    // signature then fails on it, and a null key refuses the manifest too.
    other[0] ^= 1;
    EXPECT_EQ(evaluate(kGoodManifest, goodSignature(), &other).steps, std::vector<std::string> {"wrong manifest"});
    EXPECT_EQ(evaluate(kGoodManifest, goodSignature(), nullptr).steps, std::vector<std::string> {"wrong manifest"});
}

TEST(ManifestSize, over64KiBIsRefusedEvenWhenSigned)
{
    // Line 3 is free, so blanks there make the manifest as long as wanted.
    const auto manifestOfSize = [](std::size_t size) {
        const std::string shortest = lines({"Vorlentix Update", "39", "1.2", "", "setup.exe"});
        return lines({"Vorlentix Update", "39", "1.2", std::string(size - shortest.size(), ' '), "setup.exe"});
    };
    EXPECT_EQ(evaluateSigned(manifestOfSize(kMaxManifestSize)).steps,
              (std::vector<std::string> {"announce", "file setup.exe ", "newer 1.2"}));
    EXPECT_EQ(evaluateSigned(manifestOfSize(kMaxManifestSize + 1)).steps,
              std::vector<std::string> {"wrong manifest"});
}

TEST(ManifestUtf16, decodesLikeTheProgramsOtherFiles)
{
    const std::string text = lines({"Vorlentix Update", "39", "1.2", "", "u.exe"});
    // FF FE followed by each ASCII character and a zero byte gives little-endian UTF-16. The
    // signature is made over these UTF-16 bytes, since evaluateSigned signs whatever it evaluates.
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(evaluateSigned(utf16).steps, (std::vector<std::string> {"announce", "file u.exe ", "newer 1.2"}));
}

struct IntCase {
    const char* text;
    std::int64_t value; // ignored when invalid
    bool valid;
};

class StrToInt : public ::testing::TestWithParam<IntCase> {};

// The cases show what strToInt accepts: leading spaces but not a tab, and no trailing blank. Hex
// can be written as $27 or 0x27, both giving 39. The range is 32-bit signed, so 2147483647
// converts and 2147483648 fails.
TEST_P(StrToInt, convertsWholeNumbersOnly)
{
    const IntCase& c = GetParam();
    if (c.valid) {
        EXPECT_EQ(strToInt(c.text), c.value) << c.text;
    } else {
        try {
            strToInt(c.text);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "'" << c.text << "' converted";
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrToInt,
    ::testing::Values(IntCase {"39", 39, true}, IntCase {"  39", 39, true}, IntCase {"+39", 39, true},
                      IntCase {"-1", -1, true}, IntCase {"007", 7, true}, IntCase {"$27", 39, true},
                      IntCase {"0x27", 39, true}, IntCase {"2147483647", 2147483647, true},
                      IntCase {"-2147483648", -2147483648LL, true}, IntCase {"", 0, false},
                      IntCase {" ", 0, false}, IntCase {"39 ", 0, false}, IntCase {"2147483648", 0, false},
                      IntCase {"-2147483649", 0, false}, IntCase {"99999999999999999999", 0, false},
                      IntCase {"1.2", 0, false}, IntCase {"0x", 0, false}, IntCase {"$", 0, false},
                      IntCase {"-", 0, false}, IntCase {"\t39", 0, false}));

TEST(RemoteValues, oneAddressRuleAndPlainFileNames)
{
    // https anywhere; http only to the machine itself (the test servers).
    for (const char* good : {"https://a.example/soft_ads.html", "HTTPS://ads.example", "http://127.0.0.1:8080/x",
                             "http://localhost/x", "http://[::1]:99/", "https://user@a.example:443/p?q#f"})
        EXPECT_TRUE(isAllowedAddress(good)) << good;
    // An https address may name any host, but http must name the loopback host literally:
    // 127.0.0.1.evil.example, localhost.evil.example and the short form 127.1 are refused. An
    // empty host, a blank in the host and backslashes are refused too.
    for (const char* bad : {"http://a.example/soft_ads.html", "http://127.0.0.1.evil.example/", "http://127.1/",
                            "file:///etc/passwd", "ftp://a.example/", "javascript:alert(1)", "http://", "https:///x",
                            "about:blank", "https://a b.example/", "//a.example/", "https:\\\\a.example\\",
                            "http://localhost.evil.example/"})
        EXPECT_FALSE(isAllowedAddress(bad)) << bad;
    // A redirect is refused when its target is not itself allowed, and also from https to http
    // even on loopback, which isAllowedAddress alone accepts.
    EXPECT_TRUE(isAllowedRedirect("http://127.0.0.1/a", "https://b.example/"));
    EXPECT_FALSE(isAllowedRedirect("https://a.example/", "http://127.0.0.1/"));
    EXPECT_FALSE(isAllowedRedirect("https://a.example/", "file:///etc/hosts"));
    // Dots inside a name are fine, but "." and "..", an empty name, either slash and a drive colon
    // are refused.
    for (const char* good : {"Update.exe", "setup 1.2.exe", "..x", "a..b"})
        EXPECT_TRUE(isPlainFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "../x"})
        EXPECT_FALSE(isPlainFileName(bad)) << bad;
}

} // namespace
