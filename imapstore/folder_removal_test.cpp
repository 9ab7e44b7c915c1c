// DELETE acts on the folder it emptied, held, and what a crash in the middle
// leaves hidden goes at the next start: a folder with subfolders is marked
// through its held directory, never a folder made under its name meanwhile;
// a folder that a message reached while it was moved aside joins the folder
// that took its name, without a UID below one a client saw; the start's
// sweep removes or puts back what nobody holds and leaves alone what a
// DELETE at work holds.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imapstore/folder_store.h"
#include "imapstore/message_table.h"
#include "imapstore/testkit_test.h"
#include "platform/files.h"
#include "platform/home.h"

namespace imapstore_test {
namespace {

class FolderRemovalTest : public StoreTest {
 protected:
  void TearDown() override {
    SetFolderRemovalHookForTest(nullptr);
    StoreTest::TearDown();
  }

  // The hidden folders (moved aside on their way out) directly in `rel`.
  std::vector<std::string> Aside(const std::string& rel = "") const {
    std::vector<std::string> found;
    for (const std::string& name : platform::ListDir(Box(rel), "*", true))
      if (name.rfind(".tvrgone.", 0) == 0) found.push_back(name);
    return found;
  }

  // The UIDs a fresh look at `folder` shows, and its UIDVALIDITY.
  std::vector<uint32_t> Uids(const std::string& folder, uint32_t& validity) {
    ImapStoreSession look;
    look.mailbox = session.mailbox;
    EXPECT_TRUE(ImapScanFolder(look.mailbox, folder, look.folder)) << folder;
    validity = look.folder.uidValidity;
    std::vector<uint32_t> uids;
    for (size_t i = 0; i < look.folder.table.size(); ++i) uids.push_back(look.folder.table.Known(i).uid);
    return uids;
  }

