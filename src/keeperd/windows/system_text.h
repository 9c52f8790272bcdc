// Texts at the keeper service's system interface: UTF-8 inside, UTF-16 at every call, and
// the system's own words for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vorlentix::keeperd {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// FormatMessage's text for `error`, without the trailing line break.
std::string systemMessage(DWORD error);

} // namespace vorlentix::keeperd
