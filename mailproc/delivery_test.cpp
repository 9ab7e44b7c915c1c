#include "mailproc/delivery.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include <set>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/scramble.h"
#include "mailproc/mailbox_size.h"
#include "mailproc/queuefile.h"
#include "mailproc/testkit_test.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/suite_version.h"
#include "tests/support/wait_until.h"

namespace mailproc_test {
namespace {

class DeliveryTest : public MailprocTest {};

std::string BaseName(const std::string& path) {
  std::string b = path.substr(path.rfind('/') + 1);
  return b.substr(0, b.find('.'));
}

// The value of the first "Message-Id:" field of a stored message.
std::string MessageIdIn(const std::string& text) {
  size_t p = text.find("Message-Id: ");
  if (p == std::string::npos) return "";
  p += 12;
  return text.substr(p, text.find("\r\n", p) - p);
}

// An added Message-Id has the form "<...@HostName>".
bool IsAddedMessageId(const std::string& id) {
  return id.size() > 12 && id.front() == '<' && id.find('@') == id.size() - 11 &&
         id.substr(id.size() - 11) == "@mail.test>";
}

TEST_F(DeliveryTest, StoresByteExactMailboxFile) {
  AddDomain("dom.test");
  int fd = MessageFile("From: Ann <ann@far.example>\r\nSubject: Hi\r\n\r\nBody line\r\n.\r\n");
  std::string name;
  ASSERT_TRUE(StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, &name, 0,
                                "client.far.example [127.0.0.2]", nullptr));
  std::vector<std::string> files = MailboxFiles("joe");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], name);
  // ".../mail/joe/<optional minus><digits>.in"
  const std::string prefix = "/mail/joe/";
  const size_t at = name.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << name;
  std::string leaf = name.substr(at + prefix.size());
  if (!leaf.empty() && leaf[0] == '-') leaf.erase(0, 1);
  const size_t digits = leaf.find_first_not_of("0123456789");
  EXPECT_TRUE(digits != 0 && digits != std::string::npos && leaf.substr(digits) == ".in") << name;
  // Nothing but the message is left in the mailbox (no staging file).
  EXPECT_EQ(platform::ListDir(MailPath() + "/joe", "*.i*").size(), 1u);
  EXPECT_TRUE(platform::ListDir(MailPath() + "/joe", ".tvrpart*").empty());

  std::string date = FormatLocalDate();
  std::string expected =
      "Received: from client.far.example [127.0.0.2]\r\n          by mail.test with "
      "TAVRIN-SMTP/POP3/IMAP4-Server (v" + std::string(kSuiteVersion) + " linux)\r\n          for <joe@dom.test>; " +
      date +
      "\r\n"
      "From: Ann <ann@far.example>\r\nSubject: Hi\r\n"
      "Date: " + date + "\r\nX-Envelope-To: <joe@dom.test>\r\nMessage-Id: $M\r\n"
      "\r\nBody line\r\n.\r\n";
  std::string text = tavrin_test::ReadTestFile(name);
  std::string id = MessageIdIn(text);
  EXPECT_TRUE(IsAddedMessageId(id)) << id;
  expected.replace(expected.find("$M"), 2, id);
  EXPECT_EQ(text, expected);
}

TEST_F(DeliveryTest, ScrambledMailboxFileUnscramblesToThePlainForm) {
  server().Flags = SysFlagScrambleMessages;
  ApplySettings();
  int fd = MessageFile("Subject: secret\r\nTo: joe@dom.test\r\n\r\ntext\r\n");
  std::string name;
  ASSERT_TRUE(StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, &name, 0,
                                nullptr, "joe@dom.test"));
  std::string stored = tavrin_test::ReadTestFile(name);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored[0], '\0');
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  std::string plain = UnscrambleText(std::string_view(stored).substr(1), false);
  std::string date = FormatLocalDate();
  std::string id = MessageIdIn(plain);
  EXPECT_TRUE(IsAddedMessageId(id)) << id;
  EXPECT_EQ(plain, "Received: by mail.test with TAVRIN-SMTP/POP3/IMAP4-Server (v" + std::string(kSuiteVersion) + " linux) for "
                   "<joe@dom.test>; " + date + "\r\nSubject: secret\r\nTo: joe@dom.test\r\nDate: " +
                       date + "\r\nFrom: ann@far.example\r\nMessage-Id: " + id + "\r\n\r\ntext\r\n");
}

