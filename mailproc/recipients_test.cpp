// Address text becomes recipients only as open ones, through the one
// judge; the server's stored form of recipients comes back as it was
// written or not at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproc/recipient_codec.h"
#include "mailproc/recipients.h"

namespace {

std::string Shown(const Recipients& recipients) { return EncodeRecipients(recipients); }

// Every text a header, an envelope or a record may hold, and what the one
// judge makes of it: open recipients only, and the rest refused as it stands.
TEST(OpenRecipientsTest, TextBecomesOpenRecipientsOrIsRefused) {
  struct Case {
    const char* text;
    AddressCount count;
    bool bareLocalParts;
    const char* open;     // the open recipients' stored form
    std::vector<std::string> refused;
  } cases[] = {
      {"bob@local.test", AddressCount::One, false, "bob@local.test", {}},
      {"", AddressCount::One, false, "", {}},
      // The forms the routers once read as a kind or as more than one address.
      {"[N]ghostc@local.test", AddressCount::One, false, "", {"[N]ghostc@local.test"}},
      {"[N]other.test/eve@local.test", AddressCount::One, false, "", {"[N]other.test/eve@local.test"}},
      {"[P]x@local.test", AddressCount::One, false, "", {"[P]x@local.test"}},
      {"[S]listserv@local.test", AddressCount::One, false, "", {"[S]listserv@local.test"}},
      {"[U]alice@local.test", AddressCount::One, false, "", {"[U]alice@local.test"}},
      {"[R]hub|x@far.example", AddressCount::One, false, "", {"[R]hub|x@far.example"}},
      {"x|y", AddressCount::One, false, "", {"x|y"}},
      {"a@#host.example", AddressCount::One, false, "", {"a@#host.example"}},
      {"<[N]x@local.test>", AddressCount::One, false, "", {"<[N]x@local.test>"}},
      {"bob@local.test\r\n", AddressCount::One, false, "", {"bob@local.test\r\n"}},
      // One address means one: a list is refused whole, never cut to its first.
      {"bob@local.test [N]x@local.test", AddressCount::One, false, "", {"bob@local.test [N]x@local.test"}},
      {"bob@local.test,carl@local.test", AddressCount::One, false, "", {"bob@local.test,carl@local.test"}},
      // A list: each item on its own.
      {"bob@local.test, [N]x@local.test;carl@far.example a|b", AddressCount::List, false,
       "bob@local.test carl@far.example", {"[N]x@local.test", "a|b"}},
      // A record's field may name a local part the router completes.
      {"bob", AddressCount::One, true, "bob", {}},
      {"bob", AddressCount::One, false, "", {"bob"}},
      {"bob [U]x", AddressCount::List, true, "bob", {"[U]x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> refused;
    const Recipients open = OpenRecipients(c.text, c.count, refused, c.bareLocalParts);
    EXPECT_EQ(Shown(open), c.open);
    EXPECT_EQ(refused, c.refused);
    for (const Recipient& r : open) {
      EXPECT_EQ(r.kind(), RecipientKind::Open);
      EXPECT_TRUE(r.written().empty());
    }
  }
}

// What the server wrote comes back as it was: every kind, an open target
// with and without its written address, a mail host, a route whose name
// holds blanks and commas, a user of any domain; a list in order. These are
// the words older versions stored too.
TEST(RecipientCodecTest, WhatTheServerWroteComesBackAsItWas) {
  const Recipients all = {
      Recipient::Classified(RecipientKind::User, "joe@dom.test", "Joe@Dom.Test"),
      Recipient::Classified(RecipientKind::List, "team@dom.test"),
      Recipient::Classified(RecipientKind::NtAccount, "box@dom.test"),
      Recipient::Classified(RecipientKind::Program, "prog@dom.test"),
      Recipient::Classified(RecipientKind::Administrator, "postmaster@dom.test", "postmaster@[127.0.0.1]"),
      Recipient::Classified(RecipientKind::ListServer, "listserv@dom.test", "listserv@dom.test"),
      Recipient::Classified(RecipientKind::RouteQueue, "my route, the old one", "ann@hub.example"),
      Recipient::Classified(RecipientKind::User, "joe@"),
      Recipient::Onward("bob@far.example", "bob@far.example"),
      Recipient::Onward("nobody@#mx.hub.example", "nobody@dom.test"),
      Recipient::Onward("x@far.example", "@hop1,@hop2:x@far.example"),
      Recipient::Onward("carl@far.example"),
      Recipient::Onward("bare"),
  };
  const std::string stored = EncodeRecipients(all);
  EXPECT_EQ(stored,
            "[U]joe@dom.test|Joe@Dom.Test [L]team@dom.test [N]box@dom.test [X]prog@dom.test "
            "[P]postmaster@dom.test|postmaster@[127.0.0.1] [S]listserv@dom.test|listserv@dom.test "
            "[R]my route, the old one|ann@hub.example [U]joe@ bob@far.example|bob@far.example "
            "nobody@#mx.hub.example|nobody@dom.test x@far.example|@hop1,@hop2:x@far.example carl@far.example bare");
  Recipients back;
  ASSERT_TRUE(DecodeRecipients(stored, back));
  EXPECT_EQ(back, all);
  for (const Recipient& r : all) EXPECT_EQ(DecodeRecipient(EncodeRecipient(r)), r) << EncodeRecipient(r);
  ASSERT_TRUE(DecodeRecipients("  ", back));
  EXPECT_TRUE(back.empty());
}

// Stored words are a stranger's input: what no writer of the server makes
// is refused - and a list holding one is refused whole, never served in part.
TEST(RecipientCodecTest, WhatIsNoRecipientIsRefusedWhole) {
  for (const char* word : {"[Q]x@dom.test", "[U][N]x@dom.test", "[N]", "[U]|x@dom.test", "x@dom.test|",
                           "a@dom.test|b|c", "[R]hub", "[R]hub|a|b", "x,y@dom.test", "x;y@dom.test",
                           "\"x\"@dom.test", "x@dom.test\x01", "x@dom.test|y\x7f", "[x]@dom.test"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(DecodeRecipient(word));
    Recipients back;
    std::string refused;
    EXPECT_FALSE(DecodeRecipients(std::string("bob@dom.test ") + word, back, &refused));
    EXPECT_TRUE(back.empty());
  }
}

// The writer never lets a part end early: an open target that would read
// back as a kind, or a part holding a blank, a "|" or a line end, is refused
// when read - never read as the other recipients it spells.
TEST(RecipientCodecTest, APartThatWouldSpellAnotherRecipientIsRefusedWhenRead) {
  const Recipient forged[] = {
      Recipient::Onward("[N]ghostc@local.test"),
      Recipient::Onward("a@dom.test [N]ghostc@local.test"),
      Recipient::Onward("a@dom.test", "b@dom.test [P]x@local.test"),
      Recipient::Onward("a@dom.test|[S]listserv@local.test"),
      Recipient::Classified(RecipientKind::User, "joe@dom.test", "joe@dom.test\n[N]x@local.test"),
      Recipient::Classified(RecipientKind::RouteQueue, "hub|[N]x@local.test", "ann@hub.example"),
  };
  for (const Recipient& r : forged) {
    const std::string stored = EncodeRecipient(r);
    SCOPED_TRACE(stored);
    Recipients back;
    EXPECT_FALSE(DecodeRecipients(stored, back));
    EXPECT_TRUE(back.empty());
  }
}

}  // namespace
