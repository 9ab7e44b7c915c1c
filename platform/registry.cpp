// The registry as a tree of directories, one per key, each holding its values
// in "key.reg", a REGEDIT4-style text file an administrator can read and edit:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\TavrinSmtp\Parameters]
//   "Flags"=dword:00000011
//   "MailPath"="/var/lib/tavrin/mail"
//   "Servers"=hex(7):61,00,62,00,00
//
// Locking: a writer takes flock on the key's directory (not on key.reg, which
// rename replaces, so a lock on it would guard a file nobody reads any more),
// reads the values, changes them and replaces key.reg by rename. Readers take
// no lock: rename gives them either the old or the new file, never a mix.
// Creating a missing sub-key locks the parent directory, so two processes
// spelling the same new key in different case still end up with one key.
//
// Text escapes go beyond REGEDIT4 (which only escapes \ and ") so that any
// byte string survives: \n, \r, and \xHH for the other control bytes.
// Lines of value types this layer does not know are kept verbatim.
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/ascii_internal.h"
#include "platform/files.h"
#include "platform/home.h"

namespace platform {

using internal::EqualNoCase;

namespace {

constexpr const char* kValuesFile = "key.reg";

struct Entry {
  RegValue value;     // type None: an unknown line kept in `raw`
  std::string raw;
  int line = 0;       // where it starts in the file (1-based); 0 for a new value
};

const char* HiveName(Hive h) {
  return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string HiveDir(Hive h) { return JoinPath(TavrinRegistryDir(), HiveName(h)); }

// A key path split at "\"; empty pieces (leading, trailing or doubled "\")
// are skipped. Pieces that would change which directory a path names, or
// collide with the values file, make the whole path invalid.
bool SplitKey(const std::string& key, std::vector<std::string>& parts) {
  parts.clear();
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    std::string piece = key.substr(start, end - start);
    if (!piece.empty()) {
      if (piece == "." || piece == ".." || piece.find('/') != std::string::npos ||
          piece.find('\0') != std::string::npos || EqualNoCase(piece, kValuesFile) ||
          piece.compare(0, 5, ".tmp.") == 0 || piece.size() > 255)
        return false;
      parts.push_back(std::move(piece));
    }
    start = end + 1;
  }
  return true;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The existing sub-directory of `dir` named `name` without regard to case, or "".
std::string FindSubDir(const std::string& dir, const std::string& name) {
  std::string exact = JoinPath(dir, name);
  if (IsDir(exact)) return exact;
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (EqualNoCase(e->d_name, name) && IsDir(JoinPath(dir, e->d_name))) {
        found = JoinPath(dir, e->d_name);
        break;
      }
    }
    closedir(d);
  }
  return found;
}

class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~DirLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Directory of an existing key, with the stored spelling of its path; false
// when it does not exist or the path is invalid.
bool ResolveKey(Hive hive, const std::string& key, std::string& dir, std::string* shown = nullptr) {
  std::vector<std::string> parts;
  if (!SplitKey(key, parts)) return false;
  dir = HiveDir(hive);
  if (shown) *shown = HiveName(hive);
  if (!IsDir(dir)) return false;
  for (const auto& p : parts) {
    std::string sub = FindSubDir(dir, p);
    if (sub.empty()) return false;
    if (shown) *shown += "\\" + sub.substr(sub.find_last_of('/') + 1);
    dir = sub;
  }
  return true;
}

bool EnsureKey(Hive hive, const std::string& key, std::string& dir, std::string* shown = nullptr) {
  std::vector<std::string> parts;
  if (!SplitKey(key, parts)) return false;
  if (!RegOpenStore()) return false;
  dir = HiveDir(hive);
  if (!MakeDirs(dir, 0700)) return false;
  if (shown) *shown = HiveName(hive);
  for (const auto& p : parts) {
    std::string sub = FindSubDir(dir, p);
    if (sub.empty()) {
      DirLock lock(dir);
      if (!lock.ok()) return false;
      sub = FindSubDir(dir, p);  // someone may have made it while we waited
      if (sub.empty()) {
        sub = JoinPath(dir, p);
        if (mkdir(sub.c_str(), 0700) != 0 && !(errno == EEXIST && IsDir(sub))) return false;
      }
    }
    if (shown) *shown += "\\" + sub.substr(sub.find_last_of('/') + 1);
    dir = sub;
  }
  return true;
}

// ---- text form ----

std::string Escape(const std::string& s) {
  std::string r;
  r.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[5];
          snprintf(b, sizeof b, "\\x%02x", c);
          r += b;
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string at s[pos] (which must be '"'); pos ends after the
// closing quote. False when unterminated.
bool ParseQuoted(const std::string& s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) return false;
    char e = s[pos++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'x': {
        int h = pos < s.size() ? HexDigit(s[pos]) : -1;
        int l = pos + 1 < s.size() ? HexDigit(s[pos + 1]) : -1;
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        pos += 2;
        break;
      }
      default: out += e;  // \\ and \" and anything an editor wrote
    }
  }
  return false;
}

