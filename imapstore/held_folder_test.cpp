// A command over the selected folder works on that folder to its end,
// whatever another session does to the folder's name meanwhile: it is
// renamed away and another folder takes the name, with messages whose names
// equal old ones (a burst leaves names ahead of the clock, and a new
// folder's first names are of the clock). Session B runs a long command over
// its folder; session A renames the folder away and another onto its name
// while B's command runs. Each race runs many rounds, enough for the
// fault it guards against to show many times over where it exists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/msgfiles.h"
#include "imapstore/folder_store.h"
#include "imapstore/reply_output.h"
#include "imapstore/search_fetch.h"
#include "imapstore/testkit_test.h"
#include "platform/files.h"

namespace imapstore_test {
namespace {

constexpr int kMessages = 2000;  // in the folder B has selected
constexpr int kNew = 30;         // in the folder that takes its name
// Rounds of each race: enough for each fault guarded against here to have
// shown at least 20 times where it existed (flags and removals went wrong in
// every round, a read in about two of three).
constexpr int kRounds = 20;
constexpr int kReadRounds = 32;
constexpr long kFirstName = 100000;

std::string Name(int i) { return std::to_string(kFirstName + i); }

class HeldFolderTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    other.mailbox = session.mailbox;
  }

  // Folder y with kMessages messages of mask `mask`, selected by B, and
  // the folder A will rename onto its name: y-new, with messages of the
  // names of B's last kNew (of mask `mask` too) whose bodies say "new".
  void StartRound(int32_t mask) {
    std::error_code ec;
    for (const char* folder : {"y", "y-old", "y-new"}) std::filesystem::remove_all(Box(folder), ec);
    session = ImapStoreSession{};
    session.mailbox = other.mailbox;
    ASSERT_EQ(ImapCreateFolder(other, "y"), FolderResult::Ok);
    ASSERT_EQ(ImapCreateFolder(other, "y-new"), FolderResult::Ok);
    const std::string ext = mask == 0 ? ".in" : ".i" + std::to_string(mask);
    for (int i = 0; i < kMessages; ++i) Write("y/" + Name(i) + ext, PlainMessage("old " + Name(i), "old body\r\n"));
    for (int i = kMessages - kNew; i < kMessages; ++i)
      Write("y-new/" + Name(i) + ext, PlainMessage("new " + Name(i), "new body\r\n"));
    Select("y");
    ASSERT_EQ(session.folder.messageCount, kMessages);
  }

  // Put for many files of a folder that exists.
  void Write(const std::string& rel, const std::string& text) {
    platform::UniqueFd fd(::open(Box(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd) << rel;
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size())) << rel;
  }

  // Runs B's command on this thread and A's part on another once
  // `begun` shows that B's command has begun (or B is done).
  template <class Begun, class BPart, class APart>
  static void Race(const Begun& begun, const BPart& b, const APart& a) {
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!begun() && !done.load()) std::this_thread::yield();
      a();
    });
    b();
    done = true;
    other.join();
  }

  // A's part: y goes to y-old, and y-new takes its name.
  void MakeAgain() {
    ASSERT_EQ(ImapRenameFolder(other, "y", "y-old"), FolderResult::Ok);
    ASSERT_EQ(ImapRenameFolder(other, "y-new", "y"), FolderResult::Ok);
  }

  std::vector<std::string> Messages(const std::string& folder) const {
    std::vector<std::string> out;
    for (const std::string& f : Files(folder))
      if (f.find(".i") != std::string::npos) out.push_back(f);
    return out;
  }

  ImapStoreSession other;  // session A
};

// STORE 1:* +FLAGS.SILENT (\Deleted): the new folder's messages keep their
// flags (an EXPUNGE there would remove mail nobody flagged), and every
// message B flagged is one of its own folder.
TEST_F(HeldFolderTest, StoreFlagsOnlyTheFolderItChecked) {
  int faults = 0;
  for (int round = 0; round < kRounds; ++round) {
    StartRound(0);
    ReplyOutput out;
    uint32_t gone = 0;
    bool ok = false;
    Race([&] { return Exists("y/" + Name(0) + ".i4"); },
         [&] { ok = ImapStoreFlagsTo(session, "1:*", "+FLAGS.SILENT", "(\\Deleted)", false, out, &gone); },
         [&] { MakeAgain(); });
    int flagged = 0;
    for (const std::string& f : Messages("y")) flagged += f.ends_with(".in") ? 0 : 1;
    if (flagged != 0) ++faults;
    EXPECT_EQ(flagged, 0) << "round " << round << ": messages of the new folder flagged";
    // B's own folder, wherever it went, has every message flagged.
    if (ok && gone == 0) {
      const std::vector<std::string> old = Messages("y-old");
      EXPECT_EQ(old.size(), static_cast<size_t>(kMessages));
      EXPECT_EQ(std::count_if(old.begin(), old.end(), [](const std::string& f) { return f.ends_with(".i4"); }),
                kMessages)
          << "round " << round;
    }
  }
  EXPECT_EQ(faults, 0) << "of " << kRounds << " rounds";
}

// FETCH 1:* (UID BODY[]): every text served is one of B's own messages,
// never a new folder's message under an old UID. (BODY[] sets \Seen, which
// shows A when B has begun; the texts are read as BODY.PEEK[] reads them.)
TEST_F(HeldFolderTest, FetchReadsOnlyTheFolderItChecked) {
  int faults = 0;
  for (int round = 0; round < kReadRounds; ++round) {
    StartRound(0);
    ReplyOutput out;
    Race([&] { return Exists("y/" + Name(0) + ".i8"); },
         [&] { ImapFetchMessagesTo(session, "1:*", "(UID BODY[])", false, out); }, [&] { MakeAgain(); });
    const bool served = out.text().find("new body") != std::string::npos;
    if (served) ++faults;
    EXPECT_FALSE(served) << "round " << round << ": a new folder's message served";
  }
  EXPECT_EQ(faults, 0) << "of " << kReadRounds << " rounds";
}

