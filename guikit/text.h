// Texts at the Qt boundary: the tools keep 8-bit bytes, as the records and
// string tables hold them, and convert with Latin-1 in both directions so no
// byte is lost or changed.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace guikit {

inline QString Latin1(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// Characters above U+00FF (typed or pasted by the user) become "?".
inline std::string ToBytes(const QString& s) { return s.toLatin1().toStdString(); }

}  // namespace guikit
