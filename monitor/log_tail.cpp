/*
 * Reads what a file has gained and keeps the end of it as text, together with the edit that brings
 * a widget up to date. RunTailPass ties the steps together: ReadTailPass reads the file and calls
 * back into BeginPass once and Feed per block, then EndPass stores the position reached. TakeEdit
 * hands over the collected edit and starts a new one.
 */
#include "monitor/log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace monitor {

void LogTail::BeginPass(uint64_t size, size_t limit) {
  if (offset_ == 0 && held_ <= 0) offset_ = size > limit ? size - limit : 0;
}

void LogTail::Feed(const char* block, size_t n, size_t limit) {
  int64_t excess = held_ + static_cast<int64_t>(n) - static_cast<int64_t>(limit);
  if (excess > 0) {
    // The text can be shorter than held (blocks cut at a zero byte).
    size_t cut = std::min(static_cast<size_t>(excess), text_.size());
    // The cut first uses up what is left of the text last taken, then pending_. With shown_ 100,
    // oldTrim_ 80 and a cut of 50, 20 bytes count as trimmed and 30 leave pending_.
    size_t fromOld = std::min(cut, shown_ - oldTrim_);
    oldTrimCr_ += static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(fromOld), '\r'));
    text_.erase(0, cut);
    oldTrim_ += fromOld;
    pending_.erase(0, cut - fromOld);
    // Lowered by the full excess even if less text was cut, so held_ equals limit once n is added
    // below.
    held_ -= excess;
  }
  size_t shown = static_cast<size_t>(std::find(block, block + n, '\0') - block);
  text_.append(block, shown);
  pending_.append(block, shown);
  held_ += static_cast<int64_t>(n);
}

TailEdit LogTail::TakeEdit() {
  TailEdit edit{oldTrim_, oldTrimCr_, std::move(pending_)};
  pending_.clear();
  oldTrim_ = 0;
  oldTrimCr_ = 0;
  shown_ = text_.size();
  return edit;
}

std::optional<uint64_t> ReadTailPass(const std::string& path, uint64_t offset, int64_t held, size_t limit,
                                     const TailPassCallbacks& cb) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (offset >= size) return std::nullopt;
  // Must match BeginPass, which sets the tail's own offset by the same rule.
  if (offset == 0 && held <= 0) offset = size > limit ? size - limit : 0;
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (fd.get() < 0) return std::nullopt;
  if (cb.begin) cb.begin(size);
  uint64_t position = offset;
  char buffer[kTailBlockSize];
  for (;;) {
    if (cb.stop && cb.stop()) break;
    // Reads until nothing is returned, not up to size, so bytes appended during the pass are
    // included.
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(position));
    if (n <= 0) break;
    position += static_cast<uint64_t>(n);
    cb.block(buffer, static_cast<size_t>(n));
  }
  return position;
}

bool RunTailPass(LogTail& tail, const std::string& path, size_t limit) {
  std::optional<uint64_t> end =
      ReadTailPass(path, tail.Offset(), tail.Held(), limit,
                   {[&](uint64_t size) { tail.BeginPass(size, limit); },
                    [&](const char* data, size_t n) { tail.Feed(data, n, limit); }, nullptr});
  if (!end) return false;
  tail.EndPass(*end);
  return true;
}

}  // namespace monitor
