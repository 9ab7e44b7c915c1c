#include "collect/removal_ledger.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/home.h"

namespace {

// A text as one word of a line.
std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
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

std::string Unescaped(const std::string& word) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() && std::isxdigit(static_cast<unsigned char>(word[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(word[i + 2]))) {
      out += static_cast<char>(std::strtol(word.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += word[i];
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

// "login id" or "login id recipient".
struct Line {
  std::string login, id, recipient;
};

bool SplitLine(const std::string& text, Line& line) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= text.size()) return false;
  line.login = text.substr(0, blank);
  size_t second = text.find(' ', blank + 1);
  line.id = text.substr(blank + 1, second == std::string::npos ? std::string::npos : second - blank - 1);
  line.recipient = second == std::string::npos ? std::string() : Unescaped(text.substr(second + 1));
  return !line.id.empty() && (second == std::string::npos || !line.recipient.empty());
}

bool UsableId(const std::string& id) { return !id.empty() && id.find_first_of(" \r\n") == std::string::npos; }

}  // namespace

RemovalLedger::RemovalLedger(const std::string& path, const std::string& login) : path_(path), login_(Escaped(login)) {
  std::string text;
  if (!platform::ReadFile(path_, text)) return;
  ForEachLine(text, [&](const std::string& text) {
    Line line;
    if (!SplitLine(text, line) || line.login != login_) return;
    if (line.recipient.empty())
      entries_.insert(line.id);
    else
      served_[line.id].insert(line.recipient);
  });
}

bool RemovalLedger::Add(const std::string& id) {
  if (path_.empty() || !UsableId(id)) return false;
  if (entries_.count(id)) return true;
  platform::MakeDirs(path_.substr(0, path_.rfind('/')), 0700);
  if (!platform::AppendToFile(path_, login_ + " " + id + "\n", 0600)) return false;
  entries_.insert(id);
  return true;
}

std::set<std::string> RemovalLedger::Served(const std::string& id) const {
  auto it = served_.find(id);
  return it == served_.end() ? std::set<std::string>() : it->second;
}

bool RemovalLedger::AddServed(const std::string& id, const std::string& recipient) {
  if (path_.empty() || !UsableId(id) || recipient.empty()) return false;
  if (served_[id].count(recipient)) return true;
  platform::MakeDirs(path_.substr(0, path_.rfind('/')), 0700);
  if (!platform::AppendToFile(path_, login_ + " " + id + " " + Escaped(recipient) + "\n", 0600)) return false;
  served_[id].insert(recipient);
  return true;
}

bool RemovalLedger::Confirm(bool listingComplete) {
  if (path_.empty()) return false;
  auto goes = [&](const std::string& id) {
    return asked_.count(id) || settled_.count(id) || (listingComplete && !present_.count(id));
  };
  std::set<std::string> gone;
  for (const std::string& id : entries_)
    if (goes(id)) gone.insert(id);
  for (const auto& [id, recipients] : served_)
    if (goes(id)) gone.insert(id);
  if (gone.empty()) return true;
  std::string text, kept;
  platform::ReadFile(path_, text);
  ForEachLine(text, [&](const std::string& text) {
    Line line;
    if (!SplitLine(text, line)) return;
    if (line.login == login_ && gone.count(line.id)) return;
    kept += text + "\n";
  });
  // The file stays, empty: see collect/account_files.h.
  if (!platform::WriteFileAtomic(path_, kept, 0600)) return false;
  for (const std::string& id : gone) {
    entries_.erase(id);
    served_.erase(id);
  }
  return true;
}
