/*
 * Reads policy JSON strictly while keeping each value's byte offsets, then reports what Chromium
 * and Firefox policy text says about DNS over HTTPS and splices the Firefox key into or out of the
 * original text. The Parser walks the text once with a single cursor, recording [begin, end)
 * offsets and decoded strings. bytesOf uses those offsets to compare or cut the exact bytes as
 * written. The three Firefox functions share readFirefoxFile, and each reparses its input, so
 * offsets always belong to the text being edited.
 */
#include "platform/policy_json.h"

#include <algorithm>

namespace vorlentix::platform::policy {
namespace {

// Policies nest three or four levels; a file nested far deeper is no policy file, and
// a cap keeps a hostile one from exhausting the stack.
constexpr int kMaxDepth = 64;

// How much of an administrator's setting `status` and the log repeat.
constexpr std::size_t kMaxDetail = 200;

// Both are compared byte for byte, so changing their spacing or order would make keys already
// written read as an administrator's. kFirefoxPolicies holds kFirefoxKey inside it, so removing
// what was added restores the bytes exactly.
constexpr std::string_view kFirefoxKey = R"("DNSOverHTTPS": {"Enabled": false, "Locked": true})";
constexpr std::string_view kFirefoxPolicies = R"("policies": {"DNSOverHTTPS": {"Enabled": false, "Locked": true}})";

// A recursive-descent reader meant for one document() call; at_ only moves forward, except where a
// surrogate pair is tried and rewound.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Anything after the value but whitespace fails: "{} x" gives nothing.
    std::optional<JsonValue> document()
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            at_ = 3;
        JsonValue value;
        if (!parseValue(value, 0))
            return std::nullopt;
        skipSpace();
        if (at_ != text_.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace()
    {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Skips whitespace first, so callers never need to skip it before a punctuation mark.
    bool take(char c)
    {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Needs no whitespace skip, since parseValue has done it. A short tail such as "tru" fails
    // because substr returns fewer bytes.
    bool literal(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // The root is depth 0 and each member or element adds one, so nesting beyond kMaxDepth fails.
    // begin is set after whitespace, so a value's bytes never include the space before it.
    bool parseValue(JsonValue& value, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (at_ >= text_.size())
            return false;
        value.begin = at_;
        bool ok = false;
        switch (text_[at_]) {
        case '{':
            value.type = JsonValue::Type::Object;
            ok = parseObject(value, depth);
            break;
        case '[':
            value.type = JsonValue::Type::Array;
            ok = parseArray(depth);
            break;
        case '"':
            value.type = JsonValue::Type::String;
            ok = parseString(value.text);
            break;
        case 't':
            value.type = JsonValue::Type::True;
            ok = literal("true");
            break;
        case 'f':
            value.type = JsonValue::Type::False;
            ok = literal("false");
            break;
        case 'n':
            value.type = JsonValue::Type::Null;
            ok = literal("null");
            break;
        // Any other first byte goes here; parseNumber rejects it unless at least one digit follows
        // an optional '-'.
        default:
            value.type = JsonValue::Type::Number;
            ok = parseNumber();
        }
        value.end = at_;
        return ok;
    }

    // Members are kept in file order with duplicates, and callers choose which one counts.
    // Skipping space before recording begin makes it the key's opening quote.
    bool parseObject(JsonValue& value, int depth)
    {
        ++at_; // '{'
        if (take('}'))
            return true;
        do {
            skipSpace();
            JsonMember member;
            member.begin = at_;
            if (at_ >= text_.size() || text_[at_] != '"' || !parseString(member.key) || !take(':') ||
                !parseValue(member.value, depth + 1))
                return false;
            value.members.push_back(std::move(member));
        } while (take(','));
        return take('}');
    }

    // Elements are parsed only to check syntax and depth and are then dropped; an array value
    // keeps no contents.
    bool parseArray(int depth)
    {
        ++at_; // '['
        if (take(']'))
            return true;
        do {
            JsonValue element;
            if (!parseValue(element, depth + 1))
                return false;
        } while (take(','));
        return take(']');
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // at_ moves past each digit read, even when a later one fails; the caller either fails or
    // rewinds to its mark.
    bool hex4(unsigned& code)
    {
        if (text_.size() - at_ < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(text_[at_++]);
            if (digit < 0)
                return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // Example: 0xE9 is below 0x800, so it becomes 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
    static void appendUtf8(std::string& out, unsigned code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Decoded, so that a key spelt with escapes is the key the browser sees.
    bool parseString(std::string& out)
    {
        ++at_; // '"'
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // Raw control bytes are not allowed inside a JSON string.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                    const std::size_t mark = at_;
                    at_ += 2;
                    unsigned low = 0;
                    if (hex4(low) && low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        at_ = mark;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool digits()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    // A leading zero takes no more digits, so "01" stops after the 0 and the enclosing object or
    // array then fails on the 1. Only '-' is accepted as a sign, and a '.' or exponent must be
    // followed by a digit.
    bool parseNumber()
    {
        if (text_[at_] == '-')
            ++at_;
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else if (!digits())
            return false;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The cut falls at byte kMaxDetail, and an ellipsis marks it.
std::string shortText(std::string_view text)
{
    if (text.size() <= kMaxDetail)
        return std::string(text);
    return std::string(text.substr(0, kMaxDetail)) + "…";
}

std::string_view bytesOf(std::string_view text, const JsonValue& value)
{
    return text.substr(value.begin, value.end - value.begin);
}

// From the key's opening quote to the end of the value, e.g. `"a": 1` exactly as spaced in the
// file.
std::string_view bytesOf(std::string_view text, const JsonMember& member)
{
    return text.substr(member.begin, member.value.end - member.begin);
}

DohSetting unreadable(std::string why)
{
    return {DohSetting::Kind::Unreadable, std::move(why)};
}

const std::string kNotJson = "файл не в формате JSON";
const std::string kNotObject = "в файле не объект JSON";
const std::string kPoliciesNotObject = "«policies» в файле не объект JSON";
const std::string kPoliciesTwice = "«policies» в файле дважды";

// The top-level object and its one "policies" member (nullptr when there is none), or
// why the file does not read.
struct FirefoxFile {
    std::optional<JsonValue> root;
    const JsonMember* policies = nullptr;
    std::string unreadable;
};

// policies points into root's members, so it is only valid while this FirefoxFile lives. A second
// "policies" member makes the file unreadable instead of picking one.
FirefoxFile readFirefoxFile(std::string_view text)
{
    FirefoxFile file;
    file.root = parseJson(text);
    if (!file.root) {
        file.unreadable = kNotJson;
        return file;
    }
    if (file.root->type != JsonValue::Type::Object) {
        file.unreadable = kNotObject;
        return file;
    }
    for (const JsonMember& member : file.root->members) {
        if (member.key != "policies")
            continue;
        if (file.policies != nullptr) {
            file.unreadable = kPoliciesTwice;
            return file;
        }
        file.policies = &member;
    }
    if (file.policies != nullptr && file.policies->value.type != JsonValue::Type::Object)
        file.unreadable = kPoliciesNotObject;
    return file;
}

// Raw bytes are compared, so the same setting spelt with other spacing counts as an
// administrator's.
bool isOurFirefoxKey(std::string_view text, const JsonMember& member)
{
    return bytesOf(text, member) == kFirefoxKey;
}

// The text without one member of an object and the one comma that joined it to the
// others: the one after it, or before it when it is the last. For a member we put in
// first with its comma right after it, that is exactly what we put in.
std::string withoutMember(std::string_view text, const JsonValue& object, std::size_t index)
{
    const JsonMember& member = object.members[index];
    std::size_t from = member.begin;
    std::size_t to = member.value.end;
    // Example: removing b from {"a":1, "b":2} moves from back to the comma and gives {"a":1}. A
    // lone member has no comma, so only its own bytes go and the whitespace around it stays.
    if (index + 1 < object.members.size()) {
        to = text.find(',', to) + 1;
    } else if (index > 0) {
        from = text.rfind(',', from);
    }
    std::string result(text.substr(0, from));
    result.append(text.substr(to));
    return result;
}

// `piece` put in as an object's first member, right after its brace, with a comma after
// it when other members follow.
std::string withFirstMember(std::string_view text, const JsonValue& object, std::string_view piece)
{
    // text[object.begin] is the '{', so the piece lands right after it: {"x":1} with piece P
    // becomes {P,"x":1}.
    std::string result(text.substr(0, object.begin + 1));
    result.append(piece);
    if (!object.members.empty())
        result += ',';
    result.append(text.substr(object.begin + 1));
    return result;
}

} // namespace

std::optional<JsonValue> parseJson(std::string_view text)
{
    return Parser(text).document();
}

// Only the string "off" counts as Off; a value of any other type or text is Other, and its raw
// bytes become the detail. No key leaves the default None.
DohSetting chromiumDohSetting(std::string_view text)
{
    const std::optional<JsonValue> root = parseJson(text);
    if (!root)
        return unreadable(kNotJson);
    if (root->type != JsonValue::Type::Object)
        return unreadable(kNotObject);
    // A key given twice: the last counts, as in the browsers' own reader.
    const JsonMember* last = nullptr;
    for (const JsonMember& member : root->members)
        if (member.key == "DnsOverHttpsMode")
            last = &member;
    if (last == nullptr)
        return {};
    const bool off = last->value.type == JsonValue::Type::String && last->value.text == "off";
    return {off ? DohSetting::Kind::Off : DohSetting::Kind::Other, shortText(bytesOf(text, last->value))};
}

std::string chromiumPolicyFile()
{
    return "{\"DnsOverHttpsMode\": \"off\"}\n";
}

// Any DNSOverHTTPS member that is not ours byte for byte is the administrator's, and the last such
// member is the one reported. Inside it the last "Enabled" decides, and only false gives Off. A
// value that is not an object is Other.
DohSetting firefoxDohSetting(std::string_view text)
{
    const FirefoxFile file = readFirefoxFile(text);
    if (!file.unreadable.empty())
        return unreadable(file.unreadable);
    if (file.policies == nullptr)
        return {};
    bool ours = false;
    const JsonMember* theirs = nullptr;
    for (const JsonMember& member : file.policies->value.members) {
        if (member.key != "DNSOverHTTPS")
            continue;
        if (isOurFirefoxKey(text, member))
            ours = true;
        else
            theirs = &member;
    }
    if (theirs != nullptr) {
        const JsonValue& value = theirs->value;
        bool off = false;
        if (value.type == JsonValue::Type::Object)
            for (const JsonMember& inner : value.members)
                if (inner.key == "Enabled")
                    off = inner.value.type == JsonValue::Type::False;
        return {off ? DohSetting::Kind::Off : DohSetting::Kind::Other, shortText(bytesOf(text, value))};
    }
    return ours ? DohSetting{DohSetting::Kind::Ours, {}} : DohSetting{};
}

// No "policies" object brings one of ours, flagged addedPolicies. A "policies" object without the
// key gets it as its first member. Only our copies there leave the bytes as they are. Any
// administrator's key gives nothing.
std::optional<FirefoxMerge> withOurFirefoxKey(std::string_view text)
{
    const FirefoxFile file = readFirefoxFile(text);
    if (!file.unreadable.empty())
        return std::nullopt;
    if (file.policies == nullptr)
        return FirefoxMerge{withFirstMember(text, *file.root, kFirefoxPolicies), true};
    const JsonValue& policies = file.policies->value;
    const bool any = std::any_of(policies.members.begin(), policies.members.end(),
                                 [](const JsonMember& member) { return member.key == "DNSOverHTTPS"; });
    if (!any)
        return FirefoxMerge{withFirstMember(text, policies, kFirefoxKey), false};
    const bool onlyOurs = std::all_of(policies.members.begin(), policies.members.end(), [&](const JsonMember& member) {
        return member.key != "DNSOverHTTPS" || isOurFirefoxKey(text, member);
    });
    if (!onlyOurs)
        return std::nullopt;
    return FirefoxMerge{std::string(text), false};
}

std::optional<std::string> withoutOurFirefoxKey(std::string_view text, bool addedPolicies)
{
    const FirefoxFile file = readFirefoxFile(text);
    if (!file.unreadable.empty())
        return std::nullopt;
    if (file.policies == nullptr)
        return std::string(text);
    // The whole "policies" member when we put it in and nothing joined ours since.
    if (addedPolicies && bytesOf(text, *file.policies) == kFirefoxPolicies) {
        const auto index = static_cast<std::size_t>(file.policies - file.root->members.data());
        return withoutMember(text, *file.root, index);
    }
    const JsonValue& policies = file.policies->value;
    // Each pass removes one copy of ours and recurses on the new text, reparsed since every offset
    // after the cut has moved. Passing false keeps a "policies" object that is now empty, and the
    // recursion ends when no copy of ours is left.
    for (std::size_t i = 0; i < policies.members.size(); ++i)
        if (policies.members[i].key == "DNSOverHTTPS" && isOurFirefoxKey(text, policies.members[i]))
            return withoutOurFirefoxKey(withoutMember(text, policies, i), false); // a second copy goes too
    return std::string(text);
}

// The member written here is exactly kFirefoxKey, so later reads of this file report it as Ours.
std::string newFirefoxPolicyFile()
{
    return "{\n  \"policies\": {" + std::string(kFirefoxKey) + "}\n}\n";
}

} // namespace vorlentix::platform::policy
