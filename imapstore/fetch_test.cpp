// FETCH items over real message files.
#include <unistd.h>

#include "common/scramble.h"
#include "imapstore/folder_store.h"
#include "imapstore/imap_date.h"
#include "imapstore/search_fetch.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

// A multipart message with the awkward header forms: a comma inside a quoted name, an address
// group, a folded subject. Part 1 is 24 octets (10 + 2 + 12), because the line break before a
// boundary belongs to the boundary. The preamble and epilogue belong to no part.
const std::string kMixed =
    "From: \"Smith, John\" <john@ex.test>\r\n"
    "To: joe@dom.test, Ann <ann@dom.test>\r\n"
    "Cc: team: a@x.test, b@y.test;\r\n"
    "Subject: Quarterly\r\n report\r\n"
    "Date: Tue, 15 Dec 2026 09:30:00 +0100\r\n"
    "Message-ID: <abc@ex.test>\r\n"
    "In-Reply-To: <prev@ex.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=us-ascii; format=flowed\r\n"
    "\r\n"
    "Hello Joe.\r\n"
    "Second line.\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <part2@ex.test>\r\n"
    "\r\n"
    "AAECAw==\r\n"
    "--XYZ--\r\n"
    "epilogue\r\n";

// Two levels of parts: 1 is the alternative pair with 1.1 and 1.2, and 2 is a message of its own.
// That inner message is 44 octets, 34 of header with its blank line and 10 of body.
const std::string kNested =
    "From: a@ex.test\r\n"
    "Subject: Fwd\r\n"
    "Content-Type: multipart/mixed; boundary=outer\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Plain\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>Html</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: x@y.test\r\n"
    "Subject: Inner\r\n"
    "\r\n"
    "Inner body\r\n"
    "--outer--\r\n";

// Fills the inbox with three messages, so sequence numbers 1, 2 and 3 stand for UIDs 100, 200 and
// 300. The file name carries the flags: "in" has none, and the number after "i" adds up bits, as
// the replies show: 1 \Answered, 2 \Flagged, 4 \Deleted, 8 \Seen. So "300.i12" is deleted and
// seen. Tests that add UID 400 select the folder again before they ask for it as message 4.
class FetchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    Put("inbox/100.in", PlainMessage("Hi"), 1797176000);
    Put("inbox/200.i8", kMixed, 1797176000);
    Put("inbox/300.i12", kNested, 1797176000);
    Select("inbox");
  }
};

TEST_F(FetchTest, SimpleItems) {
  std::string size = std::to_string(PlainMessage("Hi").size());
  EXPECT_EQ(Fetch("1", "(FLAGS)"), "* 1 FETCH (FLAGS ())\r\n");
  EXPECT_EQ(Fetch("3", "FLAGS"), "* 3 FETCH (FLAGS (\\Deleted \\Seen))\r\n");
  EXPECT_EQ(Fetch("1:2", "(UID RFC822.SIZE)"),
            "* 1 FETCH (UID 100 RFC822.SIZE " + size + ")\r\n* 2 FETCH (UID 200 RFC822.SIZE " +
                std::to_string(kMixed.size()) + ")\r\n");
  // With true as the last argument the set holds UIDs, and the reply names the UID though the item
  // list did not ask for it.
  EXPECT_EQ(Fetch("300", "FLAGS", true), "* 3 FETCH (UID 300 FLAGS (\\Deleted \\Seen))\r\n");
  EXPECT_EQ(Fetch("200:*", "(FLAGS)", true),
            "* 2 FETCH (UID 200 FLAGS (\\Seen))\r\n* 3 FETCH (UID 300 FLAGS (\\Deleted \\Seen))\r\n");
  // The unknown word leaves no trace in the reply.
  EXPECT_EQ(Fetch("1,3", "(FLAGS X-UNKNOWN)"), "* 1 FETCH (FLAGS ())\r\n* 3 FETCH (FLAGS (\\Deleted \\Seen))\r\n");
  EXPECT_EQ(Fetch("9", "FLAGS"), "");  // nothing in the set: no line
  EXPECT_EQ(Fetch("1:x", "FLAGS"), "");
  // The date is written in local time, so the zone is pinned. 1797176000 is 15:33:20 UTC on 13
  // December 2026, which is 16:33:20 in Berlin's winter time.
  ZoneGuard zone("Europe/Berlin");
  EXPECT_EQ(Fetch("1", "INTERNALDATE"), "* 1 FETCH (INTERNALDATE \"13-Dec-2026 16:33:20 +0100\")\r\n");
  EXPECT_EQ(Fetch("1", "FAST"),
            "* 1 FETCH (FLAGS () INTERNALDATE \"13-Dec-2026 16:33:20 +0100\" RFC822.SIZE " + size + ")\r\n");
}