// EXPUNGE of a folder whose every message carries \Deleted: it reports
// exactly the messages it removed, and what is still there stays in B's
// view; the new folder loses nothing.
TEST_F(HeldFolderTest, ExpungeRemovesAndReportsOnlyItsOwnMessages) {
  int faults = 0;
  for (int round = 0; round < kRounds; ++round) {
    StartRound(ImapFlagDeleted);
    std::vector<uint32_t> expunged;
    bool ok = false;
    Race([&] { return !Exists("y/" + Name(0) + ".i4"); }, [&] { ok = ImapExpungeFolder(session, &expunged); },
         [&] { MakeAgain(); });
    const size_t left = Messages("y-old").size();
    const bool lostNew = Messages("y").size() != static_cast<size_t>(kNew);
    const bool misreported = ok && (expunged.size() != kMessages - left || session.folder.table.size() != left);
    if (lostNew || misreported) ++faults;
    EXPECT_FALSE(lostNew) << "round " << round << ": the new folder lost messages";
    EXPECT_FALSE(misreported) << "round " << round << ": " << expunged.size() << " reported, "
                              << kMessages - left << " removed, " << session.folder.table.size() << " in view";
  }
  EXPECT_EQ(faults, 0) << "of " << kRounds << " rounds";
}

// DELETE racing another session's STORE over the folder: OK with the
// folder gone, or a failure that says what was done.
TEST_F(HeldFolderTest, DeleteRacingStoreAnswersWhatItDid) {
  int faults = 0;
  for (int round = 0; round < kRounds; ++round) {
    StartRound(0);
    FolderResult deleted = FolderResult::Ok;
    ReplyOutput out;
    Race([&] { return Exists("y/" + Name(0) + ".i8"); },
         [&] { ImapStoreFlagsTo(session, "1:*", "+FLAGS.SILENT", "(\\Seen)", false, out); },
         [&] { deleted = ImapDeleteFolder(other, "y"); });
    const size_t left = Exists("y") ? Messages("y").size() : 0;
    bool truthful;
    switch (deleted) {
      case FolderResult::Ok:
        truthful = !Exists("y");
        break;
      case FolderResult::Failed:  // "cannot delete mailbox": nothing done
        truthful = Exists("y") && left == static_cast<size_t>(kMessages);
        break;
      default:  // messages removed, the folder kept
        truthful = Exists("y") && left < static_cast<size_t>(kMessages);
        break;
    }
    if (!truthful) ++faults;
    EXPECT_TRUE(truthful) << "round " << round << ": answer " << static_cast<int>(deleted) << ", folder "
                          << (Exists("y") ? "kept" : "gone") << " with " << left << " messages";
  }
  EXPECT_EQ(faults, 0) << "of " << kRounds << " rounds";
}

// DELETE removes the folder it emptied, never a folder another writer
// makes under its name meanwhile: while B's DELETE of y waits just before
// the removal (its look at the name done), A deletes y itself and a writer
// makes y again (a bare directory, as a delivery into a missing folder
// makes it, or a CREATE). The new y stays; the one B emptied is gone, and
// B says so.
TEST_F(HeldFolderTest, DeleteRemovesOnlyTheFolderItEmptied) {
  constexpr int kDeleteRounds = 40;
  int faults = 0;
  for (int round = 0; round < kDeleteRounds; ++round) {
    std::error_code ec;
    std::filesystem::remove_all(Box("y"), ec);
    ASSERT_EQ(ImapCreateFolder(other, "y"), FolderResult::Ok);
    Write("y/" + Name(0) + ".in", PlainMessage("old", "old body\r\n"));
    const platform::UniqueFd emptied(::open(Box("y").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(emptied);
    std::atomic<bool> inGap{false}, made{false};
    SetFolderRemovalHookForTest([&](const std::string&, FolderRemovalStep step) {
      if (step != FolderRemovalStep::Checked || inGap.exchange(true)) return;  // B's DELETE waits here; A's runs on
      while (!made.load()) std::this_thread::yield();
    });
    struct stat again {};
    std::thread a([&] {
      while (!inGap.load()) std::this_thread::yield();
      EXPECT_EQ(ImapDeleteFolder(other, "y"), FolderResult::Ok) << "round " << round;
      if (round % 2 == 0) {
        EXPECT_TRUE(CreateDirectoryPath(Box("y")));
      } else {
        EXPECT_EQ(ImapCreateFolder(other, "y"), FolderResult::Ok);
      }
      EXPECT_EQ(::stat(Box("y").c_str(), &again), 0);
      made = true;
    });
    const FolderResult deleted = ImapDeleteFolder(session, "y");
    a.join();
    SetFolderRemovalHookForTest(nullptr);
    struct stat now {}, old {};
    const bool stays = ::stat(Box("y").c_str(), &now) == 0 && now.st_ino == again.st_ino;
    const bool gone = fstat(emptied.get(), &old) == 0 && old.st_nlink == 0;
    if (!stays || !gone || deleted != FolderResult::Ok) ++faults;
    EXPECT_TRUE(stays) << "round " << round << ": the folder made meanwhile was removed";
    EXPECT_TRUE(gone) << "round " << round;
    EXPECT_EQ(deleted, FolderResult::Ok) << "round " << round;
  }
  EXPECT_EQ(faults, 0) << "of " << kDeleteRounds << " rounds";
}

}  // namespace
}  // namespace imapstore_test
