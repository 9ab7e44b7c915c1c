// Messages another session renamed (their flags) or removed since this
// session's scan: each is found under its new name, and a command over the
// whole folder reads the folder's names once, not once per message.
#include "imapstore/message_finder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"
#include "imapstore/testkit_test.h"
#include "platform/directory_names.h"

namespace imapstore_test {
namespace {

class MessageFinderTest : public StoreTest {
 protected:
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename(Box(from).c_str(), Box(to).c_str()), 0) << from;
  }
};

TEST_F(MessageFinderTest, FindsTheNameAMessageHasNow) {
  Put("inbox/100.in", "a");
  Put("inbox/200.in", "b");
  Put("inbox/300.in", "c");
  Put("inbox/400.i2", "d");
  Put("inbox/400.i8", "d");  // two files of one message (a race long ago): the first by name counts
  MakeFolder("inbox/500.i8");  // no regular file: no message
  Rename("inbox/100.in", "inbox/100.i8");
  ASSERT_EQ(unlink(Box("inbox/200.in").c_str()), 0);

  MessageFinder finder(FolderDir::Open(Box("inbox")));
  const uint64_t before = platform::DirectoryReadingsMade();
  const struct {
    const char* base;
    int32_t known;
    bool present;
    int32_t now;
  } kCases[] = {
      {"100", 0, true, ImapFlagSeen},  // renamed
      {"200", 0, false, 0},            // removed
      {"300", 0, true, 0},             // where it was
      {"300", 4, true, 0},             // known under a name it never had
      {"400", 0, true, ImapFlagFlagged},
      {"500", 8, false, 0},
      {"600", 0, false, 0},            // never there
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.base + std::string(" known as ") + std::to_string(c.known));
    int32_t mask = c.known;
    EXPECT_EQ(finder.Locate(c.base, mask), c.present);
    if (c.present) {
      EXPECT_EQ(mask, c.now);
    }
  }
  EXPECT_EQ(platform::DirectoryReadingsMade() - before, 1u);
}

// A message renamed again after the finder read the folder is found by a
// new reading; a name the folder shows but that cannot be opened under the
// store's spelling of it, in a folder unchanged since, costs no further
// reading.
TEST_F(MessageFinderTest, ReadsAgainOnlyWhenTheFolderChangedSince) {
  Put("inbox/100.in", "a");
  Put("inbox/200.I8", "b");
  MessageFinder finder(FolderDir::Open(Box("inbox")));
  Rename("inbox/100.in", "inbox/100.i8");
  int32_t mask = 0;
  ASSERT_TRUE(finder.Locate("100", mask));
  EXPECT_EQ(mask, ImapFlagSeen);
  Rename("inbox/100.i8", "inbox/100.i9");
  const uint64_t before = platform::DirectoryReadingsMade();
  EXPECT_TRUE(finder.Locate("100", mask));
  EXPECT_EQ(mask, ImapFlagSeen | ImapFlagAnswered);
  EXPECT_EQ(platform::DirectoryReadingsMade() - before, 1u);

  Age("inbox");
  MessageFinder settled(FolderDir::Open(Box("inbox")));
  mask = 0;
  ASSERT_TRUE(settled.Locate("200", mask));
  EXPECT_EQ(mask, ImapFlagSeen);
  const uint64_t after = platform::DirectoryReadingsMade();
  EXPECT_FALSE(settled.Locate("200", mask));
  EXPECT_EQ(platform::DirectoryReadingsMade(), after);
}

