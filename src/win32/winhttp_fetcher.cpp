/*
 * Downloads one address over WinHTTP, following redirects by hand so that each new address is
 * checked before it is requested. Per hop, fetch cracks the URL, connects, sends a GET and reads
 * the status. A redirect resolves its Location against the current URL and starts the next hop,
 * while a 2xx answer goes to readBody. readBody streams the body in blocks into memory or a
 * TargetFile, hashing as it goes, and enforces the size limit. One Deadline bounds all hops
 * together, and every failure becomes a FetchResult outcome.
 */
#include "win32/winhttp_fetcher.h"

#include "online/address.h"
#include "online/sha256_stream.h"
#include "win32/wide_text.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

namespace vorlentix::win32 {
namespace {

using online::FetchRequest;
using online::FetchResult;
using Outcome = FetchResult::Outcome;
using Clock = std::chrono::steady_clock;

struct HandleCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr int kMaxRedirects = 5;
constexpr DWORD kBlockSize = 64 * 1024;

FetchResult failed(Outcome outcome, int status = 0)
{
    FetchResult result;
    result.outcome = outcome;
    result.status = status;
    return result;
}

// The download's file: created only once the server has answered with a body, and
// deleted again unless the whole body arrived.
class TargetFile {
public:
    explicit TargetFile(std::wstring path) : path_(std::move(path)) {}
    ~TargetFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        // The handle is closed first, since a file opened with no sharing cannot be deleted while
        // its handle is open; an early return in readBody thus leaves no partial file.
        if (created_ && !complete_)
            DeleteFileW(path_.c_str());
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    bool create()
    {
        handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        created_ = handle_ != INVALID_HANDLE_VALUE;
        return created_;
    }
    bool write(const char* data, DWORD size)
    {
        DWORD written = 0;
        return WriteFile(handle_, data, size, &written, nullptr) && written == size;
    }
    bool finish()
    {
        const bool flushed = FlushFileBuffers(handle_) != 0;
        const bool closed = CloseHandle(handle_) != 0;
        // The handle is cleared so the destructor does not close it again; a failed flush or close
        // leaves complete_ false, and the file is deleted.
        handle_ = INVALID_HANDLE_VALUE;
        complete_ = flushed && closed;
        return complete_;
    }

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool created_ = false;
    bool complete_ = false;
};

// One deadline for the whole transfer: every blocking WinHTTP call gets only the time left.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds length) : end_(Clock::now() + length) {}
    bool passed() const { return Clock::now() >= end_; }
    // A blocking call that failed this close to the end ran into the time limit it was given.
    bool nearlyPassed() const { return Clock::now() + std::chrono::milliseconds(100) >= end_; }
    bool applyTo(HINTERNET request) const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
        if (left <= 0)
            return false;
        // WinHttpSetTimeouts takes int milliseconds, hence the cap. With 17500 ms left, resolving,
        // connecting, sending, receiving and waiting for the response each get at most 17500 ms.
        const int ms = static_cast<int>(std::min<long long>(left, 0x7fffffff));
        DWORD responseMs = static_cast<DWORD>(ms);
        return WinHttpSetTimeouts(request, ms, ms, ms, ms)
            && WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof responseMs);
    }

private:
    Clock::time_point end_;
};

Outcome whyFailed(const Deadline& deadline)
{
    // Read first: the last error belongs to the WinHTTP call that just failed, and any call in
    // between could replace it.
    const DWORD error = GetLastError();
    if (error == ERROR_WINHTTP_TIMEOUT || deadline.nearlyPassed())
        return Outcome::TimedOut;
    return Outcome::NoConnection;
}

std::optional<std::wstring> header(HINTERNET request, DWORD which)
{
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    // The first query only asks for the size; an absent header fails with another error and gives
    // nothing.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    // On success, bytes no longer counts the terminating null, so the string is trimmed to the
    // header's characters.
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

struct Address {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
    bool secure = false;
};

std::optional<Address> crack(const std::string& url)
{
    const std::wstring wide = widen(url);
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point each part into `wide`, so the
    // parts are copied out before `wide` goes.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return std::nullopt;
    Address address;
    address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    address.port = parts.nPort;
    address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (parts.lpszUrlPath)
        address.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo)
        address.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // The fragment never goes to the server.
    address.pathAndQuery = address.pathAndQuery.substr(0, address.pathAndQuery.find(L'#'));
    if (address.pathAndQuery.empty())
        address.pathAndQuery = L"/";
    return address;
}

// A Location header made absolute against the address that sent it.
std::string resolveLocation(const std::string& from, const std::string& location)
{
    if (location.find("://") != std::string::npos)
        return location;
    const auto hostStart = from.find("://") + 3;
    const auto pathStart = from.find('/', hostStart);
    const std::string origin = from.substr(0, pathStart);
    if (location.starts_with("//"))
        return from.substr(0, hostStart - 2) + location;
    if (location.starts_with("/"))
        return origin + location;
    // Relative to the folder of the current path.
    const std::string path = pathStart == std::string::npos ? "/" : from.substr(pathStart);
    return origin + path.substr(0, path.find_last_of('/', path.find_first_of("?#")) + 1) + location;
}

