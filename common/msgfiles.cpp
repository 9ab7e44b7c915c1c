// Message, spool and temporary files.
//
// Uniqueness of names never rests on the per-process counters: they only
// spread the names. Services write into the same folders with their own
// counters, so every name is claimed by an exclusive create (O_EXCL) or an
// exclusive rename (RENAME_NOREPLACE / link), and the loser forms the next
// name. A fixed clock (tests) cannot make a crowded second free up by
// waiting, so tests advance it instead.
#include "common/msgfiles.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ascii.h"
#include "common/folder_sync.h"
#include "common/left_files.h"
#include "common/mailbox_names.h"
#include "common/mailpaths.h"
#include "common/msgfile_internal.h"
#include "common/name_turns.h"
#include "common/packed_time.h"
#include "common/part_file.h"
#include "common/scramble.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/file_holds.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/io_workers.h"

namespace {

std::atomic<int> g_uniquifier{0};   // message names, 0..99
std::atomic<int> g_tempCounter{0};  // temporary names, 1..99 then 0
std::atomic<uint64_t> g_partCounter{0};  // hidden names given to unnamed files

// Takes the current value and advances it, wrapping from `max` to 0.
int TakeCounter(std::atomic<int>& counter, int max) {
  int v = counter.load();
  while (!counter.compare_exchange_weak(v, v >= max ? 0 : v + 1)) {
  }
  return v;
}

int AdvanceCounter(std::atomic<int>& counter, int max) {
  int v = counter.load();
  int n;
  do {
    n = v >= max ? 0 : v + 1;
  } while (!counter.compare_exchange_weak(v, n));
  return n;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string MessageDirectory(const std::string& directory, const std::string& subdirectory) {
  std::string dir = directory;
  auto isSep = [](char c) { return c == '/' || c == '\\'; };
  if (!dir.empty() && !isSep(dir.back()) && !subdirectory.empty() && !isSep(subdirectory.front())) dir += '/';
  dir += subdirectory;
  dir = ForwardSlashes(dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string FormName(const std::string& dir, const std::string& extension, bool dated, int uniquifier) {
  platform::LocalTime lt = platform::ToLocalTime(platform::Now());
  char buf[64];
  if (dated || AsciiEqualNoCase(extension, "out")) {
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d%02d00.", lt.year % 100, lt.month, lt.day, lt.hour,
                  lt.minute, lt.second, uniquifier);
  } else {
    uint32_t packed = PackedTimeWord(lt, uniquifier);
    std::snprintf(buf, sizeof buf, "%ld.", static_cast<long>(static_cast<int32_t>(packed)));
  }
  return dir + "/" + buf + extension;
}

bool UidListPath(const std::string& account, const std::string& qualifier, std::string& path) {
  // The names come from account records; they must not reach outside the
  // cache folder.
  if (!platform::IsPlainFileName(account) || (!qualifier.empty() && !platform::IsPlainFileName(qualifier)))
    return false;
  path = GetServerSettings()->CachePath + "/" + account + (qualifier.empty() ? "" : "." + qualifier) + ".uid";
  return true;
}

constexpr size_t kUidEntrySize = 128;

}  // namespace

bool FileExists(const std::string& name) {
  if (name.find_first_of("*?") == std::string::npos) return PathExists(name);
  size_t slash = name.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  std::string pattern = slash == std::string::npos ? name : name.substr(slash + 1);
  return !platform::ListDir(dir, pattern, false).empty() || !platform::ListDir(dir, pattern, true).empty();
}

bool CreateDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return false;
  if (slash > 0) {
    std::string parent = p.substr(0, slash);
    if (!PathExists(parent)) CreateDirectoryPath(parent);
  }
  if (PathExists(p)) return false;
  if (mkdir(p.c_str(), 0755) != 0) return false;
  // A message file is durable only when every folder on its way is: the
  // new folder's entry must reach the disk in its parent too, or a crash
  // can take a freshly created mailbox with its first message.
  platform::SyncPath(slash > 0 ? p.substr(0, slash) : std::string("/"));
  return true;
}

namespace {

bool IsMailboxExtension(const std::string& extension) {
  return !extension.empty() && AsciiLower(extension[0]) == 'i';
}

bool IsMailboxName(const std::string& extension, bool dated) {
  return !dated && !AsciiEqualNoCase(extension, "out") && IsMailboxExtension(extension);
}

// Places under the folder's next name in turn with this process's other
// writers; a writer that may not wait gives up (false, errno EWOULDBLOCK)
// when no name is free. A writer with a ticket looks only when it is first,
// and keeps its place when it finds no name.
bool PlaceInFolder(const std::string& dir, const std::string& extension, bool claim,
                   const std::function<mailbox_names::Place(const std::string& path)>& place, std::string& path,
                   NameWait wait, name_turns::Ticket* ticket = nullptr) {
  if (ticket != nullptr) {
    if (!ticket->MayLook(dir)) {
      ticket->Join(dir);
      errno = EWOULDBLOCK;
      return false;
    }
    const bool placed = mailbox_names::PlaceUnderNextName(dir, extension, claim, place, path, [] { return false; });
    const int err = errno;
    if (placed)
      ticket->Leave();
    else if (err == EWOULDBLOCK)
      ticket->Join(dir);
    errno = err;
    return placed;
  }
  name_turns::Turn turn(dir, wait != NameWait::Never, wait == NameWait::Bounded);
  if (!turn.Begin()) {
    errno = EWOULDBLOCK;
    return false;
  }
  return mailbox_names::PlaceUnderNextName(dir, extension, claim, place, path,
                                           [&turn] { return turn.WaitForClock(); });
}

}  // namespace

int FreeMailboxNames(const std::string& folder, int atMost) {
  if (name_turns::AnyWaiting(folder)) return 0;
  return mailbox_names::FreeNames(folder, atMost);
}

void MakeMessageFileName(const std::string& directory, const std::string& subdirectory,
                         const std::string& extension, std::string& name, bool dated) {
  std::string dir = MessageDirectory(directory, subdirectory);
  if (!PathExists(dir)) CreateDirectoryPath(dir);
  if (IsMailboxName(extension, dated) &&
      PlaceInFolder(dir, extension, false, [](const std::string&) { return mailbox_names::Place::Done; }, name,
                    NameWait::Always))
    return;
  // A name taken passes on to the next uniquifier at once; only when all
  // hundred of this second are taken does the writer wait for the clock.
  for (int taken = 0;; ++taken) {
    name = FormName(dir, extension, dated, TakeCounter(g_uniquifier, 99));
    if (!PathExists(name)) return;
    if (taken % 100 == 99) platform::SleepMs(200);
  }
}

int CreateMessageFile(const std::string& directory, const std::string& subdirectory,
                      const std::string& extension, std::string& name, bool dated) {
  if (IsMailboxName(extension, dated)) {
    std::string dir = MessageDirectory(directory, subdirectory);
    if (!PathExists(dir)) CreateDirectoryPath(dir);
    platform::UniqueFd fd;
    bool placed = PlaceInFolder(dir, extension, true, [&](const std::string& path) {
      fd = platform::OpenFile(path, O_RDWR | O_CREAT | O_EXCL, 0600);
      if (fd) return mailbox_names::Place::Done;
      return errno == EEXIST ? mailbox_names::Place::Taken : mailbox_names::Place::Failed;
    }, name, NameWait::Always);
    return placed ? fd.release() : kInvalidFile;
  }
  for (;;) {
    MakeMessageFileName(directory, subdirectory, extension, name, dated);
    platform::UniqueFd fd = platform::OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd) return fd.release();
    if (errno != EEXIST) return kInvalidFile;
  }
}

