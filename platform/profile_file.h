// Profile files: the "[section]" / "key=value" text files that the graphical
// tools keep their settings in (tvrtools.ini) and that the services share a
// dial-up line through (m$con.sem).
//
// The rules are those of Windows profile files, which administrators know:
//  - section and key names are compared without regard to case (ASCII);
//  - blanks and tabs around names and values are not part of them; a value
//    in matching single or double quotes is read without the quotes;
//  - the first section of a name, and within it the first key of a name,
//    is the one read and written;
//  - lines before the first section, comment lines (";") and lines without
//    "=" are kept as they are but never read;
//  - a change keeps every other line, the order of lines and the spelling of
//    names where they stand; a new key goes after the last key of its
//    section, a new section at the end of the file.
// The file is written with CRLF line ends; LF alone is read as well.
//
// ProfileFile is a value in memory; the functions below it read and change
// files. A change of a file is one read-modify-write under an exclusive lock
// of a lock file beside it (".<name>.lock"), written through the atomic-write
// helper, so two processes never lose each other's keys and a reader never
// sees a half-written file.
//
// Threads: a ProfileFile is not shared; the file functions may be called
// from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class ProfileFile {
 public:
  ProfileFile() = default;
  static ProfileFile Parse(std::string_view text);
  std::string Format() const;

  // The value of `key` in `section`; false when there is no such key.
  bool Get(std::string_view section, std::string_view key, std::string& value) const;
  // Sets or adds the key (and its section).
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes the key's line; false when there was none.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes the section with all its lines; false when there was none.
  bool DeleteSection(std::string_view section);
  // Removes every section that holds no key (with its comment lines).
  void DropEmptySections();

  bool HasSection(std::string_view section) const;
  // Section names in file order (each name once, first spelling).
  std::vector<std::string> Sections() const;
  // The keys and values of a section in file order (each key once).
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

  // Whether a name can be written as a section or key name without changing
  // the file's structure: not empty, no line break, NUL, "]" (sections) or
  // "=" (keys), no leading ";" or "[" and no blank at either end.
  static bool IsValidSectionName(std::string_view name);
  static bool IsValidKeyName(std::string_view name);

 private:
  struct Line {
    std::string raw;  // the line as written, without its line end
    bool entry = false;
    std::string key;    // entry lines only
    std::string value;  // entry lines only, trimmed, quotes removed
  };
  struct Section {
    std::string header;  // "[name]" line as written
    std::string name;
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<Line> preamble_;
  std::vector<Section> sections_;
};

// Reads `key` of `section` from the file at `path`; false when the file or
// the key is missing (or the file cannot be read).
bool ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                       std::string& value);

// Reads the whole file; an unreadable or missing file gives an empty one.
ProfileFile ReadProfile(const std::string& path);

// Runs `change` on the file's contents under the lock and writes the result
// when `change` returns true. A missing file starts empty (its directory is
// created); a file that exists but cannot be read is left alone. The file is
// created with `mode`. False when the lock, the read or the write fails (the
// file is then as it was).
bool UpdateProfile(const std::string& path, const std::function<bool(ProfileFile&)>& change,
                   unsigned mode = 0644);

// Sets one key (UpdateProfile with Set); refuses names that
// ProfileFile::IsValid...Name refuses and values holding a line break.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, unsigned mode = 0644);

// The number at the start of a value as Windows reads profile integers:
// blanks skipped, an optional "-" or "+", then decimal digits; 0 when the
// value does not start with a number.
long ProfileValueToInt(std::string_view value);

}  // namespace platform