bool isRedirect(int status)
{
    // Only these five statuses are followed; 300, 304 and the like fall to the non-2xx check in
    // fetch and end as HttpError.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads the answer's body into memory or the target file, hashing as it streams.
FetchResult readBody(HINTERNET request, const FetchRequest& wanted, const Deadline& deadline,
                     const online::FetchProgress& progress, int status)
{
    std::uint64_t total = 0;
    if (auto length = header(request, WINHTTP_QUERY_CONTENT_LENGTH))
        total = std::wcstoull(length->c_str(), nullptr, 10);
    if (total > wanted.maxBytes)
        return failed(Outcome::TooBig, status);

    std::optional<TargetFile> file;
    if (!wanted.targetFile.empty()) {
        file.emplace(widen(wanted.targetFile));
        if (!file->create())
            return failed(Outcome::CannotCreateFile, status);
    }

    online::Sha256Stream hash;
    FetchResult result;
    result.status = status;
    std::vector<char> block(kBlockSize);
    for (;;) {
        // Applied again before each block, so every wait gets only what remains of the one
        // deadline.
        if (!deadline.applyTo(request))
            return failed(Outcome::TimedOut, status);
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available))
            return failed(whyFailed(deadline), status);
        if (available == 0)
            break;
        DWORD read = 0;
        if (!WinHttpReadData(request, block.data(), std::min(available, kBlockSize), &read))
            return failed(whyFailed(deadline), status);
        if (read == 0)
            break;
        // Checked before appending, so a body never grows past maxBytes, even when the server
        // announced no length or a smaller one.
        if (result.size + read > wanted.maxBytes)
            return failed(Outcome::TooBig, status);
        result.size += read;
        hash.add({block.data(), read});
        if (file) {
            // A write that fails or falls short is reported as CannotCreateFile, and the
            // TargetFile destructor removes the partial file.
            if (!file->write(block.data(), read))
                return failed(Outcome::CannotCreateFile, status);
        } else {
            result.body.append(block.data(), read);
        }
        if (progress)
            progress(result.size, total);
        if (deadline.passed())
            return failed(Outcome::TimedOut, status);
    }
    if (file && !file->finish())
        return failed(Outcome::CannotCreateFile, status);
    result.outcome = Outcome::Done;
    // The digest covers every byte received, whether it went to memory or to the file.
    result.sha256 = hash.finishHex();
    return result;
}

} // namespace

FetchResult WinHttpFetcher::fetch(const FetchRequest& wanted, const online::FetchProgress& progress)
{
    // Any older file at the target path is removed first, so a failed fetch leaves nothing stale
    // there.
    if (!wanted.targetFile.empty())
        DeleteFileW(widen(wanted.targetFile).c_str());
    if (!online::isAllowedAddress(wanted.url))
        return failed(Outcome::Refused);

    const Deadline deadline(wanted.deadline);
    Handle session(WinHttpOpen(L"Vorlentix", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return failed(Outcome::NoConnection);
    // Redirects are followed here, one by one, so that each target passes the address rule.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // Turned off here for the session and again below for each request.
    WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    std::string url = wanted.url;
    // Hop 0 is the first address, and a redirect answered at hop 5 fails, so at most five
    // redirects are followed, six requests in all.
    for (int hop = 0;; ++hop) {
        const auto address = crack(url);
        if (!address)
            return failed(Outcome::Refused);
        Handle connection(WinHttpConnect(session.get(), address->host.c_str(), address->port, 0));
        if (!connection)
            return failed(Outcome::NoConnection);
        Handle request(WinHttpOpenRequest(connection.get(), L"GET", address->pathAndQuery.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          address->secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request)
            return failed(Outcome::NoConnection);
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
        // Certificate errors stay fatal: no SECURITY_FLAG_IGNORE_* is ever set.
        if (!deadline.applyTo(request.get()))
            return failed(Outcome::TimedOut);
        // A failure here is TimedOut when WinHTTP reports a timeout or the deadline is within 100
        // ms; otherwise it is NoConnection.
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            || !WinHttpReceiveResponse(request.get(), nullptr))
            return failed(whyFailed(deadline));

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return failed(Outcome::NoConnection);
        const int code = static_cast<int>(status);

        if (isRedirect(code)) {
            const auto location = header(request.get(), WINHTTP_QUERY_LOCATION);
            // A redirect without a Location, or one past the limit, ends as HttpError carrying the
            // redirect's status.
            if (!location || hop == kMaxRedirects)
                return failed(Outcome::HttpError, code);
            const std::string next = resolveLocation(url, narrow(*location));
            // The check gets both the current and the next address, so the rule may depend on
            // where the redirect came from.
            if (!online::isAllowedRedirect(url, next))
                return failed(Outcome::Refused, code);
            url = next;
            continue;
        }
        if (code < 200 || code > 299)
            return failed(Outcome::HttpError, code);
        return readBody(request.get(), wanted, deadline, progress, code);
    }
}

} // namespace vorlentix::win32
