// UTF-8 inside the program, UTF-16 at every Windows call: the platform layer's converters.
#pragma once

#include "platform/windows_text.h"

namespace vorlentix::win32 {

using platform::narrow;
using platform::widen;

} // namespace vorlentix::win32
