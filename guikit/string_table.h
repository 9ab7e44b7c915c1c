// String tables: the texts a tool shows (menu hints, folder names, column
// headers, message-box texts and captions) under their numeric ids, kept as
// data beside the tool's code ("<tool>.strings", compiled in as a Qt
// resource) so every text stays byte for byte as the tool's users know it.
//
// File format, one entry a line:
//     <id> TAB <text>
// The text runs to the line end; "\t", "\n", "\r", "\\" and "\xHH" stand
// for a tab, a line feed, a carriage return, a backslash and any byte.
// Empty lines and lines starting with "#" are ignored. Texts are 8-bit
// (Latin-1) bytes; they reach Qt through QString::fromLatin1.
//
// A table is built once at start and then only read: reads may come from
// any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class QString;

namespace guikit {

class StringTable {
 public:
  // Parses `text` into the table (adding to what it holds). False, with
  // `err` naming the line, on a malformed line or an id given twice; the
  // table then holds the entries before that line.
  bool Parse(std::string_view text, std::string* err = nullptr);
  // Parses the Qt resource (or file) `path`; aborts the program when it is
  // missing or malformed: a tool without its texts is a broken build.
  static StringTable FromResource(const char* path);

  bool Has(int id) const { return texts_.count(id) != 0; }
  // The text of `id`; empty when the table lacks it.
  const std::string& Get(int id) const;
  // The text as a fixed buffer of `bufferSize` characters would hold it:
  // cut to bufferSize - 1 characters.
  std::string Load(int id, size_t bufferSize) const;
  QString QText(int id) const;
  size_t size() const { return texts_.size(); }

 private:
  std::map<int, std::string> texts_;
};

}  // namespace guikit
