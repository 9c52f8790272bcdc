// Which names a hosts write newly blocks: those its connections are cut for.
#include "blocklist/block_start.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

using namespace vorlentix;

namespace {

// Wraps a fixed list of lines as a LineWalk. The lambda captures the vector by value, so the walk
// stays valid after the argument is gone and can be replayed any number of times.
LineWalk linesOf(std::vector<std::string> lines)
{
    return [lines](const std::function<void(std::string_view)>& emit) {
        // Each line is handed to the callback in its stored order, one call per line.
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
    // The cases show the rules. A name the file already blocks is not new, whatever its letter
    // case. A bare name brings its www form right after it. A www name brings no second form.
    // Lines only taken out yield nothing. A file line with two names does not count as blocking
    // either name.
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

// A thousand written lines push the name count past kMostNamesLookedUp. The test expects a list
// that large to get no lookup at all, only the flag.
TEST(NewlyBlockedNames, ABlockListTakenWholeIsNotLookedUp)
{
    std::vector<std::string> written;
    // Each line names a distinct new site, so each should yield the site and its www form.
    for (int i = 0; i < 1000; ++i)
        written.push_back("127.0.0.1 site" + std::to_string(i) + ".test");
    std::vector<std::string> names = newlyBlockedNames(StringList(), linesOf(written));
    EXPECT_GT(names.size(), kMostNamesLookedUp);
    // The names are moved in because the list is not used again after the lookup.
    const BlockedAddresses blocked = lookUpBlockedAddresses(std::move(names));
    EXPECT_TRUE(blocked.names.empty());
    EXPECT_TRUE(blocked.addresses.empty());
    // Its names are new all the same: the browsers are still told to forget names.
    EXPECT_TRUE(blocked.blocksNewNames);
    // A write that blocks nothing new tells them nothing.
    EXPECT_FALSE(lookUpBlockedAddresses({}).blocksNewNames);
}

TEST(AddressKind, OnlyAddressesAwayFromThisMachineAreCut)
{
    // These addresses play this machine's own interfaces. Any written form of one of them counts
    // as Own, including IPv4-mapped IPv6, a zero run written out in full, or uppercase hex.
    const std::vector<std::string> own = {"192.168.1.20", "2001:db8:5::20", "fe80::1c2:3ff:fe04:506"};
    struct Case {
        const char* address;
        AddressKind kind;
    };
    // The cases cover each range edge. All of 127/8 is loopback and all of 0/8 is unspecified.
    // fe80 through febf is link-local, and fec0 falls outside it. An address with a zone suffix
    // such as %eth0 does not parse.
    const Case cases[] = {
        {"93.184.216.34", AddressKind::Remote},
        {"2606:2800:220:1:248:1893:25c8:1946", AddressKind::Remote},
        {"::ffff:93.184.216.34", AddressKind::Remote},
        {"192.168.1.21", AddressKind::Remote}, // a neighbour on the same network is a site
        {"126.255.255.255", AddressKind::Remote},
        {"128.0.0.1", AddressKind::Remote},
        {"223.255.255.255", AddressKind::Remote},
        {"169.255.0.1", AddressKind::Remote},
        {"fec0::1", AddressKind::Remote},
        {"64:ff9b::7f00:1", AddressKind::Remote}, // NAT64 goes to its gateway, not here
        {"127.0.0.1", AddressKind::Loopback},
        {"127.8.9.10", AddressKind::Loopback},
        {"::1", AddressKind::Loopback},
        {"0:0:0:0:0:0:0:1", AddressKind::Loopback},
        {"::ffff:127.0.0.1", AddressKind::Loopback},
        {"::ffff:7f00:2", AddressKind::Loopback},
        {"0.0.0.0", AddressKind::Unspecified},
        {"0.1.2.3", AddressKind::Unspecified},
        {"::", AddressKind::Unspecified},
        {"::ffff:0.0.0.0", AddressKind::Unspecified},
        {"169.254.169.254", AddressKind::LinkLocal},
        {"fe80::1", AddressKind::LinkLocal},
        {"febf:ffff::1", AddressKind::LinkLocal},
        {"::ffff:169.254.0.1", AddressKind::LinkLocal},
        {"224.0.0.251", AddressKind::Multicast},
        {"239.255.255.250", AddressKind::Multicast},
        {"ff02::fb", AddressKind::Multicast},
        {"::ffff:224.0.0.1", AddressKind::Multicast},
        {"255.255.255.255", AddressKind::Broadcast},
        {"192.168.1.20", AddressKind::Own},
        {"::ffff:192.168.1.20", AddressKind::Own},
        {"2001:db8:5:0::20", AddressKind::Own},
        {"2001:DB8:5:0:0:0:0:20", AddressKind::Own},
        {"", AddressKind::Unreadable},
        {"site.test", AddressKind::Unreadable},
        {"256.1.1.1", AddressKind::Unreadable},
        {"1.2.3", AddressKind::Unreadable},
        {"1.2.3.4.5", AddressKind::Unreadable},
        {"1:2:3:4:5:6:7:8:9", AddressKind::Unreadable},
        {"1::2::3", AddressKind::Unreadable},
        {"12345::1", AddressKind::Unreadable},
        {"fe80::1%eth0", AddressKind::Unreadable},
        {"::ffff:127.0.0.1.5", AddressKind::Unreadable},
    };
    // The address text is streamed into the failure message, so a failing row names itself.
    for (const Case& each : cases)
        EXPECT_EQ(addressKind(each.address, own), each.kind) << each.address;
}

TEST(CutBlockedConnections, HandsWhatItCutToTheRepeats)
{
    // Addresses of documentation networks: no connection goes there, so the cut ends
    // nothing and fails at nothing where the system lets connections be listed (Linux:
    // sock_diag's dump needs no right).
    if (const auto probe = platform::cutConnections({"192.0.2.1"}); !probe.error.empty())
        GTEST_SKIP() << "connections are not listed here: " << probe.error;
    std::vector<std::vector<std::string>> scheduled;
    // The scheduler records every address list it is handed, so the test can check both what was
    // passed and in what order.
    const RecutScheduler recut = [&](const std::vector<std::string>& addresses) { scheduled.push_back(addresses); };
    cutBlockedConnections({{"site.test"}, {"192.0.2.1", "2001:db8::1"}}, recut);
    // A cut with no addresses is not expected to reach the scheduler at all.
    cutBlockedConnections({{"none.test"}, {}}, recut);
    cutBlockedConnections({{"other.test"}, {"198.51.100.7"}}, recut);
    // Without a scheduler the cut stands alone.
    cutBlockedConnections({{"site.test"}, {"192.0.2.1"}}, {});
    // Only the two non-empty lists appear, in call order. The empty call and the call without a
    // scheduler add nothing.
    const std::vector<std::vector<std::string>> expected = {{"192.0.2.1", "2001:db8::1"}, {"198.51.100.7"}};
    EXPECT_EQ(scheduled, expected);
}
