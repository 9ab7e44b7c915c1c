// The message commands of the IMAP4 session: EXPUNGE and CLOSE, APPEND
// literals, COPY, NOOP, and FETCH, STORE and SEARCH through the dispatcher.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include "imap4/testkit_test.h"
#include "common/name_turns.h"
#include "imapstore/folder_store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/used_up_names.h"

namespace imap4_test {
namespace {

class MessagesTest : public ImapTest {
 protected:
  // Five messages with UIDs 101..105 in joe's inbox; joe selects it.
  ImapSession& FiveSelected() {
    for (int i = 1; i <= 5; ++i) Put("inbox/10" + std::to_string(i) + ".in", Message("m" + std::to_string(i)));
    ImapSession& s = Joe();
    Cmd(s, "s SELECT inbox");
    return s;
  }
  std::string Subjects(ImapSession& s) {
    return Cmd(s, "f FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  }
};

// EXPUNGE names each removed message by the number it has when its line is
// sent, and the table follows at once: the next FETCH by sequence number
// names the messages the client now sees there.
TEST_F(MessagesTest, ExpungeNumbersAndTheTableFollow) {
  ImapSession& s = FiveSelected();
  EXPECT_EQ(Cmd(s, "a STORE 2,3,5 +FLAGS.SILENT (\\Deleted)"), "a OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "b EXPUNGE"), "* 2 EXPUNGE\r\n* 2 EXPUNGE\r\n* 3 EXPUNGE\r\nb OK EXPUNGE completed\r\n");
  EXPECT_EQ(Cmd(s, "c FETCH 2 (UID)"), "* 2 FETCH (UID 104)\r\nc OK FETCH completed\r\n");
  EXPECT_EQ(Cmd(s, "d FETCH 3 (UID)"), "d OK FETCH completed\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"101.in", "104.in"}));
  // Nothing left to remove: no lines.
  EXPECT_EQ(Cmd(s, "e EXPUNGE"), "e OK EXPUNGE completed\r\n");
}

// UIDPLUS: UID EXPUNGE removes only the \Deleted messages it names; APPEND
// and COPY tell the new UIDs.
TEST_F(MessagesTest, UidExpungeAppendUidAndCopyUid) {
  ImapSession& s = FiveSelected();
  EXPECT_EQ(Cmd(s, "a STORE 2:4 +FLAGS.SILENT (\\Deleted)"), "a OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "b UID EXPUNGE 101:102,104"), "* 2 EXPUNGE\r\n* 3 EXPUNGE\r\nb OK UID EXPUNGE completed\r\n");
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"101.in", "103.i4", "105.in"}));
  EXPECT_EQ(Cmd(s, "c UID EXPUNGE x"), "c BAD UID EXPUNGE failure; invalid UID set\r\n");
  std::string copied = Cmd(s, "d UID COPY 105,101 Work");
  EXPECT_EQ(copied, "d NO [TRYCREATE] UID COPY failure; mailbox name does not exists\r\n");
  Cmd(s, "e CREATE Work");
  copied = Cmd(s, "f UID COPY 105,101 Work");
  // The UIDVALIDITY of the folder the messages went to.
  FolderIdentity target;
  ASSERT_TRUE(ImapFolderIdentity(Box(), Box("Work"), target));
  const std::string validity = std::to_string(target.uidValidity);
  std::vector<std::string> work = Files("Work");
  ASSERT_EQ(work.size(), 3u) << copied;  // two messages and the attribute file
  uint32_t a = UidFromBaseName(work[0].substr(0, work[0].rfind('.')));
  uint32_t b = UidFromBaseName(work[1].substr(0, work[1].rfind('.')));
  if (b < a) std::swap(a, b);  // copied in UID order, so the new UIDs ascend too
  EXPECT_EQ(copied, "f OK [COPYUID " + validity + " 101,105 " + std::to_string(a) + "," + std::to_string(b) +
                        "] UID COPY completed\r\n");
  std::string appended = Append(s, "g", "Work", Message("new"));
  EXPECT_EQ(appended.substr(0, 17 + validity.size()), "g OK [APPENDUID " + validity + " ") << appended;
}

// A folder opened with EXAMINE loses nothing, neither by CLOSE nor by
// EXPUNGE; SELECT and CLOSE do remove.
TEST_F(MessagesTest, CloseAfterExamineDeletesNothing) {
  Put("inbox/101.i4", Message("deleted"));  // \Deleted already
  Put("inbox/102.in", Message("kept"));
  ImapSession& s = Joe();
  Cmd(s, "a EXAMINE inbox");
  EXPECT_EQ(Cmd(s, "b STORE 2 +FLAGS (\\Deleted)"), "b NO STORE failure; cannot store that data\r\n");
  EXPECT_EQ(Cmd(s, "c EXPUNGE"), "c NO EXPUNGE failure; cannot expunge that mailbox\r\n");
  EXPECT_EQ(Cmd(s, "d CLOSE"), "d OK CLOSE completed; now in authenticated state\r\n");
  EXPECT_EQ(s.state, ImapStateAuthenticated);
  EXPECT_EQ(Files("inbox"), (std::vector<std::string>{"101.i4", "102.in"}));
  Cmd(s, "e SELECT inbox");
  EXPECT_EQ(Cmd(s, "f CLOSE"), "f OK CLOSE completed; now in authenticated state\r\n");  // no untagged lines
  EXPECT_EQ(Files("inbox"), std::vector<std::string>{"102.in"});
}

// Messages another session removed are reported by NOOP before the new
// count, so the client's numbers stay right.
TEST_F(MessagesTest, NoopReportsMessagesRemovedElsewhere) {
  ImapSession& s = FiveSelected();
  ASSERT_EQ(unlink(Box("inbox/102.in").c_str()), 0);
  ASSERT_EQ(unlink(Box("inbox/104.in").c_str()), 0);
  Put("inbox/106.i8", Message("new"));
  std::string r = Cmd(s, "n NOOP");
  EXPECT_EQ(r.substr(0, r.find("* 3 RECENT")), "* 2 EXPUNGE\r\n* 3 EXPUNGE\r\n* 4 EXISTS\r\n") << r;
  EXPECT_EQ(Cmd(s, "f FETCH 4 (UID)"), "* 4 FETCH (UID 106)\r\nf OK FETCH completed\r\n");
}

// Until the client can be told (NOOP, CHECK), a message another session
// removed is never answered for as if it were there: FETCH and STORE answer
// for the others and end in NO, SEARCH leaves it out, COPY copies nothing.
// CHECK then reports the removal and the flags changed elsewhere.
TEST_F(MessagesTest, RemovedElsewhereIsNeverAnsweredForUntilReported) {
  ImapSession& s = FiveSelected();
  ASSERT_EQ(unlink(Box("inbox/102.in").c_str()), 0);
  ASSERT_EQ(rename(Box("inbox/104.in").c_str(), Box("inbox/104.i2").c_str()), 0);  // \Flagged elsewhere
  const std::string gone = "NO [EXPUNGEISSUED] ";
  EXPECT_EQ(Cmd(s, "a FETCH 1:3 (UID FLAGS)"),
            "* 1 FETCH (UID 101 FLAGS ())\r\n* 3 FETCH (UID 103 FLAGS ())\r\n"
            "a " + gone + "FETCH failure; some of the requested messages no longer exist\r\n");
  EXPECT_EQ(Cmd(s, "b UID STORE 102 +FLAGS (\\Seen)"),
            "b " + gone + "UID STORE failure; some of the requested messages no longer exist\r\n");
  EXPECT_EQ(Cmd(s, "c SEARCH ALL"), "* SEARCH 1 3 4 5\r\nc OK SEARCH completed\r\n");
  EXPECT_EQ(Cmd(s, "d COPY 1:2 inbox"),
            "d " + gone + "COPY failure; some of the requested messages no longer exist\r\n");
  EXPECT_EQ(Files("inbox").size(), 4u);  // nothing copied
  std::string r = Cmd(s, "e CHECK");
  EXPECT_EQ(r.substr(0, r.find("* 4 EXISTS")), "* 2 EXPUNGE\r\n* 3 FETCH (FLAGS (\\Flagged))\r\n") << r;
  EXPECT_NE(r.find("e OK CHECK completed\r\n"), std::string::npos);
  EXPECT_EQ(Cmd(s, "f FETCH 2 (UID)"), "* 2 FETCH (UID 103)\r\nf OK FETCH completed\r\n");
}

// A session whose folder another session made again (or deleted) ends at
// its next command, the FETCH tried where nothing may wait included: a BYE
// that says why comes before the tagged reply, and nothing of the new
// folder is read or flagged.
TEST_F(MessagesTest, ASessionWhoseFolderChangedEndsAtItsNextCommand) {
  struct Case {
    const char* change;
    const char* command;
    const char* reply;
  } cases[] = {
      {"made again", "t FETCH 1:2 (FLAGS BODY[HEADER.FIELDS (SUBJECT)])",
       "* BYE the folder's UIDVALIDITY changed; select it again\r\nt NO FETCH failure; cannot fetch that data\r\n"},
      {"made again", "t NOOP", "* BYE the folder's UIDVALIDITY changed; select it again\r\nt OK NOOP completed\r\n"},
      {"deleted", "t UID STORE 1:* +FLAGS (\\Seen)",
       "* BYE the selected folder no longer exists\r\nt NO UID STORE failure; cannot store that data\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.change) + ", then " + c.command);
    ImapSession& a = Joe();
    ImapSession& b = Joe();
    ASSERT_EQ(Cmd(a, "c CREATE Work"), "c OK CREATE completed\r\n");
    for (int i = 0; i < 2; ++i) Append(a, "p", "Work", Message("old " + std::to_string(i)));
    ASSERT_NE(Cmd(b, "s SELECT Work").find("s OK"), std::string::npos);
    ASSERT_EQ(Cmd(a, "d DELETE Work"), "d OK DELETE completed\r\n");
    if (std::string(c.change) == "made again") {
      ASSERT_EQ(Cmd(a, "c CREATE Work"), "c OK CREATE completed\r\n");
      for (int i = 0; i < 2; ++i) Append(a, "p", "Work", Message("new " + std::to_string(i)));
    }
    const std::vector<std::string> before = Files("Work");
    ImapReply reply = DispatchImapCommand(b, std::string(c.command) + "\r\n", false);
    if (reply.wait) reply = DispatchImapCommand(b, std::string(c.command) + "\r\n");
    EXPECT_EQ(reply.text, c.reply);
    EXPECT_FALSE(reply.file);
    EXPECT_EQ(reply.next, ImapNext::Close);
    EXPECT_EQ(Files("Work"), before);
    Cmd(a, "d DELETE Work");
  }
}

// Keywords are not kept: STORE answers with the flags the messages have,
// even with .SILENT, and a flag list that is none is refused.
TEST_F(MessagesTest, StoreOfKeywordsShowsWhatIsKept) {
  ImapSession& s = FiveSelected();
  EXPECT_EQ(Cmd(s, "a STORE 1 +FLAGS.SILENT ($Junk \\Seen)"), "* 1 FETCH (FLAGS (\\Seen))\r\na OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "b STORE 1 +FLAGS.SILENT (\\Answered)"), "b OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "c STORE 1 +FLAGS (\\Recent)"), "* 1 FETCH (FLAGS (\\Answered \\Seen))\r\nc OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "d STORE 1 FLAGS (\\Seen (x))"), "d BAD STORE failure; invalid flag list\r\n");
  EXPECT_EQ(Files("inbox")[0], "101.i9");
}

// An APPEND literal is counted bytes: NUL, 8-bit bytes and CR LF inside it
// are kept, it may arrive in any number of pieces, the line end after it is
// not stored, and what follows is the next command.
TEST_F(MessagesTest, AppendLiteralIsCountedBytesAtEverySplit) {
  const std::string message = std::string("Subject: bin\r\n\r\nA\0B\xE9\xFF\r\n.\r\nend", 29);
  ASSERT_EQ(message.size(), 29u);
  for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(28), size_t(29), size_t(30)}) {
    SCOPED_TRACE(step);
    ImapSession& s = Joe();
    ImapReply r;
    EXPECT_EQ(Cmd(s, "a APPEND inbox (\\Seen) \"07-Dec-2026 10:00:00 +0000\" {29}", &r), "+ Send data now\r\n");
    EXPECT_EQ(r.next, ImapNext::Literal);
    EXPECT_EQ(s.state, ImapStateAppendAnnounced);
    std::string rest;
    std::string reply = Feed(s, message + "\r\nb NOOP\r\n", step, &rest);
    EXPECT_EQ(reply.substr(0, 5), "a OK ");
    EXPECT_NE(reply.find("APPEND completed\r\n"), std::string::npos) << reply;
    EXPECT_EQ(rest, "b NOOP\r\n");
    EXPECT_EQ(s.state, ImapStateAuthenticated);
  }
  std::vector<std::string> files = Files("inbox");
  ASSERT_EQ(files.size(), 7u);
  std::set<std::string> bases;
  for (const std::string& f : files) {
    EXPECT_EQ(Read("inbox/" + f), message);
    EXPECT_EQ(f.substr(f.rfind('.')), ".i8");
    bases.insert(f.substr(0, f.rfind('.')));
    struct stat st;
    ASSERT_EQ(stat(Box("inbox/" + f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1796637600);  // the date given with APPEND
  }
  EXPECT_EQ(bases.size(), 7u);  // seven UIDs
}

TEST_F(MessagesTest, AppendRepliesAndStates) {
  ImapSession& s = Joe();
  // A missing folder: the literal is read whole, then refused.
  EXPECT_EQ(Cmd(s, "a APPEND nowhere {5}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "hello\r\n", 1), "a NO [TRYCREATE] APPEND failure; mailbox name does not exists\r\n");
  EXPECT_EQ(s.state, ImapStateAuthenticated);
  // Text after the literal is no part of any command this server knows.
  EXPECT_EQ(Cmd(s, "b APPEND inbox {5}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "helloX {3}\r\n"), "b BAD APPEND failure; unexpected text after the message\r\n");
  // No literal, or a bad one.
  EXPECT_EQ(Cmd(s, "c APPEND inbox"), "c BAD APPEND failure; invalid arguments\r\n");
  EXPECT_EQ(Cmd(s, "d APPEND inbox {x}"), "d BAD APPEND failure; invalid arguments\r\n");
  // The first literal is the folder name; no message follows it here.
  EXPECT_EQ(Cmd(s, "e APPEND {5}"), "+ Send data now\r\n");
  EXPECT_EQ(Feed(s, "inbox\r\n"), "e BAD APPEND failure; invalid arguments\r\n");
  // A client that does not wait gets no continuation request.
  ImapReply r;
  EXPECT_EQ(Cmd(s, "f APPEND inbox {2+}", &r), "");
  EXPECT_EQ(r.next, ImapNext::Literal);
  EXPECT_NE(Feed(s, "hi\r\n").find("f OK "), std::string::npos);
  // The selected folder learns of the new message at once.
  Cmd(s, "g SELECT inbox");
  std::string reply = Append(s, "h", "inbox", Message("appended"));
  EXPECT_EQ(reply.substr(0, 12), "* 2 EXISTS\r\n") << reply;
  EXPECT_EQ(s.state, ImapStateSelected);
  EXPECT_NE(Cmd(s, "i UID FETCH 1:* (FLAGS)").find("* 2 FETCH"), std::string::npos);
}

// COPY gives every copy a UID of its own (more than four messages a
// second), keeps flags and INTERNALDATE, and answers TRYCREATE for a
// missing folder.
TEST_F(MessagesTest, CopyKeepsFlagsAndGivesNewUids) {
  for (int i = 1; i <= 6; ++i) Put("inbox/10" + std::to_string(i) + (i % 2 ? ".in" : ".i9"), Message("c"));
  ImapSession& s = Joe();
  Cmd(s, "a SELECT inbox");
  EXPECT_EQ(Cmd(s, "b CREATE Archive"), "b OK CREATE completed\r\n");
  // The new UIDs are told (UIDPLUS); the rest of the reply is the same.
  auto plain = [](std::string r) {
    size_t at = r.find("[COPYUID ");
    if (at != std::string::npos) r.erase(at, r.find("] ", at) + 2 - at);
    return r;
  };
  EXPECT_EQ(plain(Cmd(s, "c COPY 1:* Archive")), "c OK COPY completed\r\n");
  EXPECT_EQ(Cmd(s, "d COPY 1 Nowhere"), "d NO [TRYCREATE] COPY failure; mailbox name does not exists\r\n");
  EXPECT_EQ(Cmd(s, "e COPY x Archive"), "e NO COPY failure; cannot copy those messages\r\n");
  EXPECT_EQ(plain(Cmd(s, "f UID COPY 104 Archive")), "f OK UID COPY completed\r\n");
  std::vector<std::string> files = Files("Archive");
  std::set<std::string> bases;
  int flagged = 0;
  for (const std::string& f : files) {
    if (f.rfind("flags.", 0) == 0) continue;
    bases.insert(f.substr(0, f.rfind('.')));
    flagged += f.substr(f.rfind('.')) == ".i9";
  }
  EXPECT_EQ(bases.size(), 7u);
  EXPECT_EQ(flagged, 4);
  // Copies into the selected folder itself are announced.
  std::string r = Cmd(s, "g COPY 1 inbox");
  EXPECT_EQ(plain(r), "* 7 EXISTS\r\ng OK COPY completed\r\n");
}

// A COPY into a folder whose names are used up (a flood; the clock stands
// still here) holds no thread: it asks to be carried on later and copies
// nothing meanwhile; once names come free it copies everything. One that
// would wait longer than a writer may is refused and leaves nothing.
TEST_F(MessagesTest, CopyIntoAFolderOutOfNamesWaitsWithoutAThreadAndCopiesAllOrNothing) {
  platform::SetClock(1797176000);
  for (int i = 1; i <= 3; ++i) Put("inbox/10" + std::to_string(i) + ".in", Message("c"));
  ImapSession& s = Joe();
  Cmd(s, "a SELECT inbox");
  EXPECT_EQ(Cmd(s, "b CREATE Archive"), "b OK CREATE completed\r\n");
  const std::string archive = Box("Archive");
  auto useUpNames = [&] { tavrin_test::UseUpFolderNames(archive); };
  ASSERT_NO_FATAL_FAILURE(useUpNames());
  const size_t before = Files("Archive").size();

  ImapReply raw;
  EXPECT_EQ(Cmd(s, "c COPY 1:3 Archive", &raw), "");
  EXPECT_GT(raw.retryAfterMs, 0);
  EXPECT_EQ(Files("Archive").size(), before);
  ImapReply later = ResumeImapCommand(s);
  EXPECT_GT(later.retryAfterMs, 0) << "the clock stands";
  platform::AdvanceClock(1);
  later = ResumeImapCommand(s);
  EXPECT_EQ(later.retryAfterMs, 0);
  EXPECT_NE(later.text.find("c OK [COPYUID "), std::string::npos) << later.text;
  EXPECT_EQ(Files("Archive").size(), before + 3);

  // Names for some of them: those are copied at once, the others once the
  // clock frees names, and the client learns all their UIDs in order.
  platform::AdvanceClock(1);
  ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(archive, 2));
  const size_t partly = Files("Archive").size();
  EXPECT_EQ(Cmd(s, "p COPY 1:3 Archive", &raw), "");
  EXPECT_GT(raw.retryAfterMs, 0);
  EXPECT_EQ(Files("Archive").size(), partly + 2);
  platform::AdvanceClock(1);
  later = ResumeImapCommand(s);
  EXPECT_NE(later.text.find("p OK [COPYUID "), std::string::npos) << later.text;
  EXPECT_NE(later.text.find(" 101,102,103 "), std::string::npos) << later.text;
  EXPECT_EQ(Files("Archive").size(), partly + 3);

  ASSERT_NO_FATAL_FAILURE(useUpNames());
  const size_t full = Files("Archive").size();
  std::vector<std::unique_ptr<name_turns::Ticket>> queue;
  for (int i = 0; i < 4 * name_turns::kMaxWaitSeconds; ++i) {
    queue.push_back(std::make_unique<name_turns::Ticket>());
    queue.back()->Join(archive);
  }
  EXPECT_EQ(Cmd(s, "d COPY 1:2 Archive"),
            "d NO [UNAVAILABLE] COPY failure; the folder takes no more messages just now, try again later\r\n");
  EXPECT_EQ(Files("Archive").size(), full);
  queue.clear();

  // The folder copied from is made again while the copy waits: carried on,
  // the copy would take the new messages for the ones the client chose. It
  // ends the session instead, and nothing is copied.
  ImapSession& other = Joe();
  ASSERT_EQ(Cmd(other, "e CREATE Work"), "e OK CREATE completed\r\n");
  for (int i = 0; i < 2; ++i) Append(other, "p", "Work", Message("old " + std::to_string(i)));
  ASSERT_NE(Cmd(s, "f SELECT Work").find("f OK"), std::string::npos);
  EXPECT_EQ(Cmd(s, "g COPY 1:2 Archive", &raw), "");
  EXPECT_GT(raw.retryAfterMs, 0);
  ASSERT_EQ(Cmd(other, "h DELETE Work"), "h OK DELETE completed\r\n");
  ASSERT_EQ(Cmd(other, "i CREATE Work"), "i OK CREATE completed\r\n");
  for (int i = 0; i < 2; ++i) Append(other, "p", "Work", Message("new " + std::to_string(i)));
  platform::AdvanceClock(1);
  later = ResumeImapCommand(s);
  EXPECT_EQ(later.text, "* BYE the folder's UIDVALIDITY changed; select it again\r\ng NO COPY failure; cannot copy those "
                        "messages\r\n");
  EXPECT_EQ(later.next, ImapNext::Close);
  EXPECT_EQ(Files("Archive").size(), full);
}

TEST_F(MessagesTest, FetchStoreAndSearchThroughTheDispatcher) {
  ImapSession& s = FiveSelected();
  EXPECT_EQ(Cmd(s, "a FETCH 2 (FLAGS UID)"), "* 2 FETCH (UID 102 FLAGS ())\r\na OK FETCH completed\r\n");
  EXPECT_EQ(Cmd(s, "b FETCH 2"), "b NO FETCH failure; cannot fetch that data\r\n");
  EXPECT_EQ(Cmd(s, "c STORE 2 +FLAGS (\\Flagged)"), "* 2 FETCH (FLAGS (\\Flagged))\r\nc OK STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "d UID STORE 102 FLAGS ()"), "* 2 FETCH (FLAGS () UID 102)\r\nd OK UID STORE completed\r\n");
  EXPECT_EQ(Cmd(s, "e STORE 2 +FLAGS"), "e NO STORE failure; cannot store that data\r\n");
  EXPECT_EQ(Cmd(s, "f SEARCH SUBJECT m3"), "* SEARCH 3\r\nf OK SEARCH completed\r\n");
  EXPECT_EQ(Cmd(s, "g UID SEARCH CHARSET US-ASCII SUBJECT m3"), "* SEARCH 103\r\ng OK UID SEARCH completed\r\n");
  EXPECT_EQ(Cmd(s, "h SEARCH FROB"), "h NO SEARCH failure; cannot search that criteria\r\n");
}

// A large reply goes out as a reply file followed by its tagged line; the
// file has no name left in TempPath.
TEST_F(MessagesTest, LargeRepliesGoOutAsFiles) {
  std::string body;
  for (int i = 0; i < 15000; ++i) body += "line of text number " + std::to_string(i) + "\r\n";
  Put("inbox/101.in", Message("big", body));
  ImapSession& s = Joe();
  Cmd(s, "a SELECT inbox");
  ImapReply r;
  std::string reply = Cmd(s, "b FETCH 1 BODY.PEEK[]", &r);
  EXPECT_TRUE(r.file);
  EXPECT_EQ(r.result, ImapResultReplyFile);
  EXPECT_EQ(r.text, "b OK FETCH completed\r\n");
  EXPECT_TRUE(reply.size() > body.size() &&
              reply.compare(reply.size() - body.size() - 25, std::string::npos, body + ")\r\nb OK FETCH completed\r\n") == 0);
  EXPECT_EQ(platform::ListDir(server_.TempPath, "*", false), std::vector<std::string>{});
}

// Tried where nothing may wait, a command that changes the store, logs in
// or stores a literal is left for a second run where waiting is allowed,
// and the try leaves the session and the folder as they were; a command
// that is quick answers at once.
TEST_F(MessagesTest, ATryLeavesWhatMayWaitForASecondRun) {
  ImapSession& s = FiveSelected();
  const std::vector<std::string> before = Files("inbox");
  struct Case {
    const char* line;
    bool waits;
  } cases[] = {
      {"a CAPABILITY", false},
      {"b NOOP", true},  // the folder changed a moment ago: its scan is not trusted yet
      {"c STORE 1 +FLAGS (\\Seen)", true},
      {"d UID STORE 101 +FLAGS (\\Deleted)", true},
      {"e EXPUNGE", true},
      {"f APPEND inbox {3}", true},
      {"g SEARCH ALL", true},
      {"h CREATE work", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ImapReply r = DispatchImapCommand(s, std::string(c.line) + "\r\n", false);
    EXPECT_EQ(r.wait, c.waits);
    if (c.waits) {
      EXPECT_EQ(r.text, "");
    }
    EXPECT_EQ(s.state, ImapStateSelected);
  }
  EXPECT_EQ(Files("inbox"), before);
  EXPECT_EQ(Cmd(s, "c STORE 1 +FLAGS (\\Seen)"), "* 1 FETCH (FLAGS (\\Seen))\r\nc OK STORE completed\r\n");

  ImapSession& fresh = NewSession();
  EXPECT_TRUE(DispatchImapCommand(fresh, "l LOGIN joe secret\r\n", false).wait);
  EXPECT_EQ(fresh.state, ImapStateNotAuthenticated);

  // An APPEND's literal is taken whole, and the message stored only by the
  // second step.
  ImapSession& writer = Joe();
  EXPECT_EQ(Cmd(writer, "p APPEND inbox {5}"), "+ Send data now\r\n");
  ImapLiteralResult r = ReceiveLiteral(writer, "Hi!\r\n\r\nq NOOP\r\n", 16, false);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(r.reply.wait);
  EXPECT_EQ(r.consumed, 7u);
  EXPECT_EQ(Files("inbox").size(), before.size());
  const ImapReply stored = FinishLiteral(writer);
  EXPECT_NE(stored.text.find("p OK [APPENDUID "), std::string::npos) << stored.text;
  EXPECT_EQ(Files("inbox").size(), before.size() + 1);
  EXPECT_EQ(writer.state, ImapStateAuthenticated);
}

// A file of the folder that cannot be removed (made immutable here) keeps
// the folder: DELETE says whether it removed mail before it gave up.
TEST_F(MessagesTest, DeleteSaysWhenItRemovedMailButKeptTheFolder) {
  ImapSession& a = Joe();
  for (const char* folder : {"Work", "Notes"}) ASSERT_EQ(Cmd(a, std::string("c CREATE ") + folder).substr(0, 4), "c OK");
  for (int i = 0; i < 2; ++i) Append(a, "p", "Work", Message("m" + std::to_string(i)));
  Put("Work/notes.txt", "kept");
  Put("Notes/notes.txt", "kept");
  struct Immutable {
    std::vector<platform::UniqueFd> files;
    bool Set(const std::string& path, bool on) {
      platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      int flags = 0;
      if (!fd || ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      if (ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) return false;
      if (on) files.push_back(std::move(fd));
      return true;
    }
    ~Immutable() {
      for (platform::UniqueFd& fd : files) {
        int flags = 0;
        if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0) {
          flags &= ~FS_IMMUTABLE_FL;
          ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
        }
      }
    }
  } immutable;
  if (!immutable.Set(Box("Work/notes.txt"), true) || !immutable.Set(Box("Notes/notes.txt"), true))
    GTEST_SKIP() << "files cannot be made immutable here (needs root and a file system that keeps the flag)";
  EXPECT_EQ(Cmd(a, "d DELETE Work"),
            "d NO DELETE failure; messages deleted, but the mailbox could not be removed\r\n");
  EXPECT_EQ(Files("Work"), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(Cmd(a, "e DELETE Notes"), "e NO DELETE failure; cannot delete mailbox\r\n");
  EXPECT_EQ(Files("Notes"), (std::vector<std::string>{"notes.txt"}));
}

}  // namespace
}  // namespace imap4_test
