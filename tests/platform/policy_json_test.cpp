// The policy files as text: our Firefox key put in and taken out byte for byte, and what
// the files say about DNS over HTTPS.
#include "platform/policy_json.h"

#include <gtest/gtest.h>

namespace vorlentix::platform::policy {
namespace {

using Kind = DohSetting::Kind;

constexpr std::string_view kKey = R"("DNSOverHTTPS": {"Enabled": false, "Locked": true})";

// Builds an expected file by putting kKey between two pieces of text. For example,
// withKey("{\"policies\": {", "}}") gives the policies object holding only our key.
std::string withKey(std::string_view before, std::string_view after)
{
    return std::string(before) + std::string(kKey) + std::string(after);
}

// An administrator's file, with our key put in where it goes.
struct MergeCase {
    // Becomes the test's name through the generator lambda of the instantiation, so it must be a
    // valid googletest name.
    const char* name;
    // The administrator's file before `on`. It never holds a DNS over HTTPS setting.
    std::string before;
    // The exact bytes expected after `on`. Every byte of `before` is kept and only our key (plus a
    // comma where needed) is added.
    std::string merged;
    // True only when `on` had to create the policies object itself. The test hands it back to
    // withoutOurFirefoxKey so that `off` also removes what `on` created.
    bool addedPolicies = false;
};

class FirefoxKeyInAndOut : public testing::TestWithParam<MergeCase> {};

// Runs a full cycle: check the file, put the key in, check again, put it in a second time, then
// take it out. It checks the exact bytes at each step.
TEST_P(FirefoxKeyInAndOut, OnPutsOursInAndOffGivesTheSameBytesBack)
{
    const MergeCase& c = GetParam();
    // A precondition of every case: before `on`, the file says nothing about DNS over HTTPS.
    EXPECT_EQ(firefoxDohSetting(c.before).kind, Kind::None);
    const std::optional<FirefoxMerge> merged = withOurFirefoxKey(c.before);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->text, c.merged);
    EXPECT_EQ(merged->addedPolicies, c.addedPolicies);
    // The merged text must still parse as strict JSON, not just match the expected bytes.
    EXPECT_TRUE(parseJson(merged->text));
    EXPECT_EQ(firefoxDohSetting(merged->text).kind, Kind::Ours);
    // A second `on` changes nothing.
    const std::optional<FirefoxMerge> again = withOurFirefoxKey(merged->text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, merged->text);
    // Removal with the flag reported by the merge must give back the original file byte for byte.
    EXPECT_EQ(withoutOurFirefoxKey(merged->text, merged->addedPolicies), c.before);
    // `off` of a file without ours changes nothing either.
    EXPECT_EQ(withoutOurFirefoxKey(c.before, false), c.before);
}

// Files without a policies object get one created, with addedPolicies true. In EmptyObject the
// spaces and line break after the brace are kept. In NoPolicies the new object goes first,
// followed by a comma. Where policies already exists, ours goes first inside it, with a comma
// before the administrator's first member. Tabs, CRLF, the leading bytes of the Bom case and " : "
// spacing all stay. In PoliciesNotFirst a string holding braces, a comma and an escaped quote must
// not be taken for structure.
INSTANTIATE_TEST_SUITE_P(
    Files, FirefoxKeyInAndOut,
    testing::Values(
        MergeCase{"EmptyObject", "{}", R"({"policies": {)" + std::string(kKey) + "}}", true},
        MergeCase{"EmptyObjectSpaced", "{ }\n", R"({"policies": {)" + std::string(kKey) + "} }\n", true},
        MergeCase{"NoPolicies", "{\n  \"other\": 1\n}\n",
                  "{\"policies\": {" + std::string(kKey) + "},\n  \"other\": 1\n}\n", true},
        MergeCase{"PoliciesEmpty", R"({"policies": {}})", withKey(R"({"policies": {)", "}}")},
        MergeCase{"PoliciesEmptyWithSpace", "{\"policies\": {\n}}", withKey("{\"policies\": {", "\n}}")},
        MergeCase{"OtherKeys",
                  "{\n  \"policies\": {\n    \"DisableTelemetry\": true,\n    \"Homepage\": {\"URL\": \"http://a\"}\n  }\n}\n",
                  withKey("{\n  \"policies\": {",
                          ",\n    \"DisableTelemetry\": true,\n    \"Homepage\": {\"URL\": \"http://a\"}\n  }\n}\n")},
        MergeCase{"Crlf", "{\r\n\t\"policies\" : {\r\n\t\t\"DisableTelemetry\" : true\r\n\t}\r\n}\r\n",
                  withKey("{\r\n\t\"policies\" : {", ",\r\n\t\t\"DisableTelemetry\" : true\r\n\t}\r\n}\r\n")},
        MergeCase{"NoFinalLineBreakAndBom", "\xEF\xBB\xBF{\"policies\":{\"A\":[1,2,{\"b\":null}]}}",
                  withKey("\xEF\xBB\xBF{\"policies\":{", ",\"A\":[1,2,{\"b\":null}]}}")},
        MergeCase{"PoliciesNotFirst", "{\"x\": \"}{,\\\"\", \"policies\": {\"A\": -1.5e3}}",
                  withKey("{\"x\": \"}{,\\\"\", \"policies\": {", ",\"A\": -1.5e3}}")}),
    [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// Files we never write into: an administrator's own setting, or no JSON we can be sure of.
struct LeftCase {
    // Becomes the test's name, as in MergeCase.
    const char* name;
    std::string text;
    // How firefoxDohSetting must classify the text.
    Kind kind;
    std::string detail; // empty: not checked
};

class FirefoxLeftAlone : public testing::TestWithParam<LeftCase> {};

// Checks that the classification is right and that neither direction writes anything into such a
// file.
TEST_P(FirefoxLeftAlone, NeitherOnNorOffChangesIt)
{
    const LeftCase& c = GetParam();
    const DohSetting setting = firefoxDohSetting(c.text);
    EXPECT_EQ(setting.kind, c.kind);
    // Detail is checked only in the cases that give one. For Off and Other it is the raw JSON text
    // of the administrator's value object.
    if (!c.detail.empty()) {
        EXPECT_EQ(setting.detail, c.detail);
    }
    // `on` must refuse by returning no value, rather than return the text unchanged.
    EXPECT_FALSE(withOurFirefoxKey(c.text));
    // Both flag values are tried. Even a caller that believes it created the policies object must
    // not get anything of the administrator's removed.
    for (const bool addedPolicies : {false, true}) {
        const std::optional<std::string> without = withoutOurFirefoxKey(c.text, addedPolicies);
        // `off` may refuse or return the file unchanged. Both count as leaving it alone.
        EXPECT_TRUE(!without || *without == c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirefoxLeftAlone,
    testing::Values(
        LeftCase{"AdministratorOff", R"({"policies": {"DNSOverHTTPS": {"Enabled": false}}})", Kind::Off,
                 R"({"Enabled": false})"},
        LeftCase{"AdministratorOn", R"({"policies": {"DNSOverHTTPS": {"Enabled": true, "ProviderURL": "https://d"}}})",
                 Kind::Other, R"({"Enabled": true, "ProviderURL": "https://d"})"},
        LeftCase{"AdministratorLockedOnly", R"({"policies": {"DNSOverHTTPS": {"Locked": true}}})", Kind::Other, ""},
        // The browser decodes the key, so the escaped spelling is the same key.
        LeftCase{"AdministratorEscapedKey", R"({"policies": {"DNSOverHTTP\u0053": {"Enabled": false}}})", Kind::Off,
                 ""},
        LeftCase{"NotJson", "not json", Kind::Unreadable, ""},
        LeftCase{"Empty", "", Kind::Unreadable, ""},
        LeftCase{"TrailingComma", R"({"policies": {"A": 1,}})", Kind::Unreadable, ""},
        LeftCase{"Comment", "{\"policies\": {} // mine\n}", Kind::Unreadable, ""},
        LeftCase{"SingleQuotes", "{'policies': {}}", Kind::Unreadable, ""},
        LeftCase{"Truncated", R"({"policies": {"A": 1})", Kind::Unreadable, ""},
        LeftCase{"TwoDocuments", "{}{}", Kind::Unreadable, ""},
        LeftCase{"ControlCharacterInString", "{\"a\": \"x\ty\"}", Kind::Unreadable, ""},
        LeftCase{"LeadingZero", R"({"a": 01})", Kind::Unreadable, ""},
        LeftCase{"TopLevelArray", "[]", Kind::Unreadable, ""},
        LeftCase{"PoliciesArray", R"({"policies": []})", Kind::Unreadable, ""},
        LeftCase{"PoliciesTwice", R"({"policies": {}, "policies": {}})", Kind::Unreadable, ""},
        LeftCase{"TooDeep", "{\"policies\": {\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}}",
                 Kind::Unreadable, ""}),
    [](const testing::TestParamInfo<LeftCase>& info) { return info.param.name; });

TEST(FirefoxPolicyFile, TheFileWeCreateIsOursAlone)
{
    // The whole file written when none exists yet.
    const std::string created = newFirefoxPolicyFile();
    EXPECT_EQ(firefoxDohSetting(created).kind, Kind::Ours);
    // `on` applied to a file it created itself must return the same text.
    EXPECT_EQ(withOurFirefoxKey(created)->text, created);
    // The exact layout: two-space indent, our key alone inside policies, and a final line break.
    EXPECT_EQ(created, "{\n  \"policies\": {" + std::string(kKey) + "}\n}\n");
}

TEST(FirefoxPolicyFile, OursGoesFromWhereverTheAdministratorsEditsLeftIt)
{
    // Keys added before and after ours since `on`: ours and one comma go, theirs stay.
    EXPECT_EQ(withoutOurFirefoxKey(withKey(R"({"policies": {"A": 1, )", R"(, "B": 2}})"), false),
              R"({"policies": {"A": 1,  "B": 2}})");
    // When ours is the last member, the comma and space before it go instead, giving `{"policies":
    // {"A": 1}}`.
    EXPECT_EQ(withoutOurFirefoxKey(withKey(R"({"policies": {"A": 1, )", "}}"), false), R"({"policies": {"A": 1}})");
    // The policies object we made, joined by another key of theirs: that key stays.
    EXPECT_EQ(withoutOurFirefoxKey(withKey(R"({"policies": {)", R"(, "A": 1}})"), true), R"({"policies": { "A": 1}})");
}

TEST(FirefoxPolicyFile, AnAdministratorsSettingBesideOursWins)
{
    // Our key first, then an administrator's DNSOverHTTPS with Enabled true, in the same policies
    // object.
    const std::string both = withKey(R"({"policies": {)", R"(, "DNSOverHTTPS": {"Enabled": true}}})");
    // The administrator's value decides the kind, so the file is Other and not Ours.
    EXPECT_EQ(firefoxDohSetting(both).kind, Kind::Other);
    EXPECT_FALSE(withOurFirefoxKey(both));
    // `off` still removes our exact bytes and leaves theirs.
    EXPECT_EQ(withoutOurFirefoxKey(both, false), R"({"policies": { "DNSOverHTTPS": {"Enabled": true}}})");
}

TEST(FirefoxPolicyFile, AKeyLikeOursButSpeltOtherwiseIsTheAdministrators)
{
    // The same values as kKey, but with no space after the comma. Matching is by bytes, so this is
    // not ours.
    const std::string theirs = R"({"policies": {"DNSOverHTTPS": {"Enabled": false,"Locked": true}}})";
    // Classed by its values alone: Enabled false makes it Off.
    EXPECT_EQ(firefoxDohSetting(theirs).kind, Kind::Off);
    EXPECT_EQ(withoutOurFirefoxKey(theirs, false), theirs);
}

// Chromium's file holds DnsOverHttpsMode at the top level. Detail is the raw JSON text of that
// value, quotes included. A repeated key is decided by its last occurrence. A non-string value
// counts as Other. A missing key is None with empty detail.
TEST(ChromiumPolicyFile, WhatAFileSaysAboutDnsOverHttps)
{
    const struct {
        std::string text;
        Kind kind;
        std::string detail;
    } cases[] = {
        {chromiumPolicyFile(), Kind::Off, "\"off\""},
        {R"({"DnsOverHttpsMode": "automatic"})", Kind::Other, "\"automatic\""},
        {R"({"DnsOverHttpsMode": "secure", "DnsOverHttpsTemplates": "https://d/{?dns}"})", Kind::Other, "\"secure\""},
        {R"({"DnsOverHttpsMode": "off", "DnsOverHttpsMode": "secure"})", Kind::Other, "\"secure\""},
        {R"({"DnsOverHttpsMode": false})", Kind::Other, "false"},
        {R"({"HomepageLocation": "http://a"})", Kind::None, ""},
        {"{\"DnsOverHttpsMode\": \"off\"", Kind::Unreadable, ""},
        {R"(["DnsOverHttpsMode"])", Kind::Unreadable, ""},
    };
    // Each case is checked in turn. The text is streamed into any failure message so the failing
    // file can be seen.
    for (const auto& c : cases) {
        const DohSetting setting = chromiumDohSetting(c.text);
        EXPECT_EQ(setting.kind, c.kind) << c.text;
        // Unreadable files give no detail worth checking.
        if (c.kind != Kind::Unreadable) {
            EXPECT_EQ(setting.detail, c.detail) << c.text;
        }
    }
}

// parseJson decodes escapes in keys and string values to UTF-8, including a surrogate pair. It
// keeps members in document order. For each value it records begin and end byte offsets into the
// text, end exclusive.
TEST(PolicyJson, StringsAreDecodedAndMembersKeepTheirPlaces)
{
    const std::string text = R"( {"a\"b": "\u00e9\ud83d\ude00\n", "c": [true, null, 0.5e-2]} )";
    const std::optional<JsonValue> value = parseJson(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->members.size(), 2u);
    EXPECT_EQ(value->members[0].key, "a\"b");
    EXPECT_EQ(value->members[0].value.text, "\xC3\xA9\xF0\x9F\x98\x80\n");
    // Offsets cut the raw text of the array from the original string, with the spacing inside it
    // kept.
    EXPECT_EQ(text.substr(value->members[1].value.begin, value->members[1].value.end - value->members[1].value.begin),
              "[true, null, 0.5e-2]");
    // The spaces around the top-level object fall outside it, so with one space at each end, begin
    // is 1 and end is size minus 1.
    EXPECT_EQ(value->begin, 1u);
    EXPECT_EQ(value->end, text.size() - 1);
}

} // namespace
} // namespace vorlentix::platform::policy
