// The text form of the event log.
//
// Several threads and several processes append to the same day file. The
// original design serialised them by opening the file share-deny-write and
// retrying; on Linux the same effect comes from an exclusive flock() held
// for the whole entry (so the lines of one entry stay together), and every
// log line goes out with one write() on an O_APPEND descriptor (so even a
// writer that ignored the lock could not split a line). A lock or open that
// keeps failing is retried every 10 ms for 5 seconds, then the entry is
// dropped: the log must never stall or fail a conversation.
#include "common/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

std::atomic<OdbcLogWriter> g_odbcWriter{nullptr};

// A finished log line, header and CRLF included, fits this buffer with its
// terminator.
constexpr size_t kLogLineBuffer = 4096;
constexpr int kRetryMs = 10;
constexpr int kRetryLimitMs = 5000;

using SteadyClock = std::chrono::steady_clock;

bool PastLimit(SteadyClock::time_point start) {
  return SteadyClock::now() - start >= std::chrono::milliseconds(kRetryLimitMs);
}

void SleepRetry() { platform::SleepMs(kRetryMs); }

// Opens the day file for appending and takes the writers' lock, retrying as
// a share-deny-write open would. Empty when the 5 seconds ran out.
platform::UniqueFd OpenLocked(const std::string& path) {
  SteadyClock::time_point start = SteadyClock::now();
  for (;;) {
    platform::UniqueFd fd = platform::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd) {
      for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (PastLimit(start)) break;
        SleepRetry();
      }
      return platform::UniqueFd();
    }
    if (PastLimit(start)) return platform::UniqueFd();
    SleepRetry();
  }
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
  ::mkdir(settings->LogPath.c_str(), 0755);
  platform::UniqueFd fd = OpenLocked(LogFilePath(prefix, platform::Now()));
  if (!fd) return;

  char hostField[16];
  std::snprintf(hostField, sizeof hostField, "%-15.15s", host ? host : "");
  const char* mark = marker ? marker : "";
  std::string out;
  out.reserve(kLogLineBuffer);

  int32_t pos = 0;
  std::string_view line;
  while (NextLogLine(text, length, pos, line)) {
    std::string body = MaskLogLine(mark, line);
    char header[kLogLineBuffer];
    int h = std::snprintf(header, sizeof header, "%05d  %s  %s   %s ", conn, hostField,
                          FormatLocalDate(), mark);
    if (h < 0) continue;
    size_t headerLen = static_cast<size_t>(h) < sizeof header ? static_cast<size_t>(h) : sizeof header - 1;
    size_t room = kLogLineBuffer - 1 - 2;  // terminator and CRLF
    out.assign(header, headerLen > room ? room : headerLen);
    if (body.size() > room - out.size()) body.resize(room - out.size());
    out += body;
    out += "\r\n";
    // One write per line; a short write (disk full, signal) goes on with
    // the rest while the lock is still held, so the line stays whole.
    (void)platform::WriteAll(fd.get(), out);
  }
  // Closing the file releases the lock.
}
