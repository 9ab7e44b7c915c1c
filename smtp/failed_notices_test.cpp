// What the server writes itself - notices to the administrator, returns -
// and what a loop or a failing mailbox leaves: nothing accepted vanishes in
// silence, nothing loops, and the log names each recipient without
// repeating itself at every retry.
#include <filesystem>

#include "mailproc/notices.h"
#include "mailproc/router.h"
#include "smtp/failed_copy_testkit.h"
#include "smtp/router.h"

namespace smtp_test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

using FailedNoticeTest = FailedCopyTest;

// A notice its administrator's folder cannot take now (a file in its
// place) is kept as any mail is, whichever kind it is, and stored once the
// folder takes it; a notice for the queue (an unknown user's forward) too.
TEST_F(FailedNoticeTest, ANoticeItsFolderCannotTakeNowIsKeptAndStoredOnce) {
  const std::string original = server_.TempPath + "/original.msg";
  tavrin_test::WriteTestFile(original, "Subject: the original\r\n\r\nbody\r\n");
  const struct {
    int32_t type;
    const char* extra;
    bool withOriginal;
    const char* subject;
  } cases[] = {{NoticeDiskSpace, nullptr, false, "Subject: DISKSPACE !!!"},
               {NoticeMailboxInfo, "Your mailbox holds old mail\r\n", false, "Subject: Mailbox Information"},
               {NoticeTooManyRecipients, "a@far.example b@far.example", true,
                "Subject: Message with too many recipients"},
               {NoticeUnknownUser, nullptr, false, "Subject: Message for unknown user"},
               {NoticeHostUnreachableOriginal, nullptr, true, "Subject: Delivery unsuccesful: Host unreachable"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string folder = Block("postmaster");
    std::string extra = c.extra ? c.extra : "";
    int fd = c.withOriginal ? ::open(original.c_str(), O_RDONLY) : -1;
    EXPECT_TRUE(WriteSystemNotice(c.type, "carl@far.example", "x@far.example", c.extra ? &extra : nullptr, fd));
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(Envelopes(), 1u) << Log();
    EXPECT_NE(Log().find("System notice for <postmaster@mail.test> could not be written (Cannot create message "
                         "file); kept for a later delivery attempt"),
              std::string::npos)
        << Log();
    const std::string text = StoredOnceUnblocked(folder, "postmaster");
    EXPECT_NE(text.find(c.subject), std::string::npos) << text;
    EXPECT_EQ(text.find("Subject: the original") != std::string::npos, c.withOriginal) << text;
    EXPECT_EQ(Envelopes(), 0u);
  }

  // An unknown user's forward tells the sender through the queue.
  const std::string queue = Block("forward");
  EXPECT_TRUE(WriteSystemNotice(NoticeUnknownForwarded, "carl@far.example", "nobody@mail.test", nullptr, -1));
  EXPECT_EQ(Envelopes(), 1u) << Log();
  EXPECT_NE(Log().find("System notice for <carl@far.example> could not be written"), std::string::npos) << Log();
  std::filesystem::remove(queue);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  std::vector<std::string> q = Files("forward", "*.ou*");
  ASSERT_EQ(q.size(), 1u) << Log();
  EXPECT_EQ(Read(q[0]).rfind("To: carl@far.example\r\nFrom: \r\n", 0), 0u) << Read(q[0]);
  EXPECT_NE(Read(q[0]).find("Subject: Message for unknown user"), std::string::npos);
  EXPECT_EQ(Envelopes(), 0u);
}

// The same through a delivery: an unknown user of a domain that tells its
// administrator, whose folder cannot take the notice now.
TEST_F(FailedNoticeTest, TheNoticeOfADeliveryIsKeptToo) {
  AddDomain("told.test", DomainFlagInfoAdmin);
  const std::string folder = Block("postmaster");
  Deliver("carl@far.example", {"u1@mail.test", "nobody@told.test"}, "to nobody");
  EXPECT_EQ(Files("u1", "*.in").size(), 1u);
  EXPECT_EQ(Envelopes(), 1u) << Log();
  std::filesystem::remove(folder);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  std::vector<std::string> in = Files("postmaster", "*.in");
  ASSERT_EQ(in.size(), 1u) << Log();
  EXPECT_NE(Read(in[0]).find("nobody@told.test"), std::string::npos) << Read(in[0]);
}

// A kept copy of a message from the null sender (a return, a notice) has
// nobody to go back to: past the return time it stays kept - said once in
// the log, never returned - until its folder takes it.
TEST_F(FailedNoticeTest, AKeptMessageFromTheNullSenderStaysKeptPastTheReturnTime) {
  smtp_.ReturnTimer = 3600;
  Apply();
  const std::string folder = Block("u1");
  ASSERT_EQ(Deliver("", {"u1@mail.test"}, "a return").substr(0, 4), "250 ");
  EXPECT_EQ(Envelopes(), 1u) << Log();

  platform::AdvanceClock(3601);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 1u) << Log();
  EXPECT_EQ(Count(Log(), "Message file for <u1@mail.test> could not be written within the return time "
                         "(Cannot save message file for local user u1@mail.test; Cannot create message file); "
                         "it has no sender to go back to; Message kept for a later delivery attempt"),
            1u)
      << Log();
  EXPECT_TRUE(Returned().empty());

  std::filesystem::remove(folder);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  std::vector<std::string> in = Files("u1", "*.in");
  ASSERT_EQ(in.size(), 1u) << Log();
  EXPECT_NE(Read(in[0]).find("Subject: a return"), std::string::npos);
  EXPECT_EQ(Envelopes(), 0u);
}

