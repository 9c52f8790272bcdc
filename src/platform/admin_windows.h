// unitIsAdmin: the administrator test of the program entry, Windows only.
//
// IsAdmin asks SHELL32's IsUserAnAdmin; where that export is missing it falls back to
// SHTestTokenMembership, then to ADVAPI32's CheckTokenMembership, and last to an access
// check against a home-made security descriptor that only the Administrators alias may
// open. Each export is looked up once per process; both libraries stay loaded.
#pragma once

#include <windows.h>

namespace vorlentix::platform::admin {

using IsUserAnAdminProc = BOOL(WINAPI*)();
using SHTestTokenMembershipProc = BOOL(WINAPI*)(HANDLE token, ULONG rid);
using CheckTokenMembershipProc = BOOL(WINAPI*)(HANDLE token, PSID sid, PBOOL isMember);

// True when the process runs with administrator rights. Never throws, never shows anything.
bool IsAdmin() noexcept;
// True when the caller's own token (the thread's impersonation token, else the process
// token) holds the built-in domain group with this relative identifier.
bool TestRidMembership(DWORD rid) noexcept;
// True when the membership test could be carried out; isMember then tells the answer and
// is FALSE whenever the result is FALSE. A null token means the caller's own.
bool CheckSidMembership(HANDLE token, PSID sid, BOOL& isMember) noexcept;

// Test seam only; the shipped program never calls these. They replace what the one-time
// lookups found, so that each level of the fallback chain can be forced.
namespace testing {

struct Lookups {
    IsUserAnAdminProc isUserAnAdmin = nullptr;
    SHTestTokenMembershipProc shTestTokenMembership = nullptr;
    CheckTokenMembershipProc checkTokenMembership = nullptr;
};

// What the real lookups find in this system's SHELL32 and ADVAPI32 (null = missing).
Lookups realLookups() noexcept;
// From now on the three entry points are these, as if the lookups had found them (a null
// entry behaves like a missing export).
void injectLookups(const Lookups& lookups) noexcept;
// Forgets every lookup and injection: the next calls look the exports up again.
void resetLookups() noexcept;

} // namespace testing
} // namespace vorlentix::platform::admin
