// Profile files: the model keeps every line as written and reads names and
// values from it, so a rewrite changes only the lines a caller changed. An
// administrator's comments and blank lines in tvrtools.ini survive the tools.
#include "platform/profile_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/ascii_internal.h"
#include "platform/files.h"
#include "platform/home.h"

namespace platform {

namespace {

using internal::EqualNoCase;

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Takes off one pair of quotes at most. The size check keeps a value that is a single quote
// character from counting as its own pair.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

bool HasLineBreak(std::string_view s) {
  // The length 3 is given because the set holds a NUL, at which a plain C string would end.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// "/a/b.ini" gives "/a/.b.ini.lock". The lock needs a file of its own: an atomic write puts a new
// file at the profile's path, and a lock held on the old one would not stop a process that opens
// the new one.
std::string LockPathFor(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return JoinPath(dir, "." + name + ".lock");
}

}  // namespace

// Every line ends up in exactly one place: as a section's header, in the current section's lines
// or, before the first header, in preamble_. Format relies on this to write the whole file back.
// Repeated sections are kept apart, not merged; FindSection picks the first.
ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile f;
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view raw = text.substr(pos, nl - pos);
    // When the last line has no '\n', this moves past the end and stops the loop. Text that ends
    // in '\n' yields no extra empty line, so parsing and formatting again adds nothing.
    pos = nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = Trim(raw);
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name; text after a ']' stays in the
      // raw header but is not part of the name.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      f.sections_.push_back({std::string(raw), std::string(name), {}});
      // push_back may move the sections, so the pointer is taken anew after each one.
      current = &f.sections_.back();
      continue;
    }
    Line l;
    l.raw = std::string(raw);
    size_t eq = line.find('=');
    // The tests use the trimmed line, so an indented ";" still starts a comment. Only the first
    // '=' divides: "a=b=c" has the key "a" and the value "b=c".
    if (!line.empty() && line[0] != ';' && eq != std::string_view::npos && current != nullptr) {
      l.entry = true;
      l.key = std::string(Trim(line.substr(0, eq)));
      l.value = std::string(Unquote(Trim(line.substr(eq + 1))));
    }
    (current ? current->lines : f.preamble_).push_back(std::move(l));
  }
  return f;
}

// Writes the raw text and not key and value, so blanks and quotes come back as they were. Code
// that changes an entry must therefore set raw as well.
std::string ProfileFile::Format() const {
  std::string out;
  for (const Line& l : preamble_) out += l.raw + "\r\n";
  for (const Section& s : sections_) {
    out += s.header + "\r\n";
    for (const Line& l : s.lines) out += l.raw + "\r\n";
  }
  return out;
}

ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (EqualNoCase(s.name, name)) return &s;
  return nullptr;
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
  // The cast is only there to share the search; the other overload changes nothing.
  return const_cast<ProfileFile*>(this)->FindSection(name);
}

// `value` is left as it was when the result is false.
bool ProfileFile::Get(std::string_view section, std::string_view key, std::string& value) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return false;
  for (const Line& l : s->lines)
    if (l.entry && EqualNoCase(l.key, key)) {
      value = l.value;
      return true;
    }
  return false;
}

// Writes names and value as given, without checks or quoting; WriteProfileString checks them
// first, and other callers can use the IsValid functions.
void ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) {
    // A new section is set off from the one before by a blank line and
    // followed by one, the way the files look when written by hand.
    std::vector<Line>& before = sections_.empty() ? preamble_ : sections_.back().lines;
    if (!before.empty() && !Trim(before.back().raw).empty()) before.push_back({});
    // This may move the sections, so `before` must not be used after it.
    sections_.push_back({"[" + std::string(section) + "]", std::string(section), {}});
    s = &sections_.back();
    // The closing blank line is no entry, so the insertion below puts the first key above it.
    s->lines.push_back({});
  }
  Line l;
  l.entry = true;
  l.key = std::string(key);
  l.value = std::string(value);
  for (Line& old : s->lines)
    if (old.entry && EqualNoCase(old.key, key)) {
      l.key = old.key;  // the key keeps the spelling it has in the file
      l.raw = l.key + "=" + l.value;
      old = std::move(l);
      return;
    }
  l.raw = l.key + "=" + l.value;
  // Finds the place just after the last entry, or 0 if there is none. Comments and blank lines
  // that follow the last key stay below the new one.
  size_t at = 0;
  for (size_t i = 0; i < s->lines.size(); ++i)
    if (s->lines[i].entry) at = i + 1;
  s->lines.insert(s->lines.begin() + static_cast<long>(at), std::move(l));
}

