// LogTail: the end of a growing text file as a log view keeps it, without
// any widget. A view holds one; each pass reads what was added to the file
// since the last pass, in blocks of 1024 bytes, and keeps the text within
// `limit` bytes by cutting the front, byte for byte (the text can start in
// the middle of a line).
//
//   offset  how far the file has been read (0 before the first read)
//   held    how many bytes of the file the text stands for
//   text    what the view shows
//
// The first read of a file starts `limit` bytes before its end (at 0 for a
// smaller file). A file that got shorter than `offset` (replaced) adds
// nothing until it has grown past `offset`; reading then goes on from there.
// A block is shown up to its first zero byte, but counts whole in `held`.
//
// The widget that shows the text follows it through TakeEdit: what to cut
// from its front and append since the last edit taken, so the widget keeps
// its selection instead of being refilled. A text widget keeps a line end
// CR LF as one break, so a widget that leaves out the CRs counts
// trimFront - trimFrontCr characters to cut.
//
// A LogTail is not shared between threads: the view's GUI thread feeds it;
// ReadTailPass (the file side of a pass) works on a copy of the state it
// needs and hands the blocks over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace monitor {

inline constexpr size_t kTailBlockSize = 1024;

struct TailEdit {
  size_t trimFront = 0;  // bytes to cut from the front of the shown text
  size_t trimFrontCr = 0;  // how many of them are carriage returns
  std::string append;    // bytes to add at its end
  bool Empty() const { return trimFront == 0 && append.empty(); }
};

class LogTail {
 public:
  uint64_t Offset() const { return offset_; }
  int64_t Held() const { return held_; }
  const std::string& Text() const { return text_; }

  // Sets the offset the pass reads from: on the first read of a file of
  // `size` bytes, `limit` bytes before its end.
  void BeginPass(uint64_t size, size_t limit);
  // Adds one block (at most kTailBlockSize bytes) read at the offset.
  void Feed(const char* block, size_t n, size_t limit);
  // The pass read the file up to `position`.
  void EndPass(uint64_t position) { offset_ = position; }

  // What changed since the last call.
  TailEdit TakeEdit();

 private:
  uint64_t offset_ = 0;
  int64_t held_ = 0;
  std::string text_;
  // The edit not yet taken: the shown text as of the last TakeEdit was
  // `shown_` characters long; `oldTrim_` of them are gone and `pending_`
  // follows what is left of them.
  size_t shown_ = 0;
  size_t oldTrim_ = 0;
  size_t oldTrimCr_ = 0;
  std::string pending_;
};

// The file side of one pass over `path`, given the tail's offset and held
// count and the limit in bytes:
//   - nullopt when there is nothing to read (no file, nothing beyond the
//     offset, the file cannot be opened); the tail stays as it is;
//   - otherwise calls `begin(size)`, then `block(data, n)` for each block
//     read from the start offset (the one BeginPass sets) until the end of
//     the file or until `stop()` says so, and returns the file position
//     reached (for EndPass).
// Any thread; touches nothing but the file and the callbacks.
struct TailPassCallbacks {
  std::function<void(uint64_t size)> begin;
  std::function<void(const char* data, size_t n)> block;
  std::function<bool()> stop;  // may be empty: never stops
};
std::optional<uint64_t> ReadTailPass(const std::string& path, uint64_t offset, int64_t held, size_t limit,
                                     const TailPassCallbacks& callbacks);

// A whole pass in the calling thread, feeding `tail`: what a view's pass
// does, for code and tests that need no thread. False when there was
// nothing to read.
bool RunTailPass(LogTail& tail, const std::string& path, size_t limit);

}  // namespace monitor