std::string FormatValue(const RegValue& v) {
  std::string line = v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
  line += "=";
  switch (v.type) {
    case RegType::String:
      line += "\"" + Escape(v.text) + "\"";
      break;
    case RegType::Dword: {
      char b[16];
      snprintf(b, sizeof b, "dword:%08x", v.dword);
      line += b;
      break;
    }
    case RegType::MultiString: {
      line += "hex(7):";
      std::string bytes;
      for (const auto& s : v.multi) {
        bytes += s;
        bytes += '\0';
      }
      bytes += '\0';
      for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        snprintf(b, sizeof b, "%s%02x", i ? "," : "", static_cast<unsigned char>(bytes[i]));
        line += b;
      }
      break;
    }
    case RegType::None:
      break;
  }
  return line;
}

// One logical line (continuations already joined) into an entry; false for
// lines that are no value at all (blank, comment, header).
bool ParseValueLine(const std::string& line, Entry& e) {
  e = Entry{};
  size_t pos = 0;
  std::string name;
  if (line.empty()) return false;
  if (line[0] == '@') {
    pos = 1;
  } else if (line[0] == '"') {
    if (!ParseQuoted(line, pos, name)) return false;
  } else {
    return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  e.value.name = name;
  e.raw = line;
  std::string rest = line.substr(pos);
  if (!rest.empty() && rest[0] == '"') {
    size_t p = 0;
    if (!ParseQuoted(rest, p, e.value.text)) return true;  // kept raw
    e.value.type = RegType::String;
  } else if (rest.compare(0, 6, "dword:") == 0) {
    std::string hex = rest.substr(6);
    if (hex.empty() || hex.size() > 8) return true;
    uint32_t v = 0;
    for (char c : hex) {
      int d = HexDigit(c);
      if (d < 0) return true;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    e.value.type = RegType::Dword;
    e.value.dword = v;
  } else if (rest.compare(0, 7, "hex(7):") == 0) {
    std::string bytes;
    std::string hex = rest.substr(7);
    size_t i = 0;
    while (i < hex.size()) {
      while (i < hex.size() && (hex[i] == ',' || hex[i] == ' ')) ++i;
      if (i >= hex.size()) break;
      int h = HexDigit(hex[i]);
      int l = i + 1 < hex.size() ? HexDigit(hex[i + 1]) : -1;
      if (h < 0 || l < 0) return true;
      bytes += static_cast<char>(h * 16 + l);
      i += 2;
    }
    // Strings end at each NUL; an empty string (the double NUL) ends the list.
    std::vector<std::string> list;
    size_t s = 0;
    while (s < bytes.size()) {
      size_t z = bytes.find('\0', s);
      if (z == std::string::npos) z = bytes.size();
      if (z == s) break;
      list.push_back(bytes.substr(s, z - s));
      s = z + 1;
    }
    e.value.type = RegType::MultiString;
    e.value.multi = std::move(list);
  }
  return true;
}

// A line that is no value at all but not blank, a comment or a header: an
// administrator's typo (a name without quotes, or with one of its quotes
// missing: `"PortEx=dword:000009dd`). The value it was meant to be is
// guessed from the text before "=", so a reader can tell which value is
// affected.
bool StrayLine(const std::string& line, RegUnreadableLine& out) {
  size_t f = line.find_first_not_of(" \t");
  if (f == std::string::npos || line[f] == ';' || line[f] == '#' || line[f] == '[' || line == "REGEDIT4" ||
      line.compare(0, 16, "Windows Registry") == 0)
    return false;
  out = RegUnreadableLine{};
  out.text = line;
  size_t eq = line.find('=');
  if (eq != std::string::npos && line[f] != '@') {
    std::string name = line.substr(f, eq - f);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    if (name.find_first_of(" \t\"") == std::string::npos) out.name = name;
  }
  return true;
}

Entry* FindEntry(std::vector<Entry>& entries, const std::string& name) {
  for (auto& e : entries)
    if (EqualNoCase(e.value.name, name)) return &e;
  return nullptr;
}

// Reads key.reg of a key directory; a missing file is an empty key. A file
// that is there but cannot be read (permissions, I/O error) sets `*readable`
// false (errno from the failing call): its values are not known, which is
// not the same as having none. Lines that are no value at all go to `stray`.
std::vector<Entry> LoadEntries(const std::string& dir, bool* readable = nullptr,
                               std::vector<RegUnreadableLine>* stray = nullptr) {
  std::vector<Entry> out;
  std::string data;
  if (readable) *readable = true;
  if (!ReadFile(JoinPath(dir, kValuesFile), data)) {
    if (readable && errno != ENOENT) *readable = false;
    return out;
  }
  std::string logical;
  size_t pos = 0;
  int number = 0, first = 0;
  while (pos <= data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    std::string line = data.substr(pos, nl - pos);
    pos = nl + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Continuation of a long hex value: "..,\" then the next line indented.
    if (!logical.empty()) {
      size_t f = line.find_first_not_of(" \t");
      logical += f == std::string::npos ? "" : line.substr(f);
    } else {
      logical = line;
      first = number;
    }
    if (!logical.empty() && logical.back() == '\\' && logical.find("=hex") != std::string::npos &&
        pos <= data.size()) {
      logical.pop_back();
      continue;
    }
    Entry e;
    RegUnreadableLine bad;
    bool isEntry = ParseValueLine(logical, e);
    if (!isEntry && StrayLine(logical, bad)) {
      if (bad.name.empty() || FindEntry(out, bad.name) != nullptr) {
        bad.line = first;
        if (stray) stray->push_back(std::move(bad));
      } else {
        // Kept as it stands, as a line with a value that cannot be read:
        // a writer of other values leaves it (the administrator's line,
        // and the value it names, must not vanish with the next write of
        // the key); a writer of that value, or a readable line of it
        // further down, replaces it.
        e = Entry{};
        e.value.name = bad.name;
        e.raw = logical;
        isEntry = true;
      }
    }
    if (isEntry) {
      e.line = first;
      bool dup = false;
      for (auto& old : out)
        if (EqualNoCase(old.value.name, e.value.name)) {
          old = e;  // as a .reg import: the later line wins
          dup = true;
        }
      if (!dup) out.push_back(std::move(e));
    }
    logical.clear();
  }
  return out;
}

bool StoreEntries(const std::string& dir, const std::string& shown, const std::vector<Entry>& entries) {
  std::string data = "REGEDIT4\n\n[" + shown + "]\n";
  for (const auto& e : entries) data += (e.value.type == RegType::None ? e.raw : FormatValue(e.value)) + "\n";
  return WriteFileAtomic(JoinPath(dir, kValuesFile), data, 0600);
}

// Looks a value up without taking a lock (see the top of the file).
bool ReadValue(Hive hive, const std::string& key, const std::string& name, RegValue& out) {
  std::string dir;
  if (!ResolveKey(hive, key, dir)) return false;
  auto entries = LoadEntries(dir);
  Entry* e = FindEntry(entries, name);
  if (!e || e->value.type == RegType::None) return false;
  out = e->value;
  return true;
}

// The one read-modify-write path of every writer.
template <typename F>
bool ModifyKey(Hive hive, const std::string& key, F change) {
  std::string dir, shown;
  if (!EnsureKey(hive, key, dir, &shown)) return false;
  DirLock lock(dir);
  if (!lock.ok()) return false;
  // Values that cannot be read would be lost by writing the key back.
  bool readable = true;
  auto entries = LoadEntries(dir, &readable);
  if (!readable || !change(entries)) return false;
  return StoreEntries(dir, shown, entries);
}

void PutValue(std::vector<Entry>& entries, const RegValue& v) {
  if (Entry* e = FindEntry(entries, v.name)) {
    std::string keep = e->value.name;  // the stored spelling stays, as on Windows
    e->value = v;
    e->value.name = keep;
    e->raw.clear();
    return;
  }
  entries.push_back(Entry{v, {}});
}

}  // namespace

bool RegOpenStore() {
  // The home is everybody's business; only the registry below it is private.
  return MakeDirs(TavrinHome(), 0755) && MakeDirs(TavrinRegistryDir(), 0700);
}

bool RegStoreIn(const std::string& home) {
  return IsDir(JoinPath(RegistryDirOf(home), HiveName(Hive::LocalMachine)));
}

bool RegKeyExists(Hive hive, const std::string& key) {
  std::string dir;
  return ResolveKey(hive, key, dir);
}

bool RegCreateKey(Hive hive, const std::string& key) {
  std::string dir, shown;
  if (!EnsureKey(hive, key, dir, &shown)) return false;
  std::string file = JoinPath(dir, kValuesFile);
  if (access(file.c_str(), F_OK) == 0) return true;
  DirLock lock(dir);
  if (!lock.ok()) return false;
  if (access(file.c_str(), F_OK) == 0) return true;
  return StoreEntries(dir, shown, {});
}

bool RegDeleteKey(Hive hive, const std::string& key) {
  std::vector<std::string> parts;
  if (!SplitKey(key, parts) || parts.empty()) return false;  // never a whole hive
  std::string dir;
  if (!ResolveKey(hive, key, dir)) return false;
  std::string parent = dir.substr(0, dir.find_last_of('/'));
  DirLock lock(parent);
  if (!lock.ok()) return false;
  std::error_code ec;
  return std::filesystem::remove_all(dir, ec) > 0 && !ec;
}

RegType RegValueType(Hive hive, const std::string& key, const std::string& name) {
  RegValue v;
  return ReadValue(hive, key, name, v) ? v.type : RegType::None;
}

bool RegReadString(Hive hive, const std::string& key, const std::string& name, size_t limit,
                   std::string& out) {
  RegValue v;
  if (!ReadValue(hive, key, name, v) || v.type != RegType::String) return false;
  if (v.text.size() >= limit) return false;  // no room for the text and its NUL
  out = v.text;
  return true;
}

bool RegReadDword(Hive hive, const std::string& key, const std::string& name, uint32_t& out) {
  RegValue v;
  if (!ReadValue(hive, key, name, v) || v.type != RegType::Dword) return false;
  out = v.dword;
  return true;
}

bool RegReadMultiString(Hive hive, const std::string& key, const std::string& name,
                        std::vector<std::string>& out) {
  RegValue v;
  if (!ReadValue(hive, key, name, v) || v.type != RegType::MultiString) return false;
  out = v.multi;
  return true;
}

bool RegReadKey(Hive hive, const std::string& key, std::vector<RegValue>& out) {
  RegKeyContents contents;
  bool ok = RegReadKey(hive, key, contents);
  out = std::move(contents.values);
  return ok;
}

bool RegReadKey(Hive hive, const std::string& key, RegKeyContents& out) {
  out = RegKeyContents{};
  std::string dir;
  if (!ResolveKey(hive, key, dir)) return false;
  out.file = JoinPath(dir, kValuesFile);
  bool readable = true;
  std::vector<RegUnreadableLine> stray;
  std::vector<Entry> entries = LoadEntries(dir, &readable, &stray);
  const int readError = errno;  // why an unreadable file could not be read
  for (auto& e : entries) {
    if (e.value.type != RegType::None) {
      out.values.push_back(std::move(e.value));
      out.lines.push_back(e.line);
    } else
      out.unreadable.push_back(RegUnreadableLine{e.line, e.value.name, e.raw});
  }
  out.unreadable.insert(out.unreadable.end(), stray.begin(), stray.end());
  std::sort(out.unreadable.begin(), out.unreadable.end(),
            [](const RegUnreadableLine& a, const RegUnreadableLine& b) { return a.line < b.line; });
  if (!readable) {
    out.values.clear();
    out.lines.clear();
    errno = readError;
  }
  return readable;
}

bool RegWriteString(Hive hive, const std::string& key, const std::string& name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = text;
  return RegWriteValues(hive, key, {v});
}

bool RegWriteDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  RegValue v;
  v.name = name;
  v.type = RegType::Dword;
  v.dword = value;
  return RegWriteValues(hive, key, {v});
}