// Only the first match goes. If the section repeats the key further down, that line is the one
// read from then on.
bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return false;
  for (auto it = s->lines.begin(); it != s->lines.end(); ++it)
    if (it->entry && EqualNoCase(it->key, key)) {
      s->lines.erase(it);
      return true;
    }
  return false;
}

bool ProfileFile::DeleteSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (EqualNoCase(it->name, section)) {
      sections_.erase(it);
      return true;
    }
  return false;
}

void ProfileFile::DropEmptySections() {
  // Each section is judged by itself, so a repeated name may lose one section and keep another.
  std::erase_if(sections_, [](const Section& s) {
    for (const Line& l : s.lines)
      if (l.entry) return false;
    return true;
  });
}

bool ProfileFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> ProfileFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : sections_)
    if (FindSection(s.name) == &s) names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Entries(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  const Section* s = FindSection(section);
  if (s == nullptr) return out;
  for (const Line& l : s->lines) {
    if (!l.entry) continue;
    bool seen = false;
    // Compares with the keys already taken, so the first of a repeated key is kept, the same one
    // that Get returns.
    for (const auto& kv : out) seen = seen || EqualNoCase(kv.first, l.key);
    if (!seen) out.emplace_back(l.key, l.value);
  }
  return out;
}

bool ProfileFile::IsValidSectionName(std::string_view name) {
  if (name.empty() || name[0] == ';' || name[0] == '[' || HasLineBreak(name)) return false;
  if (name.find(']') != std::string_view::npos) return false;
  return Trim(name).size() == name.size();
}

bool ProfileFile::IsValidKeyName(std::string_view name) {
  // A key starting with ';' would be read back as a comment and one starting with '[' as a section
  // header.
  if (name.empty() || name[0] == ';' || name[0] == '[' || HasLineBreak(name)) return false;
  if (name.find('=') != std::string_view::npos) return false;
  return Trim(name).size() == name.size();
}

bool ReadProfileString(const std::string& path, std::string_view section, std::string_view key,
                       std::string& value) {
  std::string text;
  if (!ReadFile(path, text)) return false;
  return ProfileFile::Parse(text).Get(section, key, value);
}

ProfileFile ReadProfile(const std::string& path) {
  std::string text;
  if (!ReadFile(path, text)) text.clear();
  return ProfileFile::Parse(text);
}

bool UpdateProfile(const std::string& path, const std::function<bool(ProfileFile&)>& change,
                   unsigned mode) {
  size_t slash = path.rfind('/');
  // The directory has to exist before the lock, as the lock file is created in it. For a file
  // directly under "/" there is nothing to create.
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  ExclusiveFileLock lock(LockPathFor(path));
  if (!lock.ok()) return false;
  // The read comes after the lock is taken; contents read earlier could lack another process's
  // change, and the write would then undo it.
  std::string text;
  if (!ReadFile(path, text)) {
    if (access(path.c_str(), F_OK) == 0) return false;  // there, but unreadable: do not overwrite it
    text.clear();
  }
  ProfileFile f = ProfileFile::Parse(text);
  // Nothing to write counts as success, so true does not tell the caller that the file was
  // changed.
  if (!change(f)) return true;
  return WriteFileAtomic(path, f.Format(), mode);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, unsigned mode) {
  // A line break in a value would start a new line, which would be read as an entry or a header of
  // its own.
  if (!ProfileFile::IsValidSectionName(section) || !ProfileFile::IsValidKeyName(key) || HasLineBreak(value))
    return false;
  return UpdateProfile(path, [&](ProfileFile& f) {
    f.Set(section, key, value);
    return true;
  }, mode);
}

long ProfileValueToInt(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    int d = value[i] - '0';
    // Tested before multiplying, so n never overflows; a number too large gives the nearest limit.
    // With a 64-bit long, LONG_MIN's own digits also stop here and give the right value.
    if (n > (LONG_MAX - d) / 10) return negative ? LONG_MIN : LONG_MAX;
    n = n * 10 + d;
  }
  return negative ? -n : n;
}

}  // namespace platform
