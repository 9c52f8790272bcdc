// The core's texts are UTF-8 std::strings; the widgets want QStrings.
#pragma once

#include <QString>

#include <string_view>

namespace vorlentix {

inline QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace vorlentix