// The fields come in a fixed order: date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to, message-id. Neither message has a Sender or Reply-To, so the From address stands
// three times.
TEST_F(FetchTest, Envelope) {
  EXPECT_EQ(Fetch("1", "ENVELOPE"),
            "* 1 FETCH (ENVELOPE (\"Mon, 14 Dec 2026 10:00:00 +0000\" \"Hi\" "
            "((\"Ann Smith\" NIL \"ann\" \"dom.test\")) ((\"Ann Smith\" NIL \"ann\" \"dom.test\")) "
            "((\"Ann Smith\" NIL \"ann\" \"dom.test\")) ((NIL NIL \"joe\" \"dom.test\")) NIL NIL NIL NIL))\r\n");
  // The folded subject comes back on one line. The group in Cc is opened by an entry with only its
  // name and closed by one that is NIL throughout, with its two members between them.
  EXPECT_EQ(Fetch("2", "ENVELOPE"),
            "* 2 FETCH (ENVELOPE (\"Tue, 15 Dec 2026 09:30:00 +0100\" \"Quarterly report\" "
            "((\"Smith, John\" NIL \"john\" \"ex.test\")) ((\"Smith, John\" NIL \"john\" \"ex.test\")) "
            "((\"Smith, John\" NIL \"john\" \"ex.test\")) ((NIL NIL \"joe\" \"dom.test\")(\"Ann\" NIL \"ann\" \"dom.test\")) "
            "((NIL NIL \"team\" NIL)(NIL NIL \"a\" \"x.test\")(NIL NIL \"b\" \"y.test\")(NIL NIL NIL NIL)) NIL "
            "\"<prev@ex.test>\" \"<abc@ex.test>\"))\r\n");
}

// "TO: first" wins over the later "To: second", while "X-To" and "Toolbar" must not be taken for
// "To". Sender and Reply-To are given here, so they replace the copies of From. Unfolding removes
// the line break alone, which leaves both blanks in "fields  still".
TEST_F(FetchTest, EnvelopeTakesTheFirstOfEachFieldInAnyOrderAndCase) {
  Put("inbox/400.in",
      "message-id: <m@ex.test>\r\n"
      "X-To: nobody@ex.test\r\n"
      "Toolbar: none\r\n"
      "TO: first@ex.test\r\n"
      "Sender: desk@ex.test\r\n"
      "To: second@ex.test\r\n"
      "subject: Later fields\r\n"
      "  still the subject\r\n"
      "From: boss@ex.test\r\n"
      "Reply-To: replies@ex.test\r\n"
      "BCC: hidden@ex.test\r\n"
      "Date: Wed, 16 Dec 2026 08:00:00 +0000\r\n"
      "\r\nbody\r\n");
  Select("inbox");
  EXPECT_EQ(Fetch("4", "ENVELOPE"),
            "* 4 FETCH (ENVELOPE (\"Wed, 16 Dec 2026 08:00:00 +0000\" \"Later fields  still the subject\" "
            "((NIL NIL \"boss\" \"ex.test\")) ((NIL NIL \"desk\" \"ex.test\")) ((NIL NIL \"replies\" \"ex.test\")) "
            "((NIL NIL \"first\" \"ex.test\")) NIL ((NIL NIL \"hidden\" \"ex.test\")) NIL \"<m@ex.test>\"))\r\n");
}

