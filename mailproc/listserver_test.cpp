#include "mailproc/listserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "common/address.h"
#include "common/eventlog.h"
#include "mailproc/lists.h"
#include "mailproc/maildb.h"
#include "mailproc/served_list.h"
#include "mailproc/testkit_test.h"
#include "tests/support/planted_records.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace mailproc_test {
namespace {

constexpr const char* kServer = "listserv@dom.test";

class ListServerTest : public MailprocTest {
 protected:
  void SetUp() override {
    MailprocTest::SetUp();
    AddDomain("dom.test", "postmaster;webmaster");
  }
  // A message to the list server from `sender` whose body is `body`.
  void Request(const std::string& sender, const std::string& body) {
    EXPECT_EQ(ProcessListServerCommands(
                  Delivery(sender.c_str(), "From: " + sender + "\r\nSubject: commands\r\n\r\n" + body), kServer),
              0);
  }
  std::string ListLog(const LISTSTRUCT& list) {
    return tavrin_test::ReadTestFile(ConfigPath() + "/" + list.LogFile);
  }
  // A row of the list's file index; `planted`: as an older program wrote
  // it, a file no save takes now.
  void Offer(const LISTSTRUCT& list, const std::string& fileName, const std::string& path,
             int32_t flags, bool planted = false) {
    LISTFILE f{};
    CopyBounded(f.FileName, fileName.c_str(), sizeof f.FileName);
    CopyBounded(f.Path, path.c_str(), sizeof f.Path);
    CopyBounded(f.Description, "A file", sizeof f.Description);
    f.Flags = flags;
    const std::string index = ConfigPath() + "/" + list.IndexFile;
    if (planted) {
      tavrin_test::PlantRow(f, index);
    } else {
      ASSERT_TRUE(TVR_DB_SaveListFile(MailDb(), &f, index.c_str())) << TVR_DB_GetLastRefusal(MailDb());
    }
  }
};

TEST_F(ListServerTest, SubscribeAddsTheNamedAddressAndTellsTheOwner) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, ListFlagInfoJoin);
  CopyBounded(list.Responder, "news.welcome", sizeof list.Responder);
  SaveList(list);
  tavrin_test::WriteTestFile(ConfigPath() + "/news.welcome", "Welcome to the news.\r\n");

  Request("carl@dom.test", "please do SUBSCRIBE news@dom.test, new@far.example, New Person\r\n");

  std::vector<LISTMEMBER> rows;
  ASSERT_EQ(ReadListMembers(list.MemberFile, rows), ListMembers::Read);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[1].Address, "new@far.example");
  EXPECT_STREQ(rows[1].Name, "New Person");
  std::string date = FormatLocalDate();
  EXPECT_NE(ListLog(list).find(date + "   Adding mail address <new@far.example> to mailing list "
                                      "'news@dom.test'\r\n"),
            std::string::npos);

  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[0].list, "new@far.example");
  EXPECT_EQ(routed[0].originator, "owner@dom.test");
  EXPECT_EQ(routed[0].content, "Date: " + date +
                                   "\r\nTo: <new@far.example>\r\nFrom: <owner@dom.test>\r\nAuto-Submitted: auto-generated\r\n\r\n"
                                   "Welcome to the news.\r\n");
  EXPECT_EQ(routed[1].list, "owner@dom.test");
  EXPECT_EQ(routed[1].originator, "postmaster@dom.test");
  EXPECT_EQ(routed[1].content,
            "From: postmaster@dom.test\r\nTo: owner@dom.test\r\nSubject: User joined to mailing "
            "list\r\nAuto-Submitted: auto-generated\r\n\r\nThe user <new@far.example> joined to mailing list 'news@dom.test'\r\n");
  for (const RoutedMessage& m : routed)
    EXPECT_TRUE(m.local && !m.fullProcessing && !m.rewriteTo && m.ruleFlag && !m.servedGiven);

  // Asking again adds nobody twice.
  routed.clear();
  Request("carl@dom.test", "SUBSCRIBE news@dom.test, NEW@far.example\r\n");
  ASSERT_EQ(ReadListMembers(list.MemberFile, rows), ListMembers::Read);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(routed.empty());
}

TEST_F(ListServerTest, SubscribeWithoutTheRightBecomesARequestToTheOwner) {
  LISTSTRUCT list = AddList("news", "dom.test", {}, 0, 0x7f, 0x7f, /*all*/ ListPermReview);
  Request("eve@far.example", "join news@dom.test\r\n");
  EXPECT_TRUE(Members(list).empty());
  std::string text = "Cannot add mail address <eve@far.example> to mailing list 'news@dom.test'; "
                     "Permission denied\r\n";
  EXPECT_NE(ListLog(list).find("   " + text), std::string::npos);
  EXPECT_NE(EventLog().find(text), std::string::npos);
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "owner@dom.test");
  // The new address is not of a local domain: the host's administrator asks.
  EXPECT_EQ(routed[0].originator, "postmaster@mail.test");
  EXPECT_EQ(routed[0].content, "Auto-Submitted: auto-generated\r\n\r\nMessage from postmaster:\r\nThe user <eve@far.example> want to join "
                               "mailing list 'news@dom.test'\r\n");
}

