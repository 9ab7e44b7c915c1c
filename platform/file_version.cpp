#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"
#include "platform/version.h"
#include "platform/version_marker.h"

namespace platform {

namespace {

constexpr size_t kMaxVersionLength = 63;

// Whether a valid marker starts at `pos` of `data` (which holds the prefix
// there); its version into `out`. The prefix also occurs in this reader's
// own code (as the text it looks for), there followed by a NUL: a marker is
// a prefix followed by a version that starts with a digit and ends at a NUL.
bool MarkerAt(const std::string& data, size_t pos, size_t prefixLength, std::string& out) {
  size_t start = pos + prefixLength;
  size_t end = start;
  while (end < data.size() && end - start <= kMaxVersionLength && data[end] >= 0x21 && data[end] <= 0x7e) ++end;
  if (end > start && end < data.size() && data[end] == '\0' && end - start <= kMaxVersionLength &&
      data[start] >= '0' && data[start] <= '9') {
    out = data.substr(start, end - start);
    return true;
  }
  return false;
}

}  // namespace

bool ReadFileVersion(const std::string& path, std::string& out) {
  UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd) return false;
  const std::string prefix = TAVRIN_FILE_VERSION_PREFIX;
  // The bytes a marker may span, its NUL and the byte that tells a version
  // too long: a candidate is judged once they are all read (or the file
  // has ended).
  const size_t span = prefix.size() + kMaxVersionLength + 2;
  std::string window;
  bool ended = false;
  while (!ended) {
    const size_t had = window.size();
    window.resize(had + kFileVersionPiece);
    ssize_t got;
    do {
      got = ::read(fd.get(), window.data() + had, kFileVersionPiece);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    window.resize(had + static_cast<size_t>(got));
    ended = got == 0;
    size_t pos = 0;
    while ((pos = window.find(prefix, pos)) != std::string::npos) {
      if (!ended && window.size() - pos < span) break;  // judged once more is read
      if (MarkerAt(window, pos, prefix.size(), out)) return true;
      pos += prefix.size();
    }
    // What is kept may hold the start of a marker; a candidate judged
    // before is judged alike again.
    const size_t keep = pos != std::string::npos ? pos : (window.size() > span ? window.size() - span : 0);
    window.erase(0, keep);
  }
  return false;
}

}  // namespace platform
