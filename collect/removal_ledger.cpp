/*
 * Keeps a collection's delivery state as lines appended to a text file and replayed into sets and
 * lists when a ledger is built. Recording goes to the file first and to memory only once the write
 * succeeded, so the object never claims more than it managed to write. Confirm is the one step
 * that takes lines out: it weighs what the session reported through Present, RemovalAsked and
 * Settle, then rewrites the file. Several logins share one file, so loading and removal both
 * filter by login.
 */
#include "collect/removal_ledger.h"

#include <unistd.h>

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
    // Escaping the blank and line end keeps a word from splitting its line, and escaping "%" keeps
    // the coding reversible: "ann smith" becomes "ann%20smith", while a login spelt "bob%20smith"
    // becomes "bob%2520smith".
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
    // A "%" without two hex digits after it is taken as it stands, so "50%" reads back as "50%".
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

// "login id", "login id recipient", or "login id <mark> text".
constexpr char kDoneMark[] = "+done";
constexpr char kOwedMark[] = "+owed";

struct Line {
  std::string login, id, recipient;
  std::string mark, text;  // a done part or an owed recipient
};

bool SplitLine(const std::string& text, Line& line) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos || blank == 0 || blank + 1 >= text.size()) return false;
  line.login = text.substr(0, blank);
  size_t second = text.find(' ', blank + 1);
  line.id = text.substr(blank + 1, second == std::string::npos ? std::string::npos : second - blank - 1);
  if (line.id.empty()) return false;
  if (second == std::string::npos) return true;
  const std::string rest = text.substr(second + 1);
  const size_t third = rest.find(' ');
  // An escaped recipient holds no blank, so a further blank can only mean a mark with its text.
  if (third == std::string::npos) {
    line.recipient = Unescaped(rest);
    return !line.recipient.empty();
  }
  line.mark = rest.substr(0, third);
  line.text = Unescaped(rest.substr(third + 1));
  return (line.mark == kDoneMark || line.mark == kOwedMark) && !line.text.empty() &&
         rest.find(' ', third + 1) == std::string::npos;
}

// Identifiers are written unescaped, so one with a blank or line end would be read back as
// different fields; it is refused instead.
bool UsableId(const std::string& id) { return !id.empty() && id.find_first_of(" \r\n") == std::string::npos; }

}  // namespace

RemovalLedger::RemovalLedger(const std::string& path, const std::string& login) : path_(path), login_(Escaped(login)) {
  std::string text;
  if (!platform::ReadFile(path_, text)) return;
  ForEachLine(text, [&](const std::string& text) {
    Line line;
    // Both sides are compared in escaped form, as login_ is kept.
    if (!SplitLine(text, line) || line.login != login_) return;
    if (line.mark == kDoneMark)
      done_[line.id].push_back(line.text);
    else if (line.mark == kOwedMark)
      owed_[line.id].insert(line.text);
    else if (line.recipient.empty())
      entries_.insert(line.id);
    else
      served_[line.id].insert(line.recipient);
  });
}

bool RemovalLedger::Append(const std::string& entry, bool sync) { return Append(std::vector<std::string>{entry}, sync); }

bool RemovalLedger::Append(const std::vector<std::string>& entries, bool sync) {
  const std::string folder = path_.substr(0, path_.rfind('/'));
  platform::MakeDirs(folder, 0700);
  // Must be asked before the append, which may create the file: a new file's name is held by its
  // folder, which then needs a sync of its own.
  const bool existed = !sync || ::access(path_.c_str(), F_OK) == 0;
  std::string text;
  for (const std::string& entry : entries) text += login_ + " " + entry + "\n";
  return platform::AppendToFile(path_, text, 0600) &&
         (!sync || (platform::SyncPath(path_) && (existed || platform::SyncPath(folder))));
}

namespace {

template <class Map>
typename Map::mapped_type Of(const Map& map, const std::string& id) {
  // A lookup with find adds no entry for an unknown identifier; the caller gets an empty copy.
  auto it = map.find(id);
  return it == map.end() ? typename Map::mapped_type() : it->second;
}

}  // namespace

