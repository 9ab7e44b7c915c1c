#include "mailproc/answered_senders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/clock_floor.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// What a record is read of at most: its senders at the longest lines kept,
// with room to spare; a file grown past it by damage loses its end.
constexpr size_t kLineLimit = 4096;
constexpr size_t kReadLimit = kMaxAnsweredSenders * kLineLimit;

std::string Folder() { return platform::JoinPath(platform::TavrinRunDir(), "answered"); }

// An address as the record writes it: in small letters, with every byte
// that could end a word or a line (and "%" itself) as "%XX".
std::string Key(const std::string& address) {
  std::string out;
  for (char ch : AsciiLowerCopy(address)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c > ' ' && c < 0x7f && c != '%') {
      out += ch;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The file of one answering address: a name only this code makes, of any
// address however long or strange.
std::string RecordPath(const std::string& answeringKey) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : answeringKey) h = (h ^ c) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(h));
  return platform::JoinPath(Folder(), name);
}

struct Entry {
  int64_t at = 0;
  std::string answering, sender;
};

// One line "<time> <answering> <sender>"; false for one that is not.
bool ParseLine(const std::string& line, Entry& e) {
  const size_t a = line.find(' ');
  const size_t s = a == std::string::npos ? a : line.find(' ', a + 1);
  if (s == std::string::npos || a == 0 || s == a + 1 || s + 1 >= line.size() ||
      line.find(' ', s + 1) != std::string::npos)
    return false;
  const char* end = line.data() + a;
  const auto [p, ec] = std::from_chars(line.data(), end, e.at);
  if (ec != std::errc() || p != end) return false;
  e.answering = line.substr(a + 1, s - a - 1);
  e.sender = line.substr(s + 1);
  return true;
}

// Reads into `entries` those of the record at `path` that are younger than
// `period` at `now`; `changed` is set when the file holds anything else
// (lines that cannot be read, old entries, times to count from now). A
// record that is missing holds nothing; one that is there but cannot be
// read is false (with *why): what it holds is unknown, and replaced it
// would lose every sender it holds.
bool ReadRecord(const std::string& path, int64_t now, int64_t period, std::vector<Entry>& entries, bool& changed,
                std::string* why) {
  entries.clear();
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY | O_NOFOLLOW);
  std::string text;
  if (!fd && errno == ENOENT) return true;
  // Read at the record's size (a record is replaced whole, never written
  // in place): a buffer at the limit would be made and cleared for every
  // claim, however small the record.
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 ||
      !platform::ReadUpTo(fd.get(), text, std::min(kReadLimit, static_cast<size_t>(st.st_size)))) {
    if (why) *why = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Entry e;
    if (line.size() > kLineLimit || !ParseLine(line, e)) {
      changed = true;
      continue;
    }
    bool restamp = false;
    const int64_t age = TrueAge(e.at, now, restamp);
    if (restamp) {
      e.at = now;
      changed = true;
    }
    if (age >= period) {
      changed = true;
      continue;
    }
    entries.push_back(std::move(e));
  }
  return true;
}

// Replaces the record at `path` with `entries`, the newest
// kMaxAnsweredSenders of them; an empty record goes.
bool WriteRecord(const std::string& path, std::vector<Entry> entries, std::string* why) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.at < y.at; });
  if (entries.size() > kMaxAnsweredSenders)
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxAnsweredSenders));
  if (entries.empty()) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (why) *why = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  for (const Entry& e : entries) text += std::to_string(e.at) + " " + e.answering + " " + e.sender + "\n";
  return platform::WriteFileAtomic(path, text, 0600, why);
}

// Runs `work` with the record of `answeringKey` while the folder's lock is
// held; false (with *why) when the lock cannot be had.
template <class Work>
bool UnderRecordLock(std::string* why, Work work) {
  const std::string dir = Folder();
  if (!platform::MakeDirs(dir, 0700)) {
    if (why) *why = "cannot make the folder " + dir + ": " + std::strerror(errno);
    return false;
  }
  platform::ExclusiveFileLock lock(platform::JoinPath(dir, "lock"));
  if (!lock.ok()) {
    if (why) *why = "cannot open the lock file in " + dir + ": " + std::strerror(errno);
    return false;
  }
  work();
  return true;
}

}  // namespace

AnswerClaim ClaimAnswer(const std::string& answering, const std::string& sender, int64_t now, int32_t days,
                        int64_t* answeredAt, std::string* why) {
  const int64_t period = static_cast<int64_t>(std::max(days, 1)) * 86400;
  const std::string a = Key(answering), s = Key(sender);
  AnswerClaim claim = AnswerClaim::Unrecorded;
  UnderRecordLock(why, [&] {
    const std::string path = RecordPath(a);
    bool changed = false;
    std::vector<Entry> entries;
    if (!ReadRecord(path, now, period, entries, changed, why)) return;
    const Entry* last = nullptr;
    for (const Entry& e : entries)
      if (e.answering == a && e.sender == s && (!last || e.at > last->at)) last = &e;
    if (last) {
      if (answeredAt) *answeredAt = last->at;
      claim = AnswerClaim::AnsweredBefore;
      // Times counted from now are kept so, lest they count from a later
      // now each time and hold the sender back for good.
      if (changed) WriteRecord(path, std::move(entries), nullptr);
      return;
    }
    entries.push_back({now, a, s});
    if (WriteRecord(path, std::move(entries), why)) claim = AnswerClaim::Granted;
  });
  return claim;
}

void ReleaseAnswer(const std::string& answering, const std::string& sender, int64_t at) {
  const std::string a = Key(answering), s = Key(sender);
  UnderRecordLock(nullptr, [&] {
    const std::string path = RecordPath(a);
    bool changed = false;
    // Whatever its age: a claim is released only moments after it was made.
    std::vector<Entry> entries;
    if (!ReadRecord(path, at, INT64_MAX, entries, changed, nullptr)) return;
    const auto mine = [&](const Entry& e) { return e.at == at && e.answering == a && e.sender == s; };
    const auto gone = std::remove_if(entries.begin(), entries.end(), mine);
    if (gone == entries.end()) return;
    entries.erase(gone, entries.end());
    WriteRecord(path, std::move(entries), nullptr);
  });
}
