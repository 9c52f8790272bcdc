// The browsers' policy files as text: what they say about DNS over HTTPS, and our Firefox
// key put into and taken out of an administrator's policies.json. Bytes in, bytes out, no
// files: the file handling is browser_policies_posix.cpp's. Every file read here is
// untrusted text, so the reader is strict JSON (what the browsers accept) with a depth cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlentix::platform::policy {

// A policy file larger than this is not read (the browsers' own are a few KiB).
inline constexpr std::size_t kMaxPolicyBytes = std::size_t{1} << 20;

// One JSON value as it lies in the text: its bytes [begin, end), an object's members in
// file order, a string's decoded text.
struct JsonMember;
struct JsonValue {
    enum class Type { Object, Array, String, Number, True, False, Null };
    Type type = Type::Null;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;                // Type::String, decoded
    std::vector<JsonMember> members; // Type::Object
};
struct JsonMember {
    std::string key;       // decoded
    std::size_t begin = 0; // the key's opening quote
    JsonValue value;
};

// The whole text as one JSON value (RFC 8259; a UTF-8 byte order mark before it allowed),
// or nothing when it is not JSON or nests deeper than browsers' policies ever do.
std::optional<JsonValue> parseJson(std::string_view text);

// What a policy file says about DNS over HTTPS.
struct DohSetting {
    enum class Kind {
        Unreadable, // not JSON, not an object, or its policies are not an object
        None,       // no setting
        Ours,       // our setting (Firefox: our key exactly as we write it)
        Off,        // another setting that turns it off
        Other,      // another setting that leaves it on or lets the user choose
    };
    Kind kind = Kind::None;
    std::string detail; // the other setting's JSON text, or why the file does not read
};

// Chromium family: one file of a managed-policy folder, and what ours holds.
DohSetting chromiumDohSetting(std::string_view text);
std::string chromiumPolicyFile();

// Firefox: what policies.json says (an administrator's DNSOverHTTPS wins over ours when
// both are there).
DohSetting firefoxDohSetting(std::string_view text);
// The file with our key put in: the same bytes when it is in already; nothing when the
// file does not read or an administrator set DNSOverHTTPS. `addedPolicies`: the file had
// no "policies" object, and ours came with one of its own.
struct FirefoxMerge {
    std::string text;
    bool addedPolicies = false;
};
std::optional<FirefoxMerge> withOurFirefoxKey(std::string_view text);
// The file without our key: exactly the bytes before it was put in, given the merge's
// `addedPolicies` (the text alone cannot tell an empty "policies" of the administrator's
// from none); the same bytes when ours is not there.
std::optional<std::string> withoutOurFirefoxKey(std::string_view text, bool addedPolicies);
// The file we create where there is none.
std::string newFirefoxPolicyFile();

} // namespace vorlentix::platform::policy
