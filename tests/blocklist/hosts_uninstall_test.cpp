#include "blocklist/hosts_uninstall.h"
#include "blocklist/string_list.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix {
namespace {

using Lines = std::vector<std::string>;
const std::string kApply = "# File is edited using the Vorlentix";
const std::string kClear = "# Файл отредактирован с помощью программы Vorlentix";
const std::string kPage = "# https://vorlentix.example/";

TEST(Uninstall, keepsTheUsersLinesOnly)
{
    struct Case {
        const char* name;
        Lines hosts;
        Lines siteList;
        Lines kept;
    };
    const std::vector<Case> cases = {
        {"the program's own file: every blocking line is its own",
         {kApply, kPage, "", "# mine", "10.0.0.2 nas", "::1 localhost", "127.0.0.1 a.com", "127.0.0.1 b.com"},
         {},
         {"# mine", "10.0.0.2 nas", "::1 localhost"}},
        {"a file the program did not write: only the sites of its list go",
         {"# mine", "127.0.0.1 localhost", "127.0.0.1 a.com", "127.0.0.1  b.com ", "127.0.0.1 user.com"},
         {"a.com=_hosts", "b.com=hosts", "t.com=01.07.2099 10:00"},
         {"# mine", "127.0.0.1 localhost", "127.0.0.1 user.com"}},
        {"after Очистить the localhost line stays",
         {kClear, kPage, "", "127.0.0.1  localhost"},
         {"a.com=_hosts"},
         {"127.0.0.1  localhost"}},
        {"a header further down goes with the empty line after it",
         {"# mine", kApply, kPage, "", "10.0.0.2 nas"},
         {},
         {"# mine", "10.0.0.2 nas"}},
        {"a header line without the page line is the user's",
         {kApply, "# elsewhere", "127.0.0.1 user.com"},
         {},
         {kApply, "# elsewhere", "127.0.0.1 user.com"}},
        {"nothing of the program's", {"# mine", "10.0.0.2 nas"}, {"a.com=_hosts"}, {"# mine", "10.0.0.2 nas"}},
        {"an empty file", {}, {"a.com=_hosts"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withoutProgramLines(StringList::of(c.hosts), StringList::of(c.siteList)).lines.toVector(), c.kept);
    }
}

TEST(Uninstall, rewritesTheHostsFileInItsEncodingOnlyWhenSomethingGoes)
{
    test::TempDir dir;
    const std::filesystem::path hosts = platform::hostsFilePath(dir.path().string());
    const auto siteList = dir.path() / "SiteList.dat";
    const std::string lb(platform::lineBreak());

    // UTF-8 with a byte-order mark stays so.
    test::writeBytes(hosts, "\xEF\xBB\xBF" + kApply + lb + kPage + lb + lb + "# mine" + lb + "127.0.0.1 a.com" + lb);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 4u);
    EXPECT_EQ(test::readBytes(hosts), "\xEF\xBB\xBF# mine" + lb);

    // Nothing to take out: the file is not written at all.
    const auto before = std::filesystem::last_write_time(hosts);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 0u);
    EXPECT_EQ(std::filesystem::last_write_time(hosts), before);

    // No hosts file: none is made.
    std::filesystem::remove(hosts);
    EXPECT_EQ(removeProgramLinesFromHosts(dir.path().string(), siteList.string()).removed, 0u);
    EXPECT_FALSE(std::filesystem::exists(hosts));
}

} // namespace
} // namespace vorlentix
