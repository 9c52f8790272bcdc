/*
 * Secures install folders and checks whether other accounts can write to them. secureFolder and
 * securePrivateFolder build a descriptor from an SDDL string. They create the folder, and any
 * missing folders above it, with that descriptor. They then set it as a protected owner and list
 * on the folder itself, and walk everything inside so that each item is owned by the
 * Administrators and keeps only inherited entries. ordinaryWriterOf reads a path's owner and list,
 * along with this process's own account, and hands them to ordinaryWriter. That function checks
 * the owner first and then each allow entry. Every failure is raised through fail as a FileError.
 */
#include "platform/folder_access_windows.h"

#include "platform/platform.h"
#include "platform/windows_text.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <memory>
#include <vector>

namespace vorlentix::platform {
namespace {

// Rights that change the object or who may use it. FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY
// are FILE_WRITE_DATA and FILE_APPEND_DATA on a folder.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC
                                     | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Not a well-known SID of the API: the service SID of NT SERVICE\TrustedInstaller.
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Frees the buffers that the conversion calls here allocate, which must be released with
// LocalFree.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// FileError's second argument is true only for access-denied and privilege-not-held errors.
[[noreturn]] void fail(const char* what, const std::string& path, DWORD error)
{
    throw FileError(std::string(what) + " \"" + path + "\". " + systemMessage(error),
                    error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD);
}

// Returns "?" when the SID cannot be converted, so a writer that was found is still reported with
// non-empty text.
std::string sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return "?";
    LocalMemory<wchar_t> owned(text);
    return narrow(text);
}

bool trusted(PSID sid, PSID self)
{
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinCreatorOwnerSid})
        if (::IsWellKnownSid(sid, type))
            return true;
    if (self != nullptr && ::EqualSid(sid, self))
        return true;
    PSID installer = nullptr;
    // The TrustedInstaller SID is built from its text on every call. If that fails, the SID is
    // simply not counted as trusted.
    if (!::ConvertStringSidToSidW(kTrustedInstallerSid, &installer))
        return false;
    LocalMemory<void> owned(installer);
    return ::EqualSid(sid, installer) != FALSE;
}

// The SID an allow entry names, or null for entries that allow nothing.
PSID allowedSid(const ACE_HEADER* header)
{
    // Mask lies right after the header in all four layouts, so ordinaryWriter can read it through
    // ACCESS_ALLOWED_ACE. Only the SID's position differs between them.
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        return const_cast<DWORD*>(&ace->SidStart);
    }
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
        // The two GUIDs are there only when their flags say so; the SID follows them.
        auto* ace = reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
        // The two GUIDs would begin at ObjectType. If only the inherited type is present, for
        // example, the SID starts 16 bytes in.
        auto* at = reinterpret_cast<const BYTE*>(&ace->ObjectType);
        if (ace->Flags & ACE_OBJECT_TYPE_PRESENT)
            at += sizeof(GUID);
        if (ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT)
            at += sizeof(GUID);
        return const_cast<BYTE*>(at);
    }
    default:
        return nullptr;
    }
}

// The account this process runs as (LocalSystem for the service).
std::vector<BYTE> processUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    // The first call only reports the size it needs. The second call fills the buffer. If either
    // fails, the result is empty.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!ok)
        return {};
    return user;
}

// owner and dacl point into memory. They stay valid only as long as that memory is alive.
struct Descriptor {
    LocalMemory<void> memory;
    PSID owner = nullptr;
    PACL dacl = nullptr;
};

// A folder list as a descriptor: an owner, a protected list.
Descriptor administratorsDescriptor(const wchar_t* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        throw FileError("Cannot build the administrators' access list. " + systemMessage(::GetLastError()));
    Descriptor result{LocalMemory<void>(descriptor)};
    BOOL present = FALSE, defaulted = FALSE;
    ::GetSecurityDescriptorDacl(descriptor, &present, &result.dacl, &defaulted);
    ::GetSecurityDescriptorOwner(descriptor, &result.owner, &defaulted);
    return result;
}

// Examples: "C:\A\B" gives "C:\A", "C:\A" gives "C:\", and "C:\" gives itself. "A" and "\A" give
// an empty string.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos || slash == 0)
        return {};
    // "C:\" stays the drive's root.
    if (slash == 2 && path[1] == ':')
        return path.substr(0, 3);
    return path.substr(0, slash);
}

