// The WinHTTP fetcher against loopback servers (tests/win32/with_servers.sh starts them).
#include "win32/winhttp_fetcher.h"

#include "online/sha256_stream.h"
#include "win32/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vorlentix::win32 {
namespace {

using online::FetchRequest;
using online::FetchResult;
using Outcome = FetchResult::Outcome;
using namespace std::chrono_literals;

// Reads a server address that with_servers.sh exports. An unset variable records a non-fatal
// failure and gives an empty string, so the test goes on and fails at the fetch instead of
// dereferencing a null pointer.
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        ADD_FAILURE() << name << " is not set: run the test through with_servers.sh";
    return value ? value : "";
}

std::string http(const std::string& path) { return variable("VORLENTIX_TEST_HTTP") + path; }
std::string https(const std::string& path) { return variable("VORLENTIX_TEST_HTTPS") + path; }

// Computes the reference digest with the same streaming hasher, fed in one piece. A fetch's sha256
// field can then be compared with the digest of the bytes it returned or wrote.
std::string sha256Of(std::string_view bytes)
{
    online::Sha256Stream hash;
    hash.add(bytes);
    return hash.finishHex();
}

// The buffer of MAX_PATH + 1 matches the size passed in. The temp path ends with a backslash, so
// the name is appended directly.
std::wstring temporaryPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder) + name;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads the file as raw bytes. A missing or unreadable file gives an empty string.
std::string readAll(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs one fetch with a fresh fetcher and no progress callback. An empty target keeps the body in
// memory, and the defaults allow 64 KiB within 10 seconds.
FetchResult fetch(std::string url, std::string target = {}, std::uint64_t maxBytes = 64 * 1024,
                  std::chrono::milliseconds deadline = 10s)
{
    WinHttpFetcher fetcher;
    return fetcher.fetch({std::move(url), std::move(target), maxBytes, deadline}, {});
}

// The test CA in the current user's root store of this Wine prefix: the test trusts its own
// certificate the way a user would, the program never touches the store.
class TrustedTestCa {
public:
    // Converts PEM to DER in two calls. The first, with a null buffer, only reports the size
    // needed; the second fills der_.
    TrustedTestCa()
    {
        std::ifstream in(variable("VORLENTIX_TEST_CA"), std::ios::binary);
        const std::string pem {std::istreambuf_iterator<char>(in), {}};
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        der_.resize(size);
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der_.data(), &size, nullptr, nullptr);
    }
    bool add()
    {
        return CertAddEncodedCertificateToSystemStoreW(L"Root", der_.data(), static_cast<DWORD>(der_.size()));
    }
    void remove()
    {
        HCERTSTORE store = CertOpenSystemStoreW(0, L"Root");
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                             static_cast<DWORD>(der_.size()));
        PCCERT_CONTEXT found = nullptr;
        // Each search starts from the beginning of the store, and deleting frees the found
        // context. The loop therefore removes every copy of the certificate until none is found.
        while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted,
                                                   nullptr)))
            CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(wanted);
        CertCloseStore(store, 0);
    }

private:
    // Holds the DER encoding of the test CA, used both to add it and to find it again.
    std::vector<BYTE> der_;
};

TEST(WinHttpFetcher, bodyToMemoryWithItsDigestAndProgress)
{
    // Collects (received, total) pairs. The last one must be 200000 of 200000, and received must
    // rise strictly from call to call.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    WinHttpFetcher fetcher;
    const FetchResult result = fetcher.fetch({http("/_test/bytes/200000"), {}, 256 * 1024, 10s},
                                             [&](std::uint64_t received, std::uint64_t total) {
                                                 calls.emplace_back(received, total);
                                             });
    ASSERT_EQ(result.outcome, Outcome::Done);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, std::string(200000, 'x'));
    EXPECT_EQ(result.size, 200000u);
    EXPECT_EQ(result.sha256, sha256Of(result.body));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t {200000}, std::uint64_t {200000}));
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_LT(calls[i - 1].first, calls[i].first);
}

TEST(WinHttpFetcher, bodyToFileIsWrittenWhole)
{
    const std::wstring target = temporaryPath(L"vorlentix fetch Ф.bin");
    // The unannounced path sends no length, and the 1 MiB cap is well above 100000. The non-ASCII
    // letter in the name checks that the narrow target reaches the same file as the wide path.
    const FetchResult result = fetch(http("/_test/unannounced/100000"), narrow(target), 1 << 20);
    ASSERT_EQ(result.outcome, Outcome::Done);
    // With a file target the body stays empty, but the digest still covers the bytes written.
    EXPECT_TRUE(result.body.empty());
    EXPECT_EQ(readAll(target), std::string(100000, 'x'));
    EXPECT_EQ(result.sha256, sha256Of(std::string(100000, 'x')));
    DeleteFileW(target.c_str());
}