TEST_F(ListServerTest, MemberLimitRefusesTheThird) {
  LISTSTRUCT list = AddList("two", "dom.test", {"a@dom.test", "b@dom.test"}, ListFlagMaxRecip);
  list.MaxRecip = 2;
  SaveList(list);
  Request("owner@dom.test", "SUBSCRIBE two@dom.test, c@dom.test\r\n");
  EXPECT_EQ(Members(list), (std::vector<std::string>{"a@dom.test", "b@dom.test"}));
  EXPECT_NE(ListLog(list).find("Cannot add mail address <c@dom.test> to mailing list "
                               "'two@dom.test'; Permission denied"),
            std::string::npos);
  EXPECT_TRUE(routed.empty()) << "no owner request for the limit";
}

TEST_F(ListServerTest, UnsubscribeRemovesAndRepliesUnderTheListServer) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test", "dora@dom.test"},
                            ListFlagInfoLeave);
  // "unsubscribe" also holds "subscribe": it removes.
  Request("carl@dom.test", "unsubscribe news@dom.test\r\nUNSUBSCRIBE news@dom.test\r\n");
  EXPECT_EQ(Members(list), std::vector<std::string>{"dora@dom.test"});
  ASSERT_EQ(routed.size(), 3u);
  EXPECT_EQ(routed[0].list, "carl@dom.test");
  EXPECT_EQ(routed[0].originator, kServer);
  EXPECT_EQ(routed[0].content,
            "From: listserv@dom.test\r\nTo: carl@dom.test\r\nSubject: Removed from mailing list\r\n"
            "Auto-Submitted: auto-replied\r\n\r\nThe member <carl@dom.test> has been removed from mailing list 'news@dom.test'\r\n");
  EXPECT_EQ(routed[1].list, "owner@dom.test");
  EXPECT_EQ(routed[1].originator, "postmaster@dom.test");
  EXPECT_EQ(routed[1].content,
            "From: postmaster@dom.test\r\nTo: owner@dom.test\r\nSubject: User left mailing list\r\n"
            "Auto-Submitted: auto-generated\r\n\r\n"
            "The user <carl@dom.test> left mailing list 'news@dom.test'\r\n");
  // The second request finds no member: no removal is claimed.
  EXPECT_EQ(routed[2].content,
            "From: listserv@dom.test\r\nTo: carl@dom.test\r\nSubject: Removed from mailing list\r\n"
            "Auto-Submitted: auto-replied\r\n\r\nThe mail address <carl@dom.test> is not a member of mailing list 'news@dom.test'\r\n");
  EXPECT_NE(ListLog(list).find("Removing mail address <carl@dom.test> from mailing list "
                               "'news@dom.test'"),
            std::string::npos);

  // Without the right to remove: a request to the owner.
  routed.clear();
  LISTSTRUCT closed = AddList("closed", "dom.test", {"dora@dom.test"}, 0, 0x7f, 0, 0);
  Request("dora@dom.test", "LEAVE closed@dom.test\r\n");
  EXPECT_EQ(Members(closed), std::vector<std::string>{"dora@dom.test"});
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].list, "owner@dom.test");
  EXPECT_EQ(routed[0].originator, "postmaster@dom.test");
  EXPECT_EQ(routed[0].content, "Auto-Submitted: auto-generated\r\n\r\nMessage from postmaster:\r\nThe user <dora@dom.test> want to leave "
                               "mailing list 'closed@dom.test'\r\n");
}

