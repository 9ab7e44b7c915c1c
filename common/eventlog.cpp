// The text form of the event log.
//
// Several threads and several processes append to the same day file. Each
// process keeps the day file of every prefix open and serialises its own
// writers with one mutex; an entry (all its lines) is formatted first and
// then goes out with one write() on an O_APPEND descriptor, so entries of
// different threads and processes never interleave, not even line by line.
// An entry the disk refuses part way (full) is taken back: the file only
// ever holds whole lines.
// That replaces the open, lock, write, close (with 10 ms retry sleeps while
// another writer held the file) that each line cost before: the log sits on
// the path of every command.
//
// The open file follows the day and LogPath (a new path opens a new file);
// a day file that was deleted or replaced (by hand, by a tool) is noticed
// within a second and opened anew. A file that cannot be opened drops the
// entry: the log must never stall or fail a conversation.
#include "common/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/ascii.h"
#include "common/settings.h"
#include "common/thread_annotations.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

std::atomic<OdbcLogWriter> g_odbcWriter{nullptr};

// A finished log line, header and CRLF included, fits this buffer with its
// terminator.
constexpr size_t kLogLineBuffer = 4096;

using SteadyClock = std::chrono::steady_clock;
// How long an open day file is trusted before its path is looked at again.
constexpr auto kRecheck = std::chrono::seconds(1);

// Writes `entry` at the end of `fd` (O_APPEND) whole or not at all. A
// short write (a signal) goes on with the rest while the caller's mutex is
// held, so the entry stays whole within this process; a write the disk
// refuses part way (full) is taken back, so no reader meets half a line and
// the next entry starts on a line of its own. (Written here rather than
// with the shared write helper: it has to know how much went out.)
void AppendWhole(int fd, const std::string& entry) {
  size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (done == 0) return;
    // The descriptor's position is just behind what went out; cut back to
    // where the entry began, unless another process wrote behind it since.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 && st.st_size == end)
      (void)::ftruncate(fd, end - static_cast<off_t>(done));
    return;
  }
}

class DayFiles {
 public:
  // Appends `entry` to the file at `path` (one write).
  void Append(const std::string& prefix, const std::string& path, const std::string& logDir,
              const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Open& f = files_[prefix];
    const SteadyClock::time_point now = SteadyClock::now();
    if (f.fd && f.path == path && now - f.checked >= kRecheck) {
      f.checked = now;
      struct stat onDisk {}, held {};
      if (::stat(path.c_str(), &onDisk) != 0 || ::fstat(f.fd.get(), &held) != 0 ||
          onDisk.st_ino != held.st_ino || onDisk.st_dev != held.st_dev)
        f.fd.reset();
    }
    if (!f.fd || f.path != path) {
      // At the higher levels a log holds whole conversations, message text
      // included: only the services' own account may read it.
      f.fd = platform::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
      if (!f.fd && errno == ENOENT) {
        ::mkdir(logDir.c_str(), 0700);
        f.fd = platform::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
      }
      f.path = f.fd ? path : std::string();
      f.checked = now;
      if (!f.fd) return;
    }
    AppendWhole(f.fd.get(), entry);
  }

 private:
  struct Open {
    std::string path;
    platform::UniqueFd fd;
    SteadyClock::time_point checked;
  };
  std::mutex mutex_;
  std::map<std::string, Open> files_ TVR_GUARDED_BY(mutex_);
};

DayFiles& TheDayFiles() {
  static DayFiles* files = new DayFiles;  // never destroyed: logging may go on during exit
  return *files;
}

}  // namespace

void SetOdbcLogWriter(OdbcLogWriter writer) { g_odbcWriter.store(writer); }
OdbcLogWriter GetOdbcLogWriter() { return g_odbcWriter.load(); }

