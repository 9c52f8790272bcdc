// `vorlentix-cli browser-policies` on a tree of its own (VORLENTIX_BROWSER_POLICY_ROOT): ours
// written where each browser reads machine policy, an administrator's own setting left as it
// is and reported, and `off` giving back the tree exactly as it was.
#include "process.h"

#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <grp.h>

namespace vorlentix {
namespace {

namespace fs = std::filesystem;

// The user and group that runAsNobody switches to.
constexpr uid_t kNobody = 65534;
// The key the command inserts into the policies object of the file at firefox, written with no
// surrounding whitespace.
const std::string kOurKey = R"("DNSOverHTTPS": {"Enabled": false, "Locked": true})";
// The whole content expected in each vorlentix.json, trailing newline included.
const std::string kOurChromiumFile = "{\"DnsOverHttpsMode\": \"off\"}\n";
// The managed-policy folders, relative to the root, where on writes vorlentix.json.
const char* const kChromiumFolders[] = {"etc/chromium/policies/managed", "etc/opt/chrome/policies/managed",
                                        "etc/opt/edge/policies/managed", "etc/brave/policies/managed"};

// Every entry below a folder: its kind, mode and bytes (a link: where it leads). Times are
// left out: a folder's change with each file added and taken away.
std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself, not its target. The owner id is part of each
        // value too, so a change of owner also shows.
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISREG(st.st_mode))
            what += test::readBytes(item.path());
        else if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(item.path()).string();
        // Keys are paths relative to root, so trees from before and after compare entry by entry.
        entries[fs::relative(item.path(), root).string()] = what;
    }
    return entries;
}

class BrowserPolicies : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the command needs root";
        // 0755 lets the unprivileged runs of AnotherUserMayLookButNotChange reach the tree.
        fs::permissions(dir.path(), fs::perms(0755));
        fs::create_directory(root / "etc"); // as every machine has it
    }

    test::RunResult run(const std::string& word) const
    {
        // Every run goes through environment(), so the command sees only the temporary root and
        // the variables listed there.
        return test::run({VORLENTIX_CLI, "browser-policies", word}, environment());
    }

    std::vector<std::string> environment() const
    {
        // The root variable points the command at the temporary tree. A fixed locale and PATH keep
        // the output independent of the caller's environment.
        return {"VORLENTIX_BROWSER_POLICY_ROOT=" + root.string(), "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
    }

    void install(const std::string& program) const
    {
        // An executable script at that path under root is enough for the status to report the
        // program as installed.
        test::writeBytes(root / program, "#!/bin/sh\n");
        fs::permissions(root / program, fs::perms(0755));
    }

    // The tree as it was, everything but the remembered choice.
    std::map<std::string, std::string> policyTree() const
    {
        auto entries = tree(root);
        // Entries under var hold the remembered choice, which remains after off, so they are left
        // out of comparisons with the state before on.
        std::erase_if(entries, [](const auto& entry) { return entry.first.starts_with("var"); });
        return entries;
    }

    test::TempDir dir;
    fs::path root = dir.path();
    fs::path firefox = root / "etc/firefox/policies/policies.json";
};

std::string statusLine(const std::string& out, const std::string& browser)
{
    std::istringstream lines(out);
    std::string line;
    // Status lines are tab-separated, with the name first. The name must be followed by a tab, and
    // an empty string means no line matched.
    while (std::getline(lines, line))
        if (line.starts_with(browser + "\t"))
            return line;
    return {};
}

