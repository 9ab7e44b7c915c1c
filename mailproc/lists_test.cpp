#include "mailproc/lists.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/address.h"
#include "common/eventlog.h"
#include "common/msgfiles.h"
#include "common/service_skeleton.h"
#include "mailproc/maildb.h"
#include "mailproc/testkit_test.h"
#include "platform/file_holds.h"
#include "platform/files.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

class ListTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    AddDomain("dom.test");
  }
  std::string ListLog(const LISTSTRUCT& list) {
    return tavrin_test::ReadTestFile(ConfigPath() + "/" + list.LogFile);
  }
  bool Distribute(const LISTSTRUCT& list, int fd, const std::string& name) {
    return DistributeListMessage(list, "ann@far.example", name.c_str(), fd, true) == ListDistribution::Distributed;
  }
};

TEST_F(ListTest, CopiesGoToEveryMemberAndTheOwnerWithTheListsHeaders) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test", "dora@else.example"},
                            ListFlagReplyToList | ListFlagCopyToOwner | ListFlagLowPriority);
  std::string name;
  int fd = MessageFile("From: Ann <ann@far.example>\r\nReply-To: ann@home.example\r\n"
                       "Subject: news\r\n\r\nbody\r\n",
                       &name);
  ASSERT_TRUE(Distribute(list, fd, name));

  ASSERT_EQ(routed.size(), 3u);
  const char* expectedList[] = {"carl@dom.test", "dora@else.example", "owner@dom.test"};
  for (size_t i = 0; i < routed.size(); ++i) {
    SCOPED_TRACE(i);
    const RoutedMessage& m = routed[i];
    EXPECT_EQ(m.list, expectedList[i]);
    EXPECT_EQ(m.originator, "ann@far.example");
    EXPECT_EQ(m.depth, 0);
    EXPECT_TRUE(m.fullProcessing && m.ruleFlag && m.servedGiven);
    // Members get their own "To:" from the router; the owner copy is local.
    EXPECT_EQ(m.rewriteTo, i < 2);
    EXPECT_EQ(m.local, i == 2);
    // A list's copy, marked as mail the server made: nothing acts on it as
    // its sender's request, here or when it comes back in.
    EXPECT_EQ(m.origin, MailOrigin::ListCopy);
    EXPECT_EQ(m.content,
              "From: Ann <ann@far.example>\r\nReply-To: news@dom.test\r\nSubject: news\r\n"
              "X-Priority: 5\r\nAuto-Submitted: auto-generated\r\n\r\nbody\r\n");
  }
  std::string date = FormatLocalDate();
  EXPECT_EQ(ListLog(list),
            date + "   Preparing message from 'ann@far.example' for mailing list <news@dom.test>\r\n" +
                date + "   Sending message to mailing list member <carl@dom.test>\r\n" + date +
                "   Sending message to mailing list member <dora@else.example>\r\n" + date +
                "   Sending message to mailing list owner <owner@dom.test>\r\n");
  EXPECT_NE(EventLog().find("Preparing outgoing messages for mailing list <news@dom.test>"),
            std::string::npos);
}

TEST_F(ListTest, OwnerAsSenderHeaderAndFooterTexts) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"},
                            ListFlagOwnerToFrom | ListFlagReplyToOwner);
  CopyBounded(list.HeaderFile, "news.head", sizeof list.HeaderFile);
  CopyBounded(list.FooterFile, "news.foot", sizeof list.FooterFile);
  SaveList(list);
  tavrin_test::WriteTestFile(ConfigPath() + "/news.head", "-- news list --\r\n");
  tavrin_test::WriteTestFile(ConfigPath() + "/news.foot", "-- unsubscribe: mail listserv --\r\n");
  std::string name;
  int fd = MessageFile("Subject: s\r\nFrom: ann@far.example\r\n\r\nbody\r\n", &name);
  ASSERT_TRUE(Distribute(list, fd, name));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].originator, "owner@dom.test");
  EXPECT_EQ(routed[0].content,
            "Subject: s\r\nFrom: owner@dom.test\r\nReply-To: owner@dom.test\r\n"
            "Auto-Submitted: auto-generated\r\n\r\n"
            "-- news list --\r\nbody\r\n-- unsubscribe: mail listserv --\r\n");
}