// Header completion and body copy of CopyMessageBody, case by case.
TEST_F(DeliveryTest, CompletesHeaderAndCopiesBody) {
  struct Case {
    const char* name;
    std::string message;
    bool rewriteTo;
    int32_t smtpFlags;
    std::string expected;  // with $D for the date and $M for the Message-Id line
    int priority;
  };
  const std::string tail = "X-Envelope-To: <joe@dom.test>\r\n$M";
  const Case cases[] = {
      {"no blank line: all text is body", "just text\r\nmore\r\n", false, 0,
       "Date: $D\r\nFrom: ann@far.example\r\n" + tail + "\r\njust text\r\nmore\r\n", 0},
      {"bare LF header end", "Subject: s\nFrom: a@b\n\nbody\n", false, 0,
       "Subject: s\r\nFrom: a@b\r\nDate: $D\r\n" + tail + "\r\nbody\n", 0},
      {"rewrite To once per field", "To: x@y\r\nTo: z@w\r\nDate: d\r\n\r\nb\r\n", true, 0,
       "To: <joe@dom.test>\r\nTo: <joe@dom.test>\r\nDate: d\r\nFrom: ann@far.example\r\n$M\r\nb\r\n",
       0},
      {"To kept without the flag", "To: x@y\r\nDate: d\r\n\r\nb\r\n", false, 0,
       "To: x@y\r\nDate: d\r\nFrom: ann@far.example\r\n$M\r\nb\r\n", 0},
      {"folded subject keeps its lines", "Subject: one\r\n two\r\n\tthree\r\nDate: d\r\n\r\nb\r\n",
       false, 0,
       "Subject: one\r\n two\r\n\tthree\r\nDate: d\r\nFrom: ann@far.example\r\n" + tail + "\r\nb\r\n",
       0},
      {"Reply-To added with the SMTP flag", "Date: d\r\nFrom: f\r\nTo: t\r\n\r\nb\r\n", false,
       SmtpFlagReplyTo, "Date: d\r\nFrom: f\r\nTo: t\r\n$MReply-To: ann@far.example\r\n\r\nb\r\n", 0},
      {"second high entry gives 1", "Date: d\r\nFrom: f\r\nTo: t\r\nPriority: urgent\r\n\r\nb\r\n",
       false, 0, "Date: d\r\nFrom: f\r\nTo: t\r\nPriority: urgent\r\n$M\r\nb\r\n", 1},
      {"low entry gives 2", "Date: d\r\nFrom: f\r\nTo: t\r\nPrecedence: bulk\r\n\r\nb\r\n", false, 0,
       "Date: d\r\nFrom: f\r\nTo: t\r\nPrecedence: bulk\r\n$M\r\nb\r\n", 2},
      {"lone dots are text", "Date: d\r\nFrom: f\r\nTo: t\r\n\r\n.\r\nb\r\n.\r\n..", false, 0,
       "Date: d\r\nFrom: f\r\nTo: t\r\n$M\r\n.\r\nb\r\n.\r\n..", 0},
      {"a last line ending in a dot stays whole with its line end",
       "Date: d\r\nFrom: f\r\nTo: t\r\n\r\nb\r\nEnds with a dot.\r\n", false, 0,
       "Date: d\r\nFrom: f\r\nTo: t\r\n$M\r\nb\r\nEnds with a dot.\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smtp().Flags = c.smtpFlags;
    ApplySettings();
    int source = MessageFile(c.message);
    std::string target;
    std::string dir = server().TempPath;
    int out = CreateTempFile(dir, target, "in");
    ASSERT_GE(out, 0);
    int prio = CopyMessageBody(source, out, "ann@far.example", "joe@dom.test", target.c_str(),
                               c.rewriteTo, nullptr);
    EXPECT_EQ(prio, c.priority);
    std::string expected = c.expected;
    std::string date = FormatLocalDate();
    std::string mid = "Message-Id: <" + BaseName(target) + "@mail.test>\r\n";
    for (size_t p; (p = expected.find("$D")) != std::string::npos;) expected.replace(p, 2, date);
    for (size_t p; (p = expected.find("$M")) != std::string::npos;) expected.replace(p, 2, mid);
    EXPECT_EQ(Content(out), expected);
    ::close(out);
    ::unlink(target.c_str());
  }
}

TEST_F(DeliveryTest, EmptySourceGivesMinusOneAndNoFile) {
  int fd = MessageFile("");
  std::string name;
  EXPECT_FALSE(StoreLocalMessage("joe", "joe", "dom.test", "a@b", fd, false, &name, 0, nullptr,
                                 nullptr));
  EXPECT_TRUE(MailboxFiles("joe").empty());
}

TEST_F(DeliveryTest, MailboxLimitReturnsMessageUnlessFromOwner) {
  AddDomain("dom.test");
  tavrin_test::WriteTestFile(MailPath() + "/joe/1.in", std::string(9 * 1024, 'x'));
  std::string message = "Subject: big\r\n\r\n" + std::string(2 * 1024, 'y') + "\r\n";
  int fd = MessageFile(message);
  ::lseek(fd, 100, SEEK_SET);  // wherever an earlier reader left it
  EXPECT_FALSE(StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, nullptr,
                                 10, nullptr, nullptr));
  EXPECT_EQ(MailboxFiles("joe").size(), 1u);
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "ann@far.example");
  EXPECT_EQ(routed[0].originator, "");  // the null sender: never returned again
  EXPECT_NE(routed[0].content.find("To: ann@far.example\r\n"), std::string::npos);
  EXPECT_NE(routed[0].content.find(
                "  joe@dom.test\r\n\r\nCannot save message file for local user joe@dom.test; The "
                "max. mailbox size is reached\r\nSubject: big\r\n"),
            std::string::npos)
      << "the whole original follows the text";
  EXPECT_NE(EventLog().find("The max. mailbox size is reached"), std::string::npos);

  // From the mailbox's own address the message is stored anyway.
  EXPECT_TRUE(StoreLocalMessage("joe", "joe", "dom.test", "JOE@dom.test", fd, false, nullptr, 10,
                                nullptr, nullptr));
  EXPECT_EQ(MailboxFiles("joe").size(), 2u);
}

