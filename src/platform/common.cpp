#include "platform/platform.h"

#include <cstdlib>

namespace vorlentix::platform {

std::optional<std::string> testVariable(const char* name)
{
#ifdef VORLENTIX_RELEASE
    (void)name;
    return std::nullopt;
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
#endif
}

} // namespace vorlentix::platform