TEST_F(ListTest, SizeLimitAndMissingMemberFile) {
  LISTSTRUCT list = AddList("small", "dom.test", {"carl@dom.test"}, ListFlagMaxSize);
  list.MaxSize = 50;
  SaveList(list);
  std::string name;
  int big = MessageFile(std::string(51 * 1024, 'x'), &name);
  EXPECT_FALSE(Distribute(list, big, name));
  EXPECT_TRUE(routed.empty());
  std::string text = "   The message size exceeds fixed maximium message size; Message was was not sent\r\n";
  EXPECT_NE(ListLog(list).find(text), std::string::npos);
  EXPECT_NE(EventLog().find(text), std::string::npos);

  int exact = MessageFile("Subject: s\r\n\r\n" + std::string(50 * 1024 - 16, 'x') + "\r\n", &name);
  EXPECT_TRUE(Distribute(list, exact, name));
  EXPECT_EQ(routed.size(), 1u);

  // No member file, or one that would lie outside the configuration folder.
  routed.clear();
  for (const char* file : {"", "../outside.mls", "/etc/outside.mls"}) {
    SCOPED_TRACE(file);
    CopyBounded(list.MemberFile, file, sizeof list.MemberFile);
    int fd = MessageFile("Subject: s\r\n\r\nb\r\n", &name);
    EXPECT_FALSE(Distribute(list, fd, name));
  }
  EXPECT_TRUE(routed.empty());
}

TEST_F(ListTest, ToAllNamesEveryMemberOnFoldedLines) {
  std::vector<std::string> members;
  for (int i = 0; i < 30; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "member%02d@dom.test.ex", i);  // 20 characters
    members.push_back(buf);
  }
  LISTSTRUCT list = AddList("all", "dom.test", members, ListFlagToAll);
  std::string name;
  int fd = MessageFile("Subject: s\r\nTo: All <all@dom.test>\r\nDate: d\r\n\r\nbody\r\n", &name);
  ASSERT_TRUE(Distribute(list, fd, name));
  ASSERT_EQ(routed.size(), 30u);
  EXPECT_FALSE(routed[0].rewriteTo);
  std::string content = routed[0].content;
  ASSERT_EQ(content.rfind("Subject: s\r\nTo: member00@dom.test.ex, ", 0), 0u) << content;
  size_t toEnd = content.find("\r\nDate: d\r\n");
  ASSERT_NE(toEnd, std::string::npos);
  std::string to = content.substr(12, toEnd - 12);
  size_t lines = 1;
  for (size_t p = 0; (p = to.find(",\r\n    member", p)) != std::string::npos; ++p) ++lines;
  EXPECT_GT(lines, 2u);
  for (const std::string& m : members) {
    size_t first = to.find(m);
    EXPECT_NE(first, std::string::npos) << m;
    EXPECT_EQ(to.find(m, first + 1), std::string::npos) << m;
  }
  EXPECT_EQ(content.substr(toEnd), "\r\nDate: d\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nbody\r\n");
}

TEST_F(ListTest, RecipientRewritesCaseByCase) {
  struct Case {
    const char* name;
    int32_t flags;
    std::vector<std::string> members;
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {"ToAll with one short member leaves no old bytes", ListFlagToAll, {"x@y.z"},
       "Subject: s\r\nTo: a-long-list-name@dom.test\r\n\r\nb\r\n",
       "Subject: s\r\nTo: x@y.z\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nb\r\n"},
      {"ToAll knows the list in a name that repeats its address", ListFlagToAll, {"x@y.z"},
       "Subject: s\r\nTo: \"'a-long-list-name@dom.test'\" <a-long-list-name@dom.test>\r\n\r\nb\r\n",
       "Subject: s\r\nTo: x@y.z\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nb\r\n"},
      {"ToAll for a message to someone else changes nothing", ListFlagToAll, {"x@y.z"},
       "Subject: s\r\nTo: other@dom.test\r\n\r\nb\r\n",
       "Subject: s\r\nTo: other@dom.test\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nb\r\n"},
      {"ToList without To adds one", ListFlagToList, {"x@y.z"}, "Subject: s\r\n\r\nb\r\n",
       "Subject: s\r\nTo: a-long-list-name@dom.test\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nb\r\n"},
      {"ToList replaces a folded To", ListFlagToList, {"x@y.z"},
       "To: p@q.r,\r\n s@t.u\r\nSubject: s\r\n\r\nb\r\n",
       "To: a-long-list-name@dom.test\r\nSubject: s\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LISTSTRUCT list{};
    {
      LISTSTRUCT old{};
      char domain[128] = "dom.test";
      if (TVR_DB_GetList(MailDb(), "a-long-list-name", domain, &old)) TVR_DB_DeleteList(MailDb(), &old);
      ::unlink((ConfigPath() + "/a-long-list-name.mls").c_str());
    }
    list = AddList("a-long-list-name", "dom.test", c.members, c.flags);
    std::string name;
    int fd = MessageFile(c.message, &name);
    routed.clear();
    ASSERT_TRUE(Distribute(list, fd, name));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].content, c.expected);
    EXPECT_EQ(Content(fd), c.message);
  }
}

