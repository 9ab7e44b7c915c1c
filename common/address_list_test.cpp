/*
 * Runs one table of written address forms through FirstListedAddress, ParseHeaderAddress and
 * ParseListAddress and expects the same address from all three. A second "@" is where the readers
 * part ways, so a test of its own pins both results. The remaining tests cover texts that hold no
 * mailbox, the order in which ReadAddressList gives mailboxes and group marks, the source route it
 * keeps, and the position ListSeparatorAt reports. Apart from the constant table, the tests keep
 * their data local and can run in any order.
 */
#include "common/address_list.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address.h"

namespace {

// Addresses as RFC 5322 allows them and as mail clients and servers write
// them. Each row is read three ways that must agree: as an address list
// (its first mailbox), as a header line ("To: " and the text) and as an
// SMTP path or list item.
struct Form {
  const char* text;
  // The quotes of a quoted local part belong to the expected value; the single quotes around a
  // whole address do not. With an empty domain this is the complete address.
  const char* local;
  const char* domain;  // "" with no "@"
  // Checked against FirstListedAddress alone, since the other two readers are not asked for a name
  // here.
  const char* name;    // display name, else comment
};

const Form kForms[] = {
    // addr-spec and name-addr
    {"pat@far.example", "pat", "far.example", ""},
    {"<pat@far.example>", "pat", "far.example", ""},
    {"Pat Smith <pat@far.example>", "pat", "far.example", "Pat Smith"},
    {"Pat Smith<pat@far.example>", "pat", "far.example", "Pat Smith"},
    {"\"Pat Smith\" <pat@far.example>", "pat", "far.example", "Pat Smith"},
    {"\"Smith, Pat\" <pat@far.example>", "pat", "far.example", "Smith, Pat"},
    {"\"Smith; Pat\" <pat@far.example>", "pat", "far.example", "Smith; Pat"},
    {"\"Pat \\\"P\\\" Smith\" <pat@far.example>", "pat", "far.example", "Pat \"P\" Smith"},
    {"=?UTF-8?Q?P=C3=A4t?= <pat@far.example>", "pat", "far.example", "=?UTF-8?Q?P=C3=A4t?="},
    {"PAT@FAR.EXAMPLE", "PAT", "FAR.EXAMPLE", ""},
    {"pat+tag@far.example", "pat+tag", "far.example", ""},
    {"pat%relay@far.example", "pat%relay", "far.example", ""},
    {"pat@[192.0.2.1]", "pat", "[192.0.2.1]", ""},
    {"pat@far.example.", "pat", "far.example", ""},
    // comments
    {"pat@far.example (Pat Smith)", "pat", "far.example", "Pat Smith"},
    {"pat@far.example(Pat)", "pat", "far.example", "Pat"},
    {"pat@far.example (Smith, Pat)", "pat", "far.example", "Smith, Pat"},
    {"pat@far.example (Pat (the cat) Smith)", "pat", "far.example", "Pat (the cat) Smith"},
    {"Pat (work) <pat@far.example>", "pat", "far.example", "Pat"},
    {"<pat@far.example> (Pat)", "pat", "far.example", "Pat"},
    {"pat(x)@far.example", "pat", "far.example", "x"},
    // quoted local parts
    {"\"pat smith\"@far.example", "\"pat smith\"", "far.example", ""},
    {"\"a@b\"@far.example", "\"a@b\"", "far.example", ""},
    {"Pat <\"a, b\"@far.example>", "\"a, b\"", "far.example", "Pat"},
    // obsolete forms
    {"<@relay.example:pat@far.example>", "pat", "far.example", ""},
    {"<@a.example,@b.example:pat@far.example>", "pat", "far.example", ""},
    {"@a.example,@b.example:pat@far.example", "pat", "far.example", ""},
    {"pat . smith @ far . example", "pat.smith", "far.example", ""},
    {"< pat@far.example >", "pat", "far.example", ""},
    {"Pat\r\n\tSmith <pat@far.example>", "pat", "far.example", "Pat Smith"},
    // apostrophes: in a word a letter, around an address a quote
    {"o'brien@far.example", "o'brien", "far.example", ""},
    {"'o'brien@far.example'", "o'brien", "far.example", ""},
    {"Pat O'Brien <pat.o'brien@far.example>", "pat.o'brien", "far.example", "Pat O'Brien"},
    {"\"O'Brien, Pat\" <o'brien@far.example>", "o'brien", "far.example", "O'Brien, Pat"},
    {"'pat@far.example'", "pat", "far.example", ""},
    {"<'pat@far.example'>", "pat", "far.example", ""},
    // a name that is the address, as desktop clients write it
    {"\"'pat@far.example'\" <pat@far.example>", "pat", "far.example", "'pat@far.example'"},
    {"\"'x@y'\"<x@y>", "x", "y", "'x@y'"},
    {"('x@y') <x@y>", "x", "y", "'x@y'"},
    {"'pat@far.example' <pat@far.example>", "pat", "far.example", "'pat@far.example'"},
    {"\"pat@far.example\" <pat@far.example>", "pat", "far.example", "pat@far.example"},
    {"pat@far.example <pat@far.example>", "pat", "far.example", "pat@far.example"},
    // what a name or a comment holds is never the address
    {"\"pat@far.example\" <lee@near.example>", "lee", "near.example", "pat@far.example"},
    {"pat@far.example <lee@near.example>", "lee", "near.example", "pat@far.example"},
    {"(pat@far.example) <lee@near.example>", "lee", "near.example", "pat@far.example"},
    // sloppy writers
    {"Pat Smith <pat@far.example", "pat", "far.example", "Pat Smith"},
    {"\"Pat Smith <pat@far.example>", "pat", "far.example", "\"Pat Smith"},
    {"Pat Smith pat@far.example", "pat", "far.example", ""},
    {"\"pat@far.example\"", "pat", "far.example", ""},
    {"pat@far.example>", "pat", "far.example", ""},
    {"Pat <pat@far.example> <lee@near.example>", "pat", "far.example", "Pat"},
    // lists and groups: the first mailbox
    {"\"Pat\" <pat@far.example>, \"Lee\" <lee@near.example>", "pat", "far.example", "Pat"},
    {"pat@far.example, lee@near.example", "pat", "far.example", ""},
    {", pat@far.example", "pat", "far.example", ""},
    {"Team: pat@far.example, lee@near.example;", "pat", "far.example", ""},
    // no "@": a name as it stands
    {"postmaster", "postmaster", "", ""},
    {"MAILER-DAEMON", "MAILER-DAEMON", "", ""},
    {"<postmaster>", "postmaster", "", ""},
    // the routers' own kinds stay in the local part, where the plain
    // address check sees them
    {"[N]box@local.test", "[N]box", "local.test", ""},
    {"'[N]box@local.test'", "[N]box", "local.test", ""},
};

TEST(AddressForms, EveryReaderGivesTheSameAddress) {
  for (const Form& f : kForms) {
    // Adds the row's text to failure messages, as the checks below do not print it themselves.
    SCOPED_TRACE(f.text);
    ListedAddress a;
    // A failed ASSERT leaves the whole test, so rows after the failing one are not run.
    ASSERT_TRUE(FirstListedAddress(f.text, a));
    EXPECT_EQ(a.local, f.local);
    EXPECT_EQ(a.domain, f.domain);
    EXPECT_EQ(a.name, f.name);
    // Derived from the empty domain, so a row cannot express an address that has an "@" but no
    // domain after it.
    const bool hasAt = *f.domain != '\0';
    EXPECT_EQ(a.hasAt, hasAt);

    std::string line = std::string("To: ") + f.text, local, domain;
    // The result tells whether an "@" address was found, not whether anything was read: "To:
    // postmaster" gives 0 and still fills the local part, which the next check expects.
    EXPECT_EQ(ParseHeaderAddress(line, local, domain, nullptr), hasAt ? 1 : 0);
    EXPECT_EQ(local, f.local);
    EXPECT_EQ(domain, f.domain);

    // ParseListAddress takes a pointer to writable characters, so it gets a copy and not the
    // literal in the table.
    std::string item = f.text, address;
    ParseListAddress(item.data(), address);
    // Without an "@" the expected text is the bare local part, with no "@" added at its end.
    EXPECT_EQ(address, hasAt ? std::string(f.local) + "@" + f.domain : std::string(f.local));
  }
}

// A second "@" stays in the domain of a header address; a path's item
// ends there, as it always did.
TEST(AddressForms, ASecondAtSign) {
  ListedAddress a;
  ASSERT_TRUE(FirstListedAddress("a@b@c.test", a));
  EXPECT_EQ(a.local, "a");
  EXPECT_EQ(a.domain, "b@c.test");
  std::string item = "a@b@c.test", address;
  ParseListAddress(item.data(), address);
  EXPECT_EQ(address, "a@b");
}

TEST(AddressForms, TextsThatNameNoMailbox) {
  for (const char* text : {"", "   ", "<>", "Pat Smith <>", "(pat@far.example)", "undisclosed-recipients:;",
                           "Team:;", ",,;"}) {
    SCOPED_TRACE(text);
    ListedAddress a;
    EXPECT_FALSE(FirstListedAddress(text, a));
    std::string line = std::string("To: ") + text, local, domain;
    EXPECT_EQ(ParseHeaderAddress(line, local, domain, nullptr), 0);
    EXPECT_EQ(local, "");
    // Starts as "junk" so that the check below proves the output is cleared, not just left alone.
    std::string item = text, address = "junk";
    ParseListAddress(item.data(), address);
    EXPECT_EQ(address, "");
  }
}

TEST(ReadAddressList, ListsEveryMailboxAndGroupOnce) {
  const auto list = ReadAddressList(
      "Team: a@x.test, \"Bee, B\" <b@y.test>; c@z.test (Cee), \"d@evil.test\" <d@y.test>,"
      " (e@evil.test) 'e@y.test', Late: f@x.test");
  struct Want {
    ListedAddress::Kind kind;
    const char* name;
    const char* address;
  } want[] = {
      {ListedAddress::GroupStart, "Team", ""},
      {ListedAddress::Mailbox, "", "a@x.test"},
      {ListedAddress::Mailbox, "Bee, B", "b@y.test"},
      {ListedAddress::GroupEnd, "", ""},
      {ListedAddress::Mailbox, "Cee", "c@z.test"},
      {ListedAddress::Mailbox, "d@evil.test", "d@y.test"},
      {ListedAddress::Mailbox, "e@evil.test", "e@y.test"},
      {ListedAddress::GroupStart, "Late", ""},
      {ListedAddress::Mailbox, "", "f@x.test"},
      {ListedAddress::GroupEnd, "", ""},
  };
  // Must stop the test on a mismatch, because the loop indexes `want` by positions in `list`.
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].kind, want[i].kind);
    EXPECT_EQ(list[i].name, want[i].name);
    // Group marks have no "@" and turn into the empty string that their rows expect.
    const std::string address = list[i].hasAt ? list[i].local + "@" + list[i].domain : std::string();
    EXPECT_EQ(address, want[i].address);
  }
}

