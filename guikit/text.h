// Texts at the Qt boundary: the tools keep 8-bit bytes, as the records and
// string tables hold them, and convert with Latin-1 in both directions so no
// byte is lost or changed.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace guikit {

inline QString Latin1(std::string_view s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
// Characters above U+00FF (typed or pasted by the user) become "?".
inline std::string ToBytes(const QString& s) { return s.toLatin1().toStdString(); }

// The pieces of `text` between the separators, without the empty ones (the
// tools' ";"- and "|"-joined lists).
inline std::vector<std::string> SplitNonEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t b = 0;
  while (b <= text.size()) {
    size_t e = text.find(separator, b);
    if (e == std::string_view::npos) e = text.size();
    if (e > b) pieces.emplace_back(text.substr(b, e - b));
    b = e + 1;
  }
  return pieces;
}

}  // namespace guikit