TEST_F(ListServerTest, ReviewWhichListsAndHelp) {
  LISTSTRUCT news = AddList("news", "dom.test", {}, 0);
  AddMember(news, "carl@dom.test", "Carl");
  AddMember(news, "dora@dom.test", "Dora");
  AddList("chat", "dom.test", {"dora@dom.test"}, 0, 0x7f, 0x7f, /*all*/ ListPermLists);
  AddList("hidden", "dom.test", {"carl@dom.test"}, 0, 0x7f, 0, 0);
  tavrin_test::WriteTestFile(ConfigPath() + "/LISTHELP.TXT", "Subject: help\r\n\r\nUse the words.\r\n");

  Request("carl@dom.test",
          "REVIEW news@dom.test\r\nRECIPIENTS hidden@dom.test\r\nWHICH\r\nwhich dora@dom.test\r\n"
          "LISTS\r\nHELP\r\nhelp\r\n");
  ASSERT_EQ(routed.size(), 7u);
  // Lists come in the store's order (by name).
  for (const RoutedMessage& m : routed) {
    EXPECT_EQ(m.list, "carl@dom.test");
    EXPECT_EQ(m.originator, kServer);
  }
  EXPECT_EQ(routed[0].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\nMembers of mailing list 'news@dom.test (List news)':\r\n   carl@dom.test (Carl)\r\n"
            "   dora@dom.test (Dora)\r\n");
  EXPECT_EQ(routed[1].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\nMembers of mailing list 'hidden@dom.test (List hidden)':\r\n   Permission denied\r\n");
  EXPECT_EQ(routed[2].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\nMailing lists on server mail.test to which 'carl@dom.test' has subscribed:\r\n"
            "   news@dom.test (List news)\r\n");
  EXPECT_EQ(routed[3].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\nMailing lists on server mail.test to which 'dora@dom.test' has subscribed:\r\n"
            "   chat@dom.test (List chat)\r\n   news@dom.test (List news)\r\n");
  EXPECT_EQ(routed[4].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\nPublic mailing lists on server 'mail.test':\r\n   chat@dom.test (List chat)\r\n"
            "   news@dom.test (List news)\r\n");
  EXPECT_EQ(routed[5].content, "Subject: help\r\nAuto-Submitted: auto-replied\r\n\r\nUse the words.\r\n");
  EXPECT_EQ(routed[6].content, routed[5].content);
  EXPECT_NE(EventLog().find("Creating mailing list help message for 'carl@dom.test'"),
            std::string::npos);
}

TEST_F(ListServerTest, IndexAndGetFiles) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, 0, 0x7f, 0x7f, 0);
  platform::MakeDirs(ConfigPath() + "/files");
  std::string data;
  for (int i = 0; i < 58; ++i) data += static_cast<char>('a' + i % 26);
  tavrin_test::WriteTestFile(ConfigPath() + "/files/data.bin", data);
  tavrin_test::WriteTestFile(ConfigPath() + "/files/notes.txt", "plain notes\r\n");
  tavrin_test::WriteTestFile(Home("outside.txt"), "not for the list\r\n");
  Offer(list, "data.bin", ConfigPath() + "/files/data.bin", ListFileFlagMime);
  Offer(list, "notes.txt", "files/notes.txt", 0);
  Offer(list, "escape.txt", ConfigPath() + "/../outside.txt", 0, true);
  Offer(list, "absolute.txt", Home("outside.txt"), 0, true);

  Request("carl@dom.test",
          "INDEX news@dom.test\r\nGET news@dom.test, notes.txt\r\nGET news@dom.test, missing.txt\r\n"
          "GET news@dom.test, escape.txt\r\nGET news@dom.test, absolute.txt\r\n"
          "GET news@dom.test, data.bin\r\n");
  ASSERT_EQ(routed.size(), 6u);

  auto when = [&](const std::string& file) {
    struct stat st;
    EXPECT_EQ(::stat((ConfigPath() + "/files/" + file).c_str(), &st), 0);
    platform::LocalTime t = platform::ToLocalTime(st.st_mtime);
    char text[64];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d    ", t.day, t.month, t.year % 100,
                  t.hour, t.minute);
    return std::string(text);
  };
  EXPECT_EQ(routed[0].list, "carl@dom.test");
  EXPECT_EQ(routed[0].content,
"Auto-Submitted: auto-replied\r\n\r\n"
            "\r\n\r\nIndex of mailing list 'news@dom.test (List news)':\r\n\r\n"
            "Filename            Size      Date              Type      Decription\r\n\r\n"
            "data.bin            58        " + when("data.bin") + "binary    A file\r\n"
            "notes.txt           13        " + when("notes.txt") + "text      A file\r\n");

  std::string date = FormatLocalDate();
  EXPECT_EQ(routed[1].content,
            "From: postmaster@dom.test\r\nTo: carl@dom.test\r\nDate: " + date +
                "\r\nSubject: Mailing list file\r\nAuto-Submitted: auto-replied\r\n\r\n\r\nFile 'notes.txt' of mailing list "
                "'news@dom.test (List news)':\r\n\r\nplain notes\r\n");
  for (int i = 2; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(routed[i].content.find("'; File not found\r\n"), std::string::npos);
    EXPECT_EQ(routed[i].content.find("not for the list"), std::string::npos);
  }
  EXPECT_EQ(routed[2].content, "Auto-Submitted: auto-replied\r\n\r\n\r\n\r\nFile 'missing.txt' of mailing list 'news@dom.test (List "
                               "news)':\r\n\r\nCannot create attached file 'missing.txt'; File not "
                               "found\r\n");

  platform::LocalTime utc = platform::ToUtcTime(platform::Now());
  char boundary[96];
  std::snprintf(boundary, sizeof boundary, "---- =_NextPart_000_%d%d%d%d%d%d", utc.year, utc.month,
                utc.day, utc.hour, utc.minute, utc.second);
  std::string b = boundary;
  EXPECT_EQ(routed[5].content,
            "From: postmaster@dom.test\r\nTo: carl@dom.test\r\nDate: " + date +
                "\r\nSubject: Mailing list file\r\nMime-Version: 1.0\r\nContent-Type: "
                "multipart/mixed; boundary=\"" + b + "\"\r\nAuto-Submitted: auto-replied\r\n\r\n--" + b +
                "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
                "7bit\r\n\r\n\r\nFile 'data.bin' of mailing list 'news@dom.test (List "
                "news)':\r\n\r\n--" + b +
                "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5emFiY2Rl\r\n"
                "Zg==\r\n\r\n--" + b + "--\r\n");

  // Without the rights: no index and no file.
  routed.clear();
  Request("eve@far.example", "INDEX news@dom.test\r\nGET news@dom.test, notes.txt\r\n");
  ASSERT_EQ(routed.size(), 2u);
  EXPECT_EQ(routed[0].content, "Auto-Submitted: auto-replied\r\n\r\n\r\n\r\nIndex of mailing list 'news@dom.test (List "
                               "news)':\r\n\r\n   Permission denied\r\n");
  EXPECT_EQ(routed[1].content, "Auto-Submitted: auto-replied\r\n\r\n\r\n\r\nFile 'notes.txt' of mailing list 'news@dom.test (List "
                               "news)':\r\n\r\n   Permission denied\r\n");
}

