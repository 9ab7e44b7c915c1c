/*
 * Feeds message texts to ReceivedFieldCounter and checks the count and the end-of-header flag. The
 * rows mix counted fields with near misses: folded lines, names that only begin alike, body text
 * and a name whose colon comes too late.
 */
#include "common/hop_count.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string text;
  int32_t count;
  bool headerDone;
};

// Each field is folded onto a second line, so Received(3) gives six lines that must count as 3.
std::string Received(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "Received: from h" + std::to_string(i) + "\r\n          by x.test; Mon, 1 Jan 2024\r\n";
  return out;
}

// Every case is fed whole, then one byte at a time, then in pieces that
// split each CRLF: the count must not depend on where a read ended.
TEST(ReceivedFieldCounter, CountsTraceFieldsOfTheHeaderOnly) {
  const Case cases[] = {
      {"none", "Subject: hi\r\n\r\nbody\r\n", 0, true},
      {"three folded", Received(3) + "Subject: x\r\n\r\nReceived: in the body\r\n", 3, true},
      {"a hundred", Received(100) + "\r\n", 100, true},
      {"case and blanks before the colon", "RECEIVED: a\r\nreceived  : b\r\nReceived\t: c\r\n\r\n", 3, true},
      {"continuation lines are not fields", "X: y\r\n Received: no\r\n\tReceived: no\r\n\r\n", 0, true},
      {"other names are not counted",
       "Received-SPF: pass\r\nX-Received: a\r\nReceivedx: b\r\nReceived by: c\r\n\r\n", 0, true},
      {"bare LF lines", "Received: a\n\nReceived: body\n", 1, true},
      {"no body yet", "Received: a\r\nReceived: b\r\n", 2, false},
      {"no colon within the name window", "Received                x: a\r\n\r\n", 0, true},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.text.size(), size_t{1}, size_t{2}, size_t{7}}) {
      // A new counter for each piece size, as the count and line state carry over between feeds.
      ReceivedFieldCounter counter;
      // substr shortens the last piece at the end of the text.
      for (size_t at = 0; at < c.text.size(); at += piece)
        counter.Feed(std::string_view(c.text).substr(at, piece));
      EXPECT_EQ(counter.count(), c.count) << c.name << " in pieces of " << piece;
      EXPECT_EQ(counter.headerDone(), c.headerDone) << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
