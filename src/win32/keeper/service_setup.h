// The keeper service in the service control manager: what the setup program asks of
// vorlentix-keeper.exe before it copies files, after, and when it uninstalls.
#pragma once

#include <stdexcept>
#include <string>

namespace vorlentix::win32::service {

inline constexpr wchar_t kServiceName[] = L"VorlentixKeeper";
// Test builds: "--test-variable=NAME=VALUE" on the service's command line sets one
// VORLENTIX_* test variable for the service.
inline constexpr wchar_t kTestVariableSwitch[] = L"--test-variable=";

// A step that failed; what() is the reason for the user, the system's own words included.
class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the service for this executable (LocalSystem, started with the system,
// restarted when it fails) or points an existing one at it, then starts it and waits
// until it runs. Throws SetupError.
void installService();
// Stops the service and waits until it has stopped; a missing or stopped service is
// fine. Throws SetupError.
void stopService();
// Stops and deletes the service; a missing one is fine. Throws SetupError.
void uninstallService();

// Sets the "run as administrator" flag of a shell link (SLDF_RUNAS_USER in its header),
// for the MSI, which has no such column for its shortcuts: the Start-menu entry then
// asks for elevation as the NSIS setup's does. Throws SetupError for a file that is not
// a shell link.
void markRunAsAdministrator(const std::wstring& link);

} // namespace vorlentix::win32::service
