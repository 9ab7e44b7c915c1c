// Reading message files: where the header ends, scrambled files, line
// pieces; cases fall on every boundary of the pieces the file is read in.
#include <fcntl.h>

#include "common/scramble.h"
#include "imapstore/message_file.h"
#include "imapstore/mime.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

class MessageFileTest : public StoreTest {
 protected:
  MessageReader& Open(const std::string& text, bool scramble = false) {
    std::string file;
    if (scramble) {
      file.assign(1, '\0');
      for (char c : text) file += static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
    } else {
      file = text;
    }
    Put("m.in", file);
    reader_ = MessageReader();
    EXPECT_TRUE(reader_.Open(platform::OpenFile(Box("m.in"), O_RDONLY)));
    return reader_;
  }
  MessageReader reader_;
};

TEST_F(MessageFileTest, HeaderEndsAtTheFirstEmptyLine) {
  const size_t kPiece = 64 * 1024;
  std::string longLine = "X-Long: " + std::string(kPiece - 8 - 2, 'a') + "\r\n";  // exactly one piece
  struct Row {
    const char* name;
    std::string text;
    int64_t bodyStart;
  } rows[] = {
      {"crlf", "A: 1\r\nB: 2\r\n\r\nbody", 14},
      {"lf", "A: 1\nB: 2\n\nbody", 11},
      {"mixed", "A: 1\r\n\nbody", 7},
      {"starts empty", "\r\nbody", 2},
      {"starts empty lf", "\nbody", 1},
      {"no empty line", "A: 1\r\nB: 2\r\n", 12},
      {"cr inside a line", "A: 1\r\rB\r\n\r\nx", 11},
      {"empty line after a piece", longLine + "\r\nbody", static_cast<int64_t>(kPiece + 2)},
      // The empty line's CR is the last byte of the first piece.
      {"cr ends the piece", longLine.substr(0, kPiece - 3) + "\r\n\r\nbody", static_cast<int64_t>(kPiece + 1)},
      // A line's LF ends the first piece, the empty line's LF begins the next.
      {"lf ends the piece", longLine.substr(0, kPiece - 2) + "\n\nbody", static_cast<int64_t>(kPiece)},
      {"empty", "", 0},
  };
  for (const Row& r : rows) {
    for (bool scramble : {false, true}) {
      MessageReader& m = Open(r.text, scramble);
      ASSERT_TRUE(m.LoadHeader()) << r.name;
      EXPECT_EQ(m.size(), static_cast<int64_t>(r.text.size())) << r.name;
      EXPECT_EQ(m.bodyStart(), r.bodyStart) << r.name << (scramble ? " scrambled" : "");
      // (Compared as truth values: a failure must not print 64 KiB.)
      EXPECT_TRUE(m.header() == r.text.substr(0, static_cast<size_t>(r.bodyStart))) << r.name;
      std::string all;
      EXPECT_TRUE(m.ReadRange(0, m.size(), all));
      EXPECT_TRUE(all == r.text) << r.name;
    }
  }
}

TEST_F(MessageFileTest, LinesComeInPiecesWhenTooLong) {
  std::string big(300 * 1024, 'b');
  MessageReader& m = Open("short\r\n" + big + "\r\nlast");
  LineScanner lines(m, 0);
  LineScanner::Line line;
  struct Seen {
    int64_t offset;
    std::string text;  // a copy: the scanner's view lasts until its next call
    bool start, complete;
  };
  std::vector<Seen> seen;
  size_t bigBytes = 0;
  while (lines.Next(line)) {
    seen.push_back(Seen{line.offset, std::string(line.text), line.start, line.complete});
    if (seen.size() > 1 && line.offset < static_cast<int64_t>(9 + big.size())) bigBytes += line.text.size();
  }
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].text, "short\r\n");
  EXPECT_TRUE(seen[1].start);
  EXPECT_FALSE(seen[1].complete);
  for (size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_FALSE(seen[i].start);
  EXPECT_TRUE(seen[seen.size() - 2].complete);
  EXPECT_EQ(bigBytes, big.size() + 2);
  EXPECT_EQ(seen.back().offset, static_cast<int64_t>(9 + big.size()));
  EXPECT_EQ(seen.back().text, "last");
  EXPECT_TRUE(seen.back().start);
  EXPECT_FALSE(seen.back().complete);
}