bool RemovalLedger::Add(const std::string& id) {
  if (path_.empty() || !UsableId(id)) return false;
  // A repeat succeeds without a second line in the file.
  if (entries_.count(id)) return true;
  if (!Append(id, false)) return false;
  entries_.insert(id);
  return true;
}

std::set<std::string> RemovalLedger::Served(const std::string& id) const { return Of(served_, id); }

bool RemovalLedger::AddServed(const std::string& id, const std::string& recipient) {
  if (path_.empty() || !UsableId(id) || recipient.empty()) return false;
  if (served_[id].count(recipient)) return true;
  if (!Append(id + " " + Escaped(recipient), false)) return false;
  served_[id].insert(recipient);
  return true;
}

std::vector<std::string> RemovalLedger::Done(const std::string& id) const { return Of(done_, id); }

bool RemovalLedger::AddDone(const std::string& id, const std::string& part) {
  // Durable before the delivery goes on: the next run, also after a crash,
  // must find it.
  return AddDone(id, std::vector<std::string>{part}, true);
}

bool RemovalLedger::AddDone(const std::string& id, const std::vector<std::string>& parts, bool sync) {
  if (path_.empty() || !UsableId(id)) return false;
  std::vector<std::string> entries;
  for (const std::string& part : parts) {
    // One empty part refuses the whole batch before anything is written, since SplitLine rejects a
    // mark without text.
    if (part.empty()) return false;
    entries.push_back(id + " " + kDoneMark + " " + Escaped(part));
  }
  if (entries.empty()) return true;
  // On failure done_ stays as it was. RemoteMailbox then leaves its count too: with 5 parts done
  // and 3 recorded, a failed write of 2 is followed by one of 3 after the next part.
  if (!Append(entries, sync)) return false;
  // Unlike served and owed recipients, parts are kept in order and not checked for repeats, so
  // callers pass only new ones.
  done_[id].insert(done_[id].end(), parts.begin(), parts.end());
  return true;
}

std::set<std::string> RemovalLedger::Owed(const std::string& id) const { return Of(owed_, id); }

bool RemovalLedger::AddOwed(const std::string& id, const std::string& recipient) {
  if (path_.empty() || !UsableId(id) || recipient.empty()) return false;
  if (owed_[id].count(recipient)) return true;
  if (!Append(id + " " + kOwedMark + " " + Escaped(recipient), false)) return false;
  owed_[id].insert(recipient);
  return true;
}

bool RemovalLedger::Confirm(bool listingComplete) {
  if (path_.empty()) return false;
  // With u1, u2 and u3 held, u1 and u3 present and u1 asked for, an incomplete listing drops only
  // u1; a complete one drops u2 as well.
  auto goes = [&](const std::string& id) {
    return asked_.count(id) || settled_.count(id) || (listingComplete && !present_.count(id));
  };
  std::set<std::string> gone;
  for (const std::string& id : entries_)
    if (goes(id)) gone.insert(id);
  for (const auto& [id, recipients] : served_)
    if (goes(id)) gone.insert(id);
  for (const auto& [id, parts] : done_)
    if (goes(id)) gone.insert(id);
  for (const auto& [id, recipients] : owed_)
    if (goes(id)) gone.insert(id);
  if (gone.empty()) return true;
  std::string text, kept;
  // Read afresh because the other logins' lines were passed over at loading and must survive the
  // rewrite.
  platform::ReadFile(path_, text);
  ForEachLine(text, [&](const std::string& text) {
    Line line;
    if (!SplitLine(text, line)) return;
    if (line.login == login_ && gone.count(line.id)) return;
    kept += text + "\n";
  });
  // The file stays, empty: see collect/account_files.h.
  if (!platform::WriteFileAtomic(path_, kept, 0600)) return false;
  // Memory follows only after the file was replaced; a failed rewrite leaves the entries held for
  // another Confirm.
  for (const std::string& id : gone) {
    entries_.erase(id);
    served_.erase(id);
    done_.erase(id);
    owed_.erase(id);
  }
  return true;
}