// The limit follows the folder as it changes between deliveries: the
// messages stored into it, a reader's deletion, a file copied in by hand.
TEST_F(DeliveryTest, MailboxLimitFollowsWhatTheFolderHoldsNow) {
  AddDomain("dom.test");
  const std::string box = MailPath() + "/joe";
  const std::string message = "Subject: part\r\n\r\n" + std::string(3584, 'y') + "\r\n";
  auto deliver = [&] {
    int fd = MessageFile(message);
    return StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, nullptr, 10, nullptr,
                             nullptr);
  };
  // Each stored message (3.5 KB and its header) counts.
  EXPECT_TRUE(deliver());
  EXPECT_TRUE(deliver());
  EXPECT_FALSE(deliver()) << "7 KB stored and 3.5 KB more pass the 10 KB limit";
  EXPECT_EQ(MailboxFiles("joe").size(), 2u);

  // A reader takes one away: there is room again.
  ASSERT_EQ(::unlink(MailboxFiles("joe").front().c_str()), 0);
  EXPECT_TRUE(deliver());
  EXPECT_EQ(MailboxFiles("joe").size(), 2u);

  // A file copied in by hand fills the folder, in a later tick of the file
  // system's clock than the folder's last change.
  struct stat last {};
  ASSERT_EQ(::stat(box.c_str(), &last), 0);
  ASSERT_TRUE(tavrin_test::WaitUntil([&] {
    tavrin_test::WriteTestFile(MailPath() + "/tick", "");
    struct stat st {};
    return ::stat((MailPath() + "/tick").c_str(), &st) == 0 &&
           (st.st_ctim.tv_sec != last.st_ctim.tv_sec || st.st_ctim.tv_nsec != last.st_ctim.tv_nsec);
  }));
  tavrin_test::WriteTestFile(box + "/1.in", std::string(4 * 1024, 'x'));
  EXPECT_FALSE(deliver());
  EXPECT_EQ(MailboxFiles("joe").size(), 3u);
}

