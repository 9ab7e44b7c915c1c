#include "collect/removal_ledger.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

constexpr const char* kFolder = "/removing";

bool PlainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

// The login as one word of a line.
std::string Escaped(const std::string& login) {
  std::string out;
  for (unsigned char c : login) {
    if (c <= ' ' || c == '%' || c >= 0x7f) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Splits the file into lines; a last line without its line end (an append
// cut off) still counts.
template <typename F>
void ForEachLine(const std::string& text, F f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    f(std::string(text, i, end - i));
    i = end + 1;
  }
}

bool SplitLine(const std::string& line, std::string& login, std::string& id) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) return false;
  login = line.substr(0, blank);
  id = line.substr(blank + 1);
  return true;
}

}  // namespace

RemovalLedger::RemovalLedger(const std::string& account, const std::string& login) : login_(Escaped(login)) {
  if (!PlainName(account)) return;
  path_ = GetServerSettings()->CachePath + kFolder + "/" + account;
  std::string text;
  if (!platform::ReadFile(path_, text)) return;
  ForEachLine(text, [&](const std::string& line) {
    std::string who, id;
    if (SplitLine(line, who, id) && who == login_) entries_.insert(id);
  });
}

bool RemovalLedger::Add(const std::string& id) {
  if (path_.empty() || id.empty() || id.find_first_of(" \r\n") != std::string::npos) return false;
  if (entries_.count(id)) return true;
  platform::MakeDirs(GetServerSettings()->CachePath + kFolder, 0700);
  if (!platform::AppendToFile(path_, login_ + " " + id + "\n", 0600)) return false;
  entries_.insert(id);
  return true;
}

bool RemovalLedger::Confirm(bool listingComplete) {
  if (path_.empty()) return false;
  std::set<std::string> gone;
  for (const std::string& id : entries_)
    if (asked_.count(id) || (listingComplete && !present_.count(id))) gone.insert(id);
  if (gone.empty()) return true;
  std::string text, kept;
  platform::ReadFile(path_, text);
  ForEachLine(text, [&](const std::string& line) {
    std::string who, id;
    if (!SplitLine(line, who, id)) return;
    if (who == login_ && gone.count(id)) return;
    kept += line + "\n";
  });
  const bool ok = kept.empty() ? (::unlink(path_.c_str()) == 0 || errno == ENOENT)
                               : platform::WriteFileAtomic(path_, kept, 0600);
  if (ok)
    for (const std::string& id : gone) entries_.erase(id);
  return ok;
}
