// The record lines of the control protocol (common/streamlines.h) as a
// hostile peer writes them. The first byte picks the record kind and form:
// its low four bits the kind (0 domain, 1 user, 2 list, 3 program, 4
// auto-responder, 5 account, 6 route, 7 list member, 8 list file; so "0" to
// "8" in a seed file), bit 0x10 the server form with its operation word
// (so "P" to "X"). The rest is the line.
//
// Checked: a record read from a line and written again reads back the same,
// byte for byte, and the operation word is kept within its width.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/stream_fields.h"
#include "common/streamlines.h"
#include "fuzz/fuzz_home.h"

namespace {

template <class Record>
void RoundTrip(std::string_view line, bool serverForm) {
  Record first;
  std::memset(static_cast<void*>(&first), 0x5A, sizeof first);  // the parser must zero it
  std::string op = ParseRecordLine(line, &first, serverForm);
  FUZZ_CHECK(op.size() < kStreamOperationWidth, "operation word over its width");
  FUZZ_CHECK(serverForm || op.empty(), "an operation word in the client form");

  std::string written;
  if (!FormatRecordLine(first, &written)) return;  // a text with CR or LF: refused, fine
  FUZZ_CHECK(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0,
             "record line without CRLF");
  Record second;
  std::memset(static_cast<void*>(&second), 0xA5, sizeof second);
  ParseRecordLine(written, &second);
  if (std::memcmp(&first, &second, sizeof first) != 0)
    fuzz_support::Fail("record changed on a round trip", line, written);

  // The same fields decoded from a split line, from every start.
  std::vector<std::string_view> fields = SplitStreamLine(line);
  for (size_t from = 0; from <= fields.size() && from < 4; ++from) {
    Record r;
    DecodeRecordFields(fields, from, &r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool serverForm = (data[0] & 0x10) != 0;
  switch (data[0] & 0x0F) {
    case 0: RoundTrip<DOMAINSTRUCT>(line, serverForm); break;
    case 1: RoundTrip<USERSTRUCT>(line, serverForm); break;
    case 2: RoundTrip<LISTSTRUCT>(line, serverForm); break;
    case 3: RoundTrip<EXECSTRUCT>(line, serverForm); break;
    case 4: RoundTrip<AUTOSTRUCT>(line, serverForm); break;
    case 5: RoundTrip<ACCOUNTSTRUCT>(line, serverForm); break;
    case 6: RoundTrip<ROUTESTRUCT>(line, serverForm); break;
    case 7: RoundTrip<LISTMEMBER>(line, serverForm); break;
    case 8: RoundTrip<LISTFILE>(line, serverForm); break;
    default: {
      // The field helpers on their own.
      for (std::string_view f : SplitStreamLine(line)) {
        StreamNumber(f);
        char buf[16];
        CopyStreamText(buf, sizeof buf, f);
        FUZZ_CHECK(buf[sizeof buf - 1] == '\0', "CopyStreamText left no terminator");
      }
      break;
    }
  }
  return 0;
}
