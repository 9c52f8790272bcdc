// Texts at the keeper service's system interface: the platform layer's converters and its
// words for an error code.
#pragma once

#include "platform/windows_text.h"

#include <windows.h>

namespace vorlentix::win32::service {

using platform::narrow;
using platform::systemMessage;
using platform::widen;

} // namespace vorlentix::win32::service
