/*
 * Reads single fields from a raw record buffer without bounds checks: the caller's buffer must
 * cover offset plus width, or plus 4.
 */
#include "maintenance/convert/old_records.h"

#include <cstring>

namespace convert::old {

std::string Text(const unsigned char* record, int offset, int width) {
  const char* p = reinterpret_cast<const char*>(record + offset);
  return std::string(p, strnlen(p, static_cast<size_t>(width)));
}

int32_t Number(const unsigned char* record, int offset) {
  const unsigned char* p = record + offset;
  // Widened to unsigned first, so a high p[3] cannot overflow int; FF FF FF FF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace convert::old
