/*
 * Checks the conversion against a table of byte strings, and the path from Printf to Write through
 * a StringOutput, whose text accumulates over successive calls.
 */
#include "maintenance/toolbase/console.h"

#include <gtest/gtest.h>

namespace {

TEST(Latin1ToUtf8Lenient, LatinBytesConvertAndUtf8PassesUnchanged) {
  // Rejected sequences are converted byte by byte. In ED A0 80 the second byte exceeds the 0x9F
  // limit that follows ED, so ED is converted alone; A0 and 80 cannot start a sequence and follow
  // in the same way, giving six bytes.
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Timer1:Alle 2 Stunden", "Timer1:Alle 2 Stunden"},
      {"latin-1 word", "enth\xE4lt", "enth\xC3\xA4lt"},
      {"latin-1 pair",
       "gr\xF6\xDF"
       "er",
       "gr\xC3\xB6\xC3\x9F"
       "er"},
      {"utf-8 kept", "J\xC3\xBCrgen", "J\xC3\xBCrgen"},
      {"mixed", "enth\xE4lt 'J\xC3\xBCrgen'", "enth\xC3\xA4lt 'J\xC3\xBCrgen'"},
      {"lead byte at end", "a\xC3", "a\xC3\x83"},
      {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbase::Latin1ToUtf8Lenient(c.in), c.out) << c.name;
}

TEST(ToolOutput, PrintfFormatsIntoTheOutput) {
  toolbase::StringOutput out;
  out.Printf("Write user %s OK\n", "bob");
  out.Printf("%d user existing\n\n", 3);
  EXPECT_EQ(out.text(), "Write user bob OK\n3 user existing\n\n");
}

}  // namespace