// The two texts take different paths. In brackets, ReadAngle cuts the route at the first ":"
// outside quotes. Without brackets, ReadItem has to try RouteEnd first, or the "," would end the
// item and the ":" would open a group; RouteEnd also drops the blank after the comma, so both
// routes compare equal.
TEST(ReadAddressList, KeepsTheSourceRoute) {
  for (const char* text : {"<@a.test,@b.test:u@c.test>", "@a.test, @b.test:u@c.test"}) {
    ListedAddress a;
    ASSERT_TRUE(FirstListedAddress(text, a)) << text;
    EXPECT_EQ(a.route, "@a.test,@b.test") << text;
    EXPECT_EQ(a.local + "@" + a.domain, "u@c.test") << text;
  }
}

TEST(ListSeparatorAt, OnlyOutsideQuotesCommentsAndBrackets) {
  struct Case {
    const char* text;
    // Zero-based index of the separator, or npos when the ones present are all enclosed.
    size_t at;
  } cases[] = {
      {"a@x, b@y", 3},
      {"\"a, b\" <a@x>", std::string::npos},
      {"a@x (a, b)", std::string::npos},
      {"<\"a,b\"@x>", std::string::npos},
      {"<a@x, b@y", 4},  // brackets never closed end with their item
      {"\"never closed, a@x", 13},
  };
  for (const Case& c : cases) EXPECT_EQ(ListSeparatorAt(c.text, ","), c.at) << c.text;
}

}  // namespace
