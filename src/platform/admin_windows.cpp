// unitIsAdmin, the administrator test of the program entry. The order of the steps, the constants and the failure rules
// are the program's own; keep them when touching this file.
#include "platform/admin_windows.h"

namespace vorlentix::platform::admin {
namespace {

// The test's constants.
constexpr DWORD kAdminsRid = DOMAIN_ALIAS_RID_ADMINS;             // 544
constexpr DWORD kBuiltinDomainRid = SECURITY_BUILTIN_DOMAIN_RID;  // 32
constexpr DWORD kThreadTokenRights = TOKEN_QUERY;                 // 8
constexpr DWORD kProcessTokenRights = TOKEN_QUERY | TOKEN_DUPLICATE; // 0xA
constexpr DWORD kDescriptorExtra = 40;     // block = 3 x SID length + 40 bytes
constexpr DWORD kAccessMask = 1;           // the single right granted and asked for
constexpr DWORD kPrivilegeSetSize = 56;    // buffer and length for AccessCheck
static_assert(DOMAIN_ALIAS_RID_ADMINS == 544 && SECURITY_BUILTIN_DOMAIN_RID == 32);
static_assert((TOKEN_QUERY | TOKEN_DUPLICATE) == 0xA && ERROR_NO_TOKEN == 1008);
static_assert(SecurityImpersonation == 2);

// Libraries: loaded by name on first need, kept only when the load succeeded, never freed.
HMODULE shell32 = nullptr;
HMODULE advapi32 = nullptr;

// One export: its entry point (null when missing) and the looked-up flag, raised with an
// atomic increment after the pointer is stored. Two threads racing through the first call
// would both store the same pointer, which is harmless.
template <typename Proc>
struct Export {
    Proc proc = nullptr;
    volatile LONG lookedUp = 0;
};

Export<IsUserAnAdminProc> isUserAnAdmin;
Export<SHTestTokenMembershipProc> shTestTokenMembership;
Export<CheckTokenMembershipProc> checkTokenMembership;

HMODULE library(HMODULE& handle, const wchar_t* name) noexcept
{
    if (handle == nullptr) {
        // System folder only, so that a planted DLL beside the program is never loaded;
        // systems without the search flags (Vista without KB2533623) take the plain load,
        // which for these two known DLLs ends in the system folder too.
        HMODULE loaded = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (loaded == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
            loaded = ::LoadLibraryW(name);
        if (loaded != nullptr)
            handle = loaded;
    }
    return handle;
}

template <typename Proc>
Proc lookUp(Export<Proc>& entry, HMODULE& handle, const wchar_t* libraryName, const char* exportName) noexcept
{
    if (entry.lookedUp == 0) {
        Proc proc = nullptr;
        if (HMODULE module = library(handle, libraryName)) {
            FARPROC found = ::GetProcAddress(module, exportName);
            // Through void(*)(), the one function pointer type GCC lets any other become.
            proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
        }
        entry.proc = proc;
        ::InterlockedIncrement(&entry.lookedUp);
    }
    return entry.proc;
}

// The emulated CheckTokenMembership of step 3 onwards: an access check against a
// descriptor that grants access mask 1 to `sid` alone. A token holding the SID only for
// deny checks (a filtered token under user account control) is refused access, so it is
// no member here either.
bool emulatedCheck(HANDLE token, PSID sid, BOOL& isMember) noexcept
{
    BOOL result = FALSE;
    isMember = FALSE;
    HANDLE ownToken = nullptr; // opened or duplicated here, closed here; never the caller's

    HANDLE checkToken = token;
    if (checkToken == nullptr) {
        if (::OpenThreadToken(::GetCurrentThread(), kThreadTokenRights, FALSE, &ownToken)) {
            checkToken = ownToken;
        } else {
            ownToken = nullptr;
            if (::GetLastError() == ERROR_NO_TOKEN) {
                HANDLE processToken = nullptr;
                if (::OpenProcessToken(::GetCurrentProcess(), kProcessTokenRights, &processToken)) {
                    // An access check needs an impersonation token.
                    if (!::DuplicateToken(processToken, SecurityImpersonation, &ownToken))
                        ownToken = nullptr;
                    ::CloseHandle(processToken);
                    checkToken = ownToken;
                }
            }
        }
    }
    if (checkToken == nullptr)
        return false;

    const DWORD blockSize = 3 * ::GetLengthSid(sid) + kDescriptorExtra;
    auto* block = static_cast<BYTE*>(::LocalAlloc(LPTR, blockSize));
    if (block != nullptr) {
        // The list goes right behind the absolute descriptor record (20 bytes in the
        // 32-bit layout, 40 in the 64-bit one) and gets the rest of the block.
        auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(block);
        auto* acl = reinterpret_cast<PACL>(block + sizeof(SECURITY_DESCRIPTOR));
        const DWORD aclSize = blockSize - static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR));
        if (::InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION)
            && ::SetSecurityDescriptorOwner(descriptor, sid, FALSE)
            && ::SetSecurityDescriptorGroup(descriptor, sid, FALSE)
            && ::InitializeAcl(acl, aclSize, ACL_REVISION)
            && ::AddAccessAllowedAce(acl, ACL_REVISION, kAccessMask, sid)
            && ::SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
            GENERIC_MAPPING mapping{READ_CONTROL, READ_CONTROL, READ_CONTROL, STANDARD_RIGHTS_ALL};
            alignas(PRIVILEGE_SET) BYTE privileges[kPrivilegeSetSize] = {};
            DWORD privilegesLength = kPrivilegeSetSize;
            DWORD granted = 0;
            BOOL status = FALSE;
            result = ::AccessCheck(descriptor, checkToken, kAccessMask, &mapping,
                                   reinterpret_cast<PPRIVILEGE_SET>(privileges), &privilegesLength,
                                   &granted, &status);
            if (result)
                isMember = (status != FALSE && granted == kAccessMask) ? static_cast<BOOL>(-1) : FALSE;
        }
        ::LocalFree(block);
    }
    if (ownToken != nullptr)
        ::CloseHandle(ownToken);
    return result != FALSE;
}

} // namespace

