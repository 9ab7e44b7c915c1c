#include "imapstore/header_read_ahead.h"

#include <utility>

#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_file.h"

namespace {

// The walk reads this many headers itself before it asks for help: a walk
// over kept headers (or a short one) never starts a thread.
constexpr size_t kMissesBeforeHelp = 8;
// Help is not worth its threads for fewer messages than this.
constexpr size_t kLeastAhead = 64;
// Readers, and how far ahead of the walk they go: a cold disk answers many
// small reads at once nearly as fast as one (more readers than this gained
// nothing measurable); the window bounds what waits for the walk.
constexpr unsigned kReaders = 32;
constexpr size_t kWindow = 4096;
// What the headers waiting in the window may hold; a header read beyond it
// is left to the walk (its file's pages are in memory by then).
constexpr size_t kMaxWaiting = 16 * 1024 * 1024;

}  // namespace

HeaderReadAhead::HeaderReadAhead(std::shared_ptr<const FolderDir> folder, uint32_t uidValidity, size_t count,
                                 std::function<const MessageTableEntry*(size_t)> entryAt, MessageFinder* finder)
    : folder_(std::move(folder)), uidValidity_(uidValidity), finder_(finder), count_(count),
      entryAt_(std::move(entryAt)) {}

HeaderReadAhead::~HeaderReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  readers_.Join();
}

std::shared_ptr<const CachedHeader> HeaderReadAhead::Take(size_t k) {
  if (!readers_.running()) return nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  Slot& s = slots_[k % kWindow];
  if (s.position != k || s.state == Slot::Passed) return nullptr;
  // A header being read is waited for: its read is already in flight.
  finished_.wait(lock, [&] { return s.state != Slot::Reading; });
  s.state = Slot::Passed;
  std::shared_ptr<const CachedHeader> header = std::move(s.header);
  if (header) waiting_ -= header->header.size();
  return header;
}

void HeaderReadAhead::At(size_t k, bool missed) {
  walkAt_.store(k, std::memory_order_relaxed);
  if (!readers_.running()) {
    if (!folder_ || !missed || ++misses_ < kMissesBeforeHelp || count_ - k < kLeastAhead) return;
    handed_ = k + 1;
    slots_.resize(kWindow);
    if (readers_.Start(kReaders, [this] { Read(); }) == 0) {
      misses_ = 0;  // no threads to be had now: try again after more misses
      return;
    }
  }
  // Jobs go out in batches of half the window, so the walk takes the lock
  // the readers share once per batch, not once per message. Positions up
  // to k + window are out at most: each has a slot of its own.
  if (handed_ >= count_ || handed_ > k + kWindow / 2) return;
  const size_t until = std::min(count_, k + 1 + kWindow);
  std::deque<Job> more;
  for (; handed_ < until; ++handed_) {
    const MessageTableEntry* e = entryAt_(handed_);
    if (e != nullptr && !FindCachedHeader(folder_->path(), uidValidity_, *e)) more.push_back(Job{handed_, *e});
  }
  if (more.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job& j : more) {
      Slot& s = slots_[j.position % kWindow];
      s.position = j.position;
      s.state = Slot::Queued;
      if (s.header) waiting_ -= s.header->header.size();
      s.header.reset();
      jobs_.push_back(std::move(j));
    }
  }
  wake_.notify_all();
}

void HeaderReadAhead::Read() {
  MessageReader reader;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      Slot& s = slots_[job.position % kWindow];
      // The walk has come past it (and read it itself, or had no need).
      if (s.position != job.position || s.state != Slot::Queued ||
          job.position <= walkAt_.load(std::memory_order_relaxed)) {
        if (s.position == job.position) s.state = Slot::Passed;
        continue;
      }
      s.state = Slot::Reading;
    }
    // A copy takes the flags a rename found.
    MessageTableEntry found = job.entry;
    std::shared_ptr<const CachedHeader> header;
    if (reader.Open(OpenMessageFile(*folder_, found, finder_)) && reader.LoadHeader())
      header = MakeCachedHeader(reader.header(), reader.bodyStart(), reader.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The walk may have passed the position by meanwhile and handed its
      // slot to a later one.
      Slot& s = slots_[job.position % kWindow];
      if (s.position != job.position) continue;
      s.state = Slot::Done;
      if (header && waiting_ + header->header.size() <= kMaxWaiting) {
        waiting_ += header->header.size();
        s.header = std::move(header);
      }
    }
    finished_.notify_one();
  }
}