// Creates `folder` with the administrators' list from the start, and the folders above it
// that are missing too: one that an ordinary user could rename would move the whole tree.
void createSecured(const std::string& folder, Descriptor& descriptor)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.memory.get(), FALSE};
    // A folder that already exists keeps its own list here. Only the target folder gets the list
    // set afterwards, in secureWith.
    if (::CreateDirectoryW(widen(folder).c_str(), &attributes))
        return;
    DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
        return;
    const std::string parent = parentOf(folder);
    // The recursion stops at the drive's root, since parentOf("C:\") is "C:\" itself. Any error
    // other than a missing path is raised at once.
    if (error != ERROR_PATH_NOT_FOUND || parent.empty() || parent == folder)
        fail("Cannot create the folder", folder, error);
    createSecured(parent, descriptor);
    // The second attempt runs after the parents exist. "Already exists" is accepted in case
    // something else created the folder in the meantime.
    if (!::CreateDirectoryW(widen(folder).c_str(), &attributes) && (error = ::GetLastError()) != ERROR_ALREADY_EXISTS)
        fail("Cannot create the folder", folder, error);
}

// What is inside takes the folder's list alone: no entry of its own, nothing protected.
void inheritInside(const std::wstring& folder, PSID administrators, PACL emptyList)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        // These entries are the folder itself and its parent. Setting their lists would reach
        // outside the tree.
        if (name == L"." || name == L"..")
            continue;
        // A link would be followed to whatever it names, which is none of ours.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        const std::wstring path = folder + L"\\" + name;
        // An empty list together with UNPROTECTED leaves the item no explicit entries and lets it
        // inherit again. This call runs after the folder's own list is set, so the item inherits
        // that list.
        const DWORD error = ::SetNamedSecurityInfoW(
            const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
            administrators, nullptr, emptyList, nullptr);
        // The search handle is closed before the throw, because fail never returns.
        if (error != ERROR_SUCCESS) {
            ::FindClose(search);
            fail("Cannot set the access list of", narrow(path), error);
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            inheritInside(path, administrators, emptyList);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

void secureWith(const std::string& folder, const wchar_t* sddl)
{
    std::string path = folder;
    // Trailing separators are stripped, but at least three characters are kept, so "C:\" isn't cut
    // down to "C:".
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    // A drive's root would lock every user out of the whole drive.
    if (parentOf(path).empty() || parentOf(path) == path)
        fail("Not a folder to install into:", path, ERROR_DIRECTORY);
    Descriptor descriptor = administratorsDescriptor(sddl);
    createSecured(path, descriptor);
    const std::wstring wide = widen(path);
    // The folder is checked after creation, so a file or a link that was already at the path is
    // refused.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        fail("Cannot read the attributes of", path, ::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        fail("Not a plain folder:", path, ERROR_DIRECTORY);
    const DWORD error = ::SetNamedSecurityInfoW(
        const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        descriptor.owner, nullptr, descriptor.dacl, nullptr);
    if (error != ERROR_SUCCESS)
        fail("Cannot set the access list of", path, error);
    // An ACL made of its header alone, with zero entries.
    std::array<BYTE, sizeof(ACL)> emptyList{};
    auto* empty = reinterpret_cast<PACL>(emptyList.data());
    ::InitializeAcl(empty, static_cast<DWORD>(emptyList.size()), ACL_REVISION);
    inheritInside(wide, descriptor.owner, empty);
}

} // namespace

void secureFolder(const std::string& folder)
{
    secureWith(folder, kAdministratorsFolderSddl);
}

void securePrivateFolder(const std::string& folder)
{
    secureWith(folder, kAdministratorsOnlyFolderSddl);
}

std::optional<std::string> ordinaryWriter(PSID owner, const ACL* dacl, BOOL daclPresent, PSID self)
{
    if (owner != nullptr && !trusted(owner, self))
        return sidText(owner);
    // A descriptor with no list at all, or with a null list, grants access to everyone. That is
    // reported as the Everyone SID.
    if (!daclPresent || dacl == nullptr)
        return "S-1-1-0";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        // An entry that cannot be read counts as a writer of unknown identity.
        if (!::GetAce(const_cast<ACL*>(dacl), i, &entry))
            return "?";
        auto* header = static_cast<const ACE_HEADER*>(entry);
        const PSID sid = allowedSid(header);
        if (sid == nullptr)
            continue;
        const ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
        // Users holding 0x1200a9 (read and execute) have no bits in kWriteRights and pass. Users
        // holding full control include FILE_WRITE_DATA, so the result is "S-1-5-32-545".
        if ((mask & kWriteRights) != 0 && !trusted(sid, self))
            return sidText(sid);
    }
    return std::nullopt;
}

std::optional<std::string> ordinaryWriterOf(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                                nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        fail("Cannot read the access list of", path, error);
    LocalMemory<void> owned(descriptor);
    BOOL present = FALSE, defaulted = FALSE;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const std::vector<BYTE> user = processUser();
    // self points into user, so user must stay alive until ordinaryWriter returns. If the account
    // cannot be read, self is null and only the fixed accounts count as trusted.
    PSID self = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    return ordinaryWriter(owner, dacl, present, self);
}

} // namespace vorlentix::platform
