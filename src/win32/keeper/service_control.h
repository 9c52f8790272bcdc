// What the keeper service does with each request of the service control manager.
#pragma once

#include <windows.h>

namespace vorlentix::win32::service {

enum class ControlAction {
    Stop,      // stop and shutdown: end the wait, report stopped
    Wake,      // resume from sleep, a clock change: look now
    Nothing,   // accepted, nothing to do (an interrogation, other power events)
    NotHandled // not accepted: ERROR_CALL_NOT_IMPLEMENTED
};

ControlAction controlAction(DWORD control, DWORD eventType);

// The requests the running service accepts.
inline constexpr DWORD kAcceptedControls =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_TIMECHANGE;

} // namespace vorlentix::win32::service
