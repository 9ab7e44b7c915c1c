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
  // Offset (in the bytes fed so far) just past the last CRLF: when the
  // marker completes, the message ends there, with the line end ahead of
  // the "." line, which belongs to the message's last line.
  int64_t candidate = 0;
};

// Feeds one byte at `offset`. True when this byte completed the marker.
inline bool FeedMarkerByte(DataMarkerScanner& s, char c, int64_t offset) {
  switch (s.state) {
    case 1:
      if (c == '\n') {
        s.state = 2;
        s.candidate = offset + 1;
        return false;
      }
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
  s.state = c == '\r' ? 1 : 0;
  return false;
}