bool IsAdmin() noexcept
{
    if (auto proc = lookUp(isUserAnAdmin, shell32, L"shell32.dll", "IsUserAnAdmin"))
        return proc() != FALSE;
    return TestRidMembership(kAdminsRid);
}

bool TestRidMembership(DWORD rid) noexcept
{
    if (auto proc = lookUp(shTestTokenMembership, shell32, L"shell32.dll", "SHTestTokenMembership"))
        return proc(nullptr, rid) != FALSE;

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY; // 0, 0, 0, 0, 0, 5
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, kBuiltinDomainRid, rid, 0, 0, 0, 0, 0, 0, &sid))
        return false;
    BOOL isMember = FALSE;
    const bool answer = CheckSidMembership(nullptr, sid, isMember) && isMember != FALSE;
    ::FreeSid(sid);
    return answer;
}

bool CheckSidMembership(HANDLE token, PSID sid, BOOL& isMember) noexcept
{
    if (auto proc = lookUp(checkTokenMembership, advapi32, L"advapi32.dll", "CheckTokenMembership")) {
        isMember = FALSE;
        const bool result = proc(token, sid, &isMember) != FALSE;
        if (!result)
            isMember = FALSE;
        return result;
    }
    return emulatedCheck(token, sid, isMember);
}

namespace testing {

Lookups realLookups() noexcept
{
    Lookups found;
    if (HMODULE module = library(shell32, L"shell32.dll")) {
        found.isUserAnAdmin = reinterpret_cast<IsUserAnAdminProc>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "IsUserAnAdmin")));
        found.shTestTokenMembership = reinterpret_cast<SHTestTokenMembershipProc>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "SHTestTokenMembership")));
    }
    if (HMODULE module = library(advapi32, L"advapi32.dll"))
        found.checkTokenMembership = reinterpret_cast<CheckTokenMembershipProc>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "CheckTokenMembership")));
    return found;
}

void injectLookups(const Lookups& lookups) noexcept
{
    isUserAnAdmin.proc = lookups.isUserAnAdmin;
    shTestTokenMembership.proc = lookups.shTestTokenMembership;
    checkTokenMembership.proc = lookups.checkTokenMembership;
    ::InterlockedExchange(&isUserAnAdmin.lookedUp, 1);
    ::InterlockedExchange(&shTestTokenMembership.lookedUp, 1);
    ::InterlockedExchange(&checkTokenMembership.lookedUp, 1);
}

void resetLookups() noexcept
{
    ::InterlockedExchange(&isUserAnAdmin.lookedUp, 0);
    ::InterlockedExchange(&shTestTokenMembership.lookedUp, 0);
    ::InterlockedExchange(&checkTokenMembership.lookedUp, 0);
    isUserAnAdmin.proc = nullptr;
    shTestTokenMembership.proc = nullptr;
    checkTokenMembership.proc = nullptr;
}

} // namespace testing
} // namespace vorlentix::platform::admin