namespace {

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// `name` with its extension (after the last ".") replaced.
std::string WithExtension(const std::string& name, const std::string& extension) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "." + extension;
  return name.substr(0, dot + 1) + extension;
}

}  // namespace

namespace {

// True when the part file `name` (modified at `mtime`) can no longer be
// finished: its writer is gone, or it is this process and the file is
// older than this process's start. A name without a writer (older form)
// counts as abandoned.
bool PartFileAbandoned(const std::string& name, int64_t mtime, int64_t startedAt) {
  const size_t prefix = std::strlen(".tvrpart.");
  char* end = nullptr;
  long pid = std::strtol(name.c_str() + prefix, &end, 10);
  if (end == name.c_str() + prefix || *end != '.' || pid <= 0) return true;
  if (pid == ::getpid()) return mtime < startedAt;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// `below` is the folder's path below `root`, "" or ending in "/".
int SweepPartFiles(const ServiceSkeleton& service, const std::string& root, const std::string& below, int depth,
                   int64_t startedAt, const std::function<bool()>& stop) {
  int removed = 0;
  const std::string dir = below.empty() ? root : root + "/" + below.substr(0, below.size() - 1);
  for (const std::string& name : platform::ListDir(dir, ".tvrpart.*")) {
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (PartFileAbandoned(name, static_cast<int64_t>(st.st_mtime), startedAt) &&
        RemoveLeftFile(service, root, below + name, "an unfinished message file left by an earlier run"))
      ++removed;
  }
  if (depth <= 0) return removed;
  for (const std::string& sub : platform::ListDir(dir, "*", true)) {
    if (stop && stop()) break;
    if (sub == "." || sub == "..") continue;
    struct stat st {};
    // Links are not followed: a link to a folder above would never end.
    if (::lstat((dir + "/" + sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    removed += SweepPartFiles(service, root, below + sub + "/", depth - 1, startedAt, stop);
  }
  return removed;
}

}  // namespace

int RemoveAbandonedPartFiles(const ServiceSkeleton& service, const std::string& root, int64_t startedAt,
                             const std::function<bool()>& stop) {
  // Mail folders: domain, mailbox, IMAP4 folders below it.
  constexpr int kMaxDepth = 12;
  if (root.empty()) return 0;
  return SweepPartFiles(service, root, "", kMaxDepth, startedAt, stop);
}

namespace {

// A mailbox message is written first and named when complete, under its
// folder's lock: its name is its UID, and UIDs must appear in the order they
// are given. So `write` sees no name, and runs once.
NewFileResult WriteNewMailboxFile(
    const std::string& directory, const std::string& subdirectory, const std::string& extension,
    const std::function<bool(int fd, const std::string& name, std::string& extension)>& write,
    std::string* finalName, NameWait wait, name_turns::Ticket* ticket, const PlacedInFolder& placed) {
  std::string dir = MessageDirectory(directory, subdirectory);
  if (!PathExists(dir)) CreateDirectoryPath(dir);
  // A writer that may not wait is told so before it writes the message.
  if (ticket != nullptr) {
    if (!ticket->MayLook(dir) || mailbox_names::FreeNames(dir, 1) == 0) {
      ticket->Join(dir);
      return NewFileResult::NoName;
    }
  } else if (wait == NameWait::Never && (name_turns::AnyWaiting(dir) || name_turns::KnownWithoutNames(dir))) {
    // Known from a writer of this process that found none this second: a
    // flood costs one message written in vain a second, not one each.
    return NewFileResult::NoName;
  }
  // The message is written into a file without a name where the file
  // system makes one: the folder's entries change once, when the message
  // takes its name, so a keeper of the folder's size (PlacedInFolder) sees
  // its own change alone, and a crash leaves nothing behind. Elsewhere a
  // hidden part file beside its name.
  std::string temp;
  platform::UniqueFd fd = platform::CreateUnnamedFile(dir);
  if (!fd && errno == EOPNOTSUPP) fd = platform::CreateUniqueFile(dir, PartFilePrefix(), temp);
  if (!fd) return NewFileResult::CreateFailed;
  std::string ext = extension;
  bool ok = write(fd.get(), std::string(), ext) && platform::SyncFile(fd.get());
  // An unnamed file is named through its descriptor, so it stays open until
  // then; the file systems that report a lost write only at the close make
  // none (and it was synced whole).
  if (!temp.empty()) ok = fd.Close() && ok;
  std::string target;
  if (!ok) {
    if (!temp.empty()) unlink(temp.c_str());
    return NewFileResult::WriteFailed;
  }
  auto name = [&](const std::string& path) {
    return temp.empty() ? platform::NameUnnamedFile(fd.get(), path) : platform::RenameNoReplace(temp, path);
  };
  auto place = [&] {
    return PlaceInFolder(dir, ext, true, [&](const std::string& path) {
        struct stat before {}, after {};
        const bool told = placed && ::stat(dir.c_str(), &before) == 0;
        if (name(path)) {
          if (told && ::stat(dir.c_str(), &after) == 0) placed(before, after);
          return mailbox_names::Place::Done;
        }
        return errno == EEXIST ? mailbox_names::Place::Taken : mailbox_names::Place::Failed;
      }, target, wait, ticket);
  };
  bool done = place();
  bool noName = !done && errno == EWOULDBLOCK;
  // Nothing of an unnamed file shows in its folder, so a folder emptied
  // meanwhile may be taken away under it (expiry, a DELETE): the message
  // goes into the folder made again, as into one that was missing, where
  // a hidden part name keeps it from being taken away as empty again
  // until the message has its name.
  if (!done && !noName && temp.empty() && !PathExists(dir)) {
    // The folder is made and the name given at once: the folder's entry
    // is synced into its parent only once it holds the part.
    const std::string parent = Folder(dir);
    for (int again = 0; again < 1000 && temp.empty(); ++again) {
      if (::mkdir(dir.c_str(), 0755) != 0 && errno == ENOENT) CreateDirectoryPath(parent);
      const std::string part = dir + "/" + PartFilePrefix() + "u" + std::to_string(g_partCounter.fetch_add(1));
      if (platform::NameUnnamedFile(fd.get(), part)) temp = part;
    }
    if (!temp.empty()) {
      platform::SyncPath(parent);
      done = place();
      noName = !done && errno == EWOULDBLOCK;
    }
  }
  if (!done) {
    if (!temp.empty()) unlink(temp.c_str());
    if (noName) name_turns::NoteWithoutNames(dir);
    return noName ? NewFileResult::NoName : NewFileResult::WriteFailed;
  }
  SyncFolderShared(dir);
  if (finalName) *finalName = target;
  return NewFileResult::Written;
}

}  // namespace

NewFileResult WriteNewMailboxFiles(const std::string& directory, const std::vector<std::string>& extensions,
                                   const std::function<bool(size_t index, int fd)>& write,
                                   std::vector<std::string>& finalNames, name_turns::Ticket& ticket) {
  finalNames.clear();
  const size_t count = extensions.size();
  if (count == 0) return NewFileResult::Written;
  const std::string dir = MessageDirectory(directory, "");
  if (!PathExists(dir)) CreateDirectoryPath(dir);
  if (!ticket.MayLook(dir) || mailbox_names::FreeNames(dir, 1) == 0) {
    ticket.Join(dir);
    return NewFileResult::NoName;
  }
  // A sync waits for the disk, which takes many at once about as fast as
  // one: the messages are written (a few side by side, for sources not
  // read yet), then synced side by side.
  constexpr unsigned kWriteHelpers = 3, kSyncHelpers = 31;
  struct Part {
    std::string temp;  // "" when it could not be made, or once named
    platform::UniqueFd fd;
    bool written = false;
  };
  std::vector<Part> parts(count);
  platform::ForPiecesInParallel(count, 8, kWriteHelpers, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Part& p = parts[i];
      p.fd = platform::CreateUniqueFile(dir, PartFilePrefix(), p.temp);
      p.written = p.fd && write(i, p.fd.get());
    }
  });
  platform::ForPiecesInParallel(count, 1, kSyncHelpers, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      Part& p = parts[i];
      const bool synced = p.written && platform::SyncFile(p.fd.get());
      p.written = p.fd.Close() && synced;
    }
  });
  auto removeParts = [&parts] {
    for (const Part& p : parts)
      if (!p.temp.empty()) ::unlink(p.temp.c_str());
  };
  for (const Part& p : parts) {
    if (p.written) continue;
    removeParts();
    return p.temp.empty() ? NewFileResult::CreateFailed : NewFileResult::WriteFailed;
  }
  std::string last;
  const size_t named = mailbox_names::PlaceUnderNextNames(
      dir, count, [&extensions](size_t i) -> const std::string& { return extensions[i]; }, true,
      [&](size_t i, const std::string& path) {
        if (platform::RenameNoReplace(parts[i].temp, path)) {
          parts[i].temp.clear();
          finalNames.push_back(path);
          return mailbox_names::Place::Done;
        }
        return errno == EEXIST ? mailbox_names::Place::Taken : mailbox_names::Place::Failed;
      },
      last, [] { return false; });
  const bool noName = named < count && errno == EWOULDBLOCK;
  removeParts();
  const bool synced = named == 0 || SyncFolderShared(dir);
  if (!synced || (named < count && !noName)) {
    ticket.Leave();
    return NewFileResult::WriteFailed;
  }
  if (noName) {
    ticket.Join(dir);
    name_turns::NoteWithoutNames(dir);
    return NewFileResult::NoName;
  }
  ticket.Leave();
  return NewFileResult::Written;
}