// The rewrites are the members' alone: the message file the distribution
// is given is what the other recipients of the same message get, and what a
// delivery taken up again distributes anew. The copy the members get goes
// with the distribution; without one they get the message unchanged.
TEST_F(ListTest, MembersGetTheRewrittenCopyAndTheMessageFileStaysAsItArrived) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test", "dora@else.example"},
                            ListFlagReplyToList | ListFlagToList | ListFlagCopyToOwner);
  CopyBounded(list.HeaderFile, "news.head", sizeof list.HeaderFile);
  CopyBounded(list.FooterFile, "news.foot", sizeof list.FooterFile);
  SaveList(list);
  tavrin_test::WriteTestFile(ConfigPath() + "/news.head", "-- news list --\r\n");
  tavrin_test::WriteTestFile(ConfigPath() + "/news.foot", "-- news footer --\r\n");
  const std::string sent = "From: ann@far.example\r\nTo: news@dom.test, bob@dom.test\r\n"
                           "Reply-To: ann@home.example\r\nSubject: s\r\n\r\nbody\r\n";
  const std::string rewritten = "From: ann@far.example\r\nTo: news@dom.test\r\nReply-To: news@dom.test\r\n"
                                "Subject: s\r\nAuto-Submitted: auto-generated\r\n\r\n-- news list --\r\nbody\r\n-- news footer --\r\n";
  std::string name;
  const int fd = MessageFile(sent, &name);
  auto tempFiles = [&] {
    std::vector<std::string> files = platform::ListDir(server().TempPath, "*", false);
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> before = tempFiles();

  // Distributed twice from the same file (a delivery taken up again): the
  // same copies each time, never a footer twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    routed.clear();
    ASSERT_TRUE(Distribute(list, fd, name));
    ASSERT_EQ(routed.size(), 3u);
    for (const RoutedMessage& m : routed) EXPECT_EQ(m.content, rewritten) << m.list;
    EXPECT_EQ(Content(fd), sent);
    EXPECT_EQ(tempFiles(), before);
  }

  // No copy can be made (neither TempPath nor MailPath takes a file): the
  // members get the message as it is, and it stays so.
  tavrin_test::WriteTestFile(server().TempPath + "/plain", "");
  server().TempPath += "/plain/temp";
  server().MailPath = server().TempPath;
  ApplySettings();
  routed.clear();
  ASSERT_TRUE(Distribute(list, fd, name));
  ASSERT_EQ(routed.size(), 3u);
  for (const RoutedMessage& m : routed) EXPECT_EQ(m.content, sent) << m.list;
  EXPECT_EQ(Content(fd), sent);
}

// The disk fills while the list makes its copy, at each of the writes
// that make it in turn: a copy that is not whole (cut short, or its
// rewrite half made over it) is never distributed - the members get the
// message as it is, and nothing of the copy is left in TempPath.
TEST_F(ListTest, ACopyTheDiskCutShortIsNeverDistributed) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, ListFlagReplyToList | ListFlagToList);
  CopyBounded(list.FooterFile, "news.foot", sizeof list.FooterFile);
  SaveList(list);
  tavrin_test::WriteTestFile(ConfigPath() + "/news.foot", "-- news footer --\r\n");
  // Lines longer than a piece of a file copy: each copy takes several.
  const std::string body = std::string(40000, 'a') + "\r\n" + std::string(40000, 'b') + "\r\n";
  const std::string sent = "From: ann@far.example\r\nTo: bob@dom.test\r\nSubject: s\r\n\r\n" + body;
  const std::string rewritten = "From: ann@far.example\r\nTo: news@dom.test\r\nSubject: s\r\n"
                                "Reply-To: news@dom.test\r\nAuto-Submitted: auto-generated\r\n\r\n" + body + "-- news footer --\r\n";
  std::string name;
  const int fd = MessageFile(sent, &name);
  const std::vector<std::string> before = platform::ListDir(server().TempPath, "*", false);
  int unchanged = 0;
  for (int skip = 0;; ++skip) {
    SCOPED_TRACE(skip);
    ASSERT_LT(skip, 100);
    routed.clear();
    platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, skip, server().TempPath);
    ASSERT_TRUE(Distribute(list, fd, name));
    platform::ClearFileFaultForTest();
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(platform::ListDir(server().TempPath, "*", false).size(), before.size());
    EXPECT_EQ(Content(fd), sent);
    if (routed[0].content == rewritten) break;  // past the last write
    const std::string& got = routed[0].content;
    ASSERT_TRUE(got == sent) << "neither the message nor its whole copy: " << got.size() << " bytes, ending "
                             << got.substr(std::max<size_t>(got.size(), 30) - 30);
    ++unchanged;
  }
  EXPECT_GT(unchanged, 5);
}