// While a list's member file cannot be read (a directory in its place),
// no command takes it for a list without members: nobody is added or
// removed, no reply claims a membership either way, and each requester is
// told to try again later.
TEST_F(ListServerTest, AMemberFileThatCannotBeReadAnswersTryLater) {
  // carl may review (a member's right), anyone may add and remove himself.
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, ListFlagInfoJoin, 0x7f,
                            ListPermReview | ListPermAdd | ListPermRemove | ListPermGet,
                            ListPermAdd | ListPermRemove);
  const std::string file = ConfigPath() + "/" + list.MemberFile;
  ASSERT_EQ(::rename(file.c_str(), (file + ".kept").c_str()), 0);
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
  struct Case {
    const char* command;
    const char* told;  // in the reply to the requester
  };
  const Case cases[] = {
      {"SUBSCRIBE news@dom.test", "could not be added to mailing list 'news@dom.test' now; Member file cannot be read"},
      {"UNSUBSCRIBE news@dom.test", "could not be removed from mailing list 'news@dom.test' now; Member file cannot "
                                    "be read"},
      {"REVIEW news@dom.test", "   Member file cannot be read, try again later\r\n"},
      {"GET news@dom.test, notes.txt", "   Member file cannot be read, try again later\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    routed.clear();
    Request("carl@dom.test", std::string(c.command) + "\r\n");
    ASSERT_EQ(routed.size(), 1u) << "the requester only; the owner hears of no change";
    EXPECT_EQ(routed[0].list, "carl@dom.test");
    EXPECT_NE(routed[0].content.find(c.told), std::string::npos) << routed[0].content;
    EXPECT_EQ(routed[0].content.find("not a member"), std::string::npos);
    EXPECT_EQ(routed[0].content.find("Permission denied"), std::string::npos);
  }
  ASSERT_EQ(::rmdir(file.c_str()), 0);
  ASSERT_EQ(::rename((file + ".kept").c_str(), file.c_str()), 0);
  EXPECT_EQ(Members(list), std::vector<std::string>{"carl@dom.test"});
}