// Every failure leaves no file behind, also where an older file of that name was.
TEST(WinHttpFetcher, failuresLeaveNoFile)
{
    struct Case {
        const char* name;
        std::string url;
        std::uint64_t maxBytes;
        std::chrono::milliseconds deadline;
        Outcome outcome;
        int status;
    };
    // Caps of 4999 against 5000-byte bodies show the limit trips one byte over, whether the length
    // is announced or only counted. The 1500 ms deadlines keep the stalling servers short.
    const Case cases[] = {
        {"announced over the cap", http("/_test/bytes/5000"), 4999, 10s, Outcome::TooBig, 200},
        {"unannounced over the cap", http("/_test/unannounced/5000"), 4999, 10s, Outcome::TooBig, 200},
        {"not found", http("/_test/status/404"), 1000, 10s, Outcome::HttpError, 404},
        {"server error", http("/_test/status/500"), 1000, 10s, Outcome::HttpError, 500},
        {"headers, then silence", http("/_test/stall"), 1000, 1500ms, Outcome::TimedOut, 200},
        {"a byte now and then", http("/_test/trickle"), 1000, 1500ms, Outcome::TimedOut, 200},
        {"no answer at all", http("/_test/hang"), 1000, 1500ms, Outcome::TimedOut, 0},
        {"nobody listening", "http://127.0.0.1:9/x", 1000, 10s, Outcome::NoConnection, 0},
    };
    const std::wstring target = temporaryPath(L"vorlentix fetch failure.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes an older file first, so the check below proves the fetcher removes a file it
        // would replace, not only that it never made one.
        std::ofstream(target.c_str()) << "older file";
        const FetchResult result = fetch(c.url, narrow(target), c.maxBytes, c.deadline);
        EXPECT_EQ(result.outcome, c.outcome);
        // Statuses are compared only for outcomes other than TimedOut; the statuses listed for
        // timeouts go unchecked.
        if (c.outcome != Outcome::TimedOut) {
            EXPECT_EQ(result.status, c.status);
        }
        EXPECT_FALSE(exists(target));
    }
}

TEST(WinHttpFetcher, targetThatCannotBeCreated)
{
    // The folder does not exist, so the target cannot be created.
    const std::wstring target = temporaryPath(L"no such folder\\file.bin");
    EXPECT_EQ(fetch(http("/_test/bytes/10"), narrow(target)).outcome, Outcome::CannotCreateFile);
}

// Only https, plain http to loopback only; a redirect must pass the same rule and may not
// step down from https to http.
TEST(WinHttpFetcher, addressRules)
{
    struct Case {
        const char* name;
        std::string url;
        Outcome outcome;
    };
    // A full loopback http address. The https case reaches it only by stepping down from https,
    // which must be refused.
    const std::string toLoopback = http("/_test/bytes/3");
    const Case cases[] = {
        {"plain http elsewhere", "http://example.com/x", Outcome::Refused},
        {"another scheme", "ftp://127.0.0.1/x", Outcome::Refused},
        {"a local file", "file:///c:/windows/win.ini", Outcome::Refused},
        {"redirect within loopback", http("/_test/redirect?to=" + toLoopback), Outcome::Done},
        {"redirect by path", http("/_test/redirect?to=/_test/bytes/3"), Outcome::Done},
        {"redirect to plain http elsewhere", http("/_test/redirect?to=http://example.com/x"), Outcome::Refused},
        {"redirect from https to http", https("/_test/redirect?to=" + toLoopback), Outcome::Refused},
    };
    // The CA is trusted so that the https redirect case fails on the scheme rule, not on the
    // certificate.
    TrustedTestCa ca;
    ASSERT_TRUE(ca.add());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchResult result = fetch(c.url);
        EXPECT_EQ(result.outcome, c.outcome);
        // Only successful cases carry a body: the 3-byte loopback resource.
        if (c.outcome == Outcome::Done) {
            EXPECT_EQ(result.body, "xxx");
        }
    }
    ca.remove();
}

TEST(WinHttpFetcher, httpsOnlyWithATrustedCertificate)
{
    // Trusts the test CA before the trusted request and removes it again at the end of the test.
    TrustedTestCa ca;
    ASSERT_TRUE(ca.add());
    const FetchResult trusted = fetch(https("/_test/bytes/3"));
    EXPECT_EQ(trusted.outcome, Outcome::Done);
    EXPECT_EQ(trusted.body, "xxx");

    const std::wstring target = temporaryPath(L"vorlentix untrusted.bin");
    // This server's certificate is not vouched for by the trusted CA. The refused handshake must
    // report NoConnection and leave no target file.
    const FetchResult untrusted = fetch(variable("VORLENTIX_TEST_HTTPS_UNTRUSTED") + "/_test/bytes/3", narrow(target));
    EXPECT_EQ(untrusted.outcome, Outcome::NoConnection);
    EXPECT_FALSE(exists(target));
    ca.remove();
}

} // namespace
} // namespace vorlentix::win32
