// Where the machine's policy for Vorlentix lives in the Windows registry: the keeper reads
// these, and packaging/windows/policies/vorlentix.admx writes them (a test checks that the
// template names exactly these). Under HKEY_LOCAL_MACHINE:
//   SOFTWARE\Policies\Vorlentix          DisableUpdateCheck  REG_DWORD 1
//   SOFTWARE\Policies\Vorlentix\Sites    <site>              REG_SZ    SiteList.dat's value
// The same value name, DisableUpdateCheck, is the key of Linux's policy.conf.
#pragma once

namespace vorlentix::platform {

inline constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\Vorlentix";
inline constexpr char kSitesSubkey[] = "Sites";
inline constexpr char kDisableUpdateCheck[] = "DisableUpdateCheck";

// The same names for the registry's wide-character calls.
inline constexpr wchar_t kPolicyKeyW[] = L"SOFTWARE\\Policies\\Vorlentix";
inline constexpr wchar_t kSitesSubkeyW[] = L"Sites";
inline constexpr wchar_t kDisableUpdateCheckW[] = L"DisableUpdateCheck";

} // namespace vorlentix::platform
