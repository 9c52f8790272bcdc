// Windows only: the program folder belongs to the administrators. The keeper service runs
// as LocalSystem from this folder and trusts the list beside it, so an ordinary account
// that may write there could replace the service's program, plant a DLL beside it or edit
// the list. The setup secures any folder it installs into; the service refuses to start
// in one that is not secured.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace vorlentix::platform {

// The access list Program Files has, for the folder and all inside it: Administrators and
// SYSTEM full control, Users read and execute, nothing inherited from above (SDDL).
inline constexpr wchar_t kAdministratorsFolderSddl[] =
    L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

// Gives `folder` that access list and the Administrators as owner, creating it (and any
// missing folder above it, secured alike) with that list from the start; every file and
// folder already inside then carries the inherited list alone, owned by the
// Administrators. Reparse points inside are left as they are and never followed; the
// folder itself must not be one. Throws FileError.
void secureFolder(const std::string& folder);

// The keeper service's own folder (its locks): Administrators and SYSTEM alone, not even
// read for Users, nothing inherited from above (SDDL).
inline constexpr wchar_t kAdministratorsOnlyFolderSddl[] = L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// As secureFolder, with that list: what the keeper keeps there only the administrators read.
void securePrivateFolder(const std::string& folder);

// An account besides Administrators, SYSTEM, TrustedInstaller, CREATOR OWNER and `self`
// (the account this process runs as; may be null) that may change, delete or re-permit
// the object with this owner and access list, as SID text ("S-1-5-32-545"); nothing when
// there is none. An owner may always rewrite the list; an access list that is missing
// lets everyone in ("S-1-1-0"). Entries that only pass to what is created inside count
// too: a file written there later would inherit them. Deny entries are not weighed.
std::optional<std::string> ordinaryWriter(PSID owner, const ACL* dacl, BOOL daclPresent, PSID self);

// The same for a file or folder as it is now, with this process's account as `self`.
// Throws FileError when its security cannot be read.
std::optional<std::string> ordinaryWriterOf(const std::string& path);

} // namespace vorlentix::platform