NewFileResult WriteNewMessageFile(
    const std::string& directory, const std::string& subdirectory, const std::string& extension,
    bool dated,
    const std::function<bool(int fd, const std::string& name, std::string& extension)>& write,
    std::string* finalName, NameWait wait, name_turns::Ticket* ticket, const PlacedInFolder& placed) {
  if (finalName) finalName->clear();
  if (IsMailboxName(extension, dated))
    return WriteNewMailboxFile(directory, subdirectory, extension, write, finalName, wait, ticket, placed);
  // A name is lost only to a writer that chose it in the same instant; a
  // thousand losses in a row mean something else is wrong.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name;
    MakeMessageFileName(directory, subdirectory, extension, name, dated);
    std::string temp;
    platform::UniqueFd fd = platform::CreateUniqueFile(Folder(name), PartFilePrefix(), temp);
    if (!fd) return NewFileResult::CreateFailed;
    std::string ext = extension;
    bool ok = write(fd.get(), name, ext) && platform::SyncFile(fd.get());
    ok = fd.Close() && ok;
    std::string target = WithExtension(name, ext);
    // Only the name the message was written for will do: it may carry it.
    if (ok && platform::RenameNoReplace(temp, target)) {
      SyncFolderShared(Folder(target));
      if (finalName) *finalName = target;
      return NewFileResult::Written;
    }
    const bool taken = ok && errno == EEXIST;
    unlink(temp.c_str());
    if (!taken) return NewFileResult::WriteFailed;
  }
  return NewFileResult::WriteFailed;
}