// A mailbox that keeps failing is logged when its copy is kept and when it
// goes back, not at every retry in between; both lines name the recipient.
TEST_F(FailedNoticeTest, AFailingMailboxIsLoggedWhenKeptAndWhenReturnedOnly) {
  smtp_.ReturnTimer = 3600;
  Apply();
  Block("u1");
  const std::string failed = "Cannot save message file for local user u1@mail.test; Cannot create message file";
  ASSERT_EQ(Deliver("ann@mail.test", {"u1@mail.test"}, "keeps failing").substr(0, 4), "250 ");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 1u);
  EXPECT_EQ(Count(Log(), failed), 1u) << Log();
  EXPECT_EQ(Count(Log(), "Message file for <u1@mail.test> kept for a later delivery attempt"), 1u) << Log();

  platform::AdvanceClock(3601);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(Envelopes(), 0u) << Log();
  ASSERT_EQ(Returned().size(), 1u) << Log();
  EXPECT_NE(Log().find("Message file for <u1@mail.test> could not be written within the return time; Message "
                       "returned to the sender (" + failed + ")"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Count(Log(), failed), 2u) << Log();
}

// Two users forwarding to each other: the loop ends at the hop limit as
// before, and the message goes back to its sender with the reason, once.
// A message from the null sender is logged only; so is the return when its
// own recipient is the loop: no return of a return.
TEST_F(FailedNoticeTest, AForwardLoopGoesBackToItsSenderAtTheHopLimit) {
  AddUser("ping", "mail.test", "pong@mail.test", UserFlagRemote);
  AddUser("pong", "mail.test", "ping@mail.test", UserFlagRemote);
  const std::string stopped = "not delivered; Too many hops";

  ASSERT_EQ(Deliver("ann@mail.test", {"ping@mail.test"}, "round and round").substr(0, 4), "250 ");
  std::vector<std::string> back = Returned();
  ASSERT_EQ(back.size(), 1u) << Log();
  EXPECT_NE(back[0].find("Message delivery interupted; Too many hops"), std::string::npos) << back[0];
  EXPECT_NE(back[0].find("Subject: round and round"), std::string::npos) << back[0];
  EXPECT_NE(Log().find("Message delivery interupted; Too many hops"), std::string::npos);
  EXPECT_EQ(Count(Log(), stopped + "; Message returned to the sender"), 1u) << Log();
  EXPECT_EQ(Envelopes(), 0u);

  ASSERT_EQ(Deliver("", {"ping@mail.test"}, "from nobody").substr(0, 4), "250 ");
  EXPECT_EQ(Count(Log(), stopped), 2u) << Log();
  EXPECT_EQ(Count(Log(), stopped + "; Message returned to the sender"), 1u) << Log();

  ASSERT_EQ(Deliver("pong@mail.test", {"ping@mail.test"}, "from the loop").substr(0, 4), "250 ");
  // The message and its return each stopped once; only the message went back.
  EXPECT_EQ(Count(Log(), stopped), 4u) << Log();
  EXPECT_EQ(Count(Log(), stopped + "; Message returned to the sender"), 2u) << Log();
  EXPECT_EQ(Returned().size(), 1u);
  EXPECT_EQ(Envelopes(), 0u);
}

