// The end-of-data scanner of the SMTP data phase, usable on its own: it
// recognises exactly CRLF "." CRLF, across any split of the input, with the
// start of the data counting as the start of a line.
#pragma once

#include <cstddef>
#include <cstdint>

struct DataMarkerScanner {
  // 0 inside a line, 1 after CR, 2 at the start of a line (after CRLF),
  // 3 after CRLF ".", 4 after CRLF "." CR.
  int32_t state = 2;
  // Offset (in the bytes fed so far) where the CRLF of a possible end marker
  // begins; the message ends there when the marker completes.
  int64_t candidate = 0;
};

// Feeds one byte at `offset`. True when this byte completed the marker.
inline bool FeedMarkerByte(DataMarkerScanner& s, char c, int64_t offset) {
  switch (s.state) {
    case 1:
      if (c == '\n') { s.state = 2; return false; }
      break;
    case 2:
      if (c == '.') { s.state = 3; return false; }
      break;
    case 3:
      if (c == '\r') { s.state = 4; return false; }
      break;
    case 4:
      if (c == '\n') return true;
      break;
    default:
      break;
  }
  if (c == '\r') {
    s.state = 1;
    s.candidate = offset;
  } else {
    s.state = 0;
  }
  return false;
}