// A message renamed again after the finder's reading (another client
// changing its flags back and forth) is never taken for removed: each use
// of its file finds the name it has now, whatever the reading said (a look
// for presence alone may take the reading's word for it).
TEST_F(MessageFinderTest, AMessageRenamedAgainAfterTheReadingIsFoundUnderItsNameNow) {
  const struct {
    const char* what;
    std::function<bool(const FolderDir& folder, MessageFinder& finder, MessageTableEntry& entry)> use;
    bool named = true;  // the entry follows the name the file has now
  } kUses[] = {
      {"open", [](const FolderDir& folder, MessageFinder& finder,
                  MessageTableEntry& entry) { return static_cast<bool>(OpenMessageFile(folder, entry, &finder)); }},
      {"flag change",
       [](const FolderDir& folder, MessageFinder& finder, MessageTableEntry& entry) {
         return ChangeMessageFlags(folder, entry, FlagChange{FlagChange::Add, ImapFlagFlagged}, &finder) &&
                (entry.flags & ImapFlagFlagged) != 0;
       }},
      {"presence", [](const FolderDir&, MessageFinder& finder,
                      MessageTableEntry& entry) { return finder.Locate(entry.baseName, entry.flags); },
       false},
  };
  for (const auto& u : kUses) {
    SCOPED_TRACE(u.what);
    const std::string dir = std::string("f") + std::to_string(&u - kUses);
    Put(dir + "/100.in", "a");
    Put(dir + "/200.in", "b");
    std::shared_ptr<const FolderDir> folder = FolderDir::Open(Box(dir));
    MessageFinder finder(folder);
    // The reading is made for one message and shows the other as "200.i8".
    Rename(dir + "/100.in", dir + "/100.i8");
    Rename(dir + "/200.in", dir + "/200.i8");
    int32_t mask = 0;
    ASSERT_TRUE(finder.Locate("100", mask));
    Rename(dir + "/200.i8", dir + "/200.i32");
    MessageTableEntry entry;
    entry.baseName = "200";
    entry.flags = 0;
    EXPECT_TRUE(u.use(*folder, finder, entry));
    if (u.named) {
      EXPECT_EQ(entry.flags & ~ImapFlagFlagged, 32);
    }
  }
}

// Another client marked every message read (and one was removed) since
// this session selected the folder: each command below answers for every
// message under its new name, and reads the folder once.
TEST_F(MessageFinderTest, ACommandOverRenamedMessagesReadsTheFolderOnce) {
  constexpr int kMessages = 300;  // enough for the walk to read headers ahead on other threads
  const struct {
    const char* what;
    std::function<std::string()> run;
    std::string expectFirst;  // the answer for message 1
  } kCommands[] = {
      {"FETCH FLAGS",
       [this] { return Fetch("1:*", "(FLAGS)"); },
       "* 1 FETCH (FLAGS (\\Seen))\r\n"},
      {"FETCH of headers",
       [this] { return Fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (Subject)])"); },
       "* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: m1000\r\n\r\n FLAGS (\\Seen))\r\n"},
      {"FETCH of bodies that sets \\Seen",
       [this] { return Fetch("1:*", "(BODY[TEXT])"); },
       "* 1 FETCH (BODY[TEXT] {14}\r\nHello there.\r\n FLAGS (\\Seen))\r\n"},
      {"STORE",
       [this] { return Store("1:*", "+FLAGS", "(\\Flagged)"); },
       "* 1 FETCH (FLAGS (\\Flagged \\Seen))\r\n"},
      {"SEARCH of bodies",
       [this] { return Search("BODY there"); },
       "* SEARCH 1 2 3"},
  };
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.what);
    ClearCachedScans();
    const std::string dir = "f" + std::to_string(&c - kCommands);
    for (int i = 0; i < kMessages; ++i)
      Put(dir + "/" + std::to_string(1000 + i) + ".in", PlainMessage("m" + std::to_string(1000 + i)));
    Select(dir);
    for (int i = 0; i < kMessages; ++i) {
      const std::string base = dir + "/" + std::to_string(1000 + i);
      if (i == 7) ASSERT_EQ(unlink(Box(base + ".in").c_str()), 0);
      else Rename(base + ".in", base + ".i8");
    }
    const uint64_t before = platform::DirectoryReadingsMade();
    const std::string reply = c.run();
    EXPECT_EQ(platform::DirectoryReadingsMade() - before, 1u);
    EXPECT_EQ(reply.substr(0, c.expectFirst.size()), c.expectFirst);
    // Every message but the removed one is answered for.
    size_t answers = 0;
    for (size_t at = reply.find("* "); at != std::string::npos; at = reply.find("\r\n* ", at + 1)) ++answers;
    if (reply.rfind("* SEARCH", 0) == 0)
      answers = static_cast<size_t>(std::count(reply.begin(), reply.end(), ' ')) - 1;
    EXPECT_EQ(answers, static_cast<size_t>(kMessages - 1)) << reply.substr(0, 400);
  }
}

}  // namespace
}  // namespace imapstore_test