// What a mailbox holds against its limit: a POP3 mailbox its "*.in" files,
// the mail its user has not taken; an IMAP4 mailbox every message of every
// folder, read or not: reading or filing mail frees no room.
TEST_F(DeliveryTest, MailboxLimitWeighsAnImapMailboxWhole) {
  AddDomain("dom.test");
  struct Row {
    const char* name;
    const char* box;   // where the delivery goes: an IMAP4 user's inbox, or a POP3 mailbox
    const char* held;  // 9 KB held there, below MailPath
    bool stored;
  } rows[] = {
      {"IMAP4, unread in the inbox", "joe\\inbox", "joe/inbox/100.in", false},
      {"IMAP4, read in the inbox", "joe\\inbox", "joe/inbox/100.i1", false},
      {"IMAP4, filed in another folder", "joe\\inbox", "joe/Archive/2024/100.i9", false},
      {"IMAP4, a file that is no message", "joe\\inbox", "joe/inbox/notes.txt", true},
      {"POP3, not taken yet", "joe", "joe/100.in", false},
      {"POP3, a file that is no mail of its", "joe", "joe/100.i1", true},
      // A POP3 user may be called "inbox": his folder is no IMAP4 inbox,
      // and the mail of the folder above it is not his.
      {"POP3, a mailbox named inbox, a neighbour's mail", "dom.test/inbox", "dom.test/ann/100.in", true},
      {"POP3, a mailbox named inbox at the top", "inbox", "ann/100.in", true},
      {"POP3, a mailbox named inbox, its own mail", "dom.test/inbox", "dom.test/inbox/100.in", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string held = MailPath() + "/" + row.held;
    tavrin_test::WriteTestFile(held, std::string(9 * 1024, 'x'));
    const int fd = MessageFile("Subject: big\r\n\r\n" + std::string(2 * 1024, 'y') + "\r\n");
    std::string stored;
    EXPECT_EQ(StoreLocalMessageResult(row.box, "joe", "dom.test", "ann@far.example", fd, false, &stored, 10, nullptr,
                                      nullptr),
              row.stored ? LocalStoreResult::Stored : LocalStoreResult::Returned);
    EXPECT_EQ(!stored.empty(), row.stored);
    if (!stored.empty()) ::unlink(stored.c_str());
    ::unlink(held.c_str());
  }
}

// A limited mailbox is read once: the size kept then takes in each message
// this process stores, so a delivery costs no listing of the mailbox, however
// many messages it holds (a change by anybody else has it read again:
// MailboxLimitFollowsWhatTheFolderHoldsNow).
TEST_F(DeliveryTest, ALimitedMailboxIsReadOnceAndItsSizeFollowsItsOwnDeliveries) {
  AddDomain("dom.test");
  const std::string box = MailPath() + "/joe";
  for (int i = 0; i < 300; ++i) {
    tavrin_test::WriteTestFile(box + "/inbox/" + std::to_string(1000 + i) + ".i8", std::string(100, 'x'));
    tavrin_test::WriteTestFile(box + "/Archive/" + std::to_string(1000 + i) + ".in", std::string(100, 'x'));
  }
  auto message = [&] { return MessageFile("Subject: kept\r\n\r\n" + std::string(2000, 'y') + "\r\n"); };
  auto deliver = [&](int fd) {
    return StoreLocalMessageResult("joe\\inbox", "joe", "dom.test", "ann@far.example", fd, false, nullptr, 100000,
                                   nullptr, nullptr);
  };
  // The first delivery reads the mailbox, and makes the inbox's record of
  // names (a change of the folder once in its life).
  ASSERT_EQ(deliver(message()), LocalStoreResult::Stored);
  ASSERT_EQ(deliver(message()), LocalStoreResult::Stored);
  const int64_t reads = mailbox_size::FolderReads();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(deliver(message()), LocalStoreResult::Stored);
    EXPECT_EQ(mailbox_size::FolderReads(), reads) << "a delivery read the mailbox again";
  }
  // Deliveries at once: one that looks while another names its message
  // waits for what that one adds instead of reading the mailbox.
  std::vector<int> messages;
  for (int i = 0; i < 24; ++i) messages.push_back(message());
  std::vector<std::thread> at;
  std::atomic<int> stored{0};
  for (int t = 0; t < 6; ++t)
    at.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) stored += deliver(messages[t * 4 + i]) == LocalStoreResult::Stored;
    });
  for (std::thread& t : at) t.join();
  EXPECT_EQ(stored.load(), 24);
  EXPECT_EQ(mailbox_size::FolderReads(), reads) << "deliveries at once read the mailbox again";
  // What is kept is what a reading finds.
  const std::optional<int64_t> kept = mailbox_size::MailboxBytes({box, true});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept, mailbox_size::MailboxBytes({box, true}, true));
  int64_t delivered = 0;
  for (const std::string& f : MailboxFiles("joe/inbox")) delivered += static_cast<int64_t>(tavrin_test::ReadTestFile(f).size());
  EXPECT_EQ(*kept, 600 * 100 + delivered);
}

