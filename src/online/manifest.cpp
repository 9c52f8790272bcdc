#include "online/manifest.h"

#include "online/address.h"

#include "blocklist/errors.h"
#include "blocklist/text_file.h"

#include <limits>

namespace vorlentix::online {
namespace {

std::string line(const StringList& lines, std::size_t i)
{
    // A missing line makes this throw, which ends the walk at the step that asked for it.
    return std::string(lines.at(i));
}

} // namespace

std::int32_t strToInt(std::string_view text)
{
    const auto invalid = [&] { return ConversionError::integer(text); };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is refused.
    if (i == text.size())
        throw invalid();
    std::int64_t value = 0;
    // One past INT32_MAX, so "-2147483648" fits during the loop. The per-digit test also keeps
    // value * 16 + 15 well inside 64 bits.
    const std::int64_t limit = std::int64_t {std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw invalid();
        value = value * base + digit;
        if (value > limit)
            throw invalid();
    }
    if (negative)
        value = -value;
    // Example: "2147483648" reaches the limit without passing it, so the loop accepts it and this
    // test refuses it.
    if (value > std::numeric_limits<std::int32_t>::max())
        throw invalid();
    return static_cast<std::int32_t>(value);
}

// Rejects both platforms' separators, a drive colon and the dot names, so the name stays one entry
// inside the program folder.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '\0')
            return false;
    }
    return true;
}

void evaluateManifest(std::string_view bytes, std::string_view signatureText, const PublicKey* key,
                      std::int32_t progBuild, const ManifestSteps& steps)
{
    if (bytes.size() > kMaxManifestSize || key == nullptr
        || !verifySignature(bytes, signatureText, *key)) {
        steps.wrongManifest();
        return;
    }
    const StringList lines = decodeText(std::string(bytes)).lines;
    if (lines.at(0) != kManifestMark) {
        steps.wrongManifest();
        return;
    }

    const std::int32_t build = strToInt(lines.at(1));
    if (build > progBuild) {
        steps.announce();
        std::string file = line(lines, 4);
        if (!isPlainFileName(file))
            throw ConversionError("'" + file + "' is not a valid file name");
        steps.setUpdateFile(file, lines.size() > 7 ? line(lines, 7) : std::string());
        steps.newerBuild(line(lines, 2));
    } else {
        steps.notNewer();
    }

    if (lines.size() > 6) {
        std::string url = line(lines, 5);
        if (!isAllowedAddress(url))
            throw ConversionError("'" + url + "' is not a valid web address");
        steps.setAdsUrl(url);
        const std::string size = line(lines, 6);
        // No "x" at all leaves an empty width, which does not convert.
        const auto x = size.find('x');
        steps.setAdsWidth(strToInt(std::string_view(size).substr(0, x == std::string::npos ? 0 : x)));
        // Example: "468x60" gives x = 3, width "468" and height "60".
        steps.setAdsHeight(strToInt(std::string_view(size).substr(x + 1)));
        steps.adsChanged();
    }
}

} // namespace vorlentix::online
