#include "common/dotstuff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The wire form of `text`, fed to the stuffer in pieces of `step` bytes.
std::string StuffInSteps(const std::string& text, size_t step) {
  DotStuffer s;
  std::string wire;
  for (size_t i = 0; i < text.size(); i += step) s.Append(std::string_view(text).substr(i, step), wire);
  s.Finish(wire);
  return wire;
}

struct Decoded {
  bool ended = false;
  std::string text;
  size_t used = 0;  // bytes of the wire up to the end of the marker
};

Decoded UnstuffInSteps(const std::string& wire, size_t step, bool dropNul = false) {
  DotUnstuffer u(dropNul);
  Decoded d;
  for (size_t i = 0; i < wire.size() && !d.ended; i += step) {
    size_t n = std::min(step, wire.size() - i), used = 0;
    d.ended = u.Feed(wire.data() + i, n, d.text, used);
    d.used += used;
  }
  return d;
}

TEST(DotStuffTest, WireFormOfStoredText) {
  const struct {
    const char* name;
    std::string text, wire;
  } cases[] = {
      {"empty", "", ".\r\n"},
      {"complete last line", "a\r\n", "a\r\n.\r\n"},
      {"open last line", "a", "a\r\n.\r\n"},
      {"leading dot", ".x\r\n", "..x\r\n.\r\n"},
      {"lone dot lines", "a\r\n.\r\nNOOP\r\n.\r\n", "a\r\n..\r\nNOOP\r\n..\r\n.\r\n"},
      {"dot only", ".", "..\r\n.\r\n"},
      {"dot inside a line", "a.b\r\n x.\r\n", "a.b\r\n x.\r\n.\r\n"},
      {"bare LF is a line end", "a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {"bare LF then CRLF dot", "a\n.\r\n", "a\r\n..\r\n.\r\n"},
      {"bare CR is a line end", "a\r.\r\nb\rc", "a\r\n..\r\nb\r\nc\r\n.\r\n"},
      {"text ends in a bare CR", "a\r", "a\r\n.\r\n"},
      {"CR CR LF", "a\r\r\n", "a\r\n\r\n.\r\n"},
      {"bare CR then bare LF", "a\r\rb\n\n", "a\r\n\r\nb\r\n\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DotStuff(c.text), c.wire) << c.name;
    for (size_t step = 1; step <= c.text.size(); ++step)
      EXPECT_EQ(StuffInSteps(c.text, step), c.wire) << c.name << " in steps of " << step;
  }
}

TEST(DotStuffTest, TextOfWireData) {
  const struct {
    const char* name;
    std::string wire;
    bool ends;
    std::string text;
  } cases[] = {
      {"empty message", ".\r\n", true, ""},
      {"last line keeps its CRLF", "abc\r\n.\r\n", true, "abc\r\n"},
      {"empty line before the end", "\r\n.\r\n", true, "\r\n"},
      {"doubled dot", "a\r\n..\r\n.\r\n", true, "a\r\n.\r\n"},
      {"doubled dot first", "..x\r\n.\r\n", true, ".x\r\n"},
      {"undoubled leading dot is dropped", "a\r\n.x\r\n.\r\n", true, "a\r\nx\r\n"},
      {"dot and blank", "a\r\n. \r\n.\r\n", true, "a\r\n \r\n"},
      {"dot CR and more", "a\r\n.\rb\r\n.\r\n", true, "a\r\n\rb\r\n"},
      {"dot CR CR LF", "a\r\n.\r\r\n.\r\n", true, "a\r\n\r\r\n"},
      {"last line ending in a dot", "ends.\r\n.\r\n", true, "ends.\r\n"},
      {"bare LF never ends", "abc\n.\n", false, "abc\n.\n"},
      {"CRLF dot LF is text", "abc\r\n.\n", false, "abc\r\n\n"},
      {"LF dot CRLF is text", "abc\n.\r\n", false, "abc\n.\r\n"},
      {"CR dot CRLF is text", "abc\r.\r\n", false, "abc\r.\r\n"},
  };
  for (const auto& c : cases) {
    for (size_t step = 1; step <= c.wire.size(); ++step) {
      Decoded d = UnstuffInSteps(c.wire, step);
      EXPECT_EQ(d.ended, c.ends) << c.name << " in steps of " << step;
      EXPECT_EQ(d.text, c.text) << c.name << " in steps of " << step;
      if (c.ends) {
        EXPECT_EQ(d.used, c.wire.size()) << c.name << " in steps of " << step;
      }
    }
  }
}

// What follows the marker is not the message's: the decoder says where it
// stopped, and starts the next message at a line start.
TEST(DotStuffTest, DecoderStopsAtTheMarkerAndStartsAgain) {
  DotUnstuffer u;
  std::string text, wire = "a\r\n.\r\nMAIL FROM:<x>\r\n";
  size_t used = 0;
  ASSERT_TRUE(u.Feed(wire.data(), wire.size(), text, used));
  EXPECT_EQ(text, "a\r\n");
  EXPECT_EQ(wire.substr(used), "MAIL FROM:<x>\r\n");
  text.clear();
  ASSERT_TRUE(u.Feed(".\r\n", 3, text, used));
  EXPECT_EQ(text, "");
}

TEST(DotStuffTest, NulBytesAreDroppedButSeparate) {
  std::string wire("\0a\0b\r\n\0.\r\n.\r\n", 13);
  for (size_t step = 1; step <= wire.size(); ++step) {
    Decoded d = UnstuffInSteps(wire, step, true);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.text, "ab\r\n.\r\n") << step;
  }
}

// Whatever a text holds, its wire form carries it whole: the decoder ends
// exactly at the stuffer's marker and gives the text back (with bare LFs as
// CRLF, the one change the wire makes).
TEST(DotStuffTest, EveryTextSurvivesTheWire) {
  const std::string alphabet[] = {".", "\r", "\n", "\r\n", "x", ".\r\n", "\r\n.\r\n", std::string(1, '\0')};
  // Every text of up to four pieces of the alphabet.
  std::vector<std::string> texts{""};
  for (int len = 0; len < 4; ++len) {
    std::vector<std::string> longer;
    for (const std::string& t : texts)
      for (const std::string& a : alphabet) longer.push_back(t + a);
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  for (const std::string& text : texts) {
    std::string wire = DotStuff(text);
    std::string expected;
    // Every line end on the wire is CRLF: a bare LF and a bare CR each become one.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) expected += '\r';
      expected += text[i];
      if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) expected += '\n';
    }
    Decoded d = UnstuffInSteps(wire, 1);
    ASSERT_TRUE(d.ended) << testing::PrintToString(text);
    EXPECT_EQ(d.used, wire.size()) << testing::PrintToString(text);
    // The marker's CRLF is the text's own when it ended with a line.
    std::string got = d.text;
    if (!expected.empty() && (expected.size() < 2 || expected.compare(expected.size() - 2, 2, "\r\n") != 0)) {
      ASSERT_GE(got.size(), 2u);
      got.resize(got.size() - 2);
    }
    EXPECT_EQ(got, expected) << testing::PrintToString(text);
  }
}

}  // namespace
