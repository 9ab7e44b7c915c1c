/*
 * Pins the behaviour of the helpers in common/address.h, mostly through tables: wildcard and
 * pattern list matching, reading an address out of a header line or a list item, address
 * validation, and small list and string functions. The parsers work on writable text and report
 * through output strings, so the tests hand them copies and often preset the outputs to see that
 * they are overwritten. ParseListAddress is also driven in a loop, where its result is the step to
 * the next item and 0 ends the walk. The tests share no state.
 */
#include "common/address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A "*" may stand for nothing, as "ab*" against "ab" shows. The table also pins that "a*b*c" takes
// "abxc" but not "axbc", so a general glob matcher could not simply replace this one.
TEST(CompareWildcard, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*bc*", "ABCD", true},      {"*bc*", "abd", false},    {"ab*", "abc", true},
      {"ab*", "ab", true},         {"ab*", "a", false},       {"*cd", "xxcd", true},
      {"*cd", "cdx", false},       {"*cd", "d", false},       {"a*b*c", "abxc", true},
      {"a*b*c", "axbc", false},    {"*", "", true},           {"*", "anything", true},
      {"Hello", "hELLO", true},    {"Hello", "Hell", false},  {"abc", "a*", true},  // roles swap
      {"*@example.org", "User@EXAMPLE.org", true},            {"**", "x", true},
      {"\xC4*", "\xE4x", false},  // only A-Z fold
  };
  // CompareWildcard returns 0 for a match, in the manner of strcmp, hence the comparison with 0
  // before `match` is applied.
  for (const auto& c : cases)
    EXPECT_EQ(CompareWildcard(c.pattern, c.text) == 0, c.match) << c.pattern << " vs " << c.text;
}

TEST(MatchPatternList, SkipsEmptyEntriesAndNulls) {
  // The match comes from the last entry, after the empty ones and in another letter case, so
  // neither an empty entry nor a failed one may end the search.
  EXPECT_TRUE(MatchPatternList("bob@x.org", ";;*@y.org;;*@X.ORG", ';'));
  EXPECT_FALSE(MatchPatternList("bob@x.org", "*@y.org,*@z.org", ','));
  EXPECT_FALSE(MatchPatternList("bob@x.org", ";;;", ';'));
  // A null text matches nothing, not even "*"; a null list is likewise no match and not an error.
  EXPECT_FALSE(MatchPatternList(nullptr, "*", ';'));
  EXPECT_FALSE(MatchPatternList("a", nullptr, ';'));
}

TEST(ParseHeaderAddress, Table) {
  struct Case {
    const char* line;
    // 1 when an address with an "@" was read, else 0. With 0 the local part may still be filled,
    // as "postmaster" shows.
    int result;
    const char* local;
    const char* domain;
    // The field name without its ":", or the source route when the line starts with one in
    // brackets ("@relay.org"); empty when there is neither.
    const char* prefix;
    const char* lineAfter;
  } cases[] = {
      {"From: \"John Doe\" <john.doe@example.org>\r\n", 1, "john.doe", "example.org", "From",
       "From: \"John Doe\" <john.doe@example.org>"},
      {"To: bob@mail.example.com.  \r\n", 1, "bob", "mail.example.com", "To", "To: bob@mail.example.com."},
      {"a@b.org, c@d.org", 0, "", "", "", "a@b.org, c@d.org"},
      {"<@relay.org:user@host.org>", 1, "user", "host.org", "@relay.org", "<@relay.org:user@host.org>"},
      {"From: \"quoted local\"@example.org", 1, "\"quoted local\"", "example.org", "From",
       "From: \"quoted local\"@example.org"},
      {"To: a@b.org, c@d.org", 1, "a", "b.org", "To", "To: a@b.org, c@d.org"},
      {"postmaster", 0, "postmaster", "", "", "postmaster"},
      // An "@" inside quotes separates nothing.
      {"From: x\"@y.org\"", 0, "x\"@y.org", "", "From", "From: x\"@y.org\""},
      {"Reply-To: 'me@here.net'", 1, "me", "here.net", "Reply-To", "Reply-To: 'me@here.net'"},
      // An apostrophe inside a word is a letter of the local part: the mail
      // is o'brien's, never brien's.
      {"To: o'brien@x.org", 1, "o'brien", "x.org", "To", "To: o'brien@x.org"},
      {"<o'brien@x.org>", 1, "o'brien", "x.org", "", "<o'brien@x.org>"},
      {"To: 'o'brien@x.org'", 1, "o'brien", "x.org", "To", "To: 'o'brien@x.org'"},
      {"Pat O'Brien <pat.o'brien@x.org>", 1, "pat.o'brien", "x.org", "", "Pat O'Brien <pat.o'brien@x.org>"},
      {"FROM:<user@host>", 1, "user", "host", "FROM", "FROM:<user@host>"},
  };
  for (const auto& c : cases) {
    // The parser edits the line, so each row is copied first. A row has to fit in 256 bytes with
    // its terminator, as strcpy does not check.
    char buf[256];
    std::strcpy(buf, c.line);
    // Preset so that rows expecting empty strings prove the outputs are reset even when the result
    // is 0.
    std::string local = "junk", domain = "junk", prefix = "junk";
    EXPECT_EQ(ParseHeaderAddress(buf, local, domain, &prefix), c.result) << c.line;
    EXPECT_EQ(local, c.local) << c.line;
    EXPECT_EQ(domain, c.domain) << c.line;
    EXPECT_EQ(prefix, c.prefix) << c.line;
    EXPECT_STREQ(buf, c.lineAfter) << c.line;
  }
}