namespace {

// A new temporary file of extension `ext` in `directory`, made exclusively.
// A name taken (a file of this millisecond, or one an earlier run left
// under the same time of day) passes on to the next counter at once, and
// once every counter of a millisecond is taken, to the next millisecond: a
// temporary name only has to be new, and a clock that stands still or was
// set back frees no name by itself.
platform::UniqueFd MakeTempFile(const std::string& directory, const char* ext, std::string& name) {
  int counter = AdvanceCounter(g_tempCounter, 99);
  int64_t lead = 0;
  int taken = 0;
  for (;;) {
    const int64_t ms = platform::NowMs() + lead;
    platform::LocalTime lt = platform::ToLocalTime(ms / 1000);
    char buf[64];
    std::snprintf(buf, sizeof buf, "/tvr%02d%02d%02d%04d%02d.", lt.hour, lt.minute, lt.second,
                  static_cast<int>(ms % 1000), counter);
    name = directory + buf + ext;
    // The exclusive create is the test.
    platform::UniqueFd fd = platform::OpenFile(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd) return fd;
    // Anything but a lost race (no such folder, no permission) will not
    // cure itself by another name.
    if (errno != EEXIST) return fd;
    counter = AdvanceCounter(g_tempCounter, 99);
    if (++taken >= 100) {
      ++lead;
      taken = 0;
    }
  }
}

// What CreateTempFile makes and a start may find left behind: every
// extension its makers give but a spool's ("spl"), which only its envelope
// tells from a message owed (mailproc/pending_delivery.h).
constexpr const char* kTempExtensions[] = {"tmp", "copy", "apd"};

}  // namespace