  ImapStoreSession other;
};

TEST_F(FolderRemovalTest, AFolderMadeUnderTheNameWhileSubfoldersKeepItsParentIsNeverMarked) {
  // DELETE of p, which has a subfolder, empties p; right after its check
  // another session renames p away and makes a new p.
  ASSERT_EQ(ImapCreateFolder(session, "p"), FolderResult::Ok);
  ASSERT_EQ(ImapCreateFolder(session, "p/sub"), FolderResult::Ok);
  Put("p/100000.in", PlainMessage("old"));
  other.mailbox = session.mailbox;
  SetFolderRemovalHookForTest([&](const std::string&, FolderRemovalStep step) {
    if (step != FolderRemovalStep::Checked) return;
    ASSERT_EQ(ImapRenameFolder(other, "p", "moved"), FolderResult::Ok);
    ASSERT_EQ(ImapCreateFolder(other, "p"), FolderResult::Ok);
    Put("p/200000.in", PlainMessage("new"));
  });
  uint32_t before = 0;
  EXPECT_EQ(ImapDeleteFolder(session, "p"), FolderResult::Ok);
  SetFolderRemovalHookForTest(nullptr);
  // The new p is untouched: selectable, its message there, its identity
  // its own; the folder emptied (now "moved") is the one marked.
  EXPECT_EQ(ReadFolderAttributes(Box("p")) & ImapFolderNoselect, 0);
  EXPECT_EQ(Files("p"), std::vector<std::string>({"200000.in", "flags.31"}));
  EXPECT_EQ(Uids("p", before), std::vector<uint32_t>({200000}));
  EXPECT_NE(ReadFolderAttributes(Box("moved")) & ImapFolderNoselect, 0);
  EXPECT_TRUE(Exists("moved/sub"));
  EXPECT_EQ(Files("moved").size(), 1u);  // its attribute file alone
}

TEST_F(FolderRemovalTest, AMessageThatReachedAFolderOnItsWayOutJoinsTheFolderThatTookItsNameAboveItsUids) {
  // y is emptied and moved aside; a message reaches it there (a writer
  // that held it), and another session makes a new y with a message a
  // client has seen.
  ASSERT_EQ(ImapCreateFolder(session, "y"), FolderResult::Ok);
  Put("y/100000.in", PlainMessage("deleted"));
  other.mailbox = session.mailbox;
  uint32_t seenValidity = 0;
  std::vector<uint32_t> seen;
  SetFolderRemovalHookForTest([&](const std::string&, FolderRemovalStep step) {
    if (step != FolderRemovalStep::MovedAside) return;
    const std::vector<std::string> aside = Aside();
    ASSERT_EQ(aside.size(), 1u);
    Put(aside[0] + "/150000.i8", PlainMessage("arrived"));
    ASSERT_EQ(ImapCreateFolder(other, "y"), FolderResult::Ok);
    Put("y/200000.in", PlainMessage("new"));
    seen = Uids("y", seenValidity);
  });
  ImapDeleteFolder(session, "y");
  SetFolderRemovalHookForTest(nullptr);
  ASSERT_EQ(seen, std::vector<uint32_t>({200000}));

  // Nothing is left aside, and nothing is lost: the new y holds its own
  // message and the one that arrived, with its flags; a client that saw
  // UID 200000 never meets a new message below it under that UIDVALIDITY.
  EXPECT_TRUE(Aside().empty());
  uint32_t validity = 0;
  const std::vector<uint32_t> uids = Uids("y", validity);
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_TRUE(validity != seenValidity || *std::min_element(uids.begin(), uids.end()) == 200000)
      << "UID " << uids[0] << " shown below 200000 under the same UIDVALIDITY";
  int arrived = 0;
  for (const std::string& f : Files("y"))
    if (f.size() > 3 && f.substr(f.size() - 3) == ".i8" && Read("y/" + f).find("arrived") != std::string::npos)
      ++arrived;
  EXPECT_EQ(arrived, 1);
  EXPECT_NE(Read("y/200000.in").find("new"), std::string::npos);
}

TEST_F(FolderRemovalTest, TheStartRemovesOrPutsBackWhatNobodyHoldsAndPassesOverAFolderHeld) {
  // What a crash between the move aside and the removal leaves, at any
  // level: a folder DELETE had emptied (its record and attribute file
  // left), one that a message reached (its name free, or taken again), one
  // whose name did not fit, and one a DELETE at work holds.
  MakeFolder("a/b");
  Put(".tvrgone.77.1.empty/.tvrnames", "");
  Put(".tvrgone.77.1.empty/flags.31", "");
  Put("a/b/.tvrgone.77.2.deep/flags.31", "");
  Put(".tvrgone.77.3.back/100000.in", PlainMessage("back"));
  Put(".tvrgone.77.3.back/flags.15", "");
  Put(".tvrgone.77.4.taken/100000.i8", PlainMessage("merged"));
  Put(".tvrgone.77.4.taken/flags.31", "");
  Put("taken/100000.in", PlainMessage("own"));
  Put(".tvrgone.77.5/100000.in", PlainMessage("nameless"));
  Put(".tvrgone.77.6.held/100000.in", PlainMessage("held"));
  platform::UniqueFd held(::open(Box(".tvrgone.77.6.held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  std::vector<LeftFolder> done = SweepLeftFolders(GetServerSettings()->MailPath);
  std::sort(done.begin(), done.end(), [](const LeftFolder& a, const LeftFolder& b) { return a.path < b.path; });
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done[0].path, Box(".tvrgone.77.1.empty"));
  EXPECT_EQ(done[0].outcome, LeftFolder::Outcome::Removed);
  EXPECT_EQ(done[1].path, Box(".tvrgone.77.3.back"));
  EXPECT_EQ(done[1].outcome, LeftFolder::Outcome::PutBack);
  EXPECT_EQ(done[1].name, Box("back"));
  EXPECT_EQ(done[2].path, Box(".tvrgone.77.4.taken"));
  EXPECT_EQ(done[2].outcome, LeftFolder::Outcome::PutBack);
  EXPECT_EQ(done[3].path, Box(".tvrgone.77.5"));
  EXPECT_EQ(done[3].outcome, LeftFolder::Outcome::Kept);
  EXPECT_EQ(done[4].path, Box("a/b/.tvrgone.77.2.deep"));
  EXPECT_EQ(done[4].outcome, LeftFolder::Outcome::Removed);

  EXPECT_EQ(Aside(), std::vector<std::string>({".tvrgone.77.5", ".tvrgone.77.6.held"}));
  EXPECT_TRUE(Aside("a/b").empty());
  EXPECT_EQ(Files("back"), std::vector<std::string>({"100000.in", "flags.15"}));
  // Into the folder that took the name: its own message stays as it was,
  // the other joins it under a name of its own, with its flags.
  std::vector<std::string> taken = Files("taken");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NE(Read("taken/100000.in").find("own"), std::string::npos);
  std::erase(taken, "100000.in");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].substr(taken[0].size() - 3), ".i8");
  EXPECT_NE(Read("taken/" + taken[0]).find("merged"), std::string::npos);
  EXPECT_EQ(Files(".tvrgone.77.6.held"), std::vector<std::string>({"100000.in"}));
}

TEST_F(FolderRemovalTest, ASweepPassesOverTheFolderADeleteAtWorkHolds) {
  // A start's sweep in another process runs while DELETE has the folder
  // moved aside: it leaves it to DELETE, which then removes it.
  ASSERT_EQ(ImapCreateFolder(session, "z"), FolderResult::Ok);
  Put("z/100000.in", PlainMessage("gone"));
  size_t swept = 99;
  std::vector<std::string> aside;
  SetFolderRemovalHookForTest([&](const std::string&, FolderRemovalStep step) {
    if (step != FolderRemovalStep::MovedAside) return;
    swept = SweepLeftFolders(GetServerSettings()->MailPath).size();
    aside = Aside();
  });
  EXPECT_EQ(ImapDeleteFolder(session, "z"), FolderResult::Ok);
  EXPECT_EQ(swept, 0u);
  EXPECT_EQ(aside.size(), 1u);
  EXPECT_TRUE(Aside().empty());
  EXPECT_FALSE(Exists("z"));
}

}  // namespace
}  // namespace imapstore_test
