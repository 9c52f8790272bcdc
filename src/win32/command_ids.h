// The identifiers of the window's commands and controls in WM_COMMAND and WM_NOTIFY.
#pragma once

namespace vorlentix::win32 {

enum : int {
    kAddCommand = 1001,
    kDeleteCommand,
    kEditCommand,
    kClearCommand,
    kApplyCommand,
    kAboutCommand,
    kExitCommand,
    kShowWindowCommand,
    kCheckUpdatesCommand,
    kHomePageCommand,
    kHomePageLink,
    kList,
    kStatusBar,
};

} // namespace vorlentix::win32
