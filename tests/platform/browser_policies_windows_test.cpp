// The browsers' DNS-over-HTTPS policies in the registry. Each test gives the process a
// HKEY_LOCAL_MACHINE of its own (RegOverridePredefKey onto a fresh key under HKCU), with
// what an administrator had set before, and compares the whole policy tree before `on`
// and after `off`.
#include "platform/browser_policies.h"
#include "platform/platform.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vorlentix::platform {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

class Key {
public:
    explicit Key(HKEY key = nullptr) : key_(key) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (key_)
            ::RegCloseKey(key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

HKEY createMachineKey(const std::wstring& path)
{
    HKEY key = nullptr;
    const LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS | kView, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot create " + narrow(path));
    return key;
}

void setText(const std::wstring& path, const std::wstring& name, const std::wstring& text)
{
    Key key(createMachineKey(path));
    ::RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void setNumber(const std::wstring& path, const std::wstring& name, DWORD number)
{
    Key key(createMachineKey(path));
    ::RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
}

// Every key and value under a key of the fake machine, as lines "key" and "key|name|type|bytes".
void dumpInto(HKEY key, const std::wstring& path, std::vector<std::string>& lines)
{
    lines.push_back(narrow(path));
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        BYTE data[4096];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        std::string line = narrow(path) + "|" + narrow(name) + "|" + std::to_string(type) + "|";
        for (DWORD b = 0; b < size; ++b)
            line += std::to_string(data[b]) + ",";
        lines.push_back(line);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY child = nullptr;
        if (::RegOpenKeyExW(key, name, 0, KEY_READ | kView, &child) == ERROR_SUCCESS) {
            Key owned(child);
            dumpInto(child, path + L"\\" + name, lines);
        }
    }
}

std::vector<std::string> dump(const std::wstring& path)
{
    std::vector<std::string> lines;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kView, &key) != ERROR_SUCCESS)
        return lines;
    Key owned(key);
    dumpInto(key, path, lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::optional<std::wstring> textAt(const std::wstring& path, const std::wstring& name)
{
    wchar_t text[256] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                       text, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text);
}

std::optional<DWORD> numberAt(const std::wstring& path, const std::wstring& name)
{
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                       nullptr, &number, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return number;
}

bool keyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kView, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

const std::wstring kPolicies = L"SOFTWARE\\Policies";
const std::wstring kFirefox = L"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS";
const std::wstring kChrome = L"SOFTWARE\\Policies\\Google\\Chrome";
const std::wstring kRecord = L"SOFTWARE\\Vorlentix\\BrowserPolicies";

std::map<std::string, BrowserPolicy> byBrowser(const std::vector<BrowserPolicy>& policies)
{
    std::map<std::string, BrowserPolicy> map;
    for (const auto& policy : policies)
        map[policy.browser] = policy;
    return map;
}

// HKEY_LOCAL_MACHINE of this process is a fresh key for the test's time, holding the
// system's SOFTWARE\Policies.
class BrowserPolicies : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeName_ = L"Software\\VorlentixTest\\Machine" + std::to_wstring(::GetCurrentProcessId());
        ::RegDeleteTreeW(HKEY_CURRENT_USER, fakeName_.c_str());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, fakeName_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &fake_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegOverridePredefKey(HKEY_LOCAL_MACHINE, fake_), ERROR_SUCCESS);
        ::RegCloseKey(createMachineKey(kPolicies));
    }
    void TearDown() override
    {
        ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        ::RegCloseKey(fake_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, fakeName_.c_str());
        // Another test process may hold one beside ours: the parent only goes empty.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VorlentixTest");
    }

private:
    std::wstring fakeName_;
    HKEY fake_ = nullptr;
};

