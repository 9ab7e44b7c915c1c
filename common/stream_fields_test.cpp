#include "common/stream_fields.h"

#include <gtest/gtest.h>

namespace {

// The refusal stays one line ended by the prompt, whatever the reason holds,
// and a client reads back what it said.
TEST(RefusedStoreAnswer, StaysOneLineAndReadsBack) {
  struct Row {
    std::string_view reason, answer, readBack;
  };
  const Row rows[] = {
      {"HTMLPath \"/etc\" does not lie in /h/html", "ERR HTMLPath \"/etc\" does not lie in /h/html\r\n>",
       "HTMLPath \"/etc\" does not lie in /h/html"},
      {"", "ERR\r\n>", ""},
      {"two\r\nlines", "ERR two  lines\r\n>", "two  lines"},
      {"a>b", "ERR a b\r\n>", "a b"},
      {std::string_view("nul\0tab\t", 8), "ERR nul tab \r\n>", "nul tab "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.reason));
    const std::string answer = RefusedStoreAnswer(r.reason);
    EXPECT_EQ(answer, r.answer);
    std::string reason = "stale";
    ASSERT_TRUE(IsRefusedStore(answer, &reason));
    EXPECT_EQ(reason, r.readBack);
  }
}

// The answers of stores that were done are never read as refusals; a
// prompt left from before does not hide one.
TEST(RefusedStoreAnswer, StoresAreNotRefusals) {
  for (std::string_view done : {"17>", ">", "0>", "1>", "ERRATA>", "OK\r\n>", ""}) {
    SCOPED_TRACE(std::string(done));
    EXPECT_FALSE(IsRefusedStore(done));
  }
  std::string reason;
  EXPECT_TRUE(IsRefusedStore(">\r\nERR no\r\n>", &reason));
  EXPECT_EQ(reason, "no");
}

}  // namespace
