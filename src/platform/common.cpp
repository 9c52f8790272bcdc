#include "platform/platform.h"

#include <utility>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorlentix::platform {

std::optional<std::string> testVariable(const char* name)
{
#ifdef VORLENTIX_RELEASE
    (void)name;
    return std::nullopt;
#elif defined(_WIN32)
    // getenv would hand the value over in the ANSI code page; paths inside are UTF-8.
    std::wstring wideName;
    for (const char* c = name; *c != '\0'; ++c)
        wideName += static_cast<wchar_t>(static_cast<unsigned char>(*c)); // names are ASCII
    DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size <= 1)
        return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 || length >= size)
        return std::nullopt;
    value.resize(length);
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    return text;
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
#endif
}

// Taking over a staged write leaves the old object nothing to delete.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), tempPath_(std::move(other.tempPath_)),
      existed_(other.existed_)
{
    other.tempPath_.clear();
}

} // namespace vorlentix::platform
