// Windows only: UTF-8 inside the program, UTF-16 at every Windows call, and the system's
// own words for an error code. One set for the platform layer, the window and the keeper
// service.
#pragma once

#include <string>
#include <string_view>

namespace vorlentix::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// FormatMessage's text for `error`, without the trailing line break.
std::string systemMessage(unsigned long error);

} // namespace vorlentix::platform