int CreateTempFile(std::string& directory, std::string& name, const char* extension) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (!IsDirectory(directory)) {
    mkdir(directory.c_str(), 0755);
    if (!IsDirectory(directory)) directory = GetServerSettings()->MailPath;
    // With neither folder set the name would land at the file-system root.
    if (directory.empty() || !IsDirectory(directory)) return kInvalidFile;
  }
  const char* ext = extension != nullptr && *extension != 0 ? extension : "tmp";
  // Held from its making for as long as it is open: a start that sweeps
  // the folder removes only what nobody holds.
  platform::UniqueFd fd = platform::CreateHeldFile(
      [&](std::string& made) { return MakeTempFile(directory, ext, made); }, name);
  return fd ? fd.release() : kInvalidFile;
}

int RemoveAbandonedTempFiles(const ServiceSkeleton& service, const std::string& directory) {
  if (directory.empty()) return 0;
  int count = 0;
  for (const char* ext : kTempExtensions)
    for (const std::string& file : platform::ListDir(directory, std::string("tvr*.") + ext))
      if (RemoveUnheldLeftFile(service, directory, file, "a temporary file left by an earlier run")) ++count;
  return count;
}

bool IsScrambledFile(int file) {
  unsigned char b = 1;
  // pread leaves the file position where it was.
  return pread(file, &b, 1, 0) == 1 && b == 0;
}

