// vorlentix-keygen and vorlentix-sign as a maker meets them: a table of command lines per
// tool with the exit code, the words the message must carry, and what is left on disk.
#include "../cli/process.h"

#include "online/signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace vorlentix;
using namespace vorlentix::test;

namespace {

// Cuts at the first CR or LF. With neither, find_first_of gives npos and substr keeps the whole
// text, so a key file with or without a line end gives the same hex.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

// The secret key file is kept byte for byte, line end included, because the sign loop writes it
// unchanged as test.key into each case's folder.
const std::string kTestSecret = readBytes(VORLENTIX_TEST_DATA "/online/test_update.key");
// Only the first line of the public key file is kept, so it can be compared with tool output and
// error text without caring about line ends.
const std::string kTestPublic = firstLine(readBytes(VORLENTIX_TEST_DATA "/online/test_update.key.pub"));
// Test variables as a test build reads them: with it the test key is the built-in one.
const std::string kTestKeyBuiltIn = "VORLENTIX_UPDATE_KEY=" + kTestPublic;

// One command line of a tool and what must come of it. runCase runs each case in the fresh TempDir
// it is given.
struct Case {
    const char* name;
    std::vector<std::string> args; // {dir} stands for the case's folder
    // Environment entries handed to runWithin as NAME=value strings, such as kTestKeyBuiltIn.
    // Empty means the variable is not given.
    std::vector<std::string> env;
    // Beyond the plain comparison, exit 0 also requires an empty error stream and exit 2 requires
    // a usage line. Exit 1 is checked only through errorNames.
    int exitCode;
    std::vector<std::string> errorNames; // texts the error output must contain ({dir} too)
    // Runs after the tool has ended and gets the case's folder, to inspect what is left on disk.
    // When it is null, nothing is checked.
    std::function<void(const fs::path&)> check = nullptr;
    std::function<void(const fs::path&)> prepare = nullptr; // before the run, beside the usual files
};

// Replaces every {dir} with the folder path. For example, "{dir}/old.key" in folder /tmp/x becomes
// "/tmp/x/old.key". Text without {dir} comes back unchanged.
std::string expand(std::string text, const fs::path& dir)
{
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, dir.string());
    return text;
}

void runCase(const char* tool, const Case& c, const TempDir& dir)
{
    // Adds the case name to every failure raised during this run, so the failing table row can be
    // found.
    SCOPED_TRACE(c.name);
    // argv[0] is the tool's own path, followed by the expanded arguments.
    std::vector<std::string> argv{tool};
    for (const auto& a : c.args)
        argv.push_back(expand(a, dir.path()));
    // The caller has already written the usual files, so prepare can add to them or overwrite
    // them.
    if (c.prepare)
        c.prepare(dir.path());
    // A tool that waits on what it reads fails here instead of hanging the test.
    const RunResult result = runWithin(argv, c.env, std::chrono::seconds(20));
    // On a mismatch, the error output is printed to show what the tool said.
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    for (const auto& name : c.errorNames)
        EXPECT_NE(result.err.find(expand(name, dir.path())), std::string::npos) << result.err;
    if (c.exitCode == 0) {
        EXPECT_EQ(result.err, "");
    } else if (c.exitCode == 2) {
        EXPECT_NE(result.err.find("usage: "), std::string::npos) << result.err;
    }
    // check runs even when earlier expectations failed, because EXPECT does not end the case.
    if (c.check)
        c.check(dir.path());
}

TEST(Keygen, commandLines)
{
    // Used by the usage-error cases: neither file of a pair under the name release.key may appear.
    const auto nothingWritten = [](const fs::path& dir) {
        EXPECT_FALSE(fs::exists(dir / "release.key"));
        EXPECT_FALSE(fs::exists(dir / "release.key.pub"));
    };
    const std::vector<Case> cases = {
        {"good", {"{dir}/release.key"}, {}, 0, {}, [](const fs::path& dir) {
             const std::string secret = firstLine(readBytes(dir / "release.key"));
             const std::string publicHex = firstLine(readBytes(dir / "release.key.pub"));
             // The secret is 128 hex characters. The part from position 64 onward must equal the
             // public file's first line.
             ASSERT_EQ(secret.size(), 128u);
             EXPECT_EQ(secret.substr(64), publicHex); // the public key is the secret's second half
             struct stat st {};
             ::stat((dir / "release.key").c_str(), &st);
             // Only the permission bits are compared: the secret file must be readable and
             // writable by its owner alone.
             EXPECT_EQ(st.st_mode & 0777, 0600u);
         }},
        {"secret key exists", {"{dir}/old.key"}, {}, 1, {"{dir}/old.key", "exists already"},
         [](const fs::path& dir) {
             // The file seeded by the loop must come through unchanged, and no .pub may be written
             // beside it.
             EXPECT_EQ(readBytes(dir / "old.key"), "keep me\n");
             EXPECT_FALSE(fs::exists(dir / "old.key.pub"));
         }},
        {"public key exists", {"{dir}/pub-only.key"}, {}, 1, {"{dir}/pub-only.key.pub", "exists already"},
         [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "pub-only.key")); }},
        {"missing folder", {"{dir}/no/such/release.key"}, {}, 1, {"{dir}/no/such/release.key", "cannot be created"}},
        {"no file name", {}, {}, 2, {"missing"}, nothingWritten},
        {"two file names", {"{dir}/release.key", "{dir}/b.key"}, {}, 2, {}, nothingWritten},
        {"an option", {"-x"}, {}, 2, {"-x"}},
    };
    // Each case gets its own TempDir, so files from one case never reach the next.
    for (const auto& c : cases) {
        TempDir dir;
        // old.key and pub-only.key.pub are written for every case, but only the two "exists" cases
        // name them.
        writeBytes(dir.path() / "old.key", "keep me\n");
        // A lone .pub is enough to make the tool refuse. The "public key exists" case also checks
        // that no secret is written beside it.
        writeBytes(dir.path() / "pub-only.key.pub", "00\n");
        runCase(VORLENTIX_KEYGEN, c, dir);
    }
}