// A sweep of a service's start that comes upon the list's copy between
// its making and its hold (nobody holds it yet) removes it as a leftover;
// the list makes another: every member gets the rewritten copy, under a
// name that stands for it (a filter plug-in reads it by that name).
TEST_F(ListTest, ACopyASweepTookBeforeItsHoldIsMadeAgain) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test", "dora@else.example"}, ListFlagReplyToList);
  std::string name;
  const int fd = MessageFile("From: ann@far.example\r\nSubject: s\r\n\r\nbody\r\n", &name);
  int made = 0, swept = 0;
  bool sweeping = false;
  platform::SetHoldHookForTest([&](const std::string& path) {
    if (sweeping || path.size() < 5 || path.substr(path.size() - 5) != ".copy" || made++ > 0) return;
    sweeping = true;
    swept = RemoveAbandonedTempFiles(kSmtpSkeleton, server().TempPath);
    sweeping = false;
  });
  const bool distributed = Distribute(list, fd, name);
  platform::SetHoldHookForTest(nullptr);
  ASSERT_TRUE(distributed);
  EXPECT_EQ(swept, 1);
  EXPECT_EQ(made, 2);
  ASSERT_EQ(routed.size(), 2u);
  for (const RoutedMessage& m : routed) {
    EXPECT_TRUE(m.named) << m.list;
    EXPECT_NE(m.content.find("Reply-To: news@dom.test\r\n"), std::string::npos) << m.content;
  }
  EXPECT_TRUE(platform::ListDir(server().TempPath, "*.copy").empty());
}

TEST_F(ListTest, PermissionsExpnReply) {
  LISTSTRUCT list = AddList("club", "dom.test", {}, 0, /*owner*/ 0x7f, /*member*/ ListPermReview,
                            /*all*/ ListPermAdd);
  AddMember(list, "carl@dom.test", "Carl C");
  AddMember(list, "Dora@Else.example", "Dora D");
  struct Case {
    const char* local;
    const char* domain;
    int32_t perm;
  };
  const Case cases[] = {
      {"owner", "dom.test", 0x7f},         {"OWNER", "DOM.test", 0x7f},
      {"carl", "dom.test", ListPermReview}, {"dora", "else.example", ListPermReview},
      {"eve", "dom.test", ListPermAdd},     {"owner", "else.example", ListPermAdd},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetListPermission(c.local, c.domain, list), c.perm) << c.local << "@" << c.domain;

  std::string reply;
  ASSERT_TRUE(BuildExpnReply(list, reply));
  EXPECT_EQ(reply, "250-Carl C <carl@dom.test>\r\n250 Dora D <Dora@Else.example>\r\n");
  LISTSTRUCT empty = AddList("empty", "dom.test", {});
  tavrin_test::WriteTestFile(ConfigPath() + "/empty.mls", "");
  ASSERT_TRUE(BuildExpnReply(empty, reply));
  EXPECT_EQ(reply, "550 The list has no members\r\n");
  empty.MemberFile[0] = 0;
  EXPECT_FALSE(BuildExpnReply(empty, reply));
}

