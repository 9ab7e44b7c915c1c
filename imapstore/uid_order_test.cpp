// What a session is shown of a folder while other processes write into it.
// Its readings of the folder are the only way it learns of messages, so
// each must show the folder as it was at one moment: a reading that showed
// a new message but missed one named before it would later show that one
// below a UID the client already has (and a client that fetches "UID
// last+1:*" never sees it), and a reading that missed a message while it
// was renamed for its flags would tell the client it was expunged.
//
// The writers are real: threads of this process and child processes, each
// storing or renaming with the store's own calls, all at once, while this
// process reads the folder as a session does. A folder larger than one
// directory read's buffer makes the readings long enough to meet the
// writers many times over.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/mailbox_names.h"
#include "common/packed_time.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"
#include "imapstore/message_finder.h"
#include "imapstore/testkit_test.h"
#include "platform/clock.h"

namespace imapstore_test {
namespace {

constexpr int kHeld = 4000;  // messages the folder holds before the writers start

class UidOrderTest : public StoreTest {
 protected:
  // Fills the inbox with kHeld messages named an hour before the clock, as
  // a folder that has had mail for a while.
  void FillInbox() {
    MakeFolder("inbox");
    uint32_t word = PackedTimeWord(platform::ToLocalTime(platform::Now() - 3600), 0);
    for (int i = 0; i < kHeld; ++i, word = mailbox_names::Successor(word))
      Put("inbox/" + std::to_string(static_cast<int32_t>(word)) + ".in", "Subject: held\r\n\r\nheld\r\n");
  }

  // Starts `count` child processes that wait for Go(); child `p` runs
  // `job(p, stopped)` and exits 0 when it returns true. `stopped()` turns
  // true once the test calls Stop().
  void StartChildren(int count, const std::function<bool(int, const std::function<bool()>&)>& job) {
    int go[2], stop[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(stop), 0);
    for (int p = 0; p < count; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        close(stop[1]);
        char c;
        if (read(go[0], &c, 1) != 0) _exit(2);
        const int stopFd = stop[0];
        auto stopped = [stopFd] {
          struct pollfd p = {stopFd, POLLIN, 0};
          return poll(&p, 1, 0) > 0;
        };
        _exit(job(p, stopped) ? 0 : 1);
      }
      children_.push_back(pid);
    }
    close(go[0]);
    close(stop[0]);
    go_ = go[1];
    stop_ = stop[1];
  }
  void Go() {
    close(go_);
    go_ = -1;
  }
  void Stop() {
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
  }
  // Whether every child has ended; each must have ended well.
  bool ChildrenDone() {
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      const pid_t r = waitpid(*it, &status, WNOHANG);
      if (r == 0) {
        ++it;
        continue;
      }
      EXPECT_TRUE(r == *it && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << *it;
      it = children_.erase(it);
    }
    return children_.empty();
  }
  void TearDown() override {
    if (go_ >= 0) close(go_);
    Stop();
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    platform::ClearClock();
    StoreTest::TearDown();
  }

  std::vector<pid_t> children_;
  int go_ = -1, stop_ = -1;
};

// Writers in three threads and two processes store messages into one inbox
// while a session reads it; half-way each process's clock is set back an
// hour (names then go on from the folder's last). The session never meets
// a new UID below one it was shown.
TEST_F(UidOrderTest, NewMessagesComeIntoViewInTheOrderOfTheirUids) {
  ASSERT_NO_FATAL_FAILURE(FillInbox());
  constexpr int kThreads = 3, kProcesses = 2, kEach = 150;
  const std::string inbox = Box("inbox");
  // Writer 0 of each process sets its process's clock back.
  auto store = [inbox](int n) {
    for (int i = 0; i < kEach; ++i) {
      if (i == kEach / 2 && n == 0) platform::SetClock(platform::Now() - 3600);
      const std::string text = "Subject: new " + std::to_string(n) + "/" + std::to_string(i) + "\r\n\r\nnew\r\n";
      if (ImapSaveMessage(inbox, 0, 0, [&](int fd) { return ::write(fd, text.data(), text.size()) > 0; }) !=
          NewFileResult::Written)
        return false;
    }
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(StartChildren(kProcesses, [&](int, const std::function<bool()>&) { return store(0); }));
  std::atomic<int> threadsDone{0};
  std::atomic<bool> threadsOk{true};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      if (!store(n)) threadsOk = false;
      ++threadsDone;
    });
  Go();

