// Messages built to exhaust whoever walks their MIME structure: nests tens of
// thousands of levels deep (multiparts, enclosed messages) and tens of
// thousands of parts side by side. Every reader of the structure (the parse,
// BODYSTRUCTURE, BODY, the numbered sections, SEARCH) answers, and what lies
// past the bounds stays readable as the bytes of the last part opened.
#include <fcntl.h>

#include "imapstore/message_file.h"
#include "imapstore/mime.h"
#include "imapstore/testkit_test.h"

namespace imapstore_test {
namespace {

constexpr int kAttackLevels = 100000;

// `levels` multiparts, each the first part of the one around it, every one
// with a boundary of its own; no close delimiters.
std::string NestedMultiparts(int levels) {
  std::string m = "From: a@ex.test\r\nSubject: deep\r\n";
  for (int i = 0; i < levels; ++i)
    m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  return m + "Content-Type: text/plain\r\n\r\ninnermost\r\n";
}

// `levels` message/rfc822 parts, each enclosing the next.
std::string NestedMessages(int levels) {
  std::string m = "From: a@ex.test\r\nSubject: deep\r\n";
  for (int i = 0; i < levels; ++i) m += "Content-Type: message/rfc822\r\n\r\n";
  return m + "Subject: last\r\n\r\ninnermost\r\n";
}

// The section path of the part at `level` when each level is the first part
// of the one above: a multipart's part 1 is one level down; a message that
// is not multipart is its own part 1, so an enclosed message needs one
// number more.
std::string FirstPartPath(int level, bool messages) {
  std::string path = "1";
  for (int i = 1; i < level + (messages ? 1 : 0); ++i) path += ".1";
  return path;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class DeepMimeTest : public StoreTest {};

TEST_F(DeepMimeTest, DeepNestsStopAtTheDepthBoundAndAnswerEveryReader) {
  const struct {
    const char* name;
    std::string text;
    bool messages;
    const char* container;  // how a container level shows in BODYSTRUCTURE
  } kinds[] = {
      {"multipart", NestedMultiparts(kAttackLevels), false, "\"mixed\" (\"boundary\""},
      {"message/rfc822", NestedMessages(kAttackLevels * 4 / 5), true, "(\"message\" \"rfc822\""},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    Put("deep/100.in", kind.text, 1797176000);

    MessageReader reader;
    ASSERT_TRUE(reader.Open(platform::OpenFile(Box("deep/100.in"), O_RDONLY)));
    MimePart root;
    ASSERT_TRUE(ParseMimeStructure(reader, root));
    int depth = 0;
    const MimePart* deepest = &root;
    for (;;) {
      const MimePart* next = !deepest->children.empty() ? &deepest->children.front() : deepest->message.get();
      if (next == nullptr) break;
      deepest = next;
      ++depth;
    }
    EXPECT_EQ(depth, kMaxMimeDepth);
    // The last level opened is a leaf holding everything below it.
    EXPECT_EQ(deepest->contentType.type, "application");
    EXPECT_EQ(deepest->contentType.subtype, "octet-stream");
    EXPECT_EQ(deepest->bodyEnd, reader.size());
    EXPECT_NE(deepest->header.find(kind.messages ? "message/rfc822" : "multipart/mixed"), std::string::npos);

    Select("deep");
    std::string structure = Fetch("1", "BODYSTRUCTURE");
    EXPECT_EQ(structure.rfind("* 1 FETCH (BODYSTRUCTURE (", 0), 0u) << structure.substr(0, 200);
    EXPECT_EQ(Count(structure, kind.container), static_cast<size_t>(kMaxMimeDepth));
    EXPECT_EQ(Count(structure, "\"application\" \"octet-stream\""), 1u);
    EXPECT_EQ(Count(structure, "("), Count(structure, ")"));
    EXPECT_EQ(Fetch("1", "BODY").rfind("* 1 FETCH (BODY (", 0), 0u);

    // The leaf's section is its whole inside; there is no section below it.
    const std::string leaf = FirstPartPath(kMaxMimeDepth, kind.messages);
    const std::string inside = kind.text.substr(static_cast<size_t>(deepest->bodyStart));
    EXPECT_EQ(Fetch("1", "BODY.PEEK[" + leaf + "]"),
              "* 1 FETCH (BODY[" + leaf + "] {" + std::to_string(inside.size()) + "}\r\n" + inside + ")\r\n");
    EXPECT_EQ(Fetch("1", "BODY.PEEK[" + leaf + ".1]"), "* 1 FETCH (BODY[" + leaf + ".1] NIL)\r\n");
    EXPECT_EQ(Fetch("1", "BODY.PEEK[" + leaf + ".MIME]").find("NIL"), std::string::npos);

    EXPECT_EQ(Search("TEXT innermost"), "* SEARCH 1\r\n");
    EXPECT_EQ(Search("BODY nowhere"), "* SEARCH\r\n");
  }
}

TEST_F(DeepMimeTest, NestsWithinTheBoundKeepEveryLevel) {
  for (bool messages : {false, true}) {
    SCOPED_TRACE(messages);
    Put("near/100.in", messages ? NestedMessages(kMaxMimeDepth) : NestedMultiparts(kMaxMimeDepth), 1797176000);
    Select("near");
    std::string structure = Fetch("1", "BODYSTRUCTURE");
    EXPECT_EQ(Count(structure, "octet-stream"), 0u) << structure;
    std::string innermost = FirstPartPath(kMaxMimeDepth, messages);
    EXPECT_EQ(Fetch("1", "BODY.PEEK[" + innermost + "]"),
              "* 1 FETCH (BODY[" + innermost + "] {11}\r\ninnermost\r\n)\r\n");
  }
}

TEST_F(DeepMimeTest, PartsPastTheBoundAreTextOfTheLastPart) {
  // One multipart, far more parts side by side than any mail has, then a
  // close delimiter and an epilogue.
  std::string m = "Subject: wide\r\nContent-Type: multipart/mixed; boundary=w\r\n\r\n";
  for (int i = 0; i < kAttackLevels; ++i) m += "--w\r\n\r\npart\r\n";
  m += "--w--\r\nepilogue\r\n";
  Put("wide/100.in", m, 1797176000);

  MessageReader reader;
  ASSERT_TRUE(reader.Open(platform::OpenFile(Box("wide/100.in"), O_RDONLY)));
  MimePart root;
  ASSERT_TRUE(ParseMimeStructure(reader, root));
  ASSERT_EQ(root.children.size(), static_cast<size_t>(kMaxMimeParts - 1));
  const MimePart& last = root.children.back();
  // The last part runs up to the close delimiter, the delimiters past the
  // bound inside it.
  EXPECT_EQ(static_cast<size_t>(last.bodyEnd), m.rfind("\r\n--w--"));
  EXPECT_EQ(last.lines, 3 * (kAttackLevels - kMaxMimeParts + 1) + 1);

  Select("wide");
  std::string structure = Fetch("1", "BODYSTRUCTURE");
  EXPECT_EQ(Count(structure, "(\"TEXT\" \"PLAIN\""), static_cast<size_t>(kMaxMimeParts - 1));
  EXPECT_EQ(Fetch("1", "BODY.PEEK[10000]"), "* 1 FETCH (BODY[10000] NIL)\r\n");
}

}  // namespace
}  // namespace imapstore_test