// A limited mailbox whose folder cannot be read has no size: a delivery
// neither passes its limit nor is returned for good, and no size of 0 is
// remembered for the folder (which would admit mail over the limit until
// the folder changed).
TEST_F(DeliveryTest, AMailboxSizeThatCannotBeReadKeepsTheMessageForLater) {
  AddDomain("dom.test");
  const std::string box = MailPath() + "/joe";
  tavrin_test::WriteTestFile(box + "/1.in", std::string(9 * 1024, 'x'));
  const std::string message = "Subject: big\r\n\r\n" + std::string(2 * 1024, 'y') + "\r\n";

  // The folder cannot be listed for want of descriptors: no descriptor
  // above those open now may be had.
  {
    platform::UniqueFd probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(probe.get());
    probe.reset();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::optional<int64_t> unread = mailbox_size::MailboxBytes({box, false});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(unread.has_value()) << *unread;
  }
  EXPECT_EQ(mailbox_size::MailboxBytes({box, false}), std::optional<int64_t>(9 * 1024)) << "nothing kept of a failed look";

  // A delivery whose look fails (a disk error) is tried again later.
  platform::SetFileFaultForTest(platform::FileFault::Open, EIO, 0, "/mail/joe");
  int fd = MessageFile(message);
  EXPECT_EQ(StoreLocalMessageResult("joe", "joe", "dom.test", "ann@far.example", fd, false, nullptr, 10, nullptr,
                                    nullptr),
            LocalStoreResult::Failed);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(MailboxFiles("joe").size(), 1u);
  EXPECT_TRUE(routed.empty()) << "nothing returned to the sender";
  EXPECT_NE(EventLog().find("Cannot save message file for local user joe@dom.test; The mailbox size cannot be read"),
            std::string::npos);
  // Its next attempt finds the limit reached.
  EXPECT_EQ(StoreLocalMessageResult("joe", "joe", "dom.test", "ann@far.example", fd, false, nullptr, 10, nullptr,
                                    nullptr),
            LocalStoreResult::Returned);
  EXPECT_EQ(MailboxFiles("joe").size(), 1u);
}

TEST_F(DeliveryTest, MailboxOutsideMailPathIsRefused) {
  int fd = MessageFile("Subject: x\r\n\r\nbody\r\n");
  for (const char* box : {"../escape", "joe/../../escape", "..\\escape", "/../escape"}) {
    SCOPED_TRACE(box);
    EXPECT_FALSE(StoreLocalMessage(box, "joe", "dom.test", "a@b", fd, false, nullptr, 0, nullptr,
                                   nullptr));
  }
  EXPECT_TRUE(platform::ListDir(Home("escape"), "*").empty());
  EXPECT_FALSE(FileExists(Home("escape")));
  // A leading "/" is read below MailPath, as it always was.
  EXPECT_TRUE(StoreLocalMessage("/joe", "joe", "dom.test", "a@b", fd, false, nullptr, 0, nullptr,
                                nullptr));
  EXPECT_EQ(MailboxFiles("joe").size(), 1u);
}

