/*
 * Reads lines of id, tab and escaped text into a table and hands the texts out by id. Parse adds
 * to what the table holds and stops at the first bad line, keeping the entries before it.
 * FromResource treats a failure as fatal, whereas a lookup of an unknown id just gives an empty
 * text.
 */
#include "guikit/string_table.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace guikit {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On false, out holds the part decoded before the bad escape.
bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // i stands on the 'x' and both digits must follow: "\x4" fails, "\x41" gives 4 * 16 + 1 =
        // 65.
        if (i + 2 >= in.size()) return false;
        int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

bool StringTable::Parse(std::string_view text, std::string* err) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    int id = 0;
    // Nine digits at most keep id within an int.
    bool ok = tab != std::string_view::npos && tab > 0 && tab <= 9;
    for (size_t i = 0; ok && i < tab; ++i) {
      ok = line[i] >= '0' && line[i] <= '9';
      id = id * 10 + (line[i] - '0');
    }
    std::string value;
    if (ok) ok = Unescape(line.substr(tab + 1), value);
    if (!ok || texts_.count(id) != 0) {
      // ok is still true here only when the id was the problem.
      if (err) *err = "line " + std::to_string(lineNo) + (ok ? ": id given twice" : ": malformed entry");
      return false;
    }
    texts_.emplace(id, std::move(value));
  }
  return true;
}

StringTable StringTable::FromResource(const char* path) {
  StringTable table;
  QFile f(QString::fromLatin1(path));
  // This text remains if the open fails; Parse replaces it with its own.
  std::string err = "cannot be read";
  if (!f.open(QIODevice::ReadOnly) || !table.Parse(f.readAll().toStdString(), &err)) {
    std::fprintf(stderr, "string table %s: %s\n", path, err.c_str());
    std::abort();
  }
  return table;
}

const std::string& StringTable::Get(int id) const {
  // Static, so the returned reference outlives the call.
  static const std::string empty;
  auto it = texts_.find(id);
  return it == texts_.end() ? empty : it->second;
}

std::string StringTable::Load(int id, size_t bufferSize) const {
  if (bufferSize == 0) return "";
  const std::string& t = Get(id);
  // One byte is kept for a terminator: size 5 gives at most 4 characters.
  return t.substr(0, bufferSize - 1);
}

QString StringTable::QText(int id) const {
  const std::string& t = Get(id);
  return QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
}

}  // namespace guikit
