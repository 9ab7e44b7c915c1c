// What an envelope a power cut damaged still says: its last complete
// block of what is owed, never more.
#include "mailproc/pending_delivery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mailproc/recipient_codec.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace {

PendingEnvelope Owing(const std::vector<std::string>& deferred, const std::vector<std::string>& done) {
  PendingEnvelope e;
  e.originator = "ann@far.example";
  e.recipient = "list@dom.test";
  e.client = "SYSTEM";
  e.deferredWrites = deferred;
  e.doneParts = done;
  return e;
}

// An envelope owing a mailbox write to joe and a route to bob, then a block
// after joe's copy was kept for later once more (with a program's copy
// done), then a block after bob was routed: the blocks as a delivery
// appends them into the envelope's room. A power cut leaves zeros where
// the last block began (its length was written, its first bytes never
// were), or within it: that block is torn. What is owed comes from the
// last block that is whole - or from the envelope's own lines, when no
// block is whole - and nothing of a torn block is added to it: a write
// listed twice would be made twice.
TEST(PendingEnvelopeTest, ATornBlockAddsNothingToWhatIsOwed) {
  tavrin_test::TempHome home;
  const std::string joe = "mailbox\tjoe\tjoe\tdom.test\tann@far.example\t\t\t\t\t0\t0";
  const std::string bob = "routeL\t\t\t\t\t\t\tbob@dom.test\t\t0\t0";
  const PendingEnvelope first = Owing({joe, bob}, {});
  const PendingEnvelope second = Owing({joe, bob}, {"program-copy\tpa@dom.test\t/mail/kat/1.in"});
  const PendingEnvelope third = Owing({joe}, {"program-copy\tpa@dom.test\t/mail/kat/1.in"});
  // A block that adds to the one before it rather than replacing it: a
  // step recorded done while joe's write is still owed.
  const std::string step = "step\t9f0c\t0";
  PendingEnvelope added = second;
  added.doneParts.push_back(step);
  const struct {
    const char* what;
    int blocks;          // appended after the envelope's own lines
    size_t tornAt;       // bytes into the last block where the zeros begin
    size_t zeros;        // how many; 0: the last block is whole
    const PendingEnvelope* owed;
    bool adds = false;   // the last block adds the step to the one before
  } cases[] = {
      {"whole", 2, 0, 0, &third},
      {"its line end gone", 2, 0, 1, &second},
      {"its start gone", 2, 0, 7, &second},
      {"into its first line", 2, 0, 12, &second},
      {"through its third line", 2, 0, 40, &second},
      {"in its middle", 2, 20, 9, &second},
      {"the only block", 1, 0, 7, &first},
      {"an added block, whole", 2, 0, 0, &added, true},
      {"an added block, its start gone", 2, 0, 7, &second, true},
      {"an added block, torn in its middle", 2, 15, 9, &second, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home / "tvr0101010000001.spl.env";
    tavrin_test::WriteTestFile(path, PendingEnvelopeText(first));
    platform::UniqueFd fd = platform::OpenFile(path, O_RDWR);
    ASSERT_TRUE(fd);
    off_t lastAt = 0;
    for (int b = 0; b < c.blocks; ++b) {
      lastAt = ::lseek(fd.get(), 0, SEEK_END);
      if (c.adds && b == c.blocks - 1) {
        ASSERT_TRUE(AppendPendingMore(path, {}, {step}));
      } else {
        ASSERT_TRUE(AppendPendingState(fd.get(), PendingStateText(b == 0 ? second : third)));
      }
    }
    const std::string zeros(c.zeros, '\0');
    ASSERT_TRUE(platform::WriteAllAt(fd.get(), zeros.data(), zeros.size(), lastAt + static_cast<off_t>(c.tornAt)));
    fd.reset();

    std::string text;
    PendingEnvelope read;
    ASSERT_TRUE(platform::ReadFile(path, text));
    ASSERT_TRUE(ParsePendingEnvelope(text, read));
    EXPECT_EQ(read.deferredWrites, c.owed->deferredWrites);
    EXPECT_EQ(read.doneParts, c.owed->doneParts);
    EXPECT_EQ(read.originator, "ann@far.example");
    EXPECT_EQ(read.recipient, "list@dom.test");
  }
}

// An envelope is read as a stranger's input: its recipients and kept
// routings come back as the server wrote them, and one whose words are no
// recipient the server writes - a kind it does not know, a "|" too many,
// an open address with a kind's bracket - is not read at all (its message
// is kept aside), never routed as something else or served in part.
TEST(PendingEnvelopeTest, RecipientsComeBackAsWrittenOrTheEnvelopeIsNotRead) {
  PendingEnvelope e = Owing({"routeLRF\t\t\t\tann@far.example\t\t\t[U]joe@dom.test|joe@dom.test\t\t0\t0"}, {});
  std::string refused;
  ASSERT_TRUE(DecodeRecipients("[U]joe@dom.test|Joe@dom.test [R]my route|ann@hub.example [L]team@dom.test",
                               e.localList, &refused))
      << refused;
  ASSERT_TRUE(DecodeRecipients("bob@far.example|bob@far.example", e.remoteList, &refused)) << refused;
  PendingEnvelope read;
  ASSERT_TRUE(ParsePendingEnvelope(PendingEnvelopeText(e), read));
  EXPECT_EQ(read.localList, e.localList);
  EXPECT_EQ(read.remoteList, e.remoteList);
  EXPECT_EQ(read.deferredWrites, e.deferredWrites);

  const std::string text = PendingEnvelopeText(e);
  const struct {
    const char* line;     // as it stands in the envelope
    const char* instead;  // what a damaged or forged one holds
  } forged[] = {
      {"local [U]joe@dom.test|Joe@dom.test", "local [Q]joe@dom.test|Joe@dom.test"},
      {"local [U]joe@dom.test|Joe@dom.test", "local [U]joe@dom.test|Joe@dom.test|[N]x@dom.test"},
      {"remote bob@far.example|bob@far.example", "remote [bob@far.example"},
      {"\t[U]joe@dom.test|joe@dom.test\t", "\t[U]joe@dom.test|joe@dom.test|x\t"},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.instead);
    std::string damaged = text;
    const size_t at = damaged.find(f.line);
    ASSERT_NE(at, std::string::npos);
    damaged.replace(at, std::string(f.line).size(), f.instead);
    std::string why;
    EXPECT_FALSE(ParsePendingEnvelope(damaged, read, &why));
    EXPECT_FALSE(why.empty());
  }
}

