#include "common/hop_count.h"

#include "common/ascii.h"

void ReceivedFieldCounter::Feed(std::string_view text) {
  static constexpr std::string_view kName = "received";
  for (char c : text) {
    if (headerDone_) return;
    if (c == '\n') {
      // A line with nothing but its CR is the empty line.
      if (lineLength_ == 0) headerDone_ = true;
      lineLength_ = 0;
      decided_ = false;
      continue;
    }
    if (c == '\r') continue;
    const size_t at = lineLength_++;
    if (decided_) continue;
    // A continuation line, or a line too long to be "Received" and blanks.
    if ((at == 0 && (c == ' ' || c == '\t')) || at >= kNameWindow) {
      decided_ = true;
      continue;
    }
    if (c == ':') {
      decided_ = true;
      size_t end = at;
      while (end > 0 && (name_[end - 1] == ' ' || name_[end - 1] == '\t')) --end;
      if (AsciiEqualNoCase(std::string_view(name_, end), kName)) ++count_;
      continue;
    }
    name_[at] = c;
  }
}
