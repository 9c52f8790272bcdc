// The browsers' DNS-over-HTTPS policies on Windows: values under HKLM\SOFTWARE\Policies,
// read by each browser when it starts. What we add is recorded under
// HKLM\SOFTWARE\Vorlentix\BrowserPolicies (one subkey per browser: the values we wrote
// and the keys we created), so that `off` takes out exactly that and nothing an
// administrator put there before or since. Every key is opened in the 64-bit view: the
// 64-bit browsers read that one, and so must a 32-bit build of ours.
#include "platform/browser_policies.h"

#include "platform/platform.h"
#include "platform/windows_text.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace vorlentix::platform {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr std::wstring_view kRecordKey = L"SOFTWARE\\Vorlentix\\BrowserPolicies";
constexpr std::wstring_view kChoiceValue = L"Choice";
constexpr std::wstring_view kWrittenValues = L"Values";
constexpr std::wstring_view kCreatedKeys = L"CreatedKeys";
// Below this our keys are never created or deleted: it is the system's.
constexpr std::wstring_view kPoliciesRoot = L"SOFTWARE\\Policies";

// One value of a policy, as we write it.
struct PolicyValue {
    std::wstring_view name;
    DWORD type;
    std::wstring_view text; // REG_SZ
    DWORD number;           // REG_DWORD
};

struct Browser {
    std::string_view name;
    std::wstring_view key;       // under HKLM
    std::vector<PolicyValue> values; // the first one says whether DoH is off
    std::wstring_view executable;    // its App Paths entry
    std::wstring_view folderMark;    // in its App Paths path, where several share the name
    std::wstring_view usualPath;     // under Program Files
};

