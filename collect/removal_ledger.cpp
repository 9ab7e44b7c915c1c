#include "collect/removal_ledger.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/home.h"

namespace {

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

RemovalLedger::RemovalLedger(const std::string& path, const std::string& login) : path_(path), login_(Escaped(login)) {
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
  platform::MakeDirs(path_.substr(0, path_.rfind('/')), 0700);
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
  // The file stays, empty: see collect/account_files.h.
  const bool ok = platform::WriteFileAtomic(path_, kept, 0600);
  if (ok)
    for (const std::string& id : gone) entries_.erase(id);
  return ok;
}