// A return that cannot be made now - a mailbox over its limit at the end
// of a forward chain as deep as the hop limit allows, whose return would be
// one hop too deep - keeps the copy instead, and the later attempt returns
// it: a store that refuses a copy never drops it for want of a return.
TEST_F(FailedNoticeTest, ACopyWhoseReturnCannotBeMadeNowIsKeptAndReturnedLater) {
  USERSTRUCT full = AddUser("full", "mail.test", "full", UserFlagLimit);
  full.Limit = 1;
  SaveUser(full);
  tavrin_test::WriteTestFile(server_.MailPath + "/full/old.in", std::string(2048, 'x'));
  // f0 forwards to f1, ... the last one to the full mailbox, stored at the
  // hop limit itself.
  for (int i = 0; i < kMaxRouterDepth; ++i) {
    const std::string next = i + 1 < kMaxRouterDepth ? "f" + std::to_string(i + 1) : std::string("full");
    AddUser("f" + std::to_string(i), "mail.test", next + "@mail.test", UserFlagRemote);
  }
  ASSERT_EQ(Deliver("ann@mail.test", {"f0@mail.test"}, "deep and full").substr(0, 4), "250 ");
  EXPECT_TRUE(Returned().empty());
  EXPECT_EQ(Envelopes(), 1u) << Log();

  EXPECT_EQ(RetryKeptDeliveries(), 1);
  std::vector<std::string> back = Returned();
  ASSERT_EQ(back.size(), 1u) << Log();
  EXPECT_NE(back[0].find("The max. mailbox size is reached"), std::string::npos) << back[0];
  EXPECT_NE(back[0].find("Subject: deep and full"), std::string::npos) << back[0];
  EXPECT_EQ(Envelopes(), 0u);
  EXPECT_EQ(Files("full", "*.in").size(), 1u);
}

// What one message keeps for later is bounded as its fan-out is: past the
// budget a copy goes back to its sender now, with the reason.
TEST_F(FailedNoticeTest, WhatOneMessageKeepsForLaterIsBounded) {
  const int32_t previous = SetRouterKeptBudget(2);
  std::vector<std::string> to;
  for (const char* user : {"b1", "b2", "b3"}) {
    AddUser(user, "mail.test", user);
    Block(user);
    to.push_back(std::string(user) + "@mail.test");
  }
  const std::string reply = Deliver("ann@mail.test", to, "three kept?");
  SetRouterKeptBudget(previous);
  ASSERT_EQ(reply.substr(0, 4), "250 ");
  EXPECT_EQ(Envelopes(), 1u);
  EXPECT_EQ(Count(Log(), "> kept for a later delivery attempt"), 2u) << Log();
  std::vector<std::string> back = Returned();
  ASSERT_EQ(back.size(), 1u) << Log();
  EXPECT_NE(back[0].find("\r\n  b3@mail.test\r\n"), std::string::npos) << back[0];
  EXPECT_NE(back[0].find("Too many copies of this message are kept for a later delivery attempt"),
            std::string::npos)
      << back[0];
  EXPECT_NE(Log().find("Message file for <b3@mail.test> not kept for a later delivery attempt"), std::string::npos)
      << Log();
}

}  // namespace
}  // namespace smtp_test