const std::vector<Browser>& browsers()
{
    static const std::vector<Browser> known = {
        {"Firefox", L"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS",
         {{L"Enabled", REG_DWORD, {}, 0}, {L"Locked", REG_DWORD, {}, 1}},
         L"firefox.exe", {}, L"Mozilla Firefox\\firefox.exe"},
        {"Chromium", L"SOFTWARE\\Policies\\Chromium", {{L"DnsOverHttpsMode", REG_SZ, L"off", 0}},
         L"chrome.exe", L"\\Chromium\\", L"Chromium\\Application\\chrome.exe"},
        {"Google Chrome", L"SOFTWARE\\Policies\\Google\\Chrome", {{L"DnsOverHttpsMode", REG_SZ, L"off", 0}},
         L"chrome.exe", L"\\Google\\Chrome\\", L"Google\\Chrome\\Application\\chrome.exe"},
        {"Microsoft Edge", L"SOFTWARE\\Policies\\Microsoft\\Edge", {{L"DnsOverHttpsMode", REG_SZ, L"off", 0}},
         L"msedge.exe", {}, L"Microsoft\\Edge\\Application\\msedge.exe"},
        {"Brave", L"SOFTWARE\\Policies\\BraveSoftware\\Brave", {{L"DnsOverHttpsMode", REG_SZ, L"off", 0}},
         L"brave.exe", {}, L"BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
    };
    return known;
}

class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : key_(key) {}
    RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept
    {
        if (this != &other) {
            close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() { close(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    void close()
    {
        if (key_)
            ::RegCloseKey(key_);
    }
    HKEY key_ = nullptr;
};

std::string placeOf(std::wstring_view key)
{
    return "HKLM\\" + narrow(key);
}

[[noreturn]] void throwRegistryError(const char* what, std::wstring_view key, LSTATUS status)
{
    throw FileError(std::string(what) + " \"" + placeOf(key) + "\". " + systemMessage(static_cast<DWORD>(status)),
                    status == ERROR_ACCESS_DENIED);
}

// The key, or nothing where it does not exist; throws for any other failure.
std::optional<RegKey> openKey(std::wstring_view path, REGSAM access)
{
    HKEY key = nullptr;
    const std::wstring name(path);
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, access | kView, &key);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (status != ERROR_SUCCESS)
        throwRegistryError("Cannot open registry key", path, status);
    return RegKey(key);
}

RegKey createKey(std::wstring_view path)
{
    HKEY key = nullptr;
    const std::wstring name(path);
    const LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_READ | KEY_SET_VALUE | kView, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throwRegistryError("Cannot create registry key", path, status);
    return RegKey(key);
}

// A value as stored: its type and bytes.
struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::optional<StoredValue> readValue(HKEY key, std::wstring_view name, std::wstring_view keyPath)
{
    const std::wstring valueName(name);
    StoredValue value;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, valueName.c_str(), nullptr, &value.type, nullptr, &size);
    // Grows with a value that changes between the two questions.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        value.data.resize(size);
        status = ::RegQueryValueExW(key, valueName.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            value.data.resize(size);
            return value;
        }
    }
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    throwRegistryError("Cannot read registry value", std::wstring(keyPath) + L"\\" + valueName, status);
}

std::wstring textOf(const StoredValue& value)
{
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    std::copy_n(value.data.begin(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

std::optional<DWORD> numberOf(const StoredValue& value)
{
    if (value.type != REG_DWORD || value.data.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD number = 0;
    std::copy_n(value.data.begin(), sizeof(DWORD), reinterpret_cast<BYTE*>(&number));
    return number;
}

bool holdsOurs(const std::optional<StoredValue>& stored, const PolicyValue& ours)
{
    if (!stored || stored->type != ours.type)
        return false;
    if (ours.type == REG_DWORD)
        return numberOf(*stored) == ours.number;
    return textOf(*stored) == ours.text;
}

// "Name=value" as an administrator would read it in the registry editor.
std::string describe(std::wstring_view name, const StoredValue& value)
{
    std::string shown;
    switch (value.type) {
    case REG_DWORD:
        shown = numberOf(value) ? std::to_string(*numberOf(value)) : "?";
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        shown = "\"" + narrow(textOf(value)) + "\"";
        break;
    default:
        shown = "(type " + std::to_string(value.type) + ")";
        break;
    }
    return narrow(name) + "=" + shown;
}

std::vector<std::wstring> multiText(const std::optional<StoredValue>& value)
{
    std::vector<std::wstring> items;
    if (!value || value->type != REG_MULTI_SZ)
        return items;
    const std::wstring all = textOf(*value);
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = std::min(all.find(L'\0', start), all.size());
        if (end > start)
            items.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

void writeValue(HKEY key, std::wstring_view keyPath, std::wstring_view name, DWORD type, const void* data,
                std::size_t size)
{
    const std::wstring valueName(name);
    const LSTATUS status = ::RegSetValueExW(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data),
                                            static_cast<DWORD>(size));
    if (status != ERROR_SUCCESS)
        throwRegistryError("Cannot write registry value", std::wstring(keyPath) + L"\\" + valueName, status);
}

void writeOurs(HKEY key, std::wstring_view keyPath, const PolicyValue& value)
{
    if (value.type == REG_DWORD) {
        writeValue(key, keyPath, value.name, REG_DWORD, &value.number, sizeof(value.number));
    } else {
        const std::wstring text(value.text);
        writeValue(key, keyPath, value.name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
}

void writeMultiText(HKEY key, std::wstring_view keyPath, std::wstring_view name, const std::vector<std::wstring>& items)
{
    std::wstring all;
    for (const auto& item : items)
        all += item + L'\0';
    all += L'\0';
    writeValue(key, keyPath, name, REG_MULTI_SZ, all.c_str(), all.size() * sizeof(wchar_t));
}

void deleteValue(HKEY key, std::wstring_view keyPath, std::wstring_view name)
{
    const std::wstring valueName(name);
    const LSTATUS status = ::RegDeleteValueW(key, valueName.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        throwRegistryError("Cannot delete registry value", std::wstring(keyPath) + L"\\" + valueName, status);
}

// Deletes the key where it holds nothing (no value, no subkey): one that someone filled
// since we made it is theirs now.
void deleteKeyIfEmpty(std::wstring_view path)
{
    {
        auto key = openKey(path, KEY_QUERY_VALUE);
        if (!key)
            return;
        DWORD subkeys = 0;
        DWORD values = 0;
        const LSTATUS status = ::RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                                  &values, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            throwRegistryError("Cannot read registry key", path, status);
        if (subkeys != 0 || values != 0)
            return;
    }
    const std::wstring name(path);
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), kView, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        throwRegistryError("Cannot delete registry key", path, status);
}

std::wstring recordKeyOf(const Browser& browser)
{
    return std::wstring(kRecordKey) + L"\\" + widen(browser.name);
}

// What we wrote for one browser, as the record says.
struct Record {
    std::vector<std::wstring> values;
    std::vector<std::wstring> createdKeys; // outermost first
};

Record readRecord(const Browser& browser)
{
    const std::wstring path = recordKeyOf(browser);
    auto key = openKey(path, KEY_QUERY_VALUE);
    if (!key)
        return {};
    return {multiText(readValue(key->get(), kWrittenValues, path)),
            multiText(readValue(key->get(), kCreatedKeys, path))};
}

void writeRecord(const Browser& browser, const Record& record)
{
    const std::wstring path = recordKeyOf(browser);
    if (record.values.empty() && record.createdKeys.empty()) {
        if (auto key = openKey(path, KEY_SET_VALUE)) {
            deleteValue(key->get(), path, kWrittenValues);
            deleteValue(key->get(), path, kCreatedKeys);
        }
        deleteKeyIfEmpty(path);
        return;
    }
    RegKey key = createKey(path);
    writeMultiText(key.get(), path, kWrittenValues, record.values);
    writeMultiText(key.get(), path, kCreatedKeys, record.createdKeys);
}

bool recorded(const std::vector<std::wstring>& items, std::wstring_view item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The policy values as they are now, in the order of browser.values.
struct Found {
    std::vector<std::optional<StoredValue>> values;
    bool keyExists = false;
};

Found readPolicy(const Browser& browser)
{
    Found found;
    found.values.resize(browser.values.size());
    auto key = openKey(browser.key, KEY_QUERY_VALUE);
    found.keyExists = key.has_value();
    if (key) {
        for (std::size_t i = 0; i < browser.values.size(); ++i)
            found.values[i] = readValue(key->get(), browser.values[i].name, browser.key);
    }
    return found;
}

// A value present that we did not write, or that someone changed since: the administrator's.
bool administrators(const Record& record, const PolicyValue& ours, const std::optional<StoredValue>& stored)
{
    return stored && !(recorded(record.values, ours.name) && holdsOurs(stored, ours));
}

bool dohOff(const PolicyValue& decider, const StoredValue& stored)
{
    if (decider.type == REG_DWORD)
        return numberOf(stored) == DWORD{0};
    return stored.type == REG_SZ && textOf(stored) == decider.text;
}

DohPolicy judge(const Browser& browser, const Record& record, const Found& found, std::string& detail)
{
    std::vector<std::string> theirs;
    for (std::size_t i = 0; i < browser.values.size(); ++i) {
        if (administrators(record, browser.values[i], found.values[i]))
            theirs.push_back(describe(browser.values[i].name, *found.values[i]));
    }
    const auto& decider = found.values.front();
    if (!theirs.empty()) {
        for (const auto& text : theirs)
            detail += (detail.empty() ? "" : ", ") + text;
        const bool deciderTheirs = administrators(record, browser.values.front(), decider);
        return deciderTheirs && dohOff(browser.values.front(), *decider) ? DohPolicy::OffByAdministrator
                                                                         : DohPolicy::SetByAdministrator;
    }
    return decider ? DohPolicy::OffByUs : DohPolicy::None;
}

std::vector<std::wstring> programFilesFolders()
{
    std::vector<std::wstring> folders;
    for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86}) {
        wchar_t* path = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(*id, 0, nullptr, &path)) && path != nullptr) {
            std::wstring folder(path);
            if (!recorded(folders, folder))
                folders.push_back(std::move(folder));
        }
        ::CoTaskMemFree(path);
    }
    return folders;
}

std::wstring lower(std::wstring text)
{
    if (!text.empty())
        ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

bool installed(const Browser& browser)
{
    const std::wstring appPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::wstring(browser.executable);
    try {
        if (auto key = openKey(appPath, KEY_QUERY_VALUE)) {
            if (browser.folderMark.empty())
                return true;
            // Chrome and Chromium both register chrome.exe: the path says whose it is.
            auto target = readValue(key->get(), L"", appPath);
            if (target && lower(textOf(*target)).find(lower(std::wstring(browser.folderMark))) != std::wstring::npos)
                return true;
        }
    } catch (const FileError&) {
        // An entry that does not read says nothing either way; the folders may.
    }
    for (const auto& folder : programFilesFolders()) {
        const DWORD attributes = ::GetFileAttributesW((folder + L"\\" + std::wstring(browser.usualPath)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return false;
}

BrowserPolicy policyOf(const Browser& browser)
{
    BrowserPolicy policy{std::string(browser.name), placeOf(browser.key), installed(browser), DohPolicy::None, {}};
    try {
        policy.doh = judge(browser, readRecord(browser), readPolicy(browser), policy.detail);
    } catch (const FileError& error) {
        policy.doh = DohPolicy::Unreadable;
        policy.detail = error.what();
    }
    return policy;
}

// The keys from below SOFTWARE\Policies down to the browser's own, outermost first.
std::vector<std::wstring> keyChain(std::wstring_view key)
{
    std::vector<std::wstring> chain;
    for (std::size_t at = key.find(L'\\', kPoliciesRoot.size() + 1); ; at = key.find(L'\\', at + 1)) {
        chain.emplace_back(key.substr(0, at));
        if (at == std::wstring_view::npos)
            break;
    }
    return chain;
}

// Takes out what the record says we wrote and made, where it is still as we left it.
void removeOurs(const Browser& browser, Record& record, bool forgetKeys)
{
    const Found found = readPolicy(browser);
    if (found.keyExists) {
        auto key = openKey(browser.key, KEY_SET_VALUE);
        for (std::size_t i = 0; i < browser.values.size(); ++i) {
            const auto& ours = browser.values[i];
            if (key && recorded(record.values, ours.name) && holdsOurs(found.values[i], ours))
                deleteValue(key->get(), browser.key, ours.name);
        }
    }
    record.values.clear();
    writeRecord(browser, record);
    for (auto it = record.createdKeys.rbegin(); it != record.createdKeys.rend(); ++it)
        deleteKeyIfEmpty(*it);
    if (forgetKeys) {
        record.createdKeys.clear();
    } else {
        // Kept where someone else's values hold them up, to go once those have gone.
        std::erase_if(record.createdKeys, [](const std::wstring& path) { return !openKey(path, KEY_QUERY_VALUE); });
    }
    writeRecord(browser, record);
}

void putOurs(const Browser& browser)
{
    Record record = readRecord(browser);
    const Found found = readPolicy(browser);
    for (std::size_t i = 0; i < browser.values.size(); ++i) {
        if (administrators(record, browser.values[i], found.values[i])) {
            // The administrator's policy rules alone: what is left of ours goes.
            removeOurs(browser, record, false);
            return;
        }
    }
    // Each step is recorded before it is made, so that a failure or an end half way
    // leaves nothing of ours unrecorded.
    for (const auto& path : keyChain(browser.key)) {
        if (openKey(path, KEY_QUERY_VALUE))
            continue;
        if (!recorded(record.createdKeys, path)) {
            record.createdKeys.push_back(path);
            writeRecord(browser, record);
        }
        createKey(path);
    }
    RegKey key = createKey(browser.key);
    for (std::size_t i = 0; i < browser.values.size(); ++i) {
        const auto& ours = browser.values[i];
        if (found.values[i])
            continue;
        if (!recorded(record.values, ours.name)) {
            record.values.emplace_back(ours.name);
            writeRecord(browser, record);
        }
        writeOurs(key.get(), browser.key, ours);
    }
}

void writeChoice(bool on)
{
    RegKey key = createKey(kRecordKey);
    const DWORD choice = on ? 1 : 0;
    writeValue(key.get(), kRecordKey, kChoiceValue, REG_DWORD, &choice, sizeof(choice));
}

// The service at its start and the setup (or the tool) may write at the same moment; each
// reads the record, changes it and writes it back, so one waits for the other.
class PolicyLock {
public:
    PolicyLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"Global\\VorlentixBrowserPolicies"))
    {
        if (mutex_ == nullptr)
            throw FileError("Cannot create the browser policies' lock. " + systemMessage(::GetLastError()));
        const DWORD waited = ::WaitForSingleObject(mutex_, 30000);
        // Abandoned: the other writer ended half way, which the record allows for.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            ::CloseHandle(mutex_);
            throw FileError("Another program writes the browser policies; try again.");
        }
    }
    PolicyLock(const PolicyLock&) = delete;
    PolicyLock& operator=(const PolicyLock&) = delete;
    ~PolicyLock()
    {
        ::ReleaseMutex(mutex_);
        ::CloseHandle(mutex_);
    }

private:
    HANDLE mutex_;
};

bool choice()
{
    auto key = openKey(kRecordKey, KEY_QUERY_VALUE);
    if (!key)
        return true;
    const auto stored = readValue(key->get(), kChoiceValue, kRecordKey);
    return !stored || numberOf(*stored) != DWORD{0};
}

std::vector<BrowserPolicy> readPolicies()
{
    std::vector<BrowserPolicy> policies;
    for (const auto& browser : browsers())
        policies.push_back(policyOf(browser));
    return policies;
}

std::vector<BrowserPolicy> applyPolicies(bool on)
{
    writeChoice(on);
    // One browser's failure does not keep the others from theirs.
    std::string failures;
    for (const auto& browser : browsers()) {
        try {
            if (on) {
                putOurs(browser);
            } else {
                Record record = readRecord(browser);
                removeOurs(browser, record, true);
            }
        } catch (const FileError& error) {
            failures += (failures.empty() ? "" : "\n") + std::string(error.what());
        }
    }
    if (!failures.empty())
        throw FileError(failures);
    return readPolicies();
}

} // namespace

std::vector<BrowserPolicy> browserPolicies()
{
    return readPolicies();
}

std::vector<BrowserPolicy> setBrowserPolicies(bool on)
{
    const PolicyLock lock;
    return applyPolicies(on);
}

std::vector<BrowserPolicy> refreshBrowserPolicies()
{
    const PolicyLock lock;
    return applyPolicies(choice());
}

bool browsersResolveThroughHosts(const std::vector<BrowserPolicy>& policies)
{
    bool anyInstalled = false;
    for (const auto& policy : policies) {
        if (!policy.installed)
            continue;
        anyInstalled = true;
        if (policy.doh != DohPolicy::OffByUs && policy.doh != DohPolicy::OffByAdministrator)
            return false;
    }
    return anyInstalled;
}

} // namespace vorlentix::platform
