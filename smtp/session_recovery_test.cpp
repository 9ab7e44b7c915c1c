#include "smtp/session.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "mailproc/pending_delivery.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "smtp/session_testkit.h"

namespace smtp_test {
namespace {

class RecoveryTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("dom.test");
    AddUser("joe", "dom.test", "joe");
  }
  void TearDown() override {
    platform::ClearFileFaultForTest();
    SmtpTest::TearDown();
  }
  // What an envelope says is still owed: its last recorded state.
  static std::string Owed(const std::string& envelope) {
    size_t at = envelope.rfind("\nstate\n");
    return at == std::string::npos ? envelope : envelope.substr(at + 7);
  }
  std::vector<std::string> Envelopes() { return platform::ListDir(server_.TempPath, "*.spl.env"); }
  // The start of an envelope's line for a write of `kind` kept now.
  static std::string KeptNow(const std::string& kind) {
    return "deferred " + kind + "/" + std::to_string(platform::Now()) + "\t";
  }
};

TEST_F(RecoveryTest, AcceptedMessageOfAKilledServiceIsDeliveredAtStart) {
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "ann@far.example", {"joe@dom.test", "bob@far.example"},
                 "Subject: survive\r\n\r\nkept\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  // A second session dies in the middle of its data.
  SmtpSession& t = NewSession();
  Cmd(t, "MAIL FROM:<ann@far.example>");
  Cmd(t, "RCPT TO:<joe@dom.test>");
  Cmd(t, "DATA");
  Feed(t, "unfinished\r\n");
  ASSERT_TRUE(t.spool);
  // The process "dies": descriptors and claims vanish, nothing is delivered.
  s.spool.reset();
  t.spool.reset();
  s.claim.reset();
  t.claim.reset();
  EXPECT_TRUE(Files("joe", "*.in").empty());

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(Read(in[0]).find("Subject: survive"), std::string::npos);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  // Nothing is delivered twice.
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
}