TEST(ParseListAddress, WalksAList) {
  char list[] = "John Doe <john@x.org>; bob@y.org";
  std::string address;
  int32_t next = ParseListAddress(list, address);
  EXPECT_EQ(address, "john@x.org");
  EXPECT_EQ(next, 22);
  EXPECT_EQ(list[next], ' ');
  // 0 means that no item follows. It cannot be mistaken for an offset, since an offset lies past
  // at least one separator.
  EXPECT_EQ(ParseListAddress(list + next, address), 0);
  EXPECT_EQ(address, "bob@y.org");

  // A ";" in a quoted name or a comment separates nothing; one inside
  // angle brackets does, as paths were always split.
  struct Walk {
    const char* text;
    std::vector<std::string> addresses;
  } walks[] = {
      {"\"Doe; John\" <john@x.org>; bob@y.org", {"john@x.org", "bob@y.org"}},
      {"john@x.org (Doe; John);bob@y.org", {"john@x.org", "bob@y.org"}},
      {"<john@x.org;bob@y.org>", {"john@x.org", "bob@y.org"}},
  };
  for (const Walk& w : walks) {
    std::string text = w.text;
    std::vector<std::string> found;
    // The offset counts from the item passed in, not from the start of the text, so it is added to
    // `item`. The address is stored before the test for 0, or the last one would be lost.
    for (char* item = text.data();;) {
      const int32_t at = ParseListAddress(item, address);
      found.push_back(address);
      if (at == 0) break;
      item += at;
    }
    EXPECT_EQ(found, w.addresses) << w.text;
  }

  struct Case {
    const char* text;
    const char* address;
  } cases[] = {
      {"<>", ""},
      {"To: 'alice@z.org'", "alice@z.org"},
      {"o'brien@x.org", "o'brien@x.org"},
      {"'o'brien@x.org'", "o'brien@x.org"},
      {"O'Brien <o'brien@x.org>", "o'brien@x.org"},
      {"o'brien", "o'brien"},
      {"'postmaster'", "postmaster"},
      {"\"A B\"@q.org", "\"A B\"@q.org"},
      {"a@b@c", "a@b"},
      {"plainname", "plainname"},
  };
  for (const auto& c : cases) {
    std::string copy(c.text);
    EXPECT_EQ(ParseListAddress(copy.data(), address), 0) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
  }
}