// A member file that cannot be read (here a directory in its place) is no
// list without members: nobody is served now, no sender is refused for
// good, EXPN fails for the moment, and the user database is not taken for
// away. Once the file is back every member is served.
TEST_F(ListTest, AnUnreadableMemberFileServesNobodyUntilItCanBeRead) {
  LISTSTRUCT list = AddList("club", "dom.test", {"carl@dom.test", "dora@else.example"}, ListFlagCopyToOwner,
                            /*owner*/ 0x7f, /*member*/ ListPermSend | ListPermReview, /*all*/ ListPermSend);
  const std::string file = ConfigPath() + "/" + list.MemberFile;
  const std::string kept = file + ".kept";
  ASSERT_EQ(::rename(file.c_str(), kept.c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);

  const MailDbWatch db;
  std::string name;
  int fd = MessageFile("Subject: s\r\n\r\nbody\r\n", &name);
  EXPECT_EQ(DistributeListMessage(list, "ann@far.example", name.c_str(), fd, true), ListDistribution::MembersUnread);
  EXPECT_TRUE(routed.empty()) << "not even the owner's copy";
  EXPECT_NE(ListLog(list).find("Cannot read the member file of mailing list <club@dom.test>; Message not sent yet"),
            std::string::npos)
      << ListLog(list);
  EXPECT_EQ(ListLog(list).find("Sending message"), std::string::npos);

  EXPECT_EQ(GetListPermission("eve", "far.example", list), std::nullopt);
  EXPECT_EQ(GetListPermission("owner", "dom.test", list), 0x7f) << "the owner is no member row";
  struct RightCase {
    const char* local;
    int32_t right;
    std::optional<bool> has;
  };
  const RightCase rights[] = {
      {"eve", ListPermSend, true},            // anyone may send: the members do not decide it
      {"eve", ListPermAdd, false},            // nobody but the owner may add
      {"eve", ListPermReview, std::nullopt},  // members may review: unknown
      {"owner", ListPermReview, true},
  };
  for (const RightCase& c : rights)
    EXPECT_EQ(HasListRight(c.local, "dom.test", list, c.right), c.has) << c.local << " " << c.right;

  std::string reply;
  ASSERT_TRUE(BuildExpnReply(list, reply));
  EXPECT_EQ(reply, kListMembersUnreadReply);
  std::vector<LISTMEMBER> members;
  EXPECT_EQ(ReadListMembers(list.MemberFile, members), ListMembers::Unread);
  EXPECT_FALSE(db.Unanswered()) << "a list's file says nothing of the user database";

  ASSERT_EQ(::rmdir(file.c_str()), 0);
  ASSERT_EQ(::rename(kept.c_str(), file.c_str()), 0);
  EXPECT_EQ(DistributeListMessage(list, "ann@far.example", name.c_str(), fd, true), ListDistribution::Distributed);
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(routed[0].list, "carl@dom.test");
  EXPECT_EQ(routed[1].list, "dora@else.example");
  EXPECT_EQ(routed[2].list, "owner@dom.test");
  EXPECT_EQ(HasListRight("carl", "dom.test", list, ListPermReview), true);
  EXPECT_EQ(HasListRight("eve", "dom.test", list, ListPermReview), false);
}

// A member file is read as a stranger's text: rows stored before the member
// rules held ("[N]box@domain" took a mailbox folder of no user, "[S]..."
// ran list-server commands under the owner's name) are passed over by the
// distribution, EXPN and the rights alike; the plain members are served.
TEST_F(ListTest, RowsThatAreNoPlainAddressAreNoMembers) {
  LISTSTRUCT list =
      AddList("club", "dom.test", {"carl@dom.test"}, ListFlagOwnerToFrom, 0x7f, ListPermReview, ListPermSend);
  auto row = [](const std::string& address, const std::string& name) {
    std::string r(sizeof(LISTMEMBER), '\0');
    r.replace(0, std::min<size_t>(address.size(), 128), address.substr(0, 128));
    r.replace(128, name.size(), name);
    return r;
  };
  const std::vector<std::string> stored = {
      "[N]other.test/eve@dom.test", "[N]ghost@dom.test", "[S]listserv@dom.test", "[P]x@dom.test",
      "[U]owner@dom.test",          "a@far.example|owner@dom.test", "two@far.example,three@far.example",
      std::string(128, 'x'),  // a row of some other file
  };
  std::string file = tavrin_test::ReadTestFile(ConfigPath() + "/club.mls");
  for (const std::string& a : stored) file += row(a, "Bad");
  file += row("dora@else.example", "Dora\r\n250 injected");
  tavrin_test::WriteTestFile(ConfigPath() + "/club.mls", file);

  std::vector<LISTMEMBER> members;
  ASSERT_EQ(ReadListMembers(list.MemberFile, members), ListMembers::Read);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_STREQ(members[0].Address, "carl@dom.test");
  EXPECT_STREQ(members[1].Address, "dora@else.example");
  std::string name;
  int fd = MessageFile("Subject: s\r\n\r\nbody\r\n", &name);
  ASSERT_TRUE(Distribute(list, fd, name));
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[0].list, "carl@dom.test");
  EXPECT_EQ(routed[1].list, "dora@else.example");
  std::string reply;
  ASSERT_TRUE(BuildExpnReply(list, reply));
  EXPECT_EQ(reply, "250- <carl@dom.test>\r\n250 Dora  250 injected <dora@else.example>\r\n");
  EXPECT_EQ(GetListPermission("[S]listserv", "dom.test", list), ListPermSend) << "anyone's rights, no member's";
  EXPECT_NE(EventLog().find("Row <[N]ghost@dom.test> of member file '" + ConfigPath() +
                            "/club.mls' is no plain mail address; not taken for a member"),
            std::string::npos);
}

