/*
 * Checks how package digests are compared, how the 64-hex-digit public key is parsed, and, in test
 * builds only, how VORLENTIX_SERVER and VORLENTIX_UPDATE_KEY redirect the update addresses and
 * replace the release key. setVariable and unsetVariable call _putenv_s on Windows and
 * setenv/unsetenv elsewhere. The ServerVariables fixture clears both variables after each test, so
 * later tests see the release settings again.
 */
#include "online/signature.h"
#include "online/update_server.h"

#include "test_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorlentix::online;

namespace {

// The lower-case hex digest that the first assertion expects sha256Hex("abc") to return.
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(PackageDigest, matchesOnlyTheExactDigestInEitherCase)
{
    EXPECT_EQ(sha256Hex("abc"), kAbcDigest);
    EXPECT_TRUE(digestMatches("abc", kAbcDigest));
    // Upper-casing every digit checks that hex case is ignored. The cases below show that no
    // trimming happens: a trailing space or carriage return fails, and so do a dropped digit and
    // an empty digest.
    std::string upper = kAbcDigest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(digestMatches("abc", upper));
    EXPECT_FALSE(digestMatches("abd", kAbcDigest));
    EXPECT_FALSE(digestMatches("abc", ""));
    EXPECT_FALSE(digestMatches("abc", kAbcDigest.substr(1)));
    EXPECT_FALSE(digestMatches("abc", kAbcDigest + " "));
    EXPECT_FALSE(digestMatches("abc", kAbcDigest + "\r"));
}

TEST(PublicKeyText, takesExactly64HexDigits)
{
    const std::string hex = vorlentix::test::testPublicKeyHex();
    EXPECT_TRUE(parsePublicKey(hex));
    // Removing two digits or adding "00" keeps the text valid hex but gives 62 or 66 digits. The
    // last case keeps 64 characters with one of them not hex.
    EXPECT_FALSE(parsePublicKey(hex.substr(2)));
    EXPECT_FALSE(parsePublicKey(hex + "00"));
    EXPECT_FALSE(parsePublicKey(hex.substr(1) + "z"));
}

// The test variables only exist in test builds.
#ifndef VORLENTIX_RELEASE
void setVariable(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

void unsetVariable(const char* name)
{
#ifdef _WIN32
    // On Windows, an empty value given to _putenv_s removes the variable.
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

class ServerVariables : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetVariable("VORLENTIX_SERVER");
        unsetVariable("VORLENTIX_UPDATE_KEY");
    }
};

TEST_F(ServerVariables, testServerAndKeyReplaceTheReleaseOnes)
{
    // The release key is read before any variable is set, so the EXPECT_NE below compares against
    // the built-in key.
    const PublicKey release = *updateKey();
    EXPECT_TRUE(serverAddress().starts_with("https://"));

    // The base ends in a slash, and the URLs below show that it is not doubled before "files/".
    setVariable("VORLENTIX_SERVER", "http://127.0.0.1:8080/");
    EXPECT_EQ(manifestUrl(), "http://127.0.0.1:8080/files/updates/vorlentix.dat");
    EXPECT_EQ(signatureUrl(), "http://127.0.0.1:8080/files/updates/vorlentix.dat.sig");
    EXPECT_EQ(packageUrl("Setup 1.2.exe"), "http://127.0.0.1:8080/files/Setup 1.2.exe");
    EXPECT_EQ(defaultAdsURL(), "http://127.0.0.1:8080/soft_ads.html");

    setVariable("VORLENTIX_UPDATE_KEY", vorlentix::test::testPublicKeyHex().c_str());
    EXPECT_EQ(updateKey(), vorlentix::test::testPublicKey());
    EXPECT_NE(updateKey(), release);
    // An unparsable key gives no key at all rather than falling back to the release key.
    setVariable("VORLENTIX_UPDATE_KEY", "not a key");
    EXPECT_FALSE(updateKey());
}
#endif

} // namespace