// The subject goes as a literal because of its two non-ASCII octets: 3 + 2 + 1 + 6 = 12. Quotes
// alone do not force one, as "Bob \"B\" Jones" shows, where they are escaped. The encoded word is
// plain ASCII and is passed on undecoded, and an address without a display name takes the name
// from the comment behind it.
TEST_F(FetchTest, EnvelopeTextsThatCannotBeQuotedGoAsLiterals) {
  Put("inbox/400.in",
      "From: =?utf-8?q?Jos=C3=A9?= <jose@ex.test>, bob@ex.test (Bob \"B\" Jones)\r\n"
      "Subject: Caf\xc3\xa9 \"menu\"\r\n\r\nx\r\n");
  Select("inbox");
  EXPECT_EQ(Fetch("4", "ENVELOPE"),
            "* 4 FETCH (ENVELOPE (NIL {12}\r\nCaf\xc3\xa9 \"menu\" "
            "((\"=?utf-8?q?Jos=C3=A9?=\" NIL \"jose\" \"ex.test\")(\"Bob \\\"B\\\" Jones\" NIL \"bob\" \"ex.test\")) "
            "((\"=?utf-8?q?Jos=C3=A9?=\" NIL \"jose\" \"ex.test\")(\"Bob \\\"B\\\" Jones\" NIL \"bob\" \"ex.test\")) "
            "((\"=?utf-8?q?Jos=C3=A9?=\" NIL \"jose\" \"ex.test\")(\"Bob \\\"B\\\" Jones\" NIL \"bob\" \"ex.test\")) "
            "NIL NIL NIL NIL NIL))\r\n");
}

TEST_F(FetchTest, BodyStructureOfSingleAndMultipartMessages) {
  // 13 bytes, one line: "Hello there.\r\n" is the whole body.
  EXPECT_EQ(Fetch("1", "BODYSTRUCTURE"),
            "* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 14 1))\r\n");
  // Types named in a header keep their spelling, while the default for a part without Content-Type
  // is written in capitals. The text part has a line count after its size; the base64 part has a
  // size only.
  EXPECT_EQ(Fetch("2", "BODYSTRUCTURE"),
            "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"us-ascii\" \"format\" \"flowed\") NIL NIL "
            "\"7BIT\" 24 2)(\"application\" \"octet-stream\" (\"name\" \"data.bin\") \"<part2@ex.test>\" NIL "
            "\"base64\" 8) \"mixed\" (\"boundary\" \"XYZ\")))\r\n");
  // BODY differs from BODYSTRUCTURE by leaving out the parameters of the multipart itself.
  EXPECT_EQ(Fetch("2", "BODY"),
            "* 2 FETCH (BODY ((\"text\" \"plain\" (\"charset\" \"us-ascii\" \"format\" \"flowed\") NIL NIL "
            "\"7BIT\" 24 2)(\"application\" \"octet-stream\" (\"name\" \"data.bin\") \"<part2@ex.test>\" NIL "
            "\"base64\" 8) \"mixed\"))\r\n");
  // The embedded message adds its envelope, its own structure and its line count to the usual
  // fields. The 4 lines are From, Subject, the blank line and the body line.
  EXPECT_EQ(Fetch("3", "BODYSTRUCTURE"),
            "* 3 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"7BIT\" 5 1)"
            "(\"text\" \"html\" NIL NIL NIL \"7BIT\" 11 1) \"alternative\" (\"boundary\" \"inner\"))"
            "(\"message\" \"rfc822\" NIL NIL NIL \"7BIT\" 44 (NIL \"Inner\" ((NIL NIL \"x\" \"y.test\")) "
            "((NIL NIL \"x\" \"y.test\")) ((NIL NIL \"x\" \"y.test\")) NIL NIL NIL NIL NIL) (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1) 4) "
            "\"mixed\" (\"boundary\" \"outer\")))\r\n");
}

// The body "ab\r\ncd" is 6 octets and 2 lines: a last line without a line break still counts.
TEST_F(FetchTest, PlainTextParametersAreQuotedPairs) {
  Put("inbox/400.in", "Content-Type: text/plain; charset=us-ascii\r\n\r\nab\r\ncd");
  Select("inbox");
  EXPECT_EQ(Fetch("4", "BODYSTRUCTURE"),
            "* 4 FETCH (BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7BIT\" 6 2))\r\n");
}