// What a request names is an address only: one that the routers would read
// as a delivery kind of its own ("[N]box@domain", "[S]...", "a|b") is never
// stored, and a value that does not fit its field or holds a NUL is refused
// whole - never cut into another address.
TEST_F(ListServerTest, SubscribeStoresOnlyAPlainAddressThatFitsWhole) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, ListFlagInfoJoin);
  CopyBounded(list.Responder, "news.welcome", sizeof list.Responder);
  SaveList(list);
  tavrin_test::WriteTestFile(ConfigPath() + "/news.welcome", "Welcome.\r\n");
  const std::string padded = "alice@dom.test" + std::string(111, ' ') + "<x@evil.test>";
  const struct {
    std::string line;
    bool told;  // the requester hears that the command was refused
  } cases[] = {
      {"SUBSCRIBE news@dom.test, [N]other.test/eve@dom.test", false},
      {"SUBSCRIBE news@dom.test, [N]ghost@dom.test", false},
      {"SUBSCRIBE news@dom.test, [S]listserv@dom.test", false},
      {"SUBSCRIBE news@dom.test, [P]x@dom.test", false},
      {"SUBSCRIBE news@dom.test, [U]owner@dom.test", false},
      {"JOIN news@dom.test, eve@far.example|owner@dom.test", false},
      {"SUBSCRIBE news@dom.test, <x@#evil.test>", false},
      {"SUBSCRIBE news@dom.test, " + padded, true},
      {"SUBSCRIBE news@dom.test, alice@dom.test, " + std::string(128, 'n'), true},
      {std::string("SUBSCRIBE news@dom.test, alice@dom.test\0<x@evil.test>", 54), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    routed.clear();
    Request("carl@dom.test", c.line + "\r\n");
    EXPECT_EQ(Members(list), std::vector<std::string>{"carl@dom.test"});
    if (c.told) {
      ASSERT_EQ(routed.size(), 1u);
      EXPECT_EQ(routed[0].list, "carl@dom.test");
      EXPECT_NE(routed[0].content.find("Subject: Command not carried out\r\n"), std::string::npos);
    } else {
      EXPECT_TRUE(routed.empty()) << routed[0].list;
      EXPECT_NE(ListLog(list).find("; Invalid address\r\n"), std::string::npos);
    }
  }
  // The same requests from the routers' add-to-list setting.
  EXPECT_TRUE(ListSubscribe("[N]ghost@dom.test", "news@dom.test", "", nullptr));
  EXPECT_EQ(Members(list), std::vector<std::string>{"carl@dom.test"});

  // A plain address written with a name gets the welcome at that address.
  routed.clear();
  Request("carl@dom.test", "SUBSCRIBE news@dom.test, Alice <alice@dom.test>\r\n");
  EXPECT_EQ(Members(list), (std::vector<std::string>{"carl@dom.test", "alice@dom.test"}));
  ASSERT_FALSE(routed.empty());
  EXPECT_EQ(routed[0].list, "alice@dom.test");
}

// A reply goes to the requester only as the one address it is.
TEST_F(ListServerTest, NoReplyToARequesterThatIsNoPlainAddress) {
  AddList("news", "dom.test", {"carl@dom.test"}, 0);
  tavrin_test::WriteTestFile(ConfigPath() + "/LISTHELP.TXT", "Use the words.\r\n");
  for (const char* sender : {"[S]listserv@dom.test", "[N]ghost@dom.test", "a@far.example,[P]x@dom.test"}) {
    SCOPED_TRACE(sender);
    routed.clear();
    Request(sender, "HELP\r\nREVIEW news@dom.test\r\nLISTS\r\nUNSUBSCRIBE news@dom.test\r\n");
    EXPECT_TRUE(routed.empty()) << routed[0].list;
  }
  EXPECT_NE(EventLog().find("No reply sent to <[S]listserv@dom.test>; it is no plain mail address"),
            std::string::npos);
}