// A kept write carries the time it was first kept, which bounds how long
// it is kept: it comes back as it went, a line an older version wrote has
// none (not known: the write is kept all the same), and a time that is no
// number is not known either rather than the write lost.
TEST(PendingEnvelopeTest, AKeptWriteCarriesTheTimeItWasKeptSince) {
  DeferredWrite w;
  w.box = "joe";
  w.local = "joe";
  w.domain = "dom.test";
  w.originator = "ann@far.example";
  w.keptSince = 1797176000;
  DeferredWrite back;
  ASSERT_TRUE(DecodeDeferredWrite(EncodeDeferredWrite(w), back));
  EXPECT_EQ(back.keptSince, 1797176000);
  EXPECT_EQ(EncodeDeferredWrite(back), EncodeDeferredWrite(w));
  const struct {
    const char* line;
    bool route;
    int64_t since;
  } cases[] = {
      {"mailbox\tjoe\tjoe\tdom.test\tann@far.example\t\t\t\t\t0\t0", false, 0},
      {"mailbox/1797176000\tjoe\tjoe\tdom.test\tann@far.example\t\t\t\t\t0\t0", false, 1797176000},
      {"routeLRF/12\t\t\t\t\t\t\tbob@dom.test\t\t0\t0", true, 12},
      {"mailbox/soon\tjoe\tjoe\tdom.test\tann@far.example\t\t\t\t\t0\t0", false, 0},
      {"mailbox/-5\tjoe\tjoe\tdom.test\tann@far.example\t\t\t\t\t0\t0", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    DeferredWrite d;
    ASSERT_TRUE(DecodeDeferredWrite(c.line, d));
    EXPECT_EQ(d.route, c.route);
    EXPECT_EQ(d.keptSince, c.since);
    EXPECT_EQ(d.route ? d.toValue : d.local, c.route ? "bob@dom.test" : "joe");
  }
  DeferredWrite none;
  EXPECT_FALSE(DecodeDeferredWrite("letter/12\tjoe\tjoe\tdom.test\t\t\t\t\t\t0\t0", none));
}

// A write kept for later is routed again as the mail it was: a list's copy
// stays a list's copy, on which nothing acts as its sender; mail the server
// made stays that too, whatever else its write holds. One naming an origin
// not known is mail the server made: kept all the same, acting for nobody.
TEST(PendingEnvelopeTest, AKeptWriteCarriesTheOriginOfItsMessage) {
  for (MailOrigin origin : {MailOrigin::Outside, MailOrigin::WebMail, MailOrigin::Copy, MailOrigin::ListCopy,
                            MailOrigin::AutoReply, MailOrigin::ListServer, MailOrigin::Notice, MailOrigin::Forward,
                            MailOrigin::ServerMade}) {
    RouteRequest request;
    request.originator = "owner@dom.test";
    // The forms an older version wrote are told apart by these: a write
    // made now names its origin whatever they say.
    request.peer = "client (127.0.0.1)";
    request.local = true;
    request.fullProcessing = true;
    request.origin = origin;
    DeferredWrite back;
    const std::string line = EncodeDeferredWrite(DeferredRouting(request, {Recipient::Onward("listserv@dom.test")}));
    ASSERT_TRUE(DecodeDeferredWrite(line, back)) << line;
    EXPECT_EQ(back.origin, origin) << line;
    EXPECT_TRUE(back.route && back.routeLocal) << line;
    EXPECT_EQ(back.toValue, "listserv@dom.test");
  }
  const struct {
    const char* line;
    MailOrigin origin;
  } cases[] = {
      {"routeLRF/12\t\t\t\t\t\t\tbob@dom.test\t\t0\t0\t+outside", MailOrigin::Outside},
      {"routeLRF/12\t\t\t\t\tclient (127.0.0.1)\t\tbob@dom.test\t\t0\t0\t+server", MailOrigin::ServerMade},
      {"routeLRF\t\t\t\t\t\t\tbob@dom.test\t\t0\t0\t+listcopy\tlist news dom.test a@b.c", MailOrigin::ListCopy},
      {"routeLRF/12\t\t\t\t\t\t\tbob@dom.test\t\t0\t0\t+someday", MailOrigin::ServerMade},
  };
  for (const auto& c : cases) {
    DeferredWrite d;
    ASSERT_TRUE(DecodeDeferredWrite(c.line, d)) << c.line;
    EXPECT_EQ(d.origin, c.origin) << c.line;
    EXPECT_EQ(d.toValue, "bob@dom.test") << c.line;
    EXPECT_EQ(d.copySteps.size(), c.origin == MailOrigin::ListCopy ? 1u : 0u) << c.line;
  }
  // A list's copy under its owner's name carries whose post it is, beside
  // the steps that make the copy again; one under its poster's own name
  // needs nothing more.
  for (const char* postedBy : {"mallory@far.example", "<>", "owner@dom.test"}) {
    SCOPED_TRACE(postedBy);
    RouteRequest request;
    request.originator = "owner@dom.test";
    request.origin = MailOrigin::ListCopy;
    request.postedBy = postedBy;
    DeferredWrite w = DeferredRouting(request, {Recipient::Onward("private@dom.test")});
    w.copySteps = {"list news dom.test owner@dom.test"};
    const std::string line = EncodeDeferredWrite(w);
    DeferredWrite back;
    ASSERT_TRUE(DecodeDeferredWrite(line, back)) << line;
    EXPECT_EQ(back.postedBy, std::string(postedBy) == "owner@dom.test" ? "" : postedBy) << line;
    EXPECT_EQ(back.copySteps, w.copySteps) << line;
  }
}

// Writes an older version kept name no origin: each is read as the door
// that wrote it, as its stored form shows - a person's mail kept for later
// (its responder, the list server, a user whose senders join a list) is
// not passed over after an upgrade, and what the server made still acts
// for nobody. The lines as that version wrote them.
TEST(PendingEnvelopeTest, AWriteAnOlderVersionKeptIsReadAsTheDoorThatWroteIt) {
  const struct {
    const char* door;
    const char* line;
    MailOrigin origin;
  } cases[] = {
      {"an SMTP client's message, its recipient kept",
       "routeLRF/1797176000\t\t\t\tmallory@outside.test\tclient (127.0.0.1)\t\tlistserv@dom.test\t\t0\t0",
       MailOrigin::Outside},
      {"an SMTP client's message, a forward of it kept",
       "routeL/1797176000\t\t\t\tmallory@outside.test\tclient (host.test [192.0.2.1])\t\tlena@dom.test\t\t0\t0",
       MailOrigin::Outside},
      {"a collected message",
       "routeLRF/1797176000\t\t\t\tann@far.example\tpop.far.example (pop.far.example [192.0.2.7])\t\t"
       "listserv@dom.test\t\t0\t0",
       MailOrigin::Outside},
      {"a user's web mail", "routeLF/1797176000\t\t\t\tjoe@dom.test\t\t\tlistserv@dom.test\t\t0\t0",
       MailOrigin::WebMail},
      {"a list's copy, kept with its message's delivery",
       "routeLRF/1797176000\t\t\t\towner@dom.test\t\t\tlistserv@dom.test\t\t0\t0\tlist news dom.test a@b.c",
       MailOrigin::ListCopy},
      {"an auto-reply", "routeLRF/1797176000\t\t\t\tjoe@dom.test\t\t\tann@far.example\t\t0\t0",
       MailOrigin::ServerMade},
      {"a list server's reply", "routeLR/1797176000\t\t\t\tlistserv@dom.test\t\t\tann@far.example\t\t0\t0",
       MailOrigin::ServerMade},
      {"a message this server sent to itself",
       "routeLR/1797176000\t\t\t\tann@far.example\t\t\tpa@dom.test\t\t0\t1", MailOrigin::ServerMade},
      {"a notice's mailbox copy", "mailbox/1797176000\tpostmaster\tpostmaster\tdom.test\t\t\t\t\t\t0\t0",
       MailOrigin::ServerMade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.door);
    DeferredWrite d;
    ASSERT_TRUE(DecodeDeferredWrite(c.line, d));
    EXPECT_EQ(d.origin, c.origin);
    // Kept again, it names the origin it was read as.
    DeferredWrite again;
    ASSERT_TRUE(DecodeDeferredWrite(EncodeDeferredWrite(d), again));
    EXPECT_EQ(again.origin, c.origin);
    EXPECT_EQ(again.copySteps, d.copySteps);
  }
}

}  // namespace