std::string MaskLogLine(const char* marker, std::string_view line) {
  std::string_view m = marker ? marker : "";
  if (m == "<DATA>") return std::string(line);
  if (AsciiStartsWithNoCase(line, "PASS ")) return "PASS **********";
  if (m == "-->" && AsciiFindNoCase(line, " login ") != std::string_view::npos) {
    std::string_view head = line.substr(0, 127);
    size_t cut = head.rfind(' ');
    if (cut == std::string_view::npos) cut = 0;
    // Keeping everything up to the last blank would leak a password that
    // holds a blank or is followed by one ("a LOGIN user pass word", or a
    // trailing blank). Nothing after the word that follows " login " is
    // kept; for the usual "tag LOGIN user password" both cuts agree.
    size_t at = AsciiFindNoCase(head, " login ");
    if (at != std::string_view::npos) {
      size_t i = at + 7;
      while (i < head.size() && head[i] == ' ') ++i;
      size_t end = head.find(' ', i);
      if (end == std::string_view::npos) end = head.size();
      if (end < cut) cut = end;
    }
    return std::string(head.substr(0, cut)) + " **********";
  }
  return std::string(line);
}

bool NextLogLine(const char* text, int32_t length, int32_t& pos, std::string_view& line) {
  while (pos < length && text[pos] != '\0') {
    while (pos < length && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    int32_t start = pos;
    while (pos < length && text[pos] != '\0' && text[pos] != '\r' && text[pos] != '\n') ++pos;
    if (pos > start) {
      line = std::string_view(text + start, static_cast<size_t>(pos - start));
      return true;
    }
  }
  return false;
}

std::string LogFilePath(const char* prefix, int64_t t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  char name[64];
  std::snprintf(name, sizeof name, "%.16s%02d%02d%02d.txt", prefix ? prefix : "", lt.year % 100,
                lt.month, lt.day);
  return GetServerSettings()->LogPath + "/" + name;
}

void WriteLogLine(int32_t level, int32_t conn, const char* host, const char* localAddr,
                  const char* marker, const char* text, int32_t length, const char* prefix,
                  const char* user, bool dataSent) {
  std::shared_ptr<const ServerSettingsBlock> settings = GetServerSettings();
  if (settings->LogLevel < level || text == nullptr || length == 0) return;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));

  if (settings->Flags & SysFlagOdbcLog) {
    if (OdbcLogWriter writer = g_odbcWriter.load()) {
      writer(level, conn, host, localAddr, marker, text, length, prefix, user, dataSent);
      return;
    }
  }
  WriteTextLogLine(conn, host, marker, text, length, prefix);
}

void WriteTextLogLine(int32_t conn, const char* host, const char* marker, const char* text, int32_t length,
                      const char* prefix) {
  if (text == nullptr || length == 0) return;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  std::shared_ptr<const ServerSettingsBlock> settings = GetServerSettings();
  if (marker && AsciiStartsWithNoCase(marker, "<BYTES>")) return;

  // Without a configured LogPath the name would land in the file system
  // root; there is nowhere sound to log, so the entry is dropped.
  if (settings->LogPath.empty()) return;

  char hostField[16];
  std::snprintf(hostField, sizeof hostField, "%-15.15s", host ? host : "");
  const char* mark = marker ? marker : "";
  char header[kLogLineBuffer];
  int h = std::snprintf(header, sizeof header, "%05d  %s  %s   %s ", conn, hostField, FormatLocalDate(), mark);
  if (h < 0) return;
  const size_t room = kLogLineBuffer - 1 - 2;  // terminator and CRLF
  size_t headerLen = static_cast<size_t>(h) < sizeof header ? static_cast<size_t>(h) : sizeof header - 1;
  if (headerLen > room) headerLen = room;

  std::string entry;
  entry.reserve(static_cast<size_t>(length) + 128);
  int32_t pos = 0;
  std::string_view line;
  while (NextLogLine(text, length, pos, line)) {
    std::string body = MaskLogLine(mark, line);
    if (body.size() > room - headerLen) body.resize(room - headerLen);
    entry.append(header, headerLen);
    entry += body;
    entry += "\r\n";
  }
  if (entry.empty()) return;
  TheDayFiles().Append(prefix ? prefix : "", LogFilePath(prefix, platform::Now()), settings->LogPath, entry);
}
