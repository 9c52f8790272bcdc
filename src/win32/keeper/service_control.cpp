#include "service_control.h"

namespace vorlentix::win32::service {

ControlAction controlAction(DWORD control, DWORD eventType)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        return ControlAction::Stop;
    case SERVICE_CONTROL_POWEREVENT:
        // Back from sleep: blocks that ended meanwhile go now. Windows sends this one
        // for every resume, with or without a user at the keyboard.
        return eventType == PBT_APMRESUMEAUTOMATIC ? ControlAction::Wake : ControlAction::Nothing;
    case SERVICE_CONTROL_TIMECHANGE:
        // The clock was set: the timer's moment may now be past, or further away.
        return ControlAction::Wake;
    case SERVICE_CONTROL_INTERROGATE:
        return ControlAction::Nothing;
    default:
        return ControlAction::NotHandled;
    }
}

} // namespace vorlentix::win32::service
