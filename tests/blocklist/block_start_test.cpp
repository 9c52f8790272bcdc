// Which names a hosts write newly blocks: those its connections are cut for.
#include "blocklist/block_start.h"

#include <gtest/gtest.h>

using namespace vorlentix;

namespace {

LineWalk linesOf(std::vector<std::string> lines)
{
    return [lines](const std::function<void(std::string_view)>& emit) {
        for (const auto& line : lines)
            emit(line);
    };
}

} // namespace

TEST(NewlyBlockedNames, SitesTheFileDidNotBlockWithTheirWwwForm)
{
    struct Case {
        const char* what;
        std::vector<std::string> file;
        std::vector<std::string> written;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a new site", {"127.0.0.1 localhost"}, {"127.0.0.1 site.test"}, {"site.test", "www.site.test"}},
        {"already blocked, in any case", {"127.0.0.1 Site.Test"}, {"127.0.0.1 site.test"}, {}},
        {"a www site has no second form", {}, {"127.0.0.1 www.site.test"}, {"www.site.test"}},
        {"www form listed itself", {}, {"127.0.0.1 a.test", "127.0.0.1 www.a.test"}, {"a.test", "www.a.test"}},
        {"a site taken out blocks nothing", {"127.0.0.1 old.test"}, {}, {}},
        {"the user's own lines are no sites", {"127.0.0.1 a.test b.test"}, {"127.0.0.1 a.test"},
         {"a.test", "www.a.test"}},
        {"localhost never", {}, {"127.0.0.1  localhost"}, {}},
    };
    for (const Case& each : cases)
        EXPECT_EQ(newlyBlockedNames(StringList::of(each.file), linesOf(each.written)), each.names) << each.what;
}

TEST(NewlyBlockedNames, ABlockListTakenWholeIsNotLookedUp)
{
    std::vector<std::string> written;
    for (int i = 0; i < 1000; ++i)
        written.push_back("127.0.0.1 site" + std::to_string(i) + ".test");
    std::vector<std::string> names = newlyBlockedNames(StringList(), linesOf(written));
    EXPECT_GT(names.size(), kMostNamesLookedUp);
    EXPECT_TRUE(lookUpBlockedAddresses(std::move(names)).names.empty());
}
