#include "platform/version.h"

#include <cstring>

#include "platform/files.h"

#ifndef TAVRIN_VERSION_TEXT
#define TAVRIN_VERSION_TEXT "0.0.0"
#endif

// "used" keeps the compiler from dropping the array although nothing reads
// it by name; ProgramVersion() makes the linker take this object.
extern "C" __attribute__((used)) const char tavrin_file_version_marker[] =
    "TAVRIN-FILEVERSION:" TAVRIN_VERSION_TEXT;

namespace platform {

namespace {
constexpr size_t kPrefixLength = sizeof("TAVRIN-FILEVERSION:") - 1;
constexpr size_t kMaxVersionLength = 63;
}  // namespace

const char* ProgramVersion() { return tavrin_file_version_marker + kPrefixLength; }

bool ReadFileVersion(const std::string& path, std::string& out) {
  std::string data;
  if (!ReadFile(path, data)) return false;
  // The prefix also occurs in this reader's own code (as the text it looks
  // for), there followed by a NUL: a marker is a prefix followed by a version
  // that starts with a digit and ends at a NUL.
  const std::string prefix(tavrin_file_version_marker, kPrefixLength);
  size_t pos = 0;
  while ((pos = data.find(prefix, pos)) != std::string::npos) {
    size_t start = pos + kPrefixLength;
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