// What a list's file index says is judged where the list server uses it:
// a domain administrator's list (its files in its domain's folder) never
// sends a file outside that folder, and no list sends one of the server's
// own files, another role's file (a member file, an index, a log) or a
// file reached through a link - whatever wrote the index, and whatever
// file the index is (here the list's member file too).
TEST_F(ListServerTest, GetSendsOnlyFilesOfTheListsReach) {
  AddDomain("other.test");
  const std::string folder = ConfigPath() + "/other.test";
  platform::MakeDirs(folder);
  LISTSTRUCT grab = AddList("grab", "other.test", {}, 0, 0x7f, 0x7f, 0x7f);
  CopyBounded(grab.MemberFile, "other.test/grab.mls", sizeof grab.MemberFile);
  CopyBounded(grab.IndexFile, "other.test/grab.mis", sizeof grab.IndexFile);
  CopyBounded(grab.LogFile, "other.test/grab.log", sizeof grab.LogFile);
  SaveList(grab);
  // As an older program stored it: its member file is its file index too.
  const LISTSTRUCT good = grab;
  CopyBounded(grab.IndexFile, "other.test/grab.mls", sizeof grab.IndexFile);
  tavrin_test::PlantRecord(grab, good, ConfigPath());
  LISTSTRUCT second = AddList("second", "other.test", {"x@far.example"}, 0);
  CopyBounded(second.MemberFile, "other.test/second.mls", sizeof second.MemberFile);
  CopyBounded(second.IndexFile, "other.test/second.mis", sizeof second.IndexFile);
  CopyBounded(second.LogFile, "other.test/second.log", sizeof second.LogFile);
  SaveList(second);
  AddMember(second, "y@far.example");

  const std::string secret = "SECRET-BYTES";
  tavrin_test::WriteTestFile(ConfigPath() + "/bob@dom.test.password", secret + " password\r\n");
  tavrin_test::WriteTestFile(ConfigPath() + "/shared.txt", secret + " of the server's lists\r\n");
  tavrin_test::WriteTestFile(folder + "/faq.txt", "the domain's faq\r\n");
  tavrin_test::WriteTestFile(folder + "/second.log", secret + " log\r\n");
  ASSERT_EQ(::symlink((ConfigPath() + "/tvruser.dat").c_str(), (folder + "/link.txt").c_str()), 0);
  ASSERT_EQ(::link((ConfigPath() + "/bob@dom.test.password").c_str(), (folder + "/hard.txt").c_str()), 0);
  const char* refused[][2] = {
      {"users", "tvruser.dat"},          {"password", "bob@dom.test.password"},
      {"shared", "shared.txt"},          {"own", "other.test/grab.mls"},
      {"members", "other.test/second.mls"}, {"log", "other.test/second.log"},
      {"link", "other.test/link.txt"},   {"hard", "other.test/hard.txt"},
  };
  for (const auto& r : refused) Offer(grab, r[0], r[1], ListFileFlagMime, /*planted=*/true);
  Offer(grab, "faq", "other.test/faq.txt", 0, true);

  std::string body = "INDEX grab@other.test\r\nGET grab@other.test, faq\r\n";
  for (const auto& r : refused) body += std::string("GET grab@other.test, ") + r[0] + "\r\n";
  Request("eve@other.test", body);
  ASSERT_EQ(routed.size(), 2u + std::size(refused));
  EXPECT_NE(routed[0].content.find("faq                 "), std::string::npos) << routed[0].content;
  EXPECT_NE(routed[1].content.find("the domain's faq"), std::string::npos);
  for (size_t i = 0; i < routed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(routed[i].content.find(secret), std::string::npos);
    EXPECT_EQ(routed[i].content.find("base64"), std::string::npos);
    if (i >= 2) {
      EXPECT_NE(routed[i].content.find("'; File not found\r\n"), std::string::npos);
    }
    if (i == 0) {
      for (const auto& r : refused) EXPECT_EQ(routed[0].content.find(std::string("\r\n") + r[0] + " "), std::string::npos);
    }
  }
  EXPECT_NE(EventLog().find("/tvruser.dat\" does not lie in the folder of the list's files"), std::string::npos);
  EXPECT_NE(EventLog().find("a symbolic link stands on its way"), std::string::npos);

  // A list of the server's administrator (its files in the folder itself)
  // reaches the whole folder, but none of the server's own files in it.
  routed.clear();
  LISTSTRUCT staff = AddList("staff", "dom.test", {}, 0, 0x7f, 0x7f, 0x7f);
  Offer(staff, "shared", "shared.txt", 0);
  Offer(staff, "users", "tvruser.dat", ListFileFlagMime, true);
  Offer(staff, "password", "bob@dom.test.password", 0, true);
  Offer(staff, "members", "other.test/second.mls", 0, true);
  Request("carl@dom.test", "GET staff@dom.test, shared\r\nGET staff@dom.test, users\r\n"
                           "GET staff@dom.test, password\r\nGET staff@dom.test, members\r\n");
  ASSERT_EQ(routed.size(), 4u);
  EXPECT_NE(routed[0].content.find(secret + " of the server's lists"), std::string::npos);
  for (size_t i = 1; i < routed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(routed[i].content.find("'; File not found\r\n"), std::string::npos);
    EXPECT_EQ(routed[i].content.find(secret), std::string::npos);
  }
}

