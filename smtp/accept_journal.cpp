// Journal files are "tvrjournal.<pid>.<n>.jnl" in the temporary folder.
// Records, one after the other:
//   "C <record> <path length> <envelope length> <data length> <check>\n"
//     followed by the spool path, the envelope text and the spool contents
//     (the check is FNV-1a over those three, in hex);
//   "S ..." - the same record once its message has settled: the "C" of its
//     head is overwritten in place, which needs no new room on the disk, so
//     a full disk cannot keep a delivered message in the journal;
//   "D <record>\n" - the mark that earlier versions appended instead.
// A record that is cut short or fails its check ends the file: it is what
// a power cut left of an append whose sync never returned, so its message
// was never answered 250.
//
// Commit: the append happens under the journal's mutex (one write); the
// first session that then finds no sync running becomes the one that
// syncs, for everything appended so far; the others wait for a sync that
// started after their append. A file that grows past kSegmentLimit is
// replaced by a new one for later appends, and removed once every message
// in it has settled.
#include "smtp/accept_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/left_files.h"
#include "common/service_runtime.h"
#include "common/service_skeleton.h"
#include "common/thread_annotations.h"
#include "platform/files.h"
#include "platform/home.h"

namespace smtp_internal {

struct JournalSegment {
  std::string dir;   // the folder (and the journal) it belongs to
  std::string path;
  platform::UniqueFd fd;
  int64_t size = 0;        // appends go here (the descriptor is not O_APPEND: marks are written in place)
  int outstanding = 0;     // committed messages not yet settled
  bool current = true;     // later appends still go here
  bool dirSynced = false;  // its name is on disk
};

namespace {

constexpr int64_t kSegmentLimit = 4 << 20;
constexpr const char* kSuffix = ".jnl";

uint64_t Check(const std::string& a, const std::string& b, const std::string& c) {
  uint64_t h = 14695981039346656037ull;
  for (const std::string* s : {&a, &b, &c})
    for (unsigned char ch : *s) h = (h ^ ch) * 1099511628211ull;
  return h;
}

class Journal {
 public:
  explicit Journal(std::string dir) : dir_(std::move(dir)) {}

  bool Commit(const std::string& spoolPath, const std::string& envelope, const std::string& data,
              JournalTicket& ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!current_ && !OpenSegment()) return false;
    std::shared_ptr<JournalSegment> seg = current_;
    const uint64_t record = ++records_;
    const int64_t offset = seg->size;
    char head[128];
    std::snprintf(head, sizeof head, "C %llu %zu %zu %zu %016llx\n", static_cast<unsigned long long>(record),
                  spoolPath.size(), envelope.size(), data.size(),
                  static_cast<unsigned long long>(Check(spoolPath, envelope, data)));
    std::string rec = head;
    rec.reserve(rec.size() + spoolPath.size() + envelope.size() + data.size());
    rec += spoolPath;
    rec += envelope;
    rec += data;
    if (!platform::WriteAll(seg->fd.get(), rec)) {
      // The file may end in a torn record now: nothing more goes into it.
      Retire(seg);
      return false;
    }
    seg->size += static_cast<int64_t>(rec.size());
    ++seg->outstanding;
    dirty_.insert(seg);
    const uint64_t mine = ++appended_;
    if (seg->size >= kSegmentLimit) Retire(seg);

    while (synced_ < mine) {
      if (failedUpTo_ >= mine) break;
      if (syncing_) {
        cond_.wait(lock);
        continue;
      }
      syncing_ = true;
      const uint64_t target = appended_;
      std::vector<std::shared_ptr<JournalSegment>> files(dirty_.begin(), dirty_.end());
      dirty_.clear();
      lock.unlock();
      bool ok = true;
      for (auto& f : files) {
        ok = platform::SyncFile(f->fd.get()) && ok;
        if (!f->dirSynced) f->dirSynced = platform::SyncPath(dir_);
        ok = ok && f->dirSynced;
      }
      lock.lock();
      syncing_ = false;
      if (ok) {
        synced_ = target;
      } else {
        // A failed sync may have dropped what it was to write: those files
        // take no more records, and every message in them waits in vain.
        failedUpTo_ = target;
        synced_ = target;
        for (auto& f : files) Retire(f);
      }
      cond_.notify_all();
    }
    if (failedUpTo_ >= mine) {
      // Marked, so a start does not restore a message answered 451 (should
      // the file stay for the others in it).
      MarkSettled(*seg, offset);
      --seg->outstanding;
      RemoveIfDone(seg);
      return false;
    }
    ticket.segment = seg;
    ticket.record = record;
    ticket.offset = offset;
    return true;
  }

  void Settle(JournalTicket& ticket) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<JournalSegment> seg = std::move(ticket.segment);
    MarkSettled(*seg, ticket.offset);
    --seg->outstanding;
    RemoveIfDone(seg);
  }

