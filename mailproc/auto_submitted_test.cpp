#include "mailproc/auto_submitted.h"

#include "mailproc/testkit_test.h"
#include "platform/files.h"

#include <cerrno>

namespace mailproc_test {
namespace {

using AutoSubmittedTest = MailprocTest;

TEST_F(AutoSubmittedTest, AMessageIsMarkedOnceInItsOwnHeader) {
  const std::string generated = "Auto-Submitted: auto-generated\r\n";
  struct Row {
    const char* name;
    std::string text, marked;
  } rows[] = {
      {"header and body", "From: a@b.test\r\nSubject: hi\r\n\r\nbody\r\n",
       "From: a@b.test\r\nSubject: hi\r\n" + generated + "\r\nbody\r\n"},
      // A sender's "no" would unmark what the server made.
      {"a field saying no goes", "Auto-Submitted: No (by hand)\r\nSubject: hi\r\n\r\nbody\r\n",
       "Subject: hi\r\n" + generated + "\r\nbody\r\n"},
      {"a folded no goes whole", "Subject: hi\r\nAuto-Submitted:\r\n no\r\nX: y\r\n\r\nbody",
       "Subject: hi\r\nX: y\r\n" + generated + "\r\nbody"},
      {"a mark stays as it is", "auto-submitted: auto-replied\r\nSubject: hi\r\n\r\nbody\r\n",
       "auto-submitted: auto-replied\r\nSubject: hi\r\n\r\nbody\r\n"},
      // The obsolete form with a blank before the colon is the same field.
      {"a no with a blank before the colon goes", "Auto-Submitted : no\r\nSubject: hi\r\n\r\nbody\r\n",
       "Subject: hi\r\n" + generated + "\r\nbody\r\n"},
      {"a mark with a blank before the colon stays", "Auto-Submitted\t: auto-replied\r\n\r\nbody\r\n",
       "Auto-Submitted\t: auto-replied\r\n\r\nbody\r\n"},
      // The text of a list server's answer, a help file: its first lines
      // are no header and stay in the body, where the reader sees them.
      {"no header", "Message from postmaster:\r\nThe user <x@y.test> want to join\r\n",
       generated + "\r\nMessage from postmaster:\r\nThe user <x@y.test> want to join\r\n"},
      {"no header, a blank line first", "\r\nMembers of mailing list 'a@b.test':\r\n",
       generated + "\r\n\r\nMembers of mailing list 'a@b.test':\r\n"},
      {"a header without a body", "Subject: hi\r\n", "Subject: hi\r\n" + generated + "\r\n"},
      {"bare line feeds", "Subject: hi\n\nbody\nmore\n", "Subject: hi\r\n" + generated + "\r\nbody\nmore\n"},
  };
  for (const Row& row : rows) {
    int fd = MessageFile(row.text);
    ASSERT_TRUE(MarkMessageFile(fd, AutoSubmitted::Generated)) << row.name;
    EXPECT_EQ(Content(fd), row.marked) << row.name;
    EXPECT_TRUE(MarkedAutoSubmitted(fd)) << row.name;
  }
}

// A header longer than one read whose later read fails: what was not read
// may be anything, the body included, so the message is left as it was
// and the mark is refused, never written as a header without its rest.
TEST_F(AutoSubmittedTest, AMessageWhoseHeaderCannotBeReadWholeIsLeftAsItWas) {
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "X-Trace-" + std::to_string(i) + ": " + std::string(60, 'a') + "\r\n";
  text += "Subject: hi\r\n\r\nthe body that must not be lost\r\n";
  std::string name;
  int fd = MessageFile(text, &name);
  platform::SetFileFaultForTest(platform::FileFault::Read, EIO, 1, name);
  const bool marked = MarkMessageFile(fd, AutoSubmitted::Generated);
  platform::ClearFileFaultForTest();
  EXPECT_FALSE(marked);
  EXPECT_TRUE(Content(fd) == text) << "the message was rewritten: " << Content(fd).size() << " bytes of " << text.size();
}

TEST_F(AutoSubmittedTest, OnlyAHeaderFieldOtherThanNoMarksAMessage) {
  struct Row {
    const char* text;
    bool marked;
  } rows[] = {
      {"Subject: hi\r\n\r\nbody\r\n", false},
      {"Auto-Submitted: no\r\n\r\nbody\r\n", false},
      {"Auto-Submitted:  NO  (a person wrote it)\r\n\r\n", false},
      {"Auto-Submitted: auto-replied\r\n\r\n", true},
      {"Subject: x\r\nAUTO-SUBMITTED: auto-generated (list)\r\n\r\n", true},
      {"Auto-Submitted:\r\n\tauto-notified\r\n\r\n", true},
      {"Auto-Submitted : auto-replied\r\n\r\n", true},
      {"Subject: x\r\nAuto-Submitted \t:\r\n  auto-replied\r\n\r\n", true},
      {"Auto-Submitted: no; reason=typed\r\n\r\n", false},
      // A first field saying "no" does not hide a second that marks it.
      {"Auto-Submitted: no\r\nAuto-Submitted: auto-replied\r\n\r\n", true},
      {"Subject: x\r\n\r\nAuto-Submitted: auto-replied\r\n", false},  // in the body
      {"X-Auto-Submitted: auto-replied\r\n\r\n", false},
      {"Auto-Submitted: auto-replied\n\nbody\n", true},
      {"", false},
  };
  for (const Row& row : rows) {
    int fd = MessageFile(row.text);
    EXPECT_EQ(MarkedAutoSubmitted(fd), row.marked) << row.text;
  }
  // A header of any length is read to its end: the mark is often its last field.
  std::string longHeader;
  for (int i = 0; i < 3000; ++i) longHeader += "Received: from relay" + std::to_string(i) + ".test\r\n";
  int fd = MessageFile(longHeader + "Auto-Submitted: auto-generated\r\n\r\nbody\r\n");
  EXPECT_TRUE(MarkedAutoSubmitted(fd));
}

}  // namespace
}  // namespace mailproc_test