// An envelope that cannot be read whole - cut, emptied, torn - says whom
// its message is owed to only in part: its message is delivered to nobody
// (a recipient served from what is left would be a copy owed to him once
// more, and those cut off would get nothing), but kept, spool and
// envelope, where no start or retry reads it again, with one log line
// naming the envelope and what of it could not be read. An envelope of an
// earlier version (what it owes among its own lines) is read as before.
TEST_F(RecoveryTest, AnEnvelopeThatCannotBeReadWholeIsKeptAsideOnce) {
  AddUser("ann", "dom.test", "ann");
  const std::string aside = server_.TempPath + "/unreadable";
  const std::string earlier =
      "TAVRIN-SMTP-ENVELOPE 1\noriginator bob@far.example\npeer x\nrecipient \nclient 127.0.0.1\n"
      "local joe@dom.test ann@dom.test\nremote \n";
  using Damage = std::function<void(const std::string& spool, std::string& envelope)>;
  // Cut `after` bytes into `text`, as the line of the local recipients has it.
  auto cutAt = [](const char* text, size_t after) {
    return [=](const std::string&, std::string& e) { e.resize(e.find(text, e.find("\nlocal ")) + after); };
  };
  const struct {
    const char* what;
    Damage damage;
    const char* why;  // empty: read whole, and delivered
  } cases[] = {
      {"cut inside the second recipient", cutAt("ann@dom.test", 6), "the list of what it owes is cut short"},
      {"emptied", [](const std::string&, std::string& e) { e.clear(); }, "it is empty"},
      {"zeros over its first line",
       [](const std::string&, std::string& e) { e.replace(0, 10, std::string(10, '\0')); },
       "it does not begin with the line"},
      {"cut at a line end before what it owes", [](const std::string&, std::string& e) { e.resize(e.find("state\n")); },
       "the list of what it owes is cut short"},
      {"without the end of its last line", [](const std::string&, std::string& e) { e.pop_back(); },
       "the list of what it owes is cut short"},
      {"zeros where what it owes begins", [](const std::string&, std::string& e) {
         e.replace(e.find("\nstate\n") + 1, 6, std::string(6, '\0'));
       }, "it holds zeros before the end of what it owes"},
      {"an earlier version's, cut inside its second recipient",
       [&](const std::string&, std::string& e) { e = earlier.substr(0, earlier.find("ann@dom") + 6); },
       "its line \"local\" is cut short"},
      {"an earlier version's, cut at a line end before its remote recipients",
       [&](const std::string&, std::string& e) { e = earlier.substr(0, earlier.find("remote")); },
       "the list of what it owes is cut short"},
      {"its message file gone", [](const std::string& spool, std::string&) { ::unlink(spool.c_str()); },
       "is missing"},
      {"its message file cut short",
       [](const std::string& spool, std::string&) {
         struct stat st {};
         ASSERT_EQ(::stat(spool.c_str(), &st), 0);
         ASSERT_EQ(::truncate(spool.c_str(), st.st_size - 3), 0);
       },
       " were accepted"},
      {"a size that is no number",
       [](const std::string&, std::string& e) {
         const size_t at = e.find("\nsize ") + 6;
         e.replace(at, e.find('\n', at) - at, "12x");
       },
       "its line \"size\" is no size"},
      {"an earlier version's, whole", [&](const std::string&, std::string& e) { e = earlier; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t joe = Files("joe", "*.in").size(), ann = Files("ann", "*.in").size();
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test", "ann@dom.test"}, "Subject: owed\r\n\r\nx\r\n.\r\n")
                  .substr(0, 4),
              "250 ");
    const std::string spool = s.spoolName, envelope = spool + ".env";
    const std::string name = envelope.substr(envelope.find_last_of('/') + 1);
    // The process dies before the delivery; the envelope is damaged.
    s.spool.reset();
    s.claim.reset();
    std::string text;
    ASSERT_TRUE(platform::ReadFile(envelope, text));
    c.damage(spool, text);
    tavrin_test::WriteTestFile(envelope, text);
    const size_t logged = Log().size();

    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    const std::string said = Log().substr(logged);
    if (*c.why == 0) {
      EXPECT_EQ(Files("joe", "*.in").size(), joe + 1);
      EXPECT_EQ(Files("ann", "*.in").size(), ann + 1);
      EXPECT_EQ(said.find("Cannot deliver"), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(Files("joe", "*.in").size(), joe);
    EXPECT_EQ(Files("ann", "*.in").size(), ann);
    EXPECT_TRUE(Files("forward", "*.ou*").empty());
    // Kept as it was: the envelope damaged, the spool whole.
    std::string kept;
    EXPECT_TRUE(platform::ReadFile(aside + "/" + name, kept));
    EXPECT_EQ(kept, text);
    const bool spoolKept = platform::ReadFile(aside + "/" + name.substr(0, name.size() - 4), kept);
    EXPECT_EQ(spoolKept, std::string(c.what) != "its message file gone");
    const std::string line = "Cannot deliver pending message " + name + "; ";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_NE(said.find(c.why, said.find(line)), std::string::npos) << said;
    EXPECT_NE(said.find("; it is kept in " + aside), std::string::npos) << said;

    // Neither a retry nor the next start reads it again.
    EXPECT_EQ(RetryKeptDeliveries(), 0);
    EXPECT_EQ(RecoverPendingDeliveries(), 0);
    EXPECT_EQ(Log().substr(logged), said);
    std::filesystem::remove_all(aside);
  }
}

// A mailbox or queue file that cannot be written (here: a plain file sits
// where the folder belongs, as a full disk would refuse it) keeps the
// accepted message for the next start, which writes only what was missing;
// a mailbox over its limit returns the message once and keeps nothing.
TEST_F(RecoveryTest, UnwritableCopiesAreKeptAndWrittenAtTheNextStart) {
  AddUser("ann", "dom.test", "ann");
  USERSTRUCT full = AddUser("max", "dom.test", "max", UserFlagLimit);
  full.Limit = 1;
  SaveUser(full);
  platform::MakeDirs(server_.MailPath + "/max");
  tavrin_test::WriteTestFile(server_.MailPath + "/max/old.in", std::string(2048, 'x'));
  tavrin_test::WriteTestFile(server_.MailPath + "/joe", "in the way");
  tavrin_test::WriteTestFile(server_.MailPath + "/forward", "in the way");

  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test", "ann@dom.test", "max@dom.test",
                                        "carl@far.example"},
                 "Subject: disk full\r\n\r\nkeep me\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  Close(s);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_EQ(Files("max", "*.in").size(), 1u);  // only the old file
  // The message stays with an envelope naming just the two missing files;
  // the return to the sender (its queue file is refused too) is kept as a
  // message of its own.
  std::vector<std::string> env = platform::ListDir(server_.TempPath, "*.spl.env");
  ASSERT_EQ(env.size(), 2u);
  std::string text, bounce;
  for (const std::string& e : env) {
    std::string t = Owed(Read(server_.TempPath + "/" + e));
    (t.find("keep") != std::string::npos || t.find(KeptNow("mailbox") + "joe") != std::string::npos ? text
                                                                                       : bounce) = t;
  }
  EXPECT_NE(text.find("local \n"), std::string::npos) << text;
  EXPECT_NE(text.find(KeptNow("mailbox") + "joe\t"), std::string::npos) << text;
  EXPECT_NE(text.find(KeptNow("queue") + "\t"), std::string::npos) << text;
  EXPECT_EQ(text.find("max"), std::string::npos) << text;  // returned, never retried
  EXPECT_NE(bounce.find(KeptNow("queue") + "\tbob\tfar.example\t"), std::string::npos) << bounce;

  // Still no room: kept again, nothing lost.
  EXPECT_EQ(RecoverPendingDeliveries(), 2);
  ASSERT_EQ(platform::ListDir(server_.TempPath, "*.spl.env").size(), 2u);

  ASSERT_EQ(::unlink((server_.MailPath + "/joe").c_str()), 0);
  ASSERT_EQ(::unlink((server_.MailPath + "/forward").c_str()), 0);
  EXPECT_EQ(RecoverPendingDeliveries(), 2);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(Read(in[0]).find("keep me\r\n"), std::string::npos);
  std::vector<std::string> out = Files("forward", "*.ou*");
  ASSERT_EQ(out.size(), 2u);
  std::string queued = Read(out[0]) + Read(out[1]);
  EXPECT_NE(queued.find("To: carl@far.example|carl@far.example\r\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("To: bob@far.example\r\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("The max. mailbox size is reached"), std::string::npos) << queued;
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_EQ(Files("max", "*.in").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
}

// A full disk while a message is delivered: its delivery can create no
// file (neither the mailbox file nor a new envelope), yet it records what
// it still owes. The running service's retry writes the missing copy once
// there is room again, and neither the retry nor a later start serves a
// recipient twice.
TEST_F(RecoveryTest, AFullDiskNeitherHoldsBackNorRepeatsAKeptMessage) {
  AddUser("ann", "dom.test", "ann");
  tavrin_test::WriteTestFile(server_.MailPath + "/joe", "in the way");
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test", "ann@dom.test", "carl@far.example"},
                 "Subject: full disk\r\n\r\nonce each\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, ".env");
  Close(s);
  platform::ClearFileFaultForTest();
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_TRUE(Files("joe", "*.in").empty());
  ASSERT_EQ(Envelopes().size(), 1u);

  // Still no room: the retry takes it and keeps it, nothing else happens.
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  ASSERT_EQ(Envelopes().size(), 1u);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);

  ASSERT_EQ(::unlink((server_.MailPath + "/joe").c_str()), 0);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_NE(Read(Files("joe", "*.in")[0]).find("once each"), std::string::npos);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());

  // A restart finds nothing left to do.
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
}

// A power cut tore the last block a delivery appended to the envelope of
// a kept message (zeros where it began): the next start goes on from the
// block before it, and the mailbox write it owes is made once.
TEST_F(RecoveryTest, ABlockAPowerCutTornMakesNoWriteTwice) {
  tavrin_test::WriteTestFile(server_.MailPath + "/joe", "in the way");
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test"}, "Subject: torn\r\n\r\nonce\r\n.\r\n").substr(0, 4),
            "250 ");
  Close(s);
  ASSERT_EQ(Envelopes().size(), 1u);
  const std::string envelope = server_.TempPath + "/" + Envelopes()[0];
  std::string text;
  PendingEnvelope owed;
  ASSERT_TRUE(platform::ReadFile(envelope, text) && ParsePendingEnvelope(text, owed));
  ASSERT_EQ(owed.deferredWrites.size(), 1u);
  {
    // The same state once more, as the delivery's next step records it;
    // its first bytes never reached the disk.
    platform::UniqueFd fd = platform::OpenFile(envelope, O_RDWR);
    const off_t at = ::lseek(fd.get(), 0, SEEK_END);
    ASSERT_TRUE(AppendPendingState(fd.get(), PendingStateText(owed)));
    ASSERT_TRUE(platform::WriteAllAt(fd.get(), std::string(7, '\0').data(), 7, at));
  }
  ASSERT_EQ(::unlink((server_.MailPath + "/joe").c_str()), 0);

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_TRUE(Envelopes().empty());
}

// No room at all, not even behind the envelope or for a new one (here a
// file size limit that the envelope has reached): the delivery cannot
// record what it still owes. The running service's retry goes on from
// where the delivery stood all the same, and a later start finds the
// journal settled: nobody is served twice.
TEST_F(RecoveryTest, WithNoRoomEvenForItsEnvelopeTheRetryServesNobodyTwice) {
  AddUser("ann", "dom.test", "ann");
  std::vector<std::string> blocked;
  for (int i = 0; i < 8; ++i) {
    blocked.push_back("user-with-a-longer-name-" + std::to_string(i));
    AddUser(blocked.back(), "dom.test", blocked.back());
    tavrin_test::WriteTestFile(server_.MailPath + "/" + blocked.back(), "in the way");
  }
  std::vector<std::string> to{"ann@dom.test"};
  for (const std::string& b : blocked) to.push_back(b + "@dom.test");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SmtpSession& s = NewSession();
    if (Send(s, "bob@far.example", to, "Subject: no room\r\n\r\nx\r\n.\r\n").substr(0, 4) != "250 ") ::_exit(1);
    struct stat st {};
    if (::stat((s.spoolName + ".env").c_str(), &st) != 0) ::_exit(2);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(st.st_size);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    Close(s);
    if (Files("ann", "*.in").size() != 1) ::_exit(4);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    for (const std::string& b : blocked) ::unlink((server_.MailPath + "/" + b).c_str());
    ::_exit(RetryKeptDeliveries() == 1 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  for (const std::string& b : blocked) EXPECT_EQ(Files(b, "*.in").size(), 1u) << b;
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
}

// A user database that cannot answer after the 250: a user the RCPT read
// is delivered as read, and what needs the database again (here a list,
// read at delivery) is kept (no mailbox file, no bounce, no queue file for
// a local user) and delivered by the retry once the database answers,
// without a second copy for the user already served; a client asking while it is
// away gets 451, never 550, and its address adds nothing.
TEST_F(RecoveryTest, MessagesWaitForAUserDatabaseThatCannotAnswer) {
  AddUser("ann", "dom.test", "ann");
  ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "dom.test", {"ann@dom.test"}));

  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test", "team@dom.test"},
                 "Subject: outage\r\n\r\nwait for it\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  TVR_DB_CloseDatabase(nullptr);  // the database goes away after the 250

  SmtpSession& t = NewSession();
  EXPECT_EQ(Cmd(t, "MAIL FROM:<joe@dom.test>"), "451 User database not available; try again later\r\n");
  Cmd(t, "MAIL FROM:<>");
  EXPECT_EQ(Cmd(t, "RCPT TO:<joe@dom.test>"), "451 User database not available; try again later\r\n");
  EXPECT_TRUE(t.localList.empty() && t.remoteList.empty());

  Close(s);
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_NE(Read(Files("joe", "*.in")[0]).find("wait for it"), std::string::npos);
  EXPECT_TRUE(Files("ann", "*.in").empty());
  EXPECT_TRUE(Files("forward", "*.ou*").empty());
  std::vector<std::string> env = platform::ListDir(server_.TempPath, "*.spl.env");
  ASSERT_EQ(env.size(), 1u);
  std::string text = Read(server_.TempPath + "/" + env[0]);
  EXPECT_NE(text.find(KeptNow("routeLRF") + "\t\t\tbob@far.example\t"), std::string::npos) << text;
  EXPECT_NE(text.find("[L]team@dom.test"), std::string::npos) << text;
  EXPECT_EQ(text.find("[U]joe@dom.test"), text.rfind("[U]joe@dom.test")) << text;  // served, not kept

  // Still away: the retry keeps it.
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  EXPECT_EQ(platform::ListDir(server_.TempPath, "*.spl.env").size(), 1u);
  EXPECT_TRUE(Files("ann", "*.in").empty());

  ASSERT_NE(TVR_DB_InitDatabase(1, server_.ConfigPath.c_str(), 0, false), 0);
  EXPECT_EQ(RetryKeptDeliveries(), 1);
  ASSERT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_NE(Read(Files("ann", "*.in")[0]).find("wait for it"), std::string::npos);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_EQ(RetryKeptDeliveries(), 0);
  EXPECT_EQ(Cmd(t, "RCPT TO:<joe@dom.test>").substr(0, 4), "250 ");
}