// Sections that do not exist answer NIL, such as part 3 of two, or 1.HEADER where part 1 is text
// and not a message. A range that starts past the end answers an empty literal instead. In message
// 3, part 2 is itself a message, so 2.TEXT and 2.1 both give its body.
TEST_F(FetchTest, BodySections) {
  // Chosen header fields come in the order of the message, not of the request: asking for Subject
  // and then From gives From first, while the label keeps the client's order. A blank line closes
  // them, so an empty list still gives 2 octets. Ranges are cut from the finished answer: octet 2
  // of "Subject: Hi" starts "bject", and <6.100> of a 14-octet text gives the 8 that remain.
  struct Row {
    const char* set;
    const char* item;
    std::string answer;
  } rows[] = {
      {"2", "BODY.PEEK[1]", "BODY[1] {24}\r\nHello Joe.\r\nSecond line."},
      {"2", "BODY.PEEK[2]", "BODY[2] {8}\r\nAAECAw=="},
      {"2", "BODY.PEEK[2.MIME]",
       "BODY[2.MIME] {123}\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
       "Content-Transfer-Encoding: base64\r\nContent-ID: <part2@ex.test>\r\n\r\n"},
      {"2", "BODY.PEEK[3]", "BODY[3] NIL"},
      {"2", "BODY.PEEK[1.HEADER]", "BODY[1.HEADER] NIL"},
      {"3", "BODY.PEEK[1.2]", "BODY[1.2] {11}\r\n<p>Html</p>"},
      {"3", "BODY.PEEK[2]", "BODY[2] {44}\r\nFrom: x@y.test\r\nSubject: Inner\r\n\r\nInner body"},
      {"3", "BODY.PEEK[2.HEADER]", "BODY[2.HEADER] {34}\r\nFrom: x@y.test\r\nSubject: Inner\r\n\r\n"},
      {"3", "BODY.PEEK[2.TEXT]", "BODY[2.TEXT] {10}\r\nInner body"},
      {"3", "BODY.PEEK[2.1]", "BODY[2.1] {10}\r\nInner body"},
      {"3", "BODY.PEEK[2.HEADER.FIELDS (subject)]",
       "BODY[2.HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: Inner\r\n\r\n"},
      {"1", "BODY.PEEK[1]", "BODY[1] {14}\r\nHello there.\r\n"},
      {"1", "BODY.PEEK[TEXT]", "BODY[TEXT] {14}\r\nHello there.\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS (Subject \"FROM\")]",
       "BODY[HEADER.FIELDS (SUBJECT FROM)] {47}\r\nFrom: Ann Smith <ann@dom.test>\r\nSubject: Hi\r\n\r\n"},
      {"2", "BODY.PEEK[HEADER.FIELDS (SUBJECT)]", "BODY[HEADER.FIELDS (SUBJECT)] {31}\r\nSubject: Quarterly\r\n report\r\n\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS.NOT (From To Date)]",
       "BODY[HEADER.FIELDS.NOT (FROM TO DATE)] {15}\r\nSubject: Hi\r\n\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS ()]", "BODY[HEADER.FIELDS ()] {2}\r\n\r\n"},
      {"1", "BODY.PEEK[]<0.4>", "BODY[]<0> {4}\r\nFrom"},
      {"1", "BODY.PEEK[]<5.4>", "BODY[]<5> {4}\r\n Ann"},
      {"1", "BODY.PEEK[TEXT]<6.100>", "BODY[TEXT]<6> {8}\r\nthere.\r\n"},
      {"1", "BODY.PEEK[TEXT]<500.10>", "BODY[TEXT]<500> {0}\r\n"},
      {"1", "BODY.PEEK[HEADER.FIELDS (SUBJECT)]<2.5>", "BODY[HEADER.FIELDS (SUBJECT)]<2> {5}\r\nbject"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Fetch(r.set, r.item), std::string("* ") + r.set + " FETCH (" + r.answer + ")\r\n") << r.item;
}

TEST_F(FetchTest, WholeMessagesHeadersAndTexts) {
  std::string m = PlainMessage("Hi");
  // The blank line counts as part of the header, hence the 4 added.
  size_t body = m.find("\r\n\r\n") + 4;
  std::string header = m.substr(0, body), text = m.substr(body);
  // Builds the expected literal with its length taken from the data, so the numbers follow
  // PlainMessage.
  auto lit = [](const std::string& name, const std::string& data) {
    return name + " {" + std::to_string(data.size()) + "}\r\n" + data;
  };
  EXPECT_EQ(Fetch("1", "BODY.PEEK[]"), "* 1 FETCH (" + lit("BODY[]", m) + ")\r\n");
  EXPECT_EQ(Fetch("1", "BODY.PEEK[HEADER]"), "* 1 FETCH (" + lit("BODY[HEADER]", header) + ")\r\n");
  EXPECT_EQ(Fetch("1", "RFC822.HEADER"), "* 1 FETCH (" + lit("RFC822.HEADER", header) + ")\r\n");
  // The peek form is answered under the name RFC822.
  EXPECT_EQ(Fetch("1", "RFC822.PEEK"), "* 1 FETCH (" + lit("RFC822", m) + ")\r\n");
  EXPECT_EQ(Fetch("1", "(UID RFC822.HEADER FLAGS)"),
            "* 1 FETCH (UID 100 " + lit("RFC822.HEADER", header) + " FLAGS ())\r\n");
  EXPECT_EQ(Files("inbox")[0], "100.in");  // none of these set \Seen
  // The client did not ask for FLAGS, but reading the text changed them, so the reply adds them at
  // the end. The file's new name carries the flag.
  EXPECT_EQ(Fetch("1", "RFC822.TEXT"), "* 1 FETCH (" + lit("RFC822.TEXT", text) + " FLAGS (\\Seen))\r\n");
  EXPECT_EQ(Files("inbox")[0], "100.i8");
}

TEST_F(FetchTest, ReadingTheBodySetsSeenUnlessPeekOrReadOnly) {
  EXPECT_NE(Fetch("1", "BODY.PEEK[]"), "");
  EXPECT_EQ(Files("inbox")[0], "100.in");
  // In a folder opened by EXAMINE even BODY[] must leave the file name as it is.
  session.folder.folderAttributes |= ImapFolderExamined;
  EXPECT_NE(Fetch("1", "BODY[]"), "");
  EXPECT_EQ(Files("inbox")[0], "100.in");
  session.folder.folderAttributes &= ~ImapFolderExamined;
  // Taken before the fetch, to show that the count falls by exactly one.
  int32_t unseen = session.folder.unseenCount;
  std::string reply = Fetch("1", "(FLAGS BODY[TEXT])");
  // FLAGS stands before the body in the request and already shows \Seen, so the flag has to be set
  // before the reply is written. It is not added a second time.
  EXPECT_EQ(reply, "* 1 FETCH (FLAGS (\\Seen) BODY[TEXT] {14}\r\nHello there.\r\n)\r\n");
  EXPECT_EQ(Files("inbox")[0], "100.i8");
  // The name on disk, the session's table and the unseen count must change together.
  EXPECT_EQ(session.folder.table[0].flags, ImapFlagSeen);
  EXPECT_EQ(session.folder.unseenCount, unseen - 1);
  // Already seen: nothing more to rename, no FLAGS added.
  EXPECT_EQ(Fetch("1", "BODY[1]"), "* 1 FETCH (BODY[1] {14}\r\nHello there.\r\n)\r\n");
}

TEST_F(FetchTest, OneBodyPartOfALongSinglePartMessageIsAllOfIt) {
  std::string body;
  // Each line is 30 octets and the digits of its number, which makes 100890 in all. The check
  // below keeps the body above 64 KiB if the text is ever changed.
  for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + " of a long message body\r\n";
  ASSERT_GT(body.size(), 64u * 1024);
  Put("inbox/400.in", "Subject: long\r\n\r\n" + body);
  Select("inbox");
  EXPECT_EQ(Fetch("4", "BODY.PEEK[1]"), "* 4 FETCH (BODY[1] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n");
  // Clients that fetch in chunks get the whole message back.
  std::string whole = "Subject: long\r\n\r\n" + body, joined;
  // The whole message is 100907 octets, so this takes eleven requests, and the last one asks for
  // more than the 907 octets left.
  for (size_t origin = 0; origin < whole.size(); origin += 10000) {
    std::string reply = Fetch("4", "BODY.PEEK[]<" + std::to_string(origin) + ".10000>");
    // The data starts behind the literal's "}\r\n" and ends before the closing ")\r\n", three
    // characters each.
    size_t open = reply.find("}\r\n") + 3;
    joined += reply.substr(open, reply.size() - open - 3);
  }
  EXPECT_EQ(joined, whole);
}

// The file is a zero byte followed by the scrambled text. Size and sections must describe the
// readable text, so RFC822.SIZE is one less than the file's length.
TEST_F(FetchTest, ScrambledFilesReadAsText) {
  std::string text = PlainMessage("Secret");
  std::string file(1, '\0');
  for (char c : text) file += static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  Put("inbox/400.in", file);
  Select("inbox");
  EXPECT_EQ(Fetch("4", "(RFC822.SIZE BODY.PEEK[HEADER.FIELDS (SUBJECT)])"),
            "* 4 FETCH (RFC822.SIZE " + std::to_string(text.size()) +
                " BODY[HEADER.FIELDS (SUBJECT)] {19}\r\nSubject: Secret\r\n\r\n)\r\n");
  EXPECT_EQ(Fetch("4", "BODY.PEEK[TEXT]"), "* 4 FETCH (BODY[TEXT] {14}\r\nHello there.\r\n)\r\n");
}

// Changes the files behind the session's back without selecting again, so its table still holds
// the old names. The steps build on each other and must keep their order.
TEST_F(FetchTest, VanishedAndRenamedFiles) {
  // Another session flagged message 1: found under its new name.
  ASSERT_EQ(rename(Box("inbox/100.in").c_str(), Box("inbox/100.i2").c_str()), 0);
  EXPECT_EQ(Fetch("1", "(FLAGS BODY.PEEK[TEXT])"),
            "* 1 FETCH (FLAGS (\\Flagged) BODY[TEXT] {14}\r\nHello there.\r\n)\r\n");
  // Another session expunged message 2: nothing is said for it (the caller
  // answers NO), while the others are answered.
  ASSERT_EQ(unlink(Box("inbox/200.i8").c_str()), 0);
  EXPECT_EQ(Fetch("2", "(UID FLAGS BODY[])"), "");
  // UID could be answered from the table alone, yet the removed message must not appear.
  EXPECT_EQ(Fetch("1:2", "(UID)"), "* 1 FETCH (UID 100)\r\n");
  // The selected folder itself is gone.
  ASSERT_EQ(rename(Box("inbox").c_str(), Box("old").c_str()), 0);
  // The name set here leads to no folder, so nothing is answered, though the table still lists
  // messages.
  session.selectedFolder = "Gone";
  EXPECT_EQ(Fetch("1", "FLAGS"), "");
}

// Without a selected folder, UIDs are looked for in more than one folder: 100 is in the inbox and
// 900 in Archive. Both lines carry sequence number 1, and they do not follow the order of the set.
TEST_F(FetchTest, UidFetchWithoutASelectedFolderSearchesTheMailbox) {
  Put("Archive/900.i1", PlainMessage("Archived"));
  session.selectedFolder.clear();
  EXPECT_EQ(Fetch("900,100", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])", true),
            "* 1 FETCH (UID 100 FLAGS () BODY[HEADER.FIELDS (SUBJECT)] {15}\r\nSubject: Hi\r\n\r\n)\r\n"
            "* 1 FETCH (UID 900 FLAGS (\\Answered) BODY[HEADER.FIELDS (SUBJECT)] {21}\r\nSubject: Archived\r\n\r\n)\r\n");
  // Sequence numbers mean something only in a selected folder.
  EXPECT_EQ(Fetch("1", "FLAGS", false), "");
}

// The caller gets an open descriptor that reads from the start of the reply, and the file's path
// in session.replyFile. It has to close the one and remove the other.
TEST_F(FetchTest, ReplyFileHoldsTheReply) {
  int fd = ImapFetchMessages(session, "1", "(UID FLAGS)", false);
  ASSERT_GE(fd, 0);
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "* 1 FETCH (UID 100 FLAGS ())\r\n");
  EXPECT_EQ(session.replyFile.rfind(home_ / "temp/", 0), 0u);
  // Removed here because the last check expects the temp directory to be empty.
  unlink(session.replyFile.c_str());
  // A set that cannot be read gives -1, clears the path of the earlier reply and leaves no file.
  EXPECT_EQ(ImapFetchMessages(session, "bad", "FLAGS", false), -1);
  EXPECT_EQ(session.replyFile, "");
  EXPECT_EQ(Files("../../../temp"), std::vector<std::string>{});  // nothing left behind
}

}  // namespace
}  // namespace imapstore_test