TEST_F(BrowserPolicies, OnWritesEveryBrowsersPolicyAndOffLeavesTheRegistryAsBefore)
{
    // An administrator's own policies: another Firefox policy beside the key of ours, Edge's
    // key with another value.
    setNumber(L"SOFTWARE\\Policies\\Mozilla\\Firefox", L"DisableTelemetry", 1);
    setText(L"SOFTWARE\\Policies\\Microsoft\\Edge", L"HomepageLocation", L"https://intranet.example/");
    const auto before = dump(kPolicies);

    const auto on = byBrowser(setBrowserPolicies(true));
    ASSERT_EQ(on.size(), 5u);
    for (const auto& [name, policy] : on)
        EXPECT_EQ(policy.doh, DohPolicy::OffByUs) << name;
    EXPECT_EQ(on.at("Firefox").place, "HKLM\\SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS");
    EXPECT_EQ(numberAt(kFirefox, L"Enabled"), DWORD{0});
    EXPECT_EQ(numberAt(kFirefox, L"Locked"), DWORD{1});
    for (const wchar_t* key : {L"SOFTWARE\\Policies\\Chromium", L"SOFTWARE\\Policies\\Google\\Chrome",
                               L"SOFTWARE\\Policies\\Microsoft\\Edge", L"SOFTWARE\\Policies\\BraveSoftware\\Brave"})
        EXPECT_EQ(textAt(key, L"DnsOverHttpsMode"), L"off") << narrow(key);
    EXPECT_EQ(textAt(L"SOFTWARE\\Policies\\Microsoft\\Edge", L"HomepageLocation"), L"https://intranet.example/");
    // What anyone reads afterwards says the same.
    for (const auto& [name, policy] : byBrowser(browserPolicies()))
        EXPECT_EQ(policy.doh, DohPolicy::OffByUs) << name;

    // A second `on` (the service's start) changes nothing.
    const auto afterOn = dump(kPolicies);
    setBrowserPolicies(true);
    EXPECT_EQ(dump(kPolicies), afterOn);

    const auto off = byBrowser(setBrowserPolicies(false));
    for (const auto& [name, policy] : off)
        EXPECT_EQ(policy.doh, DohPolicy::None) << name;
    EXPECT_EQ(dump(kPolicies), before);
    // Only the choice is remembered.
    EXPECT_EQ(dump(kRecord), (std::vector<std::string>{narrow(kRecord), narrow(kRecord) + "|Choice|4|0,0,0,0,"}));
}

struct AdministratorCase {
    const char* name;
    void (*set)();
    const char* browser;
    DohPolicy doh;
    const char* detail;
};

void PrintTo(const AdministratorCase& test, std::ostream* out)
{
    *out << test.name;
}

class AdministratorsPolicy : public BrowserPolicies, public ::testing::WithParamInterface<AdministratorCase> {};

