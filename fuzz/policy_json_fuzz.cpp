// The browsers' policy files, read as the untrusted text they are: any bytes parse or are
// refused without harm; where our Firefox key goes in, the file still parses, says ours,
// and taking ours out gives back exactly the bytes before.
#include "fuzz_check.h"

#include "platform/policy_json.h"

using namespace vorlentix;
using namespace vorlentix::platform::policy;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    const bool parses = parseJson(text).has_value();
    const DohSetting chromium = chromiumDohSetting(text);
    fuzz::check(parses || chromium.kind == DohSetting::Kind::Unreadable, "a Chromium file that does not parse reads");
    const DohSetting firefox = firefoxDohSetting(text);
    fuzz::check(parses || firefox.kind == DohSetting::Kind::Unreadable, "a Firefox file that does not parse reads");

    const std::optional<FirefoxMerge> merged = withOurFirefoxKey(text);
    if (merged) {
        fuzz::check(parseJson(merged->text).has_value(), "the file with our key does not parse");
        fuzz::check(firefoxDohSetting(merged->text).kind == DohSetting::Kind::Ours, "the file with our key is not ours");
        const std::optional<std::string> back = withoutOurFirefoxKey(merged->text, merged->addedPolicies);
        if (firefox.kind != DohSetting::Kind::Ours)
            fuzz::check(back && *back == text, "off does not give the bytes before on");
    } else {
        fuzz::check(firefox.kind == DohSetting::Kind::Unreadable || firefox.kind == DohSetting::Kind::Off ||
                        firefox.kind == DohSetting::Kind::Other,
                    "our key refused where no one set DNSOverHTTPS");
    }
    for (const bool addedPolicies : {false, true}) {
        const std::optional<std::string> without = withoutOurFirefoxKey(text, addedPolicies);
        if (without) {
            fuzz::check(parseJson(*without).has_value(), "the file without our key does not parse");
            fuzz::check(firefoxDohSetting(*without).kind != DohSetting::Kind::Ours, "ours is still in after off");
        }
    }
    return 0;
}
