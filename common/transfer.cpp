/*
 * Serves directory listings, log names, file contents and deletions as text lines or open
 * descriptors, and holds the client code that asks for remote logs. Request arguments are first
 * trimmed by one shared routine, then split into a path and a number where both are expected. On
 * the client side the cache copy is the only memory between fetches: its size is the offset sent
 * with the next request. Fetching and deleting must therefore build the same cache name.
 */
#include "common/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/ras.h"
#include "platform/registry.h"

namespace {


// Splits "text|number" at the first "|"; the number is 0 when missing.
void SplitArg(const std::string& arg, std::string& text, long long& number) {
  // Trimmed before the split, so a line end never gets into the text: "/logs/s1.txt|1200\r\n"
  // gives "/logs/s1.txt" and 1200.
  std::string s = TransferArgument(arg);
  size_t bar = s.find('|');
  if (bar == std::string::npos) {
    text = s;
    number = 0;
    return;
  }
  text = s.substr(0, bar);
  number = std::strtoll(s.c_str() + bar + 1, nullptr, 10);
}

bool SendAllBytes(int sock, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(sock, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Waits up to `waitMs` for data and reads what is there (at most `max`
// bytes); "" on time-out, end of stream or error.
std::string RecvSome(int sock, size_t max, int waitMs) {
  pollfd p{sock, POLLIN, 0};
  int r;
  do {
    // An interrupted poll starts again with the full wait.
    r = ::poll(&p, 1, waitMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::string();
  std::string buf(max, '\0');
  ssize_t n;
  do {
    // One successful read per call, so a piece may be shorter than `max` and may end in the middle
    // of a line or marker.
    n = ::recv(sock, buf.data(), max, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool FillRecord(const std::string& dir, const std::string& name, FindRecord& rec) {
  struct stat st;
  // stat follows symbolic links: a link to a directory is listed as a directory, and a dangling
  // link fails here and is left out.
  if (::stat(platform::JoinPath(dir, name).c_str(), &st) != 0) return false;
  rec = FindRecord();
  rec.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  rec.attributes = S_ISDIR(st.st_mode) ? FileAttributeDirectory : FileAttributeArchive;
  if (!(st.st_mode & S_IWUSR)) rec.attributes |= FileAttributeReadOnly;
  if (!name.empty() && name[0] == '.') rec.attributes |= FileAttributeHidden;
  platform::LocalTime lt = platform::ToLocalTime(static_cast<int64_t>(st.st_mtime));
  if (lt.year < 1980) lt = platform::LocalTime{1980, 1, 1};  // the earliest date a DOS word holds
  rec.time = platform::DosTime(lt);
  rec.date = platform::DosDate(lt);
  snprintf(rec.name, sizeof rec.name, "%s", name.c_str());
  return true;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened looks the same as an empty one.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes listings repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// One shared bit is enough: mask 0x10 passes directories only, mask 0x30 directories and plain
// files.
bool PassesMask(const FindRecord& rec, int32_t mask) { return mask == 0 || (rec.attributes & mask) != 0; }

std::string ServerLogPath(const std::string& logName) {
  return platform::JoinPath(GetServerSettings()->LogPath, logName);
}

std::string CachePath() {
  std::string path;
  // The registry value goes through HomePath; the fallback from the settings is returned as it
  // stands.
  if (!platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, "CachePath", kPathWidth, path))
    return GetServerSettings()->CachePath;
  return platform::HomePath(path);
}

std::string CacheCopyName(const std::string& host, const std::string& logName) {
  // The host in front keeps equal log names of different servers apart: "a.s1.txt" and "b.s1.txt".
  return platform::JoinPath(CachePath(), host + "." + logName);
}

}  // namespace

// --- Server side ------------------------------------------------------------

std::string ListRasEntries() {
  std::string out;
  for (const std::string& e : platform::RasListEntries())
    if (e.find_first_of("|\r\n") == std::string::npos) out += e + "|";  // a name that cannot travel is left out
  if (out.empty()) out = "|";
  return out + "\r\n";
}

std::string ListLogFiles(const std::string& arg) {
  std::string s = TransferArgument(arg);
  // Text that is no number gives mask 0, which selects no kind, so the answer is "|".
  long mask = std::strtol(s.c_str(), nullptr, 10);
  const std::string logPath = GetServerSettings()->LogPath;
  std::string out;
  const struct {
    long bit;
    const char* pattern;
  } kinds[] = {{1, "s*.txt"}, {2, "p*.txt"}, {4, "i*.txt"}};
  // Mask 5 lists the "s*.txt" names and then the "i*.txt" names.
  for (const auto& k : kinds) {
    if (!(mask & k.bit) || logPath.empty()) continue;
    for (const std::string& name : platform::ListDir(logPath, k.pattern)) out += name + "|";
  }
  if (out.empty()) out = "|";
  return out + "\r\n";
}

std::string ListDrives() {
  // One file tree: one fixed drive.
  return "/" + std::to_string(DriveTypeFixed) + "|\r\n";
}

std::string FormatFileInfoLine(const FindRecord& rec) {
  // Large enough for the longest line: 255 for the name, 4 bars, 33 for three 32-bit numbers, 20
  // for the size and 2 for the line end make 314 characters.
  char line[512];
  snprintf(line, sizeof line, "%s|%ld|%lld|%ld|%ld\r\n", rec.name, static_cast<long>(rec.attributes),
           static_cast<long long>(rec.size), static_cast<long>(rec.time), static_cast<long>(rec.date));
  return line;
}

bool ParseFileInfoLine(const std::string& line, FindRecord& rec) {
  rec = FindRecord();
  std::string s = line;
  size_t e = s.find_first_of("\r\n");
  if (e != std::string::npos) s.resize(e);
  // The name may hold "|" on Linux: the four numbers are taken from the end.
  std::vector<std::string> nums;
  std::string rest = s;
  // "a|b.txt|32|10|0|33" gives up 33, 0, 10 and 32 in turn; inserting each at the front restores
  // their order and leaves "a|b.txt" as the name.
  for (int i = 0; i < 4; ++i) {
    size_t bar = rest.rfind('|');
    if (bar == std::string::npos) return false;
    nums.insert(nums.begin(), rest.substr(bar + 1));
    rest.resize(bar);
  }
  snprintf(rec.name, sizeof rec.name, "%s", rest.c_str());
  rec.attributes = static_cast<int32_t>(std::strtol(nums[0].c_str(), nullptr, 10));
  rec.size = std::strtoll(nums[1].c_str(), nullptr, 10);
  rec.time = static_cast<int32_t>(std::strtol(nums[2].c_str(), nullptr, 10));
  rec.date = static_cast<int32_t>(std::strtol(nums[3].c_str(), nullptr, 10));
  return true;
}

int WriteDirectoryListing(const std::string& arg, const std::string& listingPath) {
  // Opened before the directory is read, so a listing file placed in the listed directory can
  // appear there itself, with size 0. It is opened for reading too, because the caller reads from
  // this same descriptor.
  platform::UniqueFd fd = platform::OpenFile(listingPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (!fd) return -1;
  std::string pattern;
  long long maskValue = 0;
  SplitArg(arg, pattern, maskValue);
  int32_t mask = static_cast<int32_t>(maskValue);

  // "/logs/s*.txt" splits into "/logs" and "s*.txt"; a pattern without a slash is looked up in the
  // current directory.
  size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : pattern.substr(0, slash);
  // For "/s*" the part before the slash is empty, which DirEntries would take as the current
  // directory.
  if (slash == 0) dir = "/";
  std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  std::string out;
  // A pattern that ends in "/" has no name part and gives an empty listing.
  if (!namePattern.empty()) {
    for (const std::string& name : DirEntries(dir)) {
      // A name with a line break would end its line early (or the stream,
      // with "\r\n.\r\n"): such entries are not listed.
      if (name.find_first_of("\r\n") != std::string::npos) continue;
      if (!platform::WildcardMatch(namePattern, name)) continue;
      FindRecord rec;
      if (!FillRecord(dir, name, rec) || !PassesMask(rec, mask)) continue;
      if (rec.attributes & FileAttributeDirectory) {
        std::string sub = platform::JoinPath(dir, name);
        // Looks one level down and stops at the first entry that passes the same mask. With mask
        // 0x10 a directory holding only plain files is therefore not marked.
        for (const std::string& inner : DirEntries(sub)) {
          FindRecord r2;
          if (FillRecord(sub, inner, r2) && PassesMask(r2, mask)) {
            rec.attributes |= FileAttributeHasEntries;
            break;
          }
        }
      }
      out += FormatFileInfoLine(rec);
    }
  }
  if (!platform::WriteAll(fd.get(), out)) return -1;
  ::lseek(fd.get(), 0, SEEK_SET);
  // release hands the descriptor to the caller; on the error returns UniqueFd closes it.
  return fd.release();
}

int OpenFileAtOffset(const std::string& arg) {
  std::string path;
  long long offset = 0;
  SplitArg(arg, path, offset);
  if (path.empty()) return -1;
  // O_NONBLOCK so that a FIFO cannot hold the session; only regular files
  // are served.
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return -1;
  struct stat st;
  // Checked on the open descriptor, not on the path, so the file tested is the file served.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The flag was needed only for opening; the caller gets a blocking descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // In a file of 1000 bytes, offset 400 leaves 600 to read, while 1500 or -1 moves to 1000 and
  // leaves nothing.
  if (offset < 0 || offset > static_cast<long long>(st.st_size)) offset = st.st_size;
  ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET);
  return fd.release();
}

std::string DeleteFileReply(const std::string& arg) {
  std::string path = TransferArgument(arg);
  return !path.empty() && ::unlink(path.c_str()) == 0 ? "OK\r\n>" : "ERR\r\n>";
}

// --- Client side ------------------------------------------------------------

bool DeleteRemoteLogFile(const std::string& logName, int sock, const std::string& host) {
  // Descriptor 0 counts as no connection as well.
  if (sock <= 0) return ::unlink(ServerLogPath(logName).c_str()) == 0;
  ::unlink(CacheCopyName(host, logName).c_str());
  // The cache copy is dropped before the request and whatever its outcome, so a later fetch starts
  // at 0 instead of adding a new log to old text.
  if (!SendAllBytes(sock, "GETSTREAM DELFILE " + ServerLogPath(logName) + "\r\n")) return false;
  std::string answer = RecvSome(sock, 1024, 10000);
  // Silence is no confirmation: the file may well still be there.
  return !answer.empty() && answer.find("ERR") == std::string::npos;
}

int FetchRemoteLogFile(const std::string& logName, int sock, const std::string& host, std::string& localName,
                       int waitMs) {
  // Set before anything can fail, so the caller gets the name even when 0 is returned.
  localName = CacheCopyName(host, logName);
  platform::UniqueFd fd = platform::OpenFile(localName, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!fd) return 0;
  struct stat st;
  // A copy of 1200 bytes asks for the log from 1200 on; a copy just created asks from 0.
  long long offset = ::fstat(fd.get(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  if (!SendAllBytes(sock, "GETSTREAM FILE " + ServerLogPath(logName) + "|" + std::to_string(offset) + "\r\n"))
    return 0;
  static const std::string kEnd = "\r\n.\r\n";
  std::string pending;
  // A failed write leaves the copy short; the next fetch asks from its size.
  auto append = [&](const char* p, size_t n) { (void)platform::WriteAll(fd.get(), p, n); };
  for (;;) {
    // The wait applies to each piece, so a whole fetch may take much longer than `waitMs`.
    std::string piece = RecvSome(sock, 1024, waitMs);
    if (piece.empty()) {
      // No end marker: keep everything that arrived; the next fetch asks
      // from the new size.
      append(pending.data(), pending.size());
      break;
    }
    pending += piece;
    // The search covers the tail held back earlier as well, since a marker may begin there. The
    // marker itself is not written to the copy.
    size_t end = pending.find(kEnd);
    if (end != std::string::npos) {
      append(pending.data(), end);
      break;
    }
    // Hold back what could be the start of a marker split between reads.
    size_t keep = std::min(pending.size(), kEnd.size() - 1);
    // If "abc\r\n" arrives and then ".\r\n", the first round writes "a" and holds "bc\r\n"; the
    // second finds the marker at 2 and writes "bc".
    append(pending.data(), pending.size() - keep);
    pending.erase(0, pending.size() - keep);
  }
  return 1;
}

std::string TransferArgument(const std::string& arg) {
  // Only blanks are skipped, and only at the start; blanks before the line end stay part of the
  // argument.
  size_t b = arg.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  std::string s = arg.substr(b);
  size_t e = s.find_first_of("\r\n");
  if (e != std::string::npos) s.resize(e);
  return s;
}
