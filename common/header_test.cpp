/*
 * Checks the header-line helpers and the filter wording against tables of inputs and expected
 * results. The field and term tables start the output string with a filler such as "junk" or
 * "keep", so a row shows whether the function replaced the caller's text or left it. The table
 * loops print the input on failure, which tells the failing row from the others.
 */
#include "common/header.h"

#include <gtest/gtest.h>

namespace {

// The rows cover blanks and tabs around the name, a longer name, a missing colon and a line
// shorter than the name; "to:" gives an empty value, which is not the same as null.
TEST(MatchHeaderName, Table) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;  // null = no match
  } cases[] = {
      {"  FROM : <a@b.org>", "from", "<a@b.org>"},
      {"FROMX: <a@b.org>", "from", nullptr},
      {"\tTo:\t x@y", "to", "x@y"},
      {"To x@y", "to", nullptr},
      {"T", "to", nullptr},
      {"to:", "to", ""},
  };
  for (const auto& c : cases) {
    const char* r = MatchHeaderName(c.line, c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(r, nullptr) << c.line;
    } else {
      // Fatal, so that the string comparison does not get a null pointer.
      ASSERT_NE(r, nullptr) << c.line;
      EXPECT_STREQ(r, c.value) << c.line;
    }
  }
}

// The Subject field is folded twice, once by a tab, which is dropped, and once by two blanks,
// which stay; hence "Hellothere  world".
TEST(GetHeaderField, FoldingCaseAndBounds) {
  const char* header =
      "Received: from x\r\n"
      "subject: Hello\r\n"
      "\tthere\r\n"
      "  world\r\n"
      "To: a@b.org\r\n"
      "\r\n"
      "X-Late: body line\r\n";
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"Subject", true, "Hellothere  world"},
      {"TO", true, "a@b.org"},
      {"Cc", false, ""},
      {"X-Late", true, "body line"},  // the search runs past the header
      {"Rec", true, "eived: from x"},  // a prefix comparison
  };
  for (const auto& c : cases) {
    std::string value = "junk";
    EXPECT_EQ(GetHeaderField(header, c.name, value), c.found) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::string value;
  // A size of 6 leaves room for five characters, the first line of the folded value.
  EXPECT_TRUE(GetHeaderField(header, "Subject", value, 6));
  EXPECT_EQ(value, "Hello");
}

// "Bogus:" and "nothing" match no entry and get the last one; "recip:" shows that case is ignored.
TEST(TranslateHeaderFieldName, BothWays) {
  struct Case {
    const char* in;
    bool toTag;
    const char* out;
  } cases[] = {
      {"Subject:", false, "'Subject:' field"}, {"recip:", false, "Recipient address"},
      {"Bogus:", false, "'X-Mailer:' field"},  {"'Cc:' field", true, "Cc:"},
      {"nothing", true, "X-Mailer"},           {"X-Mailer", false, "'X-Mailer:' field"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    TranslateHeaderFieldName(s, c.toTag);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// The two failing rows stop at different points: ANDSubject has no blank and no connective, so
// "keep" stays, while AND Subject='x' lacks a colon and fails once "and" is set.
TEST(DescribeFilterTerm, Table) {
  struct Case {
    const char* term;
    bool first;
    bool ok;
    const char* sentence;
  } cases[] = {
      {"AND Subject:!='*offer*'", false, true, "and the 'Subject:' field doesn't contain 'offer'"},
      {"OR From:='boss@*'", false, true, "or the 'From:' field starts with 'boss@'"},
      {"X To:!='*@spam.org'", true, true, "If the 'To:' field doesnt't end with '@spam.org'"},
      {"AND Subject:='hello  '", false, true, "and the 'Subject:' field is 'hello'"},
      {"AND Cc:!='x'", false, true, "and the 'Cc:' field is not 'x'"},
      {"AND Recip:!='a@*'", false, true, "and the Recipient address doesnt't start with 'a@'"},
      {"OR HOST= mail.example.org", false, true, "or the mail comes from mail host 'mail.example.org'"},
      {"AND HOST='relay1'", false, true, "and the mail comes from mail host 'relay1'"},
      {"AND SIZE>100", false, true, "and the message size is larger than 100 KBytes"},
      {"AND SIZE<5", true, true, "If the message size is smaller than 5 KBytes"},
      {"AND SIZE=7", false, true, "and the message size is equal 7 KBytes"},
      {"ANDSubject", false, false, "keep"},
      {"AND Subject='x'", false, false, "and"},
  };
  for (const auto& c : cases) {
    std::string s = "keep";
    EXPECT_EQ(DescribeFilterTerm(c.term, s, c.first), c.ok) << c.term;
    EXPECT_EQ(s, c.sentence) << c.term;
  }
  // WHEN is no connective, so the caller's "unless" stays. The lone star is both first and last
  // character, which selects "contains" with an empty text.
  std::string s = "unless";
  EXPECT_TRUE(DescribeFilterTerm("WHEN Date:='*'", s, false));
  EXPECT_EQ(s, "unless the 'Date:' field contains ''");
}

// The German wording the user configuration tool shows: Latin-1 bytes, every
// line beginning with "Wenn" whatever the connective.
TEST(DescribeFilterTermGerman, Table) {
  // Date:*x* has no operator, so its stars are dropped and it reads "ist"; the empty term has no
  // blank and ends with "Wenn" alone.
  struct Case {
    const char* term;
    bool ok;
    const char* sentence;
  } cases[] = {
      {"OR Subject:=*offer*", true, "Wenn das Subject enth\xE4lt 'offer'"},
      {"AND Subject:!='*offer*'", true, "Wenn das Subject enth\xE4lt nicht 'offer'"},
      {"OR From:=boss@*", true, "Wenn das From beginnt mit 'boss@'"},
      {"OR To:!=*@spam.org", true, "Wenn das To endet nicht mit '@spam.org'"},
      {"OR To:!=a@*", true, "Wenn das To beginnt nicht mit 'a@'"},
      {"OR Cc:=*.example", true, "Wenn das Cc endet mit '.example'"},
      {"OR Cc:!=x", true, "Wenn das Cc ist nicht 'x'"},
      {"AND Recip:=joe@x.test", true, "Wenn das Recip ist 'joe@x.test'"},
      {"OR Date:*x*", true, "Wenn das Date ist 'x'"},
      {"OR HOST= mail.example.org", true, "Wenn die Nachricht von Mailserver 'mail.example.org' kommt"},
      {"OR SIZE<5", true, "Wenn die Nachrichtengr\xF6\xDF" "e kleiner als 5 KBytes ist"},
      {"AND SIZE>2048", true, "Wenn die Nachrichtengr\xF6\xDF" "e gr\xF6\xDF" "er als 2048 KBytes ist"},
      {"OR SIZE=7", true, "Wenn die Nachrichtengr\xF6\xDF" "e ist gleich 7 KBytes ist"},
      {"ORSubject:=x", false, "Wenn"},
      {"OR Subject=x", false, "Wenn"},
      {"", false, "Wenn"},
  };
  for (const auto& c : cases) {
    std::string s = "keep";
    EXPECT_EQ(DescribeFilterTermGerman(c.term, s), c.ok) << c.term;
    EXPECT_EQ(s, c.sentence) << c.term;
  }
}

}  // namespace