TEST_F(MessageFileTest, MimePartsWithoutHeadersOrCloseDelimiters) {
  // An empty part, a part without a header, and no close delimiter.
  MessageReader& m = Open(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\n"
      "--b\r\n"
      "\r\n"
      "no header\r\n"
      "--b\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<p>cut off");
  MimePart root;
  ASSERT_TRUE(ParseMimeStructure(m, root));
  ASSERT_EQ(root.children.size(), 3u);
  EXPECT_EQ(root.children[0].bodyEnd - root.children[0].bodyStart, 0);
  EXPECT_EQ(root.children[1].bodyEnd - root.children[1].bodyStart, 9);
  EXPECT_EQ(root.children[1].lines, 1);
  EXPECT_EQ(root.children[2].contentType.subtype, "html");
  EXPECT_EQ(root.children[2].bodyEnd, m.size());
  EXPECT_EQ(root.children[2].lines, 1);
}

TEST_F(MessageFileTest, AnEmptyLineBeforeADelimiterBelongsToTheDelimiter) {
  // The empty line that seems to end each part's header (and an enclosed
  // message's) is the line end of the next delimiter: every body is empty,
  // and an enclosed message stays inside its part.
  for (std::string eol : {"\n", "\r\n"}) {
    MessageReader& m = Open("Content-Type: multipart/mixed; boundary=b" + eol + eol +
                            "--b" + eol + "Content-Type: text/plain" + eol + eol +
                            "--b" + eol + "Content-Type: message/rfc822" + eol + eol +
                            "--b" + eol + "Content-Type: message/rfc822" + eol + eol + eol +
                            "--b" + eol + "Content-Type: message/rfc822" + eol + eol +
                            "Content-Type: message/rfc822" + eol + eol +
                            "--b--");
    MimePart root;
    ASSERT_TRUE(ParseMimeStructure(m, root));
    ASSERT_EQ(root.children.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const MimePart& part = root.children[i];
      SCOPED_TRACE(i);
      EXPECT_LT(part.headerStart, part.bodyStart);
      if (i < 3) {
        EXPECT_EQ(part.bodyEnd, part.bodyStart);
        EXPECT_EQ(part.lines, 0);
        EXPECT_LT(part.bodyEnd, root.children[i + 1].headerStart);
      }
      for (const MimePart* p = &part; p->message; p = p->message.get()) {
        const MimePart& inner = *p->message;
        EXPECT_EQ(inner.headerStart, p->bodyStart);
        EXPECT_LE(inner.bodyStart, inner.bodyEnd);
        EXPECT_EQ(inner.bodyEnd, p->bodyEnd);
        EXPECT_EQ(inner.lines, 0);
      }
    }
    // The enclosed message of the last part has a header of one line.
    EXPECT_EQ(root.children[3].message->bodyEnd - root.children[3].message->headerStart,
              static_cast<int64_t>(28 + eol.size()));
  }
}

TEST_F(MessageFileTest, AnOuterDelimiterRightAfterAnInnerOneLeavesAnEmptyPartInside) {
  // "--in" opens a part that the outer delimiter ends at once: the line end
  // between them belongs to the outer delimiter, so the part is empty and
  // lies inside the multipart around it.
  for (std::string eol : {"\n", "\r\n"}) {
    MessageReader& m = Open("Content-Type: multipart/mixed; boundary=out" + eol + eol + "--out" + eol +
                            "Content-Type: multipart/mixed; boundary=in" + eol + eol + "--in" + eol + "--out" +
                            eol + eol + "after" + eol + "--out--" + eol);
    MimePart root;
    ASSERT_TRUE(ParseMimeStructure(m, root));
    ASSERT_EQ(root.children.size(), 2u);
    const MimePart& inner = root.children[0];
    ASSERT_EQ(inner.children.size(), 1u);
    const MimePart& empty = inner.children[0];
    EXPECT_LE(inner.bodyStart, empty.headerStart);
    EXPECT_EQ(empty.headerStart, empty.bodyEnd);
    EXPECT_EQ(empty.bodyEnd, inner.bodyEnd);
    EXPECT_EQ(root.children[1].bodyEnd - root.children[1].bodyStart, 5);
  }
}

}  // namespace
}  // namespace imapstore_test
