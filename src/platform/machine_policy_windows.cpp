/*
 * Reads the Windows machine policy from fixed keys under HKLM: a DWORD for the update switch, and
 * one REG_SZ value per site under the Sites subkey, each turned into a "site=value" text marked as
 * a pair. Keys are read in the 64-bit registry view. Values that are too long, of another type or
 * unreadable become log lines, and a missing key gives an empty reading. `place` only names the
 * source in those lines.
 */
#include "machine_policy.h"

#include "machine_policy_names.h"
#include "windows_text.h"

#include <windows.h>

namespace vorlentix::platform {
namespace {

// An open registry key, closed when it goes.
class RegKey {
public:
    // A key that does not open leaves key_ null, which callers test through get(); the destructor
    // closes only a key that opened.
    RegKey(HKEY parent, const std::wstring& path)
    {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    // Copying is barred so that no two objects close one handle.
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

std::string machinePolicyPlace()
{
    return std::string("HKLM\\") + kPolicyKey;
}

MachinePolicySources readMachinePolicy(const std::string& place)
{
    MachinePolicySources sources;
    sources.disableUpdateCheck = updateCheckDisabled(place);
    const RegKey sites(HKEY_LOCAL_MACHINE, std::wstring(kPolicyKeyW) + L"\\" + kSitesSubkeyW);
    if (!sites.get())
        return sources;
    const std::string where = place + "\\" + kSitesSubkey + "\\";
    for (DWORD index = 0;; ++index) {
        // A site is a host name (at most 253 characters); a value is a short text.
        wchar_t name[512];
        // Both sizes are in-out, the name in characters and the data in bytes, so they are set
        // again each round because the call overwrites them.
        DWORD nameChars = static_cast<DWORD>(std::size(name));
        // One character beyond kMaxPolicyValueChars leaves room for the terminator: a
        // 1024-character value takes 2050 bytes and fits, while 1025 characters need 2052 and give
        // ERROR_MORE_DATA.
        std::wstring data(kMaxPolicyValueChars + 1, L'\0');
        DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        const LONG status = RegEnumValueW(sites.get(), index, name, &nameChars, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data.data()), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // The cap is tested after the end test, so exactly 10000 values read in full, and a
        // 10001st adds one line for all the rest and stops.
        if (index >= kMaxPolicyValues) {
            sources.refused.push_back(where + "*: отклонено: значений больше " + std::to_string(kMaxPolicyValues));
            break;
        }
        if (status == ERROR_MORE_DATA) {
            // Such a value is named by its index, not by a name the call may not have filled.
            sources.refused.push_back(where + "#" + std::to_string(index) + ": отклонено: слишком длинное");
            continue;
        }
        if (status != ERROR_SUCCESS) {
            sources.refused.push_back(where + "#" + std::to_string(index) + ": не читается: " + systemMessage(status));
            continue;
        }
        const std::string site = narrow(std::wstring_view(name, nameChars));
        if (type != REG_SZ) {
            sources.refused.push_back(where + site + ": отклонено: значение не REG_SZ");
            continue;
        }
        // dataBytes counts bytes: a stored "x" with its terminator is 4 bytes, which is 2
        // characters, and dropping the trailing null leaves "x".
        data.resize(dataBytes / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0')
            data.pop_back();
        sources.texts.push_back({where + site, site + "=" + narrow(data), true});
    }
    return sources;
}

bool updateCheckDisabled(const std::string&)
{
    DWORD value = 0;
    DWORD bytes = sizeof value;
    // Only a DWORD of exactly 1 turns checks off; a missing value, another type, or a value such
    // as 2 leaves them on.
    return RegGetValueW(HKEY_LOCAL_MACHINE, kPolicyKeyW, kDisableUpdateCheckW, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY,
                        nullptr, &value, &bytes) == ERROR_SUCCESS &&
           value == 1;
}

} // namespace vorlentix::platform
