// The status bar's note on a hosts file too large for the resolvers: shown once a write
// makes the file that large and for as long as it is, with what the browsers' policies say
// as the window last read them (at its start and after each apply).
#include "controller_fixture.h"

#include "blocklist/hosts_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

using Calls = std::vector<std::string>;

const std::string kBrowsersPassBy = "hosts велик для Chromium";
const std::string kPoliciesOn = "Политики браузеров включены";

// Past 32 MiB through one long comment line: the bytes are what Chromium's resolver counts.
std::string largeHosts()
{
    return "127.0.0.1 a.com\r\n# " + std::string(kChromiumHostsLimit, 'x') + "\r\n";
}

// What the view was told about the hosts size panel.
Calls sizeCalls(const Calls& calls)
{
    Calls out;
    for (const auto& call : calls)
        if (call.starts_with("hostsSize "))
            out.push_back(call);
    return out;
}

// The panel's text and hint as last told ("" for none), checked to come together.
struct Shown {
    std::string brief;
    std::string hint;
};
Shown lastShown(const Calls& calls)
{
    const Calls sizes = sizeCalls(calls);
    EXPECT_EQ(sizes.size() % 2, 0u) << ::testing::PrintToString(sizes);
    if (sizes.size() < 2)
        return {};
    const std::string& brief = sizes[sizes.size() - 2];
    const std::string& hint = sizes.back();
    EXPECT_TRUE(brief.starts_with("hostsSize ") && !brief.starts_with("hostsSize hint ")) << brief;
    EXPECT_TRUE(hint.starts_with("hostsSize hint ")) << hint;
    return {brief.substr(10), hint.substr(15)};
}

bool says(const std::string& text, const std::string& words)
{
    return text.find(words) != std::string::npos;
}

// A user's window whose keeper writes the files (the test plays its writes).
class HostsSizeWindow : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        writeHosts({"127.0.0.1 a.com"});
        writeSiteList({"a.com=hosts"});
        keeper = std::make_shared<FakeKeeper>();
        admin = false;
    }

    void apply()
    {
        view.editorScripts.push_back(typeAndOk("b.com"));
        controller->addClicked();
        controller->applyClicked();
        dispatcher->runAll();
    }
};

TEST_F(HostsSizeWindow, AWriteThatGrowsTheFileShowsTheNoteWhileItIsThatLarge)
{
    start();
    dispatcher->runAll(); // the update check
    EXPECT_TRUE(sizeCalls(view.take()).empty());

    keeper->onCall = [&] { writeFile(paths.hosts.hosts, largeHosts()); };
    apply();
    const Shown shown = lastShown(view.take());
    EXPECT_TRUE(says(shown.brief, kBrowsersPassBy)) << shown.brief;
    // The whole explanation, with what turns the browsers' own DNS off.
    EXPECT_TRUE(says(shown.hint, "DNS через HTTPS")) << shown.hint;
    EXPECT_TRUE(says(shown.hint, "browser-policies on")) << shown.hint;

    // The minute tick and a notice of nothing new leave the panel as it is.
    controller->checkTimerFired();
    controller->filesChanged();
    EXPECT_TRUE(sizeCalls(view.take()).empty());

    // Another writer shrinks the file: the note goes.
    writeHosts({"127.0.0.1 a.com", "127.0.0.1 b.com"});
    controller->filesChanged();
    const Calls calls = view.take();
    EXPECT_EQ(sizeCalls(calls), (Calls {"hostsSize ", "hostsSize hint "}));
}

struct PolicyCase {
    const char* name;
    bool throughHosts;
    std::string brief;
};

class HostsSizeAtStart : public HostsSizeWindow, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(HostsSizeAtStart, SaysWhatThePoliciesMean)
{
    writeFile(paths.hosts.hosts, largeHosts());
    browsersThroughHosts = GetParam().throughHosts;
    start();
    const Shown shown = lastShown(view.take());
    EXPECT_TRUE(says(shown.brief, GetParam().brief)) << shown.brief;
    // With the policies on the block holds: nothing to switch on.
    EXPECT_EQ(says(shown.hint, "browser-policies on"), !GetParam().throughHosts) << shown.hint;
}

INSTANTIATE_TEST_SUITE_P(Policies, HostsSizeAtStart,
                         ::testing::Values(PolicyCase {"off", false, kBrowsersPassBy},
                                           PolicyCase {"on", true, kPoliciesOn}),
                         [](const auto& info) { return std::string(info.param.name); });

// The policy files are read at the start and after each apply, not on every recount: a
// change of them shows with the next apply.
TEST_F(HostsSizeWindow, PoliciesAreReadAgainAfterEachApply)
{
    writeFile(paths.hosts.hosts, largeHosts());
    start();
    dispatcher->runAll();
    EXPECT_TRUE(says(lastShown(view.take()).brief, kBrowsersPassBy));

    browsersThroughHosts = true; // `vorlentix-cli browser-policies on` meanwhile
    controller->checkTimerFired();
    controller->rowChecked(0, false);
    controller->rowChecked(0, true);
    EXPECT_TRUE(sizeCalls(view.take()).empty());

    apply();
    EXPECT_TRUE(says(lastShown(view.take()).brief, kPoliciesOn));
}

// A policy reading that fails counts as policies that do not hold; the window goes on.
TEST_F(HostsSizeWindow, UnreadablePoliciesCountAsOff)
{
    writeFile(paths.hosts.hosts, largeHosts());
    app::WindowEnvironment env = environment();
    env.browsersResolveThroughHosts = []() -> bool { throw FileError("Permission denied"); };
    controller = std::make_unique<app::WindowController>(view, std::move(env));
    view.modelRows = [this] { return controller->rowCount(); };
    controller->create(kBaseHeight);
    EXPECT_TRUE(says(lastShown(view.take()).brief, kBrowsersPassBy));
    EXPECT_TRUE(view.messages.empty());
}

// Windows' DNS Client slows down past 50,000 lines; other systems' resolvers do not count them.
TEST_F(HostsSizeWindow, ManyLinesMatterOnWindowsOnly)
{
    Lines lines;
    for (std::uint64_t i = 0; i <= kDnsClientLineLimit; ++i)
        lines.push_back("127.0.0.1 site" + std::to_string(i) + ".example");
    writeHosts(lines);
    start();
    const Shown shown = lastShown(view.take());
    if (kThisSystem == HostsSystem::Windows) {
        EXPECT_TRUE(says(shown.brief, "для DNS Windows")) << shown.brief;
        EXPECT_TRUE(says(shown.hint, "DNS-клиент Windows")) << shown.hint;
    } else {
        EXPECT_EQ(shown.brief, "");
    }
}

} // namespace
} // namespace vorlentix::test
