/*
 * Packs a local time into 32 bits, largest unit highest, with a two-bit uniquifier to tell equal
 * seconds apart.
 */
#include "common/packed_time.h"

uint32_t PackedTimeWord(const platform::LocalTime& t, int uniquifier) {
  // The year wraps after sixteen: 1997 gives 0, 2012 gives 15, 2013 gives 0 again.
  return (static_cast<uint32_t>(t.year - 1997) & 0xF) << 28 | (static_cast<uint32_t>(t.month) & 0xF) << 24 |
         (static_cast<uint32_t>(t.day) & 0x1F) << 19 | (static_cast<uint32_t>(t.hour) & 0x1F) << 14 |
         (static_cast<uint32_t>(t.minute) & 0x3F) << 8 | (static_cast<uint32_t>(t.second) & 0x3F) << 2 |
         (static_cast<uint32_t>(uniquifier) & 3);
}