 private:
  // One byte overwritten inside a record that was synced: its block is on
  // the disk already, so this cannot fail for want of room the way an
  // appended mark could (a file about to be removed needs no mark at all).
  static void MarkSettled(JournalSegment& seg, int64_t offset) {
    if (!seg.fd) return;
    ssize_t n;
    do {
      n = ::pwrite(seg.fd.get(), "S", 1, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
  }

  bool OpenSegment() TVR_REQUIRES(mutex_) {
    auto seg = std::make_shared<JournalSegment>();
    seg->dir = dir_;
    seg->path = dir_ + "/tvrjournal." + std::to_string(::getpid()) + "." + std::to_string(++segments_) + kSuffix;
    seg->fd = platform::OpenFile(seg->path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!seg->fd) {
      std::string text = "Cannot create accept journal " + seg->path + "\r\n";
      LogServiceLine(kSmtpSkeleton, 1, text);
      return false;
    }
    current_ = seg;
    return true;
  }

  void Retire(const std::shared_ptr<JournalSegment>& seg) TVR_REQUIRES(mutex_) {
    if (current_ == seg) current_.reset();
    seg->current = false;
    RemoveIfDone(seg);
  }

  // A file no longer written whose messages have all settled is of no use:
  // removed (without a sync: should the removal be lost, the marks in it
  // keep its messages from being restored).
  void RemoveIfDone(const std::shared_ptr<JournalSegment>& seg) TVR_REQUIRES(mutex_) {
    if (seg->current || seg->outstanding > 0 || dirty_.count(seg) || seg->path.empty()) return;
    ::unlink(seg->path.c_str());
    seg->path.clear();
  }

  const std::string dir_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::shared_ptr<JournalSegment> current_ TVR_GUARDED_BY(mutex_);
  std::set<std::shared_ptr<JournalSegment>> dirty_ TVR_GUARDED_BY(mutex_);
  uint64_t records_ TVR_GUARDED_BY(mutex_) = 0;
  uint64_t segments_ TVR_GUARDED_BY(mutex_) = 0;
  uint64_t appended_ TVR_GUARDED_BY(mutex_) = 0;
  uint64_t synced_ TVR_GUARDED_BY(mutex_) = 0;
  uint64_t failedUpTo_ TVR_GUARDED_BY(mutex_) = 0;
  bool syncing_ TVR_GUARDED_BY(mutex_) = false;
};

std::mutex g_journalsMutex;
std::map<std::string, std::unique_ptr<Journal>>& Journals() {
  static auto* journals = new std::map<std::string, std::unique_ptr<Journal>>;  // lives to the end
  return *journals;
}

Journal& JournalOf(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_journalsMutex);
  auto& j = Journals()[dir];
  if (!j) j = std::make_unique<Journal>(dir);
  return *j;
}

struct Pending {
  std::string path, envelope, data;
};

// The unsettled messages of one journal file, in the order of their records.
std::vector<Pending> ReadSegment(const std::string& text) {
  std::map<unsigned long long, Pending> open;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long long record = 0, check = 0;
    size_t pathLen = 0, envLen = 0, dataLen = 0;
    if (std::sscanf(line.c_str(), "D %llu", &record) == 1 && line[0] == 'D') {
      open.erase(record);
      continue;
    }
    const char kind = line.empty() ? 0 : line[0];
    if ((kind != 'C' && kind != 'S') ||
        std::sscanf(line.c_str() + 1, " %llu %zu %zu %zu %llx", &record, &pathLen, &envLen, &dataLen, &check) != 5)
      break;
    if (text.size() - pos < pathLen || text.size() - pos - pathLen < envLen ||
        text.size() - pos - pathLen - envLen < dataLen)
      break;
    Pending p{text.substr(pos, pathLen), text.substr(pos + pathLen, envLen),
              text.substr(pos + pathLen + envLen, dataLen)};
    pos += pathLen + envLen + dataLen;
    if (Check(p.path, p.envelope, p.data) != check) break;
    if (kind == 'C') open[record] = std::move(p);
  }
  std::vector<Pending> out;
  for (auto& [record, p] : open) out.push_back(std::move(p));
  return out;
}

}  // namespace

bool JournalCommit(const std::string& dir, const std::string& spoolPath, const std::string& envelope,
                   const std::string& data, JournalTicket& ticket) {
  return JournalOf(dir).Commit(spoolPath, envelope, data, ticket);
}

void JournalSettle(JournalTicket& ticket) {
  if (!ticket) return;
  JournalOf(ticket.segment->dir).Settle(ticket);
}

int ReplayAcceptJournal(const std::string& dir) {
  if (dir.empty()) return 0;
  int restored = 0;
  std::vector<std::string> files;
  // This process's own files belong to its running sessions.
  const std::string own = "tvrjournal." + std::to_string(::getpid()) + ".";
  for (std::string& name : platform::ListDir(dir, "tvrjournal.*.jnl"))
    if (name.rfind(own, 0) != 0) files.push_back(std::move(name));
  bool allWritten = true;
  for (const std::string& name : files) {
    std::string text;
    if (!platform::ReadFile(dir + "/" + name, text)) {
      allWritten = false;
      continue;
    }
    for (const Pending& p : ReadSegment(text)) {
      // After a power cut the files may be empty or short: the journal is
      // what was synced. A whole spool, and an envelope that begins with
      // the journalled text (its delivery may have recorded progress
      // behind it), are kept, synced, as they are.
      std::string onDisk;
      const bool spoolWhole = platform::ReadFile(p.path, onDisk) && onDisk == p.data;
      const bool envelopeKept = platform::ReadFile(p.path + ".env", onDisk) &&
                                onDisk.compare(0, p.envelope.size(), p.envelope) == 0;
      if ((spoolWhole ? platform::SyncPath(p.path) : platform::WriteFileAtomic(p.path, p.data, 0600)) &&
          (envelopeKept ? platform::SyncPath(p.path + ".env")
                        : platform::WriteFileAtomic(p.path + ".env", p.envelope, 0600))) {
        ++restored;
      } else {
        allWritten = false;
        std::string line = "Cannot restore accepted message " + p.path + " from the journal\r\n";
        LogServiceLine(kSmtpSkeleton, 1, line);
      }
    }
  }
  // The names of files kept as they were are made as safe as their data.
  if (restored > 0) platform::SyncPath(dir);
  // Kept while anything could not be written, so the next start tries again.
  if (allWritten)
    for (const std::string& name : files)
      RemoveLeftFile(kSmtpSkeleton, dir, name, "an accept journal of an earlier run; its messages are in place");
  return restored;
}

}  // namespace smtp_internal