  std::set<uint32_t> seen;
  uint32_t highest = 0;
  int readings = 0;
  std::vector<std::string> below;
  for (bool done = false; !done;) {
    // The last reading comes after every writer ended: it shows all.
    done = threadsDone == kThreads && ChildrenDone();
    ImapFolderScan scan;
    ASSERT_TRUE(ImapScanFolder(session.mailbox, "INBOX", scan));
    ++readings;
    for (size_t i = 0; i < scan.table.size(); ++i) {
      const uint32_t uid = scan.table.Known(i).uid;
      if (seen.insert(uid).second && uid < highest && below.size() < 10)
        below.push_back(std::to_string(uid) + " after " + std::to_string(highest) + " (reading " +
                        std::to_string(readings) + ")");
    }
    if (!scan.table.empty()) highest = std::max(highest, scan.table.Known(scan.table.size() - 1).uid);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(threadsOk);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kHeld + (kThreads + kProcesses) * kEach));
  EXPECT_TRUE(below.empty()) << readings << " readings; new UIDs shown below one shown before:\n"
                             << testing::PrintToString(below);
}

// Two processes change the flags of messages over and over (each change
// gives the message's file a new name) while a session reads the folder,
// as a scan and as the reading an EXPUNGE goes by: no reading misses a
// message.
TEST_F(UidOrderTest, AMessageWhoseFlagsChangeStaysInView) {
  ASSERT_NO_FATAL_FAILURE(FillInbox());
  ImapFolderScan first;
  ASSERT_TRUE(ImapScanFolder(session.mailbox, "INBOX", first));
  ASSERT_EQ(first.table.size(), static_cast<size_t>(kHeld));
  constexpr int kProcesses = 2, kChanged = 8;
  const std::string inbox = Box("inbox");
  std::vector<std::string> changed;
  for (int i = 0; i < kProcesses * kChanged; ++i) changed.push_back(first.table.Known(i * 97).baseName);
  ASSERT_NO_FATAL_FAILURE(StartChildren(kProcesses, [&](int p, const std::function<bool()>& stopped) {
    std::shared_ptr<const FolderDir> folder = FolderDir::Open(inbox);
    if (!folder) return false;
    std::vector<MessageTableEntry> mine(kChanged);
    for (int k = 0; k < kChanged; ++k) mine[k].baseName = changed[p * kChanged + k];
    FlagChange flip;
    for (int round = 0; !stopped(); ++round) {
      flip.bits = round % 2 == 0 ? ImapFlagSeen : 0;
      for (MessageTableEntry& entry : mine)
        if (!ChangeMessageFlags(*folder, entry, flip)) return false;
    }
    return true;
  }));
  Go();

  struct Reader {
    const char* what;
    std::function<size_t()> read;  // the messages one reading shows
  } readers[] = {
      {"a session's scan",
       [&] {
         ImapFolderScan scan;
         return ImapScanFolder(session.mailbox, "INBOX", scan) ? scan.table.size() : 0;
       }},
      {"the reading an EXPUNGE goes by",
       [&] {
         MessageFinder finder(FolderDir::Open(inbox));
         std::unordered_map<std::string, int32_t> masks;
         return finder.ReadMasks(masks) ? masks.size() : 0;
       }},
  };
  constexpr int kReadings = 200;
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    int missing = 0;
    for (int n = 0; n < kReadings; ++n)
      if (r.read() != static_cast<size_t>(kHeld)) ++missing;
    EXPECT_EQ(missing, 0) << "readings short of a message, of " << kReadings;
  }
  Stop();
  while (!ChildrenDone()) platform::SleepMs(10);
}

}  // namespace
}  // namespace imapstore_test
