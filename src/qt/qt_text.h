// The core's texts are UTF-8 std::strings; the widgets want QStrings.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vorlentix::qt {

inline QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

} // namespace vorlentix::qt