TEST_P(AdministratorsPolicy, IsLeftAloneReportedAndKeptAfterOff)
{
    const auto& test = GetParam();
    test.set();
    const auto before = dump(kPolicies);

    const auto on = byBrowser(setBrowserPolicies(true));
    EXPECT_EQ(on.at(test.browser).doh, test.doh);
    EXPECT_EQ(on.at(test.browser).detail, test.detail);
    EXPECT_EQ(byBrowser(browserPolicies()).at(test.browser).doh, test.doh);
    // The others get ours all the same.
    for (const auto& [name, policy] : on) {
        if (name != test.browser) {
            EXPECT_EQ(policy.doh, DohPolicy::OffByUs) << name;
        }
    }

    setBrowserPolicies(false);
    EXPECT_EQ(dump(kPolicies), before);
    const auto off = byBrowser(browserPolicies());
    EXPECT_EQ(off.at(test.browser).doh, test.doh == DohPolicy::OffByUs ? DohPolicy::None : test.doh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdministratorsPolicy,
    ::testing::Values(
        AdministratorCase{"ChromeAutomatic", [] { setText(kChrome, L"DnsOverHttpsMode", L"automatic"); },
                          "Google Chrome", DohPolicy::SetByAdministrator, "DnsOverHttpsMode=\"automatic\""},
        AdministratorCase{"ChromeOff", [] { setText(kChrome, L"DnsOverHttpsMode", L"off"); }, "Google Chrome",
                          DohPolicy::OffByAdministrator, "DnsOverHttpsMode=\"off\""},
        // An empty key of the administrator's gets our value, and stays after `off`.
        AdministratorCase{"ChromeEmptyKey", [] { ::RegCloseKey(createMachineKey(kChrome)); }, "Google Chrome",
                          DohPolicy::OffByUs, ""},
        AdministratorCase{"EdgeAsNumber", [] { setNumber(L"SOFTWARE\\Policies\\Microsoft\\Edge", L"DnsOverHttpsMode", 0); },
                          "Microsoft Edge", DohPolicy::SetByAdministrator, "DnsOverHttpsMode=0"},
        AdministratorCase{"FirefoxOff", [] { setNumber(kFirefox, L"Enabled", 0); }, "Firefox",
                          DohPolicy::OffByAdministrator, "Enabled=0"},
        AdministratorCase{"FirefoxOn", [] { setNumber(kFirefox, L"Enabled", 1); }, "Firefox",
                          DohPolicy::SetByAdministrator, "Enabled=1"},
        // Locking the user's own choice is a DoH setting too: nothing of ours beside it.
        AdministratorCase{"FirefoxLockedOnly", [] { setNumber(kFirefox, L"Locked", 1); }, "Firefox",
                          DohPolicy::SetByAdministrator, "Locked=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserPolicies, FirefoxOffByTheAdministratorGetsNoLockOfOurs)
{
    setNumber(kFirefox, L"Enabled", 0);
    setBrowserPolicies(true);
    EXPECT_EQ(numberAt(kFirefox, L"Locked"), std::nullopt);
}

TEST_F(BrowserPolicies, AValueTheAdministratorChangedAfterOursIsTheirsFromThen)
{
    setBrowserPolicies(true);
    setText(kChrome, L"DnsOverHttpsMode", L"secure");
    const auto now = byBrowser(browserPolicies()).at("Google Chrome");
    EXPECT_EQ(now.doh, DohPolicy::SetByAdministrator);
    EXPECT_EQ(now.detail, "DnsOverHttpsMode=\"secure\"");

    // Neither `on` nor `off` writes over it or takes it out, nor the key that holds it.
    setBrowserPolicies(true);
    EXPECT_EQ(textAt(kChrome, L"DnsOverHttpsMode"), L"secure");
    setBrowserPolicies(false);
    EXPECT_EQ(textAt(kChrome, L"DnsOverHttpsMode"), L"secure");
    // Google\Chrome is the administrator's now; the other browsers' keys of ours are gone.
    EXPECT_FALSE(keyExists(L"SOFTWARE\\Policies\\Mozilla"));
    EXPECT_FALSE(keyExists(L"SOFTWARE\\Policies\\Chromium"));
}

TEST_F(BrowserPolicies, OursTakenOutWhileTheAdministratorsValueHoldsTheKeyGoesOnceItHasGone)
{
    setBrowserPolicies(true);
    // An administrator sets Firefox's DoH on in the key we made: ours (Locked) leaves it.
    setNumber(kFirefox, L"Enabled", 1);
    EXPECT_EQ(byBrowser(setBrowserPolicies(true)).at("Firefox").doh, DohPolicy::SetByAdministrator);
    EXPECT_EQ(numberAt(kFirefox, L"Locked"), std::nullopt);
    EXPECT_EQ(numberAt(kFirefox, L"Enabled"), DWORD{1});

    // Their value gone, `off` takes the keys we made.
    Key firefox(createMachineKey(kFirefox));
    ::RegDeleteValueW(firefox.get(), L"Enabled");
    setBrowserPolicies(false);
    EXPECT_FALSE(keyExists(L"SOFTWARE\\Policies\\Mozilla"));
}

TEST_F(BrowserPolicies, RefreshFollowsTheLastChoice)
{
    // No choice made yet: on.
    for (const auto& [name, policy] : byBrowser(refreshBrowserPolicies()))
        EXPECT_EQ(policy.doh, DohPolicy::OffByUs) << name;
    const auto before = dump(kPolicies);
    setBrowserPolicies(false);
    const auto offTree = dump(kPolicies);
    for (const auto& [name, policy] : byBrowser(refreshBrowserPolicies()))
        EXPECT_EQ(policy.doh, DohPolicy::None) << name;
    EXPECT_EQ(dump(kPolicies), offTree);
    setBrowserPolicies(true);
    // A value of ours someone deleted comes back at the next refresh.
    Key chrome(createMachineKey(kChrome));
    ::RegDeleteValueW(chrome.get(), L"DnsOverHttpsMode");
    refreshBrowserPolicies();
    EXPECT_EQ(dump(kPolicies), before);
}

TEST_F(BrowserPolicies, TwoWritersAtOnceLeaveARecordThatOffUndoes)
{
    // The service's start and the setup's refresh meet: each must see the other's keys as ours.
    const auto before = dump(kPolicies);
    for (int round = 0; round < 100; ++round) {
        std::thread other([] { setBrowserPolicies(true); });
        setBrowserPolicies(true);
        other.join();
        setBrowserPolicies(false);
        ASSERT_EQ(dump(kPolicies), before) << "round " << round;
    }
}

TEST_F(BrowserPolicies, InstalledBrowsersAreFoundByTheirAppPathsEntries)
{
    const std::wstring appPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    setText(appPaths + L"firefox.exe", L"", L"D:\\Apps\\Firefox\\firefox.exe");
    // Chromium registers chrome.exe as Chrome does: the path tells them apart.
    setText(appPaths + L"chrome.exe", L"", L"C:\\Program Files\\Chromium\\Application\\chrome.exe");
    setText(kChrome, L"DnsOverHttpsMode", L"automatic");

    const auto policies = setBrowserPolicies(true);
    const auto found = byBrowser(policies);
    EXPECT_TRUE(found.at("Firefox").installed);
    EXPECT_TRUE(found.at("Chromium").installed);
    EXPECT_FALSE(found.at("Google Chrome").installed);
    EXPECT_FALSE(found.at("Microsoft Edge").installed);
    EXPECT_FALSE(found.at("Brave").installed);
    // Chrome's administrator policy counts only where Chrome is there.
    EXPECT_TRUE(browsersResolveThroughHosts(policies));

    setText(appPaths + L"chrome.exe", L"", L"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
    EXPECT_FALSE(browsersResolveThroughHosts(browserPolicies()));
    setBrowserPolicies(false);
    EXPECT_FALSE(browsersResolveThroughHosts(browserPolicies()));
}

} // namespace
} // namespace vorlentix::platform
