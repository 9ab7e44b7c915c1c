// The notifier's texts (tvrspy.strings), its message boxes and the busy
// mark: while one of its boxes is open, a check started by the timer shows
// none of its own, so boxes do not pile up.
//
// GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace tvrspy {

std::string SpyText(int id);
// The text of `id` with its one "%s" or "%d" replaced by `arg`.
std::string FormatSpyText(int id, const std::string& arg);

bool SpyBusy();
// Shows a box (setting the busy mark while it is open) and returns the
// answer; shows nothing and returns 0 while the mark is set.
int ShowSpyBoxUnlessBusy(const std::string& text, int captionId, uint32_t flags);

// Sets the busy mark for its lifetime; `taken` is false when it was set
// already (the caller then does nothing).
class BusyMark {
 public:
  BusyMark();
  ~BusyMark();
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

}  // namespace tvrspy