bool WriteAllTo(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFileScrambled(int file, const char* data, int32_t count, int32_t* written, bool scramble) {
  if (written != nullptr) *written = 0;
  if (count < 0 || (count > 0 && data == nullptr)) return false;
  if (!scramble) {
    if (!platform::WriteAll(file, data, static_cast<size_t>(count))) return false;
    if (written != nullptr) *written = count;
    return true;
  }
  // Scrambled data goes through a bounded copy so the caller's bytes stay as
  // they were; larger writes are done piece by piece.
  char copy[16000];
  int32_t done = 0;
  while (done < count) {
    int32_t piece = count - done;
    if (piece > static_cast<int32_t>(sizeof copy)) piece = sizeof copy;
    for (int32_t i = 0; i < piece; ++i)
      copy[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(data[done + i])));
    if (!platform::WriteAll(file, copy, static_cast<size_t>(piece))) return false;
    done += piece;
    if (written != nullptr) *written = done;
  }
  return true;
}

bool ReadFileScrambled(int file, char* buffer, int32_t count, int32_t* read, bool scrambled) {
  if (read != nullptr) *read = 0;
  if (count < 0) return false;
  ssize_t n;
  do {
    n = ::read(file, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  if (scrambled)
    for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  if (read != nullptr) *read = static_cast<int32_t>(n);
  return true;
}

bool UidFileContains(const std::string& path, const std::string& uid) {
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) return false;
  std::string entry;
  // A short last entry (an append cut off by a crash) still counts for what
  // it holds.
  while (platform::ReadUpTo(fd.get(), entry, kUidEntrySize) && !entry.empty()) {
    std::string_view id(entry.data(), strnlen(entry.data(), entry.size()));
    if (AsciiEqualNoCase(id, uid)) return true;
    if (entry.size() < kUidEntrySize) break;
  }
  return false;
}

bool UidFileAppend(const std::string& path, const std::string& entry) {
  char block[kUidEntrySize] = {};
  std::memcpy(block, entry.data(), std::min(entry.size(), kUidEntrySize - 1));
  // One write per entry: O_APPEND keeps entries of concurrent writers whole.
  return platform::AppendToFile(path, std::string_view(block, sizeof block), 0600);
}

bool UidListContains(const std::string& account, const std::string& qualifier, const std::string& uid) {
  std::string path;
  return UidListPath(account, qualifier, path) && UidFileContains(path, uid);
}

bool UidListAppend(const std::string& account, const std::string& qualifier, const std::string& entry) {
  std::string path;
  return UidListPath(account, qualifier, path) && UidFileAppend(path, entry);
}

// The header/body boundary and the body lines are found by a scanner whose
// state survives from one read to the next, so a CRLF or the empty line
// split across two reads is seen exactly as in one piece.
bool TransmitMessageFileChunked(int sock, int file, int32_t bodyLines, const TransmitBuffers* buffers,
                                size_t chunk) {
  if (chunk == 0) chunk = 1;
  if (buffers != nullptr && buffers->head != nullptr && buffers->headLength > 0 &&
      !WriteAllTo(sock, buffers->head, static_cast<size_t>(buffers->headLength)))
    return false;
  bool scrambled = IsScrambledFile(file);
  if (scrambled && lseek(file, 0, SEEK_CUR) == 0 && lseek(file, 1, SEEK_SET) != 1) return false;

  int headerState = 0;  // how much of "\r\n\r\n" was just seen
  bool headerDone = false, lastWasCr = false;
  int32_t lines = 0;
  std::vector<char> buf(chunk);
  for (;;) {
    int32_t n = 0;
    if (!ReadFileScrambled(file, buf.data(), static_cast<int32_t>(chunk), &n, scrambled)) return false;
    if (n == 0) break;
    size_t cut = static_cast<size_t>(n);
    bool stop = false;
    if (bodyLines >= 0) {
      for (size_t i = 0; i < static_cast<size_t>(n) && !stop; ++i) {
        char c = buf[i];
        if (!headerDone) {
          if (c == '\r')
            headerState = headerState == 2 ? 3 : 1;
          else if (c == '\n' && (headerState == 1 || headerState == 3))
            headerState += 1;
          else
            headerState = 0;
          if (headerState == 4) {
            headerDone = true;
            lastWasCr = false;
            if (bodyLines == 0) stop = true;
          }
        } else {
          if (c == '\n' && lastWasCr && ++lines >= bodyLines) stop = true;
          lastWasCr = c == '\r';
        }
        if (stop) cut = i + 1;
      }
    }
    if (!WriteAllTo(sock, buf.data(), cut)) return false;
    if (stop) {
      // Leave the file just behind what was sent.
      if (cut < static_cast<size_t>(n) && lseek(file, -static_cast<off_t>(n - cut), SEEK_CUR) < 0) return false;
      break;
    }
  }
  if (buffers != nullptr && buffers->tail != nullptr && buffers->tailLength > 0 &&
      !WriteAllTo(sock, buffers->tail, static_cast<size_t>(buffers->tailLength)))
    return false;
  return true;
}

bool TransmitMessageFile(int sock, int file, int32_t bodyLines, const TransmitBuffers* buffers) {
  return TransmitMessageFileChunked(sock, file, bodyLines, buffers, 4095);
}

void ResetMessageNameCounters() {
  g_uniquifier.store(0);
  g_tempCounter.store(0);
}
