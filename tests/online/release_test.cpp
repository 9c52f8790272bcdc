// The maker's side: what site/ serves verifies with the key built into the program, and
// vorlentix-sign writes manifests the program accepts.
#include "online/address.h"
#include "online/manifest.h"
#include "online/signature.h"
#include "online/update_server.h"

#include "blocklist/text_file.h"
#include "test_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vorlentix;
using namespace vorlentix::online;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string& bytes)
{
    return decodeText(bytes).lines.toVector();
}

TEST(Site, servedManifestIsSignedWithTheReleaseKey)
{
    ::unsetenv("VORLENTIX_UPDATE_KEY");
    // VORLENTIX_UPDATE_KEY was just cleared, so updateKey() returns the key built into the
    // program. The ServerVariables test shows that a valid value in that variable would replace
    // it.
    const fs::path site = VORLENTIX_SITE_DIR;
    const std::string manifest = readFile(site / "files/updates/vorlentix.dat");
    const auto key = updateKey();
    ASSERT_TRUE(key);
    EXPECT_TRUE(verifySignature(manifest, readFile(site / "files/updates/vorlentix.dat.sig"), *key));

    const auto lines = linesOf(manifest);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Vorlentix Update");
    EXPECT_TRUE(isAllowedAddress(lines[5]));
    EXPECT_TRUE(digestMatches(readFile(site / "files" / lines[4]), lines[7]));
    EXPECT_TRUE(fs::exists(site / "soft_ads.html"));
}

class SignTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes running side by side apart. The space in
        // the package name tests the quoting done by run().
        dir_ = fs::temp_directory_path() / ("vorlentix-sign-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "Setup 1.2.exe", std::ios::binary) << "package bytes";
        // The signing tool gets the test secret key, so its signature must verify against
        // testPublicKey().
        std::ofstream(dir_ / "secret.key") << test::readTestData("test_update.key");
    }
    void TearDown() override { fs::remove_all(dir_); }

    int run(const std::string& arguments)
    {
        // VORLENTIX_SIGN_TOOL is a string literal, so it joins the surrounding quotes at compile
        // time. All output is discarded, so only the exit status reaches the test.
        const std::string command = "'" VORLENTIX_SIGN_TOOL "' " + arguments + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // A tool ended by a signal gives -1. That value differs from the exit codes 1 and 2 that
        // the refusal test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    fs::path dir_;
};

TEST_F(SignTool, writesASignedManifestWithThePackageDigest)
{
    // With --test-key the manifest is signed by the test pair, so the signature is checked against
    // the test public key and not the release one.
    ASSERT_EQ(run(quoted(dir_ / "Setup 1.2.exe") + " 1.2 39 " + quoted(dir_ / "secret.key") + " --out "
                  + quoted(dir_) + " --ads-url https://ads.example/a.html --ads-size 600x100 --test-key"),
              0);
    const std::string manifest = readFile(dir_ / "vorlentix.dat");
    const PublicKey key = test::testPublicKey();
    EXPECT_TRUE(verifySignature(manifest, readFile(dir_ / "vorlentix.dat.sig"), key));
    EXPECT_EQ(linesOf(manifest),
              (std::vector<std::string> {"Vorlentix Update", "39", "1.2", "", "Setup 1.2.exe",
                                         "https://ads.example/a.html", "600x100", sha256Hex("package bytes")}));
}

// Bad values exit with 1, while a missing argument (the key, in the fifth case) exits with 2.
TEST_F(SignTool, refusesWhatTheProgramWouldRefuse)
{
    const std::string key = quoted(dir_ / "secret.key");
    const std::string package = quoted(dir_ / "Setup 1.2.exe");
    EXPECT_EQ(run(package + " 1.2 thirty-nine " + key), 1);
    EXPECT_EQ(run(package + " 1.2 39 " + key + " --ads-url file:///etc/passwd"), 1);
    EXPECT_EQ(run(package + " 1.2 39 " + key + " --ads-size 600X100"), 1);
    EXPECT_EQ(run(package + " 1.2 39 " + quoted(dir_ / "Setup 1.2.exe")), 1); // not a key file
    EXPECT_EQ(run(package + " 1.2 39"), 2);
    // A newline in the package name would split the manifest's file-name line, so the tool must
    // refuse it.
    std::ofstream(dir_ / "two\nlines.exe", std::ios::binary) << "package bytes";
    EXPECT_EQ(run(quoted(dir_ / "two\nlines.exe") + " 1.2 39 " + key + " --out " + quoted(dir_)), 1);
    // The one refused run that names dir_ with --out must have left no manifest there.
    EXPECT_FALSE(fs::exists(dir_ / "vorlentix.dat"));
}

} // namespace
