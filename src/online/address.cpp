/*
 * Decides by plain string parsing whether an address may be fetched: split takes out the
 * lower-cased scheme and host, isLoopbackHost recognises localhost names and dotted 127.x.x.x
 * forms, and the two public checks combine them.
 */
#include "online/address.h"

#include <cctype>
#include <string>

namespace vorlentix::online {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Parts {
    std::string scheme;
    std::string host;
};

// Scheme and host of an absolute address; an empty scheme when it is none.
Parts split(std::string_view url)
{
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return {};
    // Any control character, space, backslash, DEL or non-ASCII byte anywhere in the address
    // rejects it whole.
    for (unsigned char c : url)
        if (c <= ' ' || c == '\\' || c >= 0x7f)
            return {};
    Parts parts {lower(url.substr(0, colon)), {}};
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // A bracketed IPv6 host keeps its brackets, and only a port may follow the closing one.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return {};
        parts.host = lower(rest.substr(0, close + 1));
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return {};
    } else {
        parts.host = lower(rest.substr(0, rest.find(':')));
    }
    return parts;
}

bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as four decimal parts.
    if (host.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    std::size_t i = 0;
    while (i <= host.size()) {
        const std::size_t dot = std::min(host.find('.', i), host.size());
        const std::string part = host.substr(i, dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(part) > 255)
            return false;
        ++parts;
        i = dot + 1;
    }
    return parts == 4;
}

} // namespace

bool isAllowedAddress(std::string_view url)
{
    const Parts parts = split(url);
    if (parts.host.empty())
        return false;
    if (parts.scheme == "https")
        return true;
    return parts.scheme == "http" && isLoopbackHost(parts.host);
}

bool isAllowedRedirect(std::string_view from, std::string_view to)
{
    if (!isAllowedAddress(to))
        return false;
    // An https source may redirect only to https; an http loopback source may go to either allowed
    // kind.
    return !(split(from).scheme == "https" && split(to).scheme != "https");
}

} // namespace vorlentix::online
