// The machine policy's text read with the list's rules: what becomes a managed site, and what
// is skipped with a line naming it.
#include "blocklist/machine_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

// One text's expected outcome: the managed sites, plus one phrase that each note must contain, in
// the notes' order.
struct PolicyCase {
    const char* name;
    std::string text; // one file's text
    std::vector<ManagedSite> sites;
    std::vector<std::string> named; // each in one note, in order
};

class PolicyText : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyText, ReadsRowsAsTheListAndNamesWhatItSkips)
{
    const PolicyCase& c = GetParam();
    PolicyReading reading;
    // Notes must name the source by its file name followed by a colon; "myhost" serves as the
    // machine's own name.
    readPolicyText({"/etc/vorlentix/policy.d/10-room.conf", c.text, false}, {"myhost"}, reading);
    EXPECT_EQ(reading.sites, c.sites);
    // The first note is printed when the count differs, to show what was skipped.
    ASSERT_EQ(reading.notes.size(), c.named.size()) << (reading.notes.empty() ? "" : reading.notes.front());
    for (std::size_t i = 0; i < c.named.size(); ++i) {
        EXPECT_NE(reading.notes[i].find(c.named[i]), std::string::npos) << reading.notes[i];
        EXPECT_NE(reading.notes[i].find("10-room.conf:"), std::string::npos) << reading.notes[i];
    }
}

// A later row for the same site in any case replaces the end value of the earlier one and keeps
// its place. Only ISO dates are accepted, and switched-off rows and rows without "=" are skipped
// with a note.
INSTANTIATE_TEST_SUITE_P(
    Rows, PolicyText,
    testing::Values(
        PolicyCase{"ForEver", "a.example=hosts\n", {{"a.example", ""}}, {}},
        PolicyCase{"IsoEnd", "a.example=2031-04-25 18:30\n", {{"a.example", "2031-04-25 18:30"}}, {}},
        PolicyCase{"Weekly", "a.example=weekly 1111100 09:00-18:00\n",
                   {{"a.example", "weekly 1111100 09:00-18:00"}}, {}},
        PolicyCase{"BlanksCommentsAndCrLf", "# room 12\r\n\r\n  a.example = hosts \r\n\t# end\r\n",
                   {{"a.example", ""}}, {}},
        PolicyCase{"LaterRowReplacesEarlier", "a.example=hosts\nb.example=hosts\nA.EXAMPLE=2031-04-25 18:30\n",
                   {{"a.example", "2031-04-25 18:30"}, {"b.example", ""}}, {}},
        PolicyCase{"NoEquals", "a.example\nb.example=hosts\n", {{"b.example", ""}}, {":1: строка «a.example»"}},
        PolicyCase{"BadSite", "bad..example=hosts\n", {}, {"bad..example"}},
        PolicyCase{"AddressIsNoSite", "http://a.example/x=hosts\n", {}, {"http://a.example/x"}},
        PolicyCase{"OwnName", "myhost=hosts\n", {}, {"myhost"}},
        PolicyCase{"LocaleEnd", "a.example=25.04.2031 18:30\n", {}, {"25.04.2031 18:30"}},
        PolicyCase{"NoSuchDay", "a.example=2031-02-30 10:00\n", {}, {"2031-02-30"}},
        PolicyCase{"BadWeekly", "a.example=weekly 11111 09:00-18:00\n", {}, {"weekly 11111"}},
        PolicyCase{"SwitchedOff", "a.example=_hosts\n", {}, {"выключенная"}},
        PolicyCase{"EmptyValue", "a.example=\n", {}, {"a.example="}},
        PolicyCase{"LineNumbersCountLines", "# one\n# two\nbad..example=hosts\n", {}, {":3: "}}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// Texts apply in order, and a registry value counts as one row. b.example's registry row replaces
// the file's row, the refused sources become the notes, and disableUpdateCheck passes through.
TEST(PolicyText, ARegistryValueIsOneRowAndFilesApplyInOrder)
{
    platform::MachinePolicySources sources;
    sources.refused = {"/etc/vorlentix/policy.d/x.conf: отклонён: владелец не root"};
    sources.texts = {{"10.conf", "a.example=hosts\nb.example=hosts\n", false},
                     {"HKLM\\SOFTWARE\\Policies\\Vorlentix\\Sites\\b.example", "b.example=weekly 1111111 00:00-23:59", true},
                     {"HKLM\\...\\Sites\\c.example", "c.example=2031-04-25 18:30", true}};
    sources.disableUpdateCheck = true;
    const PolicyReading reading = readPolicy(sources, {});
    EXPECT_EQ(reading.sites, (std::vector<ManagedSite>{{"a.example", ""},
                                                      {"b.example", "weekly 1111111 00:00-23:59"},
                                                      {"c.example", "2031-04-25 18:30"}}));
    EXPECT_EQ(reading.notes, sources.refused);
    EXPECT_TRUE(reading.disableUpdateCheck);
}

// One row more than kMaxPolicyValues: that row is dropped, and a single note names its site.
TEST(PolicyText, StopsAtTheBoundOfSites)
{
    std::string text;
    for (std::size_t i = 0; i <= platform::kMaxPolicyValues; ++i)
        text += "s" + std::to_string(i) + ".example=hosts\n";
    PolicyReading reading;
    readPolicyText({"big.conf", text, false}, {}, reading);
    EXPECT_EQ(reading.sites.size(), platform::kMaxPolicyValues);
    ASSERT_EQ(reading.notes.size(), 1u);
    EXPECT_NE(reading.notes.front().find("s10000.example"), std::string::npos) << reading.notes.front();
}

} // namespace
} // namespace vorlentix