// A list's texts are record files judged at use: a header replaced by a
// link, a footer that is the list's own member file, or a header that has
// become a second name of the server's own file adds nothing; the log is
// never written into the member file.
// The list as an older program stored it (no save takes such files now):
// the distribution judges the texts it opens. A text through a link, or
// one that is a member file, a file index or a log - the list's own,
// another list's, a responder's - is left out: sent with every post, it
// would mail those rows to every member.
TEST_F(ListTest, TextsThroughALinkOrInAnotherRoleAreLeftOut) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, 0);
  LISTSTRUCT crew = AddList("crew", "dom.test", {"dora@secret.example"}, 0);
  AUTOSTRUCT away{};
  CopyBounded(away.Name, "away", sizeof away.Name);
  CopyBounded(away.Domain, "dom.test", sizeof away.Domain);
  CopyBounded(away.LogFile, "away.log", sizeof away.LogFile);
  ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &away), 0) << TVR_DB_GetLastRefusal(MailDb());
  tavrin_test::WriteTestFile(ConfigPath() + "/away.log", "replied to dora@secret.example\r\n");
  tavrin_test::WriteTestFile(Home("secret.txt"), "secret text\r\n");
  ASSERT_EQ(::symlink(Home("secret.txt").c_str(), (ConfigPath() + "/news.head").c_str()), 0);
  // Second names of the server's own files, made after the list was
  // stored: the lists table and a password file.
  tavrin_test::WriteTestFile(ConfigPath() + "/carl@dom.test.password", "carls-password\r\n");
  ASSERT_EQ(::link((ConfigPath() + "/tvrlist.dat").c_str(), (ConfigPath() + "/users.head").c_str()), 0);
  ASSERT_EQ(::link((ConfigPath() + "/carl@dom.test.password").c_str(), (ConfigPath() + "/keys.foot").c_str()), 0);
  const struct {
    const char* header;
    const char* footer;
  } cases[] = {{"news.head", "news.mls"},
               {crew.MemberFile, crew.LogFile},
               {"away.log", crew.MemberFile},
               {"users.head", "keys.foot"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    routed.clear();
    CopyBounded(list.HeaderFile, c.header, sizeof list.HeaderFile);
    CopyBounded(list.FooterFile, c.footer, sizeof list.FooterFile);
    std::string name;
    const int fd = MessageFile("Subject: s\r\n\r\nbody\r\n", &name);
    ASSERT_TRUE(Distribute(list, fd, name));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].content, "Subject: s\r\nReply-To: ann@far.example\r\nAuto-Submitted: auto-generated\r\n\r\nbody\r\n");
  }
  EXPECT_NE(EventLog().find("List text 'news.head' is not used: a symbolic link stands on its way"),
            std::string::npos);
  for (const char* text : {"away.log", "users.head", "keys.foot"})
    EXPECT_NE(EventLog().find(std::string("List text '") + text + "' is not used: it is no file a record may use there"),
              std::string::npos)
        << text;

  // Its log in its member file's place writes no line into it.
  routed.clear();
  CopyBounded(list.HeaderFile, "", sizeof list.HeaderFile);
  CopyBounded(list.FooterFile, "", sizeof list.FooterFile);
  const std::string members = tavrin_test::ReadTestFile(ConfigPath() + "/news.mls");
  CopyBounded(list.LogFile, "news.mls", sizeof list.LogFile);
  std::string name;
  const int fd = MessageFile("Subject: s\r\n\r\nbody\r\n", &name);
  ASSERT_TRUE(Distribute(list, fd, name));
  EXPECT_EQ(routed.size(), 1u);
  EXPECT_EQ(tavrin_test::ReadTestFile(ConfigPath() + "/news.mls"), members);
}

}  // namespace
}  // namespace mailproc_test
