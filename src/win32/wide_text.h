// UTF-8 inside the program, UTF-16 at every Windows call: the platform layer's converters.
#pragma once

#include "platform/windows_text.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace vorlentix::win32 {

using platform::narrow;
using platform::widen;

// `text` into a fixed field of `capacity` characters, cut short where it does not fit.
inline void copyTruncated(wchar_t* target, std::size_t capacity, const std::wstring& text)
{
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.c_str(), length, target);
    target[length] = L'\0';
}

} // namespace vorlentix::win32