bool RegWriteMultiString(Hive hive, const std::string& key, const std::string& name,
                         const std::vector<std::string>& values) {
  RegValue v;
  v.name = name;
  v.type = RegType::MultiString;
  v.multi = values;
  return RegWriteValues(hive, key, {v});
}

bool RegWriteValues(Hive hive, const std::string& key, const std::vector<RegValue>& values) {
  for (const auto& v : values)
    if (v.type == RegType::None) return false;
  return ModifyKey(hive, key, [&](std::vector<Entry>& entries) {
    for (const auto& v : values) PutValue(entries, v);
    return true;
  });
}

bool RegDeleteValue(Hive hive, const std::string& key, const std::string& name) {
  std::string dir, shown;
  if (!ResolveKey(hive, key, dir, &shown)) return false;
  DirLock lock(dir);
  if (!lock.ok()) return false;
  bool readable = true;
  auto entries = LoadEntries(dir, &readable);
  if (!readable) return false;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (EqualNoCase(it->value.name, name)) {
      entries.erase(it);
      return StoreEntries(dir, shown, entries);
    }
  }
  return false;
}

std::vector<std::string> RegEnumValues(Hive hive, const std::string& key) {
  std::vector<std::string> out;
  std::string dir;
  if (!ResolveKey(hive, key, dir)) return out;
  for (auto& e : LoadEntries(dir))
    if (e.value.type != RegType::None) out.push_back(e.value.name);
  return out;
}

std::vector<std::string> RegEnumSubKeys(Hive hive, const std::string& key) {
  std::vector<std::string> out;
  std::string dir;
  if (!ResolveKey(hive, key, dir)) return out;
  return ListDir(dir, "*", true);
}

}  // namespace platform
