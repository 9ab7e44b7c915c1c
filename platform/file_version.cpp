#include <string>

#include "platform/files.h"
#include "platform/version.h"
#include "platform/version_marker.h"

namespace platform {

namespace {
constexpr size_t kMaxVersionLength = 63;
}  // namespace

bool ReadFileVersion(const std::string& path, std::string& out) {
  std::string data;
  if (!ReadFile(path, data)) return false;
  // The prefix also occurs in this reader's own code (as the text it looks
  // for), there followed by a NUL: a marker is a prefix followed by a version
  // that starts with a digit and ends at a NUL.
  const std::string prefix = TAVRIN_FILE_VERSION_PREFIX;
  size_t pos = 0;
  while ((pos = data.find(prefix, pos)) != std::string::npos) {
    size_t start = pos + prefix.size();
    size_t end = start;
    while (end < data.size() && end - start <= kMaxVersionLength && data[end] >= 0x21 && data[end] <= 0x7e) ++end;
    if (end > start && end < data.size() && data[end] == '\0' && end - start <= kMaxVersionLength &&
        data[start] >= '0' && data[start] <= '9') {
      out = data.substr(start, end - start);
      return true;
    }
    pos = start;
  }
  return false;
}

}  // namespace platform