// A disk that fills up during the write (and each later step failing):
// the store fails as one that may pass, and nothing is left behind.
TEST_F(DeliveryTest, FailedStepFailsTheStoreAndLeavesNothing) {
  std::string message = "Subject: x\r\n\r\n" + std::string(64 * 1024, 'z') + "\r\n";
  int fd = MessageFile(message);
  struct Case {
    platform::FileFault step;
    int skip;
  } cases[] = {{platform::FileFault::Create, 0}, {platform::FileFault::Write, 2},
               {platform::FileFault::Sync, 0}, {platform::FileFault::Rename, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    platform::SetFileFaultForTest(c.step, ENOSPC, c.skip, "/mail/joe");
    LocalStoreResult stored = StoreLocalMessageResult("joe", "joe", "dom.test", "a@b", fd, false,
                                                      nullptr, 0, nullptr, nullptr);
    platform::ClearFileFaultForTest();
    EXPECT_EQ(stored, LocalStoreResult::Failed);  // may pass: the caller keeps the message
    EXPECT_TRUE(platform::ListDir(MailPath() + "/joe", "*.i*").empty());
    EXPECT_TRUE(platform::ListDir(MailPath() + "/joe", ".tvrpart*").empty());
  }
  EXPECT_NE(EventLog().find("Cannot save message file for local user joe@dom.test; Cannot create "
                            "message file"),
            std::string::npos);
  EXPECT_NE(EventLog().find("Cannot save message file for local user joe@dom.test; Message file "
                            "could not be written"),
            std::string::npos);
}

// Another writer (one that does not take its names from the folder) takes
// the chosen name just before the message is renamed into place: the
// message is stored under the next name, the other file is left as it is.
TEST_F(DeliveryTest, MessageIsStoredUnderTheNextNameWhenItsNameIsTaken) {
  AddDomain("dom.test");
  int fd = MessageFile("Subject: raced\r\n\r\nbody\r\n");
  std::string taken;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    // The message's rename, not the one that puts the new folder's record in place.
    if (step != platform::FileFault::Rename || !taken.empty() || path.ends_with("/.tvrnames")) return;
    taken = path;
    tavrin_test::WriteTestFile(path, "Message-Id: <someone-else>\r\n\r\nother\r\n");
  });
  std::string name;
  bool ok = StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, &name, 0,
                              nullptr, nullptr);
  platform::SetFileHookForTest(nullptr);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(taken.empty());
  EXPECT_NE(BaseName(name), BaseName(taken));
  EXPECT_EQ(MailboxFiles("joe").size(), 2u);
  EXPECT_TRUE(IsAddedMessageId(MessageIdIn(tavrin_test::ReadTestFile(name))));
  EXPECT_EQ(tavrin_test::ReadTestFile(taken), "Message-Id: <someone-else>\r\n\r\nother\r\n");
}

// Messages without a Message-Id delivered in one second into two empty
// mailboxes get the same file name in each; their added Message-Ids still
// differ, as do those of two messages in one mailbox.
TEST_F(DeliveryTest, AddedMessageIdsAreUniqueAcrossMailboxes) {
  AddDomain("dom.test");
  std::vector<std::string> names;
  for (const char* box : {"joe", "ann", "joe"}) {
    int fd = MessageFile("Subject: no id\r\n\r\nbody\r\n");
    std::string name;
    ASSERT_TRUE(StoreLocalMessage(box, box, "dom.test", "bob@far.example", fd, false, &name, 0, nullptr,
                                  nullptr));
    names.push_back(name);
  }
  ASSERT_EQ(BaseName(names[0]), BaseName(names[1]));  // the case that once gave one id twice
  std::set<std::string> ids;
  for (const std::string& name : names) {
    std::string id = MessageIdIn(tavrin_test::ReadTestFile(name));
    EXPECT_TRUE(IsAddedMessageId(id)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), names.size());
}