// A text of a list replaced by a link after the list was stored leads
// nowhere, and a SUBSCRIBE never writes through a member file that is a
// link into the file it leads to.
TEST_F(ListServerTest, NoRecordFileIsReachedThroughALink) {
  LISTSTRUCT list = AddList("news", "dom.test", {"carl@dom.test"}, 0);
  CopyBounded(list.Responder, "news.welcome", sizeof list.Responder);
  SaveList(list);
  tavrin_test::WriteTestFile(Home("outside.txt"), "outside text\r\n");
  ASSERT_EQ(::symlink(Home("outside.txt").c_str(), (ConfigPath() + "/news.welcome").c_str()), 0);
  Request("carl@dom.test", "SUBSCRIBE news@dom.test, dora@dom.test\r\n");
  EXPECT_EQ(Members(list), (std::vector<std::string>{"carl@dom.test", "dora@dom.test"}));
  for (const RoutedMessage& m : routed) EXPECT_EQ(m.content.find("outside text"), std::string::npos);

  const std::string file = ConfigPath() + "/" + list.MemberFile;
  ASSERT_EQ(::rename(file.c_str(), Home("moved.mls").c_str()), 0);
  ASSERT_EQ(::symlink(Home("moved.mls").c_str(), file.c_str()), 0);
  const std::string before = tavrin_test::ReadTestFile(Home("moved.mls"));
  routed.clear();
  Request("carl@dom.test", "SUBSCRIBE news@dom.test, eve@dom.test\r\nREVIEW news@dom.test\r\n");
  EXPECT_EQ(tavrin_test::ReadTestFile(Home("moved.mls")), before);
  std::vector<LISTMEMBER> rows;
  EXPECT_EQ(ReadListMembers(list.MemberFile, rows), ListMembers::Unread);
  for (const RoutedMessage& m : routed) EXPECT_EQ(m.content.find("dora@dom.test"), std::string::npos);
}

}  // namespace
}  // namespace mailproc_test