TEST(IsValidAddress, Table) {
  struct Case {
    const char* text;
    bool requireDomain, isList, valid;
  } cases[] = {
      {"user@example.org", true, false, true},
      {"user@example", true, false, false},
      {"user@.example.org", true, false, false},
      {"user@example..org", true, false, false},
      {"user.@example.org", true, false, true},
      {".user@example.org", true, false, false},
      {"user@example.org.", true, false, false},
      {"us er@example.org", true, false, false},
      {"a@@b.org", true, false, false},
      {"a+b_c-d@x.org", true, false, true},
      {"a@b@c.org", true, false, true},
      {"", false, false, true},
      {"", true, false, false},
      {"local", false, false, true},
      {"a@x.org,b@y.org", true, true, true},
      {"a@x.org, b@y.org", true, true, false},
      {"a@x.org;b@y.org c@z.org", true, true, true},
      {"a@x.org, b@y.org", false, true, true},
      {"a@x.org,b@y", true, true, false},
      {"b\xE4r@x.org", true, false, false},
      {"o'brien@x.org", true, false, true},
      {"a@x.org,o'brien@y.org", true, true, true},
      {"'bob@x.org", true, false, false},
      {"bob'@x.org", true, false, false},
      {"bob@x'y.org", true, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidAddress(c.text, c.requireDomain, c.isList), c.valid)
        << "'" << c.text << "' domain=" << c.requireDomain << " list=" << c.isList;
  // The item is well formed apart from its 136 characters, so its length is what gets it refused.
  std::string longItem(130, 'a');
  EXPECT_FALSE(IsValidAddress((longItem + "@x.org").c_str(), true, true));
}

TEST(ListHelpers, GetListFieldAndNextToken) {
  std::string field;
  EXPECT_TRUE(GetListField("alpha; beta", 1, ';', field));
  EXPECT_EQ(field, " beta");
  // A missing field gives false and clears the output, while the empty middle field of "a;;c"
  // gives true; the result is what tells the two apart.
  EXPECT_FALSE(GetListField("alpha; beta", 2, ';', field));
  EXPECT_EQ(field, "");
  EXPECT_TRUE(GetListField("  alpha;beta", 0, ';', field));
  EXPECT_EQ(field, "  alpha");
  // A negative index reads the first field.
  EXPECT_TRUE(GetListField("alpha;beta", -3, ';', field));
  EXPECT_EQ(field, "alpha");
  EXPECT_TRUE(GetListField("a;;c", 1, ';', field));
  EXPECT_EQ(field, "");

  std::string token;
  const char* text = "no separators here";
  const char* rest = NextToken(text, token, ",;");
  EXPECT_EQ(token, text);
  // Without a separator the rest points at the terminator and is not null, so a caller can test
  // for the end with *rest.
  EXPECT_EQ(rest, text + std::strlen(text));
  rest = NextToken("key=value;x", token, "=;");
  EXPECT_EQ(token, "key");
  EXPECT_STREQ(rest, "value;x");
}

TEST(StringHelpers, BoundedCopyTrimAndHeap) {
  char buf[6];
  // Filled with "X" so that the comparison of all 6 bytes shows the tail being zeroed; a plain
  // string comparison would stop at the first zero.
  std::memset(buf, 'X', sizeof buf);
  CopyBounded(buf, "ab", sizeof buf);
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0\0", 6));
  // Cut to 5 characters, since the size passed in includes the terminator.
  CopyBounded(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");

  char t[] = "--a-b--";
  EXPECT_STREQ(TrimChar(t, '-'), "a-b");
  char all[] = "----";
  EXPECT_STREQ(TrimChar(all, '-'), "");
  std::string s = "  x y ";
  EXPECT_EQ(TrimChar(s, ' '), "x y");

  int32_t len = -1;
  char* d = DupString("hello", &len);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "hello");
  EXPECT_EQ(len, 5);
  // A null first argument starts a new string. Later calls take the previous pointer and return
  // the one to use from then on, so `w` is reassigned and freed once, at the end.
  char* w = AppendWord(nullptr, "one");
  w = AppendWord(w, "two");
  EXPECT_STREQ(w, "one two");
  std::free(w);
  std::free(d);

  // Gives the zero-based position, ignoring case; an empty needle is found at 0, and -1 means not
  // found.
  EXPECT_EQ(FindSubstringNoCase("Hello World", "WORLD"), 6);
  EXPECT_EQ(FindSubstringNoCase("Hello", ""), 0);
  EXPECT_EQ(FindSubstringNoCase("Hello", "xyz"), -1);
}

}  // namespace