// The same race for a queue file whose class (extension) is known only
// once its header was read.
TEST_F(DeliveryTest, QueueFileMessageIdIsItsBaseNameUnderRaceForTheName) {
  int fd = MessageFile("X-Priority: 1\r\nSubject: raced\r\n\r\nbody\r\n");
  std::string taken;
  platform::SetFileHookForTest([&](platform::FileFault step, const std::string& path) {
    if (step != platform::FileFault::Rename || !taken.empty()) return;
    taken = path;
    tavrin_test::WriteTestFile(path, "To: x@y\r\nFrom: z\r\n");
  });
  std::string name;
  int cls = WriteOutgoingQueueFile("", "bob@far.example", "ann@far.example", {MailOrigin::Outside, ""}, "bob", "far.example",
                                   nullptr, fd, "bob@far.example", false, nullptr, &name);
  platform::SetFileHookForTest(nullptr);
  EXPECT_EQ(cls, 1);
  ASSERT_FALSE(taken.empty());
  EXPECT_NE(name, taken);
  EXPECT_EQ(name.substr(name.size() - 4), ".ou+");
  std::string text = tavrin_test::ReadTestFile(name);
  EXPECT_NE(text.find("Message-Id: <" + BaseName(name) + "@mail.test>\r\n"), std::string::npos)
      << text;
}

// A caller keeps a message for a failure that may pass and drops it for
// one that cannot (a returned or refused message must not be retried).
TEST_F(DeliveryTest, ResultTellsReturnedAndRefusedFromFailed) {
  AddDomain("dom.test");
  tavrin_test::WriteTestFile(MailPath() + "/joe/1.in", std::string(9 * 1024, 'x'));
  int big = MessageFile("Subject: big\r\n\r\n" + std::string(2 * 1024, 'y') + "\r\n");
  EXPECT_EQ(StoreLocalMessageResult("joe", "joe", "dom.test", "ann@far.example", big, false,
                                    nullptr, 10, nullptr, nullptr),
            LocalStoreResult::Returned);
  int fd = MessageFile("Subject: x\r\n\r\nbody\r\n");
  EXPECT_EQ(StoreLocalMessageResult("../escape", "joe", "dom.test", "a@b", fd, false, nullptr, 0,
                                    nullptr, nullptr),
            LocalStoreResult::Refused);
  EXPECT_EQ(StoreLocalMessageResult("ann", "ann", "dom.test", "a@b", MessageFile(""), false,
                                    nullptr, 0, nullptr, nullptr),
            LocalStoreResult::Refused);
  // No mail folder: refused at once, nothing at the file system root.
  std::string mail = server().MailPath;
  server().MailPath.clear();
  ApplySettings();
  EXPECT_EQ(StoreLocalMessageResult("nobox-root-test", "ann", "dom.test", "a@b", fd, false,
                                    nullptr, 0, nullptr, nullptr),
            LocalStoreResult::Failed);
  EXPECT_FALSE(FileExists("/nobox-root-test"));
  server().MailPath = mail;
  ApplySettings();
  EXPECT_EQ(StoreLocalMessageResult("ann", "ann", "dom.test", "a@b", fd, false, nullptr, 0,
                                    nullptr, nullptr),
            LocalStoreResult::Stored);
}

TEST_F(DeliveryTest, ReceiptForLocalDomainWithTheFlag) {
  AddDomain("dom.test");
  smtp().Flags = SmtpFlagReceipts;
  ApplySettings();
  int fd = MessageFile("Return-Receipt-To: Ann <ann@far.example>\r\nSubject: s\r\n\r\nb\r\n");
  ASSERT_TRUE(StoreLocalMessage("joe", "joe", "dom.test", "ann@far.example", fd, false, nullptr, 0,
                                nullptr, nullptr));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "ann@far.example");
  EXPECT_EQ(routed[0].originator, "<>");
  EXPECT_EQ(routed[0].content,
            "From: mail.test\r\nTo: ann@far.example\r\nDate: " + std::string(FormatLocalDate()) +
                "\r\nAuto-Submitted: auto-replied\r\nSubject: *** Receipt ***\r\n\r\n*** Receipt ***\r\n\r\nYour message was "
                "delivered to local user <joe@dom.test> on mail.test.\r\n\r\n");
}

}  // namespace
}  // namespace mailproc_test