TEST_F(BrowserPolicies, OnWritesOursEverywhereAndOffGivesTheTreeBackExactly)
{
    // An administrator's Firefox file with keys of its own (CRLF, as a Windows editor left
    // it), a Chromium policy that leaves DNS over HTTPS alone, a folder that was there.
    const std::string theirs = "{\r\n  \"policies\": {\r\n    \"DisableTelemetry\": true\r\n  }\r\n}\r\n";
    test::writeBytes(firefox, theirs);
    fs::permissions(firefox, fs::perms(0640));
    test::writeBytes(root / "etc/chromium/policies/managed/homepage.json", R"({"HomepageLocation": "http://a"})");
    fs::create_directories(root / "etc/opt");
    install("usr/bin/chromium");
    install("usr/bin/firefox-esr");
    // before is taken once the administrator's files, etc/opt and the two scripts exist, so off
    // must restore exactly this state.
    const auto before = policyTree();

    const test::RunResult on = run("on");
    ASSERT_EQ(on.exitCode, 0) << on.err;
    for (const char* folder : kChromiumFolders) {
        const fs::path ours = root / folder / "vorlentix.json";
        EXPECT_EQ(test::readBytes(ours), kOurChromiumFile) << folder;
        EXPECT_EQ(fs::status(ours).permissions(), fs::perms(0644)) << folder;
    }
    // on inserts its key as the first member of the existing policies object and keeps the CRLF
    // layout of the rest.
    EXPECT_EQ(test::readBytes(firefox),
              "{\r\n  \"policies\": {" + kOurKey + ",\r\n    \"DisableTelemetry\": true\r\n  }\r\n}\r\n");
    EXPECT_EQ(fs::status(firefox).permissions(), fs::perms(0640)); // the administrator's stays theirs

    const test::RunResult status = run("status");
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(statusLine(status.out, "Firefox"),
              "Firefox\tустановлен\t" + firefox.string() + "\tDNS через HTTPS выключен политикой программы");
    EXPECT_EQ(statusLine(status.out, "Chromium"),
              "Chromium\tустановлен\t" + (root / "etc/chromium/policies/managed/vorlentix.json").string() +
                  "\tDNS через HTTPS выключен политикой программы");
    EXPECT_TRUE(statusLine(status.out, "Google Chrome").find("\tне установлен\t") != std::string::npos);

    const test::RunResult off = run("off");
    ASSERT_EQ(off.exitCode, 0) << off.err;
    // off must remove every file and folder on added and restore the edited file byte for byte.
    EXPECT_EQ(policyTree(), before);
    EXPECT_NE(run("status").out.find("политики нет"), std::string::npos);
}

TEST_F(BrowserPolicies, AFirefoxFileWeMadeGoesWithOff)
{
    const auto before = policyTree();
    ASSERT_EQ(run("on").exitCode, 0);
    // With no file present, on creates one with LF breaks and mode 0644, and off removes it
    // together with the folders it made.
    EXPECT_EQ(test::readBytes(firefox), "{\n  \"policies\": {" + kOurKey + "}\n}\n");
    EXPECT_EQ(fs::status(firefox).permissions(), fs::perms(0644));
    ASSERT_EQ(run("off").exitCode, 0);
    EXPECT_EQ(policyTree(), before);
}

// Firefox reads /etc's file instead of its install folder's: ours must carry the
// administrator's policies from there, follow their changes, and go with `off`.
TEST_F(BrowserPolicies, AFirefoxDistributionFileStaysInForce)
{
    const fs::path distribution = root / "usr/lib/firefox-esr/distribution/policies.json";
    const std::string theirs = "{\"policies\": {\"DisableTelemetry\": true}}\n";
    test::writeBytes(distribution, theirs);
    const auto before = policyTree();

    ASSERT_EQ(run("on").exitCode, 0);
    // The distribution file itself is left alone. Its policies are copied after our key into the
    // file under etc.
    EXPECT_EQ(test::readBytes(firefox), "{\"policies\": {" + kOurKey + ",\"DisableTelemetry\": true}}\n");
    EXPECT_EQ(test::readBytes(distribution), theirs);

    // The administrator changes their file: the next refresh (the keeper's start) follows.
    const std::string changed = "{\"policies\": {\"DisableTelemetry\": true, \"DisablePocket\": true}}\n";
    test::writeBytes(distribution, changed);
    // refresh copies the changed policies again, so the file under etc follows the distribution
    // file.
    ASSERT_EQ(run("refresh").exitCode, 0);
    EXPECT_EQ(test::readBytes(firefox),
              "{\"policies\": {" + kOurKey + ",\"DisableTelemetry\": true, \"DisablePocket\": true}}\n");

    // Now their file sets DNS over HTTPS itself: ours goes, theirs rules and is reported.
    const std::string setting = R"({"policies": {"DNSOverHTTPS": {"Enabled": true}}})";
    test::writeBytes(distribution, setting);
    ASSERT_EQ(run("refresh").exitCode, 0);
    // Once the distribution file sets DNSOverHTTPS itself, refresh removes our file entirely, and
    // status quotes that file's path and the key found.
    EXPECT_FALSE(fs::exists(firefox));
    EXPECT_NE(statusLine(run("status").out, "Firefox")
                  .find("задан политикой администратора, программа её не меняет (" + distribution.string() +
                        ": \"DNSOverHTTPS\": {\"Enabled\": true})"),
              std::string::npos);

    test::writeBytes(distribution, theirs);
    ASSERT_EQ(run("on").exitCode, 0);
    ASSERT_EQ(run("off").exitCode, 0);
    // After the original file is restored, on and then off still give back the exact starting
    // tree.
    EXPECT_EQ(policyTree(), before);
}

TEST_F(BrowserPolicies, AKeyAnAdministratorAddedToOurFileStaysAfterOff)
{
    ASSERT_EQ(run("on").exitCode, 0);
    const std::string edited = "{\n  \"policies\": {" + kOurKey + ", \"DisableTelemetry\": true}\n}\n";
    test::writeBytes(firefox, edited);
    ASSERT_EQ(run("off").exitCode, 0);
    // off takes out only its own key and the comma after it. The administrator's key, the space
    // before it and the file itself all stay.
    EXPECT_EQ(test::readBytes(firefox), "{\n  \"policies\": { \"DisableTelemetry\": true}\n}\n");
}

TEST_F(BrowserPolicies, AnAdministratorsOwnSettingIsNeverOverriddenAndIsReported)
{
    const std::string secure = R"({"DnsOverHttpsMode": "secure"})";
    const std::string off = R"({"DnsOverHttpsMode": "off"})";
    const std::string firefoxOn = R"({"policies": {"DNSOverHTTPS": {"Enabled": true}}})";
    // Ours in the Brave folder from an earlier `on`; the administrator's file came since.
    test::writeBytes(root / "etc/brave/policies/managed/vorlentix.json", kOurChromiumFile);
    test::writeBytes(root / "etc/chromium/policies/managed/company.json", secure);
    test::writeBytes(root / "etc/brave/policies/managed/company.json", off);
    test::writeBytes(firefox, firefoxOn);

    const test::RunResult on = run("on");
    ASSERT_EQ(on.exitCode, 0) << on.err;
    EXPECT_FALSE(fs::exists(root / "etc/chromium/policies/managed/vorlentix.json"));
    EXPECT_FALSE(fs::exists(root / "etc/brave/policies/managed/vorlentix.json"));
    EXPECT_EQ(test::readBytes(root / "etc/chromium/policies/managed/company.json"), secure);
    EXPECT_EQ(test::readBytes(firefox), firefoxOn);
    EXPECT_TRUE(fs::exists(root / "etc/opt/chrome/policies/managed/vorlentix.json"));

    const std::string out = run("status").out;
    // Status quotes the administrator's file path and the exact key and value found there.
    EXPECT_NE(statusLine(out, "Chromium").find("задан политикой администратора, программа её не меняет (" +
                                               (root / "etc/chromium/policies/managed/company.json").string() +
                                               ": \"DnsOverHttpsMode\": \"secure\")"),
              std::string::npos)
        << out;
    EXPECT_NE(statusLine(out, "Brave").find("выключен политикой администратора"), std::string::npos) << out;
    EXPECT_NE(statusLine(out, "Firefox").find("\"DNSOverHTTPS\": {\"Enabled\": true}"), std::string::npos) << out;
}

TEST_F(BrowserPolicies, AFirefoxFileThatDoesNotReadIsLeftAlone)
{
    test::writeBytes(root / "elsewhere.json", "{}");
    // Each case leaves a file at firefox that the command must not touch: invalid JSON, over 1 MiB
    // (1100000 filler bytes exceed 1048576), or a symbolic link. on and off both exit 0 with the
    // subtree unchanged, and status gives the reason.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"not JSON", [&] { test::writeBytes(firefox, "{\"policies\": {,}}"); }, "не в формате JSON"},
        {"too large", [&] { test::writeBytes(firefox, "{\"a\": \"" + std::string(1100000, 'x') + "\"}"); },
         "больше 1 МиБ"},
        {"a link", [&] { fs::create_symlink(root / "elsewhere.json", firefox); }, "не обычный файл"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(firefox.parent_path());
        c.make();
        const auto before = tree(root / "etc/firefox");
        EXPECT_EQ(run("on").exitCode, 0);
        EXPECT_EQ(tree(root / "etc/firefox"), before);
        const std::string line = statusLine(run("status").out, "Firefox");
        EXPECT_NE(line.find("политика не читается, файл оставлен как есть"), std::string::npos) << line;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
        EXPECT_EQ(run("off").exitCode, 0);
        EXPECT_EQ(tree(root / "etc/firefox"), before);
        // Removing the link removes only the link, which the check on elsewhere.json after the
        // loop confirms.
        fs::remove(firefox);
    }
    EXPECT_EQ(test::readBytes(root / "elsewhere.json"), "{}");
}

TEST_F(BrowserPolicies, ALinkWhereOursBelongsIsNeverFollowedAndKeepsNoOtherBrowserFromIts)
{
    const fs::path target = root / "elsewhere.txt";
    test::writeBytes(target, "not for policies\n");
    const fs::path ours = root / "etc/chromium/policies/managed/vorlentix.json";
    fs::create_directories(ours.parent_path());
    // A symbolic link sits where our file belongs. on exits 1 and names that path, does not write
    // through the link, and still writes the other folders' files.
    fs::create_symlink(target, ours);

    const test::RunResult on = run("on");
    EXPECT_EQ(on.exitCode, 1);
    EXPECT_NE(on.err.find(ours.string()), std::string::npos) << on.err;
    EXPECT_NE(statusLine(on.out, "Microsoft Edge").find("выключен политикой программы"), std::string::npos) << on.out;
    EXPECT_EQ(test::readBytes(target), "not for policies\n");
    EXPECT_TRUE(fs::is_symlink(ours));
    EXPECT_EQ(test::readBytes(root / "etc/opt/edge/policies/managed/vorlentix.json"), kOurChromiumFile);
    EXPECT_NE(statusLine(run("status").out, "Chromium").find("политика не читается"), std::string::npos);
}

TEST_F(BrowserPolicies, ADamagedRecordRemovesNoFolderButOurs)
{
    // Empty folders of the administrator's, named in the record as if we had made them.
    fs::create_directories(root / "etc/ssl/private");
    fs::create_directories(root / "etc/opt");
    // Each line of the record is a word followed by a value. The folders named, one of them
    // through a ".." step, are ones on never created, and off must remove none of them.
    test::writeBytes(root / "var/lib/vorlentix/browser-policies",
                     "choice on\nfolder /etc/ssl/private\nfolder /etc/ssl\nfolder /etc/../etc/opt\nfolder /var/lib\n");
    const auto before = policyTree();
    ASSERT_EQ(run("off").exitCode, 0);
    EXPECT_EQ(policyTree(), before);
    EXPECT_TRUE(fs::exists(root / "var/lib"));
}

TEST_F(BrowserPolicies, RefreshKeepsTheLastChoice)
{
    // Never chosen: on, as the package's first install does.
    ASSERT_EQ(run("refresh").exitCode, 0);
    EXPECT_TRUE(fs::exists(root / "etc/chromium/policies/managed/vorlentix.json"));
    ASSERT_EQ(run("off").exitCode, 0);
    ASSERT_EQ(run("refresh").exitCode, 0);
    EXPECT_FALSE(fs::exists(root / "etc/chromium"));
    ASSERT_EQ(run("on").exitCode, 0);
    fs::remove(root / "etc/opt/edge/policies/managed/vorlentix.json");
    ASSERT_EQ(run("refresh").exitCode, 0);
    EXPECT_EQ(test::readBytes(root / "etc/opt/edge/policies/managed/vorlentix.json"), kOurChromiumFile);
}

TEST_F(BrowserPolicies, WrongWordsGetTheUsage)
{
    // No word, an unknown word and one word too many all exit 2 with the usage line, and nothing
    // is created under etc.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"browser-policies"},
                                                 {"browser-policies", "maybe"},
                                                 {"browser-policies", "on", "off"}}) {
        std::vector<std::string> argv{VORLENTIX_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::RunResult result = test::run(argv, environment());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("vorlentix-cli browser-policies on|off|status|refresh"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(root / "etc"));
}

// Runs the tool as `nobody`.
test::RunResult runAsNobody(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    test::TempDir outputs;
    fs::permissions(outputs.path(), fs::perms::all);
    // The output files live in a folder open to all, because the child writes them after switching
    // user. The parent reads them once the child has exited.
    const std::string outPath = outputs.file("out"), errPath = outputs.file("err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups first, then group, then user, because setgid fails once the process is no longer
        // root. Exit codes 100, 101 and 102 mark failure to switch user, to open or redirect the
        // outputs, and to execute the tool.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(101);
        // execve needs null-terminated arrays of char pointers. The strings stay owned by argv and
        // env, and the environment holds only the variables passed in.
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(102);
    }
    test::RunResult result;
    result.exitCode = test::waitExit(pid);
    result.out = test::readBytes(outPath);
    result.err = test::readBytes(errPath);
    return result;
}

// An unprivileged user may run status and must see root's output. on, off and refresh must exit 1
// with the admin-required message and change nothing in the tree, owners and modes included.
TEST_F(BrowserPolicies, AnotherUserMayLookButNotChange)
{
    ASSERT_EQ(run("on").exitCode, 0);
    const auto before = tree(root);
    for (const char* word : {"on", "off", "refresh"}) {
        SCOPED_TRACE(word);
        const test::RunResult refused = runAsNobody({VORLENTIX_CLI, "browser-policies", word}, environment());
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_EQ(refused.err, std::string(text::kAdminRequired) + "\n");
        EXPECT_EQ(tree(root), before);
    }
    const test::RunResult status = runAsNobody({VORLENTIX_CLI, "browser-policies", "status"}, environment());
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out, run("status").out);
}

} // namespace
} // namespace vorlentix