// The retry while the service runs leaves alone what a session still
// delivers itself: an accepted message whose recipients are not routed yet.
TEST_F(RecoveryTest, RetryLeavesMessagesOfRunningSessionsAlone) {
  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"joe@dom.test"}, "Subject: mine\r\n\r\nx\r\n.\r\n").substr(0, 4),
            "250 ");
  EXPECT_EQ(RetryKeptDeliveries(), 0);
  EXPECT_TRUE(Files("joe", "*.in").empty());
  Close(s);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
}

// A list member's copy is a message file of its own: when it cannot be
// written it is kept as a pending message of its own and written at the
// next start, while the other member got hers at once.
TEST_F(RecoveryTest, UnwritableListCopyIsKeptOnItsOwn) {
  AddUser("ann", "dom.test", "ann");
  ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "dom.test", {"joe@dom.test", "ann@dom.test"}));
  tavrin_test::WriteTestFile(server_.MailPath + "/joe", "in the way");

  SmtpSession& s = NewSession();
  ASSERT_EQ(Send(s, "bob@far.example", {"team@dom.test"}, "Subject: to the team\r\n\r\nhi\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  Close(s);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  ASSERT_EQ(platform::ListDir(server_.TempPath, "*.spl.env").size(), 1u);

  ASSERT_EQ(::unlink((server_.MailPath + "/joe").c_str()), 0);
  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  std::vector<std::string> in = Files("joe", "*.in");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_NE(Read(in[0]).find("Subject: to the team"), std::string::npos);
  EXPECT_EQ(Files("ann", "*.in").size(), 1u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

// The disk fills after a list made its members' copy: a member's file
// cannot be written, nor can his copy be handed over as a message of its
// own. He stays owed by the accepted message's envelope, and the next
// attempt makes the list's copy anew for him alone: one copy, each list's
// text in it once, nobody else served again and nothing logged as lost.
// Cases: a member, a member of a list that is a member, a remote member.
TEST_F(RecoveryTest, AListMemberWhoseCopyCannotBeHandedOverStaysOwed) {
  AddUser("ann", "dom.test", "ann");
  AddUser("carl", "dom.test", "carl");
  ASSERT_NO_FATAL_FAILURE(
      AddOpenList("team", "dom.test", {"joe@dom.test", "ann@dom.test", "club@dom.test", "friend@far.example"}));
  ASSERT_NO_FATAL_FAILURE(AddOpenList("club", "dom.test", {"carl@dom.test"}));
  for (const char* alias : {"team", "club"}) {
    LISTSTRUCT list{};
    char domain[128] = "dom.test";
    ASSERT_TRUE(TVR_DB_GetList(MailDb(), alias, domain, &list));
    const std::string footer = std::string(alias) + ".foot";
    CopyBounded(list.FooterFile, footer.c_str(), sizeof list.FooterFile);
    list.Flags |= ListFlagReplyToList;
    ASSERT_GE(TVR_DB_SaveList(MailDb(), &list), 0);
    tavrin_test::WriteTestFile(server_.ConfigPath + "/" + footer, "-- " + std::string(alias) + " --\r\n");
  }
  const std::string team = "hi\r\n-- team --\r\n";
  struct Case {
    const char* blocked;  // the folder below MailPath that a file is in the way of
    const char* copies;   // where the member's copy goes
    std::string body;     // the end of that copy
    std::string steps;    // the end of his deferred line: how his copy is made again
  };
  const std::string teamStep = "\tlist team dom.test bob@far.example";
  const Case cases[] = {
      {"joe", "joe", team, teamStep},
      {"carl", "carl", team + "-- club --\r\n", teamStep + "\tlist club dom.test bob@far.example"},
      {"forward", "forward", team, teamStep},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    ++sent;
    const std::string inbox = std::string(c.copies) == "forward" ? "*.ou*" : "*.in";
    const size_t had = Files(c.copies, inbox).size();
    // What an earlier case wrote there waits aside.
    const std::string folder = server_.MailPath + "/" + c.blocked;
    if (std::filesystem::exists(folder)) std::filesystem::rename(folder, folder + ".aside");
    tavrin_test::WriteTestFile(folder, "in the way");
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, "bob@far.example", {"team@dom.test"}, "Subject: to the team\r\n\r\nhi\r\n.\r\n").substr(0, 4),
              "250 ");
    // The member's hand-over finds the disk full.
    platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, ".spl");
    Close(s);
    platform::ClearFileFaultForTest();
    EXPECT_EQ(Log().find("Message is lost"), std::string::npos);
    EXPECT_EQ(Files("ann", "*.in").size(), static_cast<size_t>(sent));
    const std::vector<std::string> env = Envelopes();
    ASSERT_EQ(env.size(), 1u);
    const std::string owed = Owed(Read(server_.TempPath + "/" + env[0]));
    EXPECT_NE(owed.find(c.steps + "\nstate-end"), std::string::npos) << owed;

    // Still no room for it: kept again.
    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    ASSERT_EQ(Envelopes().size(), 1u);

    ASSERT_EQ(::unlink(folder.c_str()), 0);
    if (std::filesystem::exists(folder + ".aside")) std::filesystem::rename(folder + ".aside", folder);
    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    const std::vector<std::string> copies = Files(c.copies, inbox);
    ASSERT_EQ(copies.size(), had + 1);
    std::string copy;
    for (const std::string& f : copies)
      if (Read(f).find("Subject: to the team") != std::string::npos) copy = Read(f);
    EXPECT_TRUE(copy.size() >= c.body.size() && copy.compare(copy.size() - c.body.size(), c.body.size(), c.body) == 0)
        << copy;
    EXPECT_NE(copy.find("\r\nReply-To: "), std::string::npos) << copy;
    EXPECT_EQ(copy.find("\r\nReply-To: "), copy.rfind("\r\nReply-To: ")) << copy;
    EXPECT_EQ(Files("ann", "*.in").size(), static_cast<size_t>(sent));
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.copy").empty());
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.tmp").empty());
    EXPECT_EQ(RecoverPendingDeliveries(), 0);
    ASSERT_EQ(Files(c.copies, inbox).size(), had + 1);
    // The other members got theirs once.
    EXPECT_EQ(Files("carl", "*.in").size() + Files("joe", "*.in").size() + Files("forward", "*.ou*").size(),
              static_cast<size_t>(3 * sent));
  }
}

// Without a mail or temporary folder nothing is written at the file system
// root: the data phase is refused, and a delivery is kept instead.
TEST_F(RecoveryTest, EmptyFoldersAreRefusedNotTheRoot) {
  std::string temp = server_.TempPath;
  server_.TempPath.clear();
  Apply();
  SmtpSession& s = NewSession();
  EXPECT_EQ(Send(s, "ann@far.example", {"joe@dom.test"}, "x\r\n.\r\n").substr(0, 4), "451 ");

  server_.TempPath = temp;
  Apply();
  SmtpSession& t = NewSession();
  ASSERT_EQ(Send(t, "ann@far.example", {"joe@dom.test", "bob@far.example"}, "y\r\n.\r\n")
                .substr(0, 4),
            "250 ");
  std::string mail = server_.MailPath;
  server_.MailPath.clear();
  Apply();
  Close(t);
  server_.MailPath = mail;
  Apply();
  EXPECT_EQ(platform::ListDir(server_.TempPath, "*.spl.env").size(), 1u);
  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  EXPECT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
}

}  // namespace
}  // namespace smtp_test