namespace mailproc_test {
namespace {

// The commands are carried out with the rights of the envelope sender, so
// only on mail a person sent as that sender: what the server made names a
// sender it chose (a list's copy its owner, an auto-reply its user), and
// mail from the null sender, a list or a list server, or marked as
// automatic, is nobody's request. Each is passed over with a log line and
// no answer; the owner's own mail, from outside or his web mail, is done.
TEST_F(ListServerTest, ActsOnlyOnMailAPersonSentAsItsSender) {
  LISTSTRUCT closed = AddList("closed", "dom.test", {"keep@dom.test"}, 0, 0x7f, 0, 0);
  AddList("team", "dom.test", {});
  const std::string subscribe = "Subject: x\r\n\r\nSUBSCRIBE closed@dom.test, x@evil.test\r\n";
  const struct {
    const char* name;
    const char* sender;
    MailOrigin origin;
    std::string text;
    const char* why;
  } rows[] = {
      {"a list's copy", "owner@dom.test", MailOrigin::ListCopy, subscribe, "it is a mailing list's copy"},
      {"an auto-reply", "owner@dom.test", MailOrigin::AutoReply, subscribe, "it is an auto-responder's reply"},
      {"a list-server message", "owner@dom.test", MailOrigin::ListServer, subscribe,
       "it is a message of the list server"},
      {"a notice", "owner@dom.test", MailOrigin::Notice, subscribe, "it is a notice, return or receipt"},
      {"a CopyIn copy", "owner@dom.test", MailOrigin::Copy, subscribe, "it is a copy for a CopyIn or CopyOut address"},
      {"old mail forwarded", "owner@dom.test", MailOrigin::Forward, subscribe,
       "it is old mail forwarded by the mailbox expiry"},
      {"an origin nobody named", "owner@dom.test", MailOrigin::ServerMade, subscribe, "it is mail this server made"},
      {"the null sender", "", MailOrigin::Outside, subscribe, "it comes from the null sender"},
      {"the null sender in brackets", "<>", MailOrigin::Outside, subscribe, "it comes from the null sender"},
      {"the list server itself", "listserv@dom.test", MailOrigin::Outside, subscribe, "its sender is a list server"},
      {"a list", "team@dom.test", MailOrigin::Outside, subscribe, "its sender is a mailing list"},
      {"marked automatic", "owner@dom.test", MailOrigin::Outside,
       "Auto-Submitted: auto-replied\r\nSubject: x\r\n\r\nSUBSCRIBE closed@dom.test, x@evil.test\r\n",
       "it is marked Auto-Submitted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    routed.clear();
    EXPECT_EQ(ProcessListServerCommands(Delivery(row.sender, row.text, row.origin), kServer), 0);
    EXPECT_EQ(Members(closed), std::vector<std::string>{"keep@dom.test"});
    EXPECT_TRUE(routed.empty());
    EXPECT_NE(EventLog().find("Message from <" + std::string(row.sender) +
                              "> to <listserv@dom.test> not taken as commands; " + row.why + "\r\n"),
              std::string::npos);
  }
  ProcessListServerCommands(Delivery("owner@dom.test", subscribe, MailOrigin::Outside), kServer);
  ProcessListServerCommands(
      Delivery("owner@dom.test", "Subject: x\r\n\r\nSUBSCRIBE closed@dom.test, y@far.example\r\n", MailOrigin::WebMail),
      kServer);
  EXPECT_EQ(Members(closed), (std::vector<std::string>{"keep@dom.test", "x@evil.test", "y@far.example"}));
}

// However many command lines a body holds, one message draws a bounded
// number of answers: the first ten commands are carried out, and the
// sender is told once of the rest. Every answer is marked as one.
TEST_F(ListServerTest, OneMessageCarriesOutAtMostTenCommands) {
  AddList("news", "dom.test", {});
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "LISTS\r\n";
  Request("ann@far.example", body);
  ASSERT_EQ(routed.size(), 11u);
  for (const RoutedMessage& m : routed) {
    EXPECT_EQ(m.list, "ann@far.example");
    EXPECT_EQ(m.originator, kServer);
    const std::string header = m.content.substr(0, m.content.find("\r\n\r\n") + 2);
    EXPECT_NE(header.find("Auto-Submitted: auto-replied\r\n"), std::string::npos) << m.content;
  }
  EXPECT_NE(routed[10].content.find("Subject: Commands not carried out\r\n"), std::string::npos);
  EXPECT_NE(routed[10].content.find("the 2990 command lines after the first 10 of one message were not carried out"),
            std::string::npos);
  EXPECT_NE(EventLog().find("Commands of <ann@far.example> not all carried out; the 2990 command lines"),
            std::string::npos);
}

// The bounds count the message, not the list-server addresses it names
// (where a domain's alias is a pattern, any number of them): its commands
// are carried out once, under the first address, and what it asks of one
// list's owner makes a few messages for him, however many requests it
// holds. A naming the list server passes over (a CopyIn copy of the same
// message) does not use up the message's turn.
TEST_F(ListServerTest, OneMessageIsOneRequestWhateverAddressesItNames) {
  LISTSTRUCT closed = AddList("closed", "dom.test", {"keep@dom.test"}, 0, 0x7f, 0, /*all*/ ListPermLists);
  std::string body = "LISTS\r\n";
  for (int i = 0; i < 9; ++i) body += "SUBSCRIBE closed@dom.test, v" + std::to_string(i) + "@far.example\r\n";
  body += "LISTS\r\n";  // the eleventh: answered by the one line of the rest

  ServedList served;
  RouteRequest copy = Delivery("eve@far.example", "Subject: x\r\n\r\n" + body, MailOrigin::Copy);
  copy.served = &served;
  ProcessListServerCommands(copy, "ls0@dom.test");
  EXPECT_TRUE(routed.empty());
  RouteRequest request = Delivery("eve@far.example", "Subject: x\r\n\r\n" + body);
  request.served = &served;
  for (int i = 0; i < 30; ++i) {
    const std::string address = "ls" + std::to_string(i) + "@dom.test";
    ::lseek(request.spoolFile, 0, SEEK_SET);
    ProcessListServerCommands(request, address.c_str());
  }

  EXPECT_EQ(Members(closed), std::vector<std::string>{"keep@dom.test"});
  size_t toOwner = 0, toSender = 0;
  for (const RoutedMessage& m : routed) {
    if (m.list == "owner@dom.test") ++toOwner;
    if (m.list == "eve@far.example") {
      ++toSender;
      EXPECT_EQ(m.originator, "ls0@dom.test");
    }
  }
  EXPECT_EQ(toOwner, static_cast<size_t>(kMostOwnerMessages));
  EXPECT_EQ(toSender, 2u) << "one LISTS answer and the line about the rest";
  EXPECT_EQ(routed.size(), toOwner + toSender);
  const std::string log = EventLog();
  EXPECT_NE(log.find("No message to the owner <owner@dom.test> about <v8@far.example> wanting to join mailing list "
                     "'closed@dom.test'; one message makes at most 3 for one owner\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("Message from <eve@far.example> to <ls29@dom.test> not taken as commands again; its commands "
                     "were carried out once\r\n"),
            std::string::npos);
}

// A user's "senders join" adds the sender of a person's mail, as the list
// server would, and no one else.
TEST_F(ListServerTest, SendersJoinOnlyForMailAPersonSent) {
  LISTSTRUCT news = AddList("news", "dom.test", {});
  EXPECT_TRUE(SubscribeSender(Delivery("listserv@dom.test"), "news@dom.test"));
  EXPECT_TRUE(SubscribeSender(Delivery("owner@dom.test", "Subject: x\r\n\r\nhi\r\n", MailOrigin::ListCopy),
                              "news@dom.test"));
  EXPECT_TRUE(Members(news).empty());
  EXPECT_NE(EventLog().find("Sender <listserv@dom.test> not added to mailing list <news@dom.test>; its sender is a "
                            "list server\r\n"),
            std::string::npos);
  EXPECT_TRUE(SubscribeSender(Delivery("ann@far.example"), "news@dom.test"));
  EXPECT_EQ(Members(news), std::vector<std::string>{"ann@far.example"});
}

}  // namespace
}  // namespace mailproc_test