TEST(Keygen, helpPrintsUsageAndWritesNothing)
{
    TempDir dir;
    // The working folder is switched to the empty temp folder. Any file written under a relative
    // name would land there and fail the is_empty check.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const RunResult result = run({VORLENTIX_KEYGEN, "--help"}, {});
    // Restored before any expectation, so a failing check does not leave later tests running in
    // the temp folder.
    fs::current_path(before);
    EXPECT_EQ(result.exitCode, 0);
    // With --help, the usage goes to standard output. Usage errors in runCase are checked on the
    // error stream instead.
    EXPECT_NE(result.out.find("usage: vorlentix-keygen"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Sign, commandLines)
{
    // Builds a check for one public key. The signature file must verify over the exact manifest
    // bytes, and the manifest must carry the package name, ad page and ad size that a run without
    // --ads-url or --ads-size gets.
    const auto signedWith = [](const std::string& publicHex) {
        return [publicHex](const fs::path& dir) {
            const std::string manifest = readBytes(dir / "vorlentix.dat");
            EXPECT_TRUE(online::verifySignature(manifest, readBytes(dir / "vorlentix.dat.sig"),
                                                *online::parsePublicKey(publicHex)));
            // Manifest lines are CRLF-separated. This string pins the order of package name, ad
            // page and ad size.
            EXPECT_NE(manifest.find("\r\nsetup.exe\r\n" "https://vorlentix.example/soft_ads.html\r\n439x65\r\n"),
                      std::string::npos);
        };
    };
    // Failing runs must leave neither the manifest nor its signature in the folder.
    const auto nothingWritten = [](const fs::path& dir) {
        EXPECT_FALSE(fs::exists(dir / "vorlentix.dat"));
        EXPECT_FALSE(fs::exists(dir / "vorlentix.dat.sig"));
    };
    // Makes a named FIFO in the case folder. A tool that opens it and blocks is stopped by
    // runCase's 20-second limit and fails the case.
    const auto makePipe = [](const std::string& name) {
        return [name](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0); };
    };
    // These still hold {dir}; runCase expands them for each case's folder.
    const std::string package = "{dir}/setup.exe";
    const std::string key = "{dir}/test.key";
    const std::vector<std::string> out = {"--out", "{dir}"};
    // Appends --out {dir} so the outputs land in the case folder. The cases that test --out itself
    // build their arguments without this helper.
    auto args = [&](std::vector<std::string> a) {
        a.insert(a.end(), out.begin(), out.end());
        return a;
    };
    // The first good case takes its key from the environment variable. The second has no such
    // variable and accepts the test key only because of --test-key. "wrong key" shows that without
    // either, the key file is refused with a message naming the file, its public key and the
    // option.
    const std::vector<Case> cases = {
        {"good: the built-in key", args({package, "1.2", "39", key}), {kTestKeyBuiltIn}, 0, {},
         signedWith(kTestPublic)},
        {"good: a test key when told", args({package, "1.2", "39", key, "--test-key"}), {}, 0, {},
         signedWith(kTestPublic)},
        {"wrong key", args({package, "1.2", "39", key}), {}, 1, {"{dir}/test.key", kTestPublic, "--test-key"},
         nothingWritten},
        {"missing package", args({"{dir}/gone.exe", "1.2", "39", key}), {kTestKeyBuiltIn}, 1,
         {"{dir}/gone.exe", "No such file"}, nothingWritten},
        {"missing key file", args({package, "1.2", "39", "{dir}/gone.key"}), {kTestKeyBuiltIn}, 1,
         {"{dir}/gone.key", "No such file"}, nothingWritten},
        {"not a key file", args({package, "1.2", "39", package}), {kTestKeyBuiltIn}, 1,
         {"{dir}/setup.exe", "no secret key"}, nothingWritten},
        {"missing output folder", {package, "1.2", "39", key, "--out", "{dir}/none"}, {kTestKeyBuiltIn}, 1,
         {"{dir}/none/vorlentix.dat"}},
        {"build not a number", args({package, "1.2", "thirty-nine", key}), {kTestKeyBuiltIn}, 1,
         {"BUILD", "thirty-nine"}, nothingWritten},
        {"ad page not a web address", args({package, "1.2", "39", key, "--ads-url", "file:///etc/passwd"}),
         {kTestKeyBuiltIn}, 1, {"file:///etc/passwd"}, nothingWritten},
        {"ad page over http to another machine", args({package, "1.2", "39", key, "--ads-url", "http://ads.example/a.html"}),
         {kTestKeyBuiltIn}, 1, {"http://ads.example/a.html"}, nothingWritten},
        {"ad size without x", args({package, "1.2", "39", key, "--ads-size", "600X100"}), {kTestKeyBuiltIn}, 1,
         {"600X100"}, nothingWritten},
        {"negative build", args({package, "1.2", "-1", key}), {kTestKeyBuiltIn}, 1, {"BUILD -1", "negative"},
         nothingWritten},
        {"package is a pipe", args({"{dir}/pipe.exe", "1.2", "39", key}), {kTestKeyBuiltIn}, 1,
         {"{dir}/pipe.exe", "не обычный файл"}, nothingWritten, makePipe("pipe.exe")},
        {"package is a device", args({"{dir}/zero.exe", "1.2", "39", key}), {kTestKeyBuiltIn}, 1,
         {"{dir}/zero.exe", "не обычный файл"}, nothingWritten,
         [](const fs::path& dir) { fs::create_symlink("/dev/zero", dir / "zero.exe"); }},
        {"package larger than a client downloads", args({"{dir}/big.exe", "1.2", "39", key}), {kTestKeyBuiltIn}, 1,
         {"{dir}/big.exe", "larger than 268435456 bytes"}, nothingWritten,
         [](const fs::path& dir) {
             // Created empty first, so resize_file has a file to grow.
             writeBytes(dir / "big.exe", "");
             // One byte over the limit: 256u << 20 is 268435456, the number the error message must
             // name.
             fs::resize_file(dir / "big.exe", (256u << 20) + 1); // sparse: no disk space
         }},
        {"key file is a pipe", args({package, "1.2", "39", "{dir}/pipe.key"}), {kTestKeyBuiltIn}, 1,
         {"{dir}/pipe.key", "не обычный файл"}, nothingWritten, makePipe("pipe.key")},
        {"signature cannot be replaced: both old files stay", args({package, "1.2", "39", key}), {kTestKeyBuiltIn}, 1,
         {"{dir}/vorlentix.dat.sig"},
         [](const fs::path& dir) {
             // The failure to replace the signature must leave the old manifest in place as well,
             // not only the old signature.
             EXPECT_EQ(readBytes(dir / "vorlentix.dat"), "old manifest");
             EXPECT_EQ(readBytes(dir / "vorlentix.dat.sig"), "old signature");
         },
         [](const fs::path& dir) {
             // Both outputs already exist before the run. The read-only .sig makes replacing it
             // fail.
             writeBytes(dir / "vorlentix.dat", "old manifest");
             writeBytes(dir / "vorlentix.dat.sig", "old signature");
             fs::permissions(dir / "vorlentix.dat.sig", fs::perms(0444)); // kept as it is, even by root
         }},
        {"too few arguments", args({package, "1.2", "39"}), {kTestKeyBuiltIn}, 2, {"four arguments"},
         nothingWritten},
        {"option without value", {package, "1.2", "39", key, "--out"}, {kTestKeyBuiltIn}, 2, {"--out"},
         nothingWritten},
        {"unknown option", args({package, "1.2", "39", key, "--force"}), {kTestKeyBuiltIn}, 2, {"--force"},
         nothingWritten},
    };
    // Every case starts with a package and the test secret key in its folder. A case's prepare can
    // add files or overwrite these.
    for (const auto& c : cases) {
        TempDir dir;
        writeBytes(dir.path() / "setup.exe", "package bytes");
        writeBytes(dir.path() / "test.key", kTestSecret);
        runCase(VORLENTIX_SIGN, c, dir);
    }
}

TEST(Sign, helpAndBuiltInKey)
{
    RunResult help = run({VORLENTIX_SIGN, "--help"}, {});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: vorlentix-sign"), std::string::npos);

    // With the test variable set, --built-in-key prints exactly that public hex followed by one
    // newline.
    RunResult key = run({VORLENTIX_SIGN, "--built-in-key"}, {kTestKeyBuiltIn});
    EXPECT_EQ(key.exitCode, 0);
    EXPECT_EQ(key.out, kTestPublic + "\n");
    // An extra argument after --built-in-key is a usage error, even without the environment
    // variable.
    EXPECT_EQ(run({VORLENTIX_SIGN, "--built-in-key", "x"}, {}).exitCode, 2);
}

} // namespace
