#include "common/msgfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/fork_test_support.h"
#include "common/msgfile_internal.h"
#include "common/name_turns.h"
#include "common/scramble.h"
#include "common/service_skeleton.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "tests/support/thread_probe.h"
#include "tests/support/used_up_names.h"
#include "tests/support/wait_until.h"

namespace {

class MsgFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.MailPath = home_ / "mail";
    b.TempPath = home_ / "temp";
    b.CachePath = home_ / "cache";
    mkdir(b.MailPath.c_str(), 0755);
    mkdir(b.CachePath.c_str(), 0755);
    SetServerSettings(b);
    ResetMessageNameCounters();
  }
  void TearDown() override {
    platform::ClearClock();
    SetServerSettings(ServerSettingsBlock());
  }
  static void SetLocal(int y, int mo, int d, int h, int mi, int s) {
    const platform::LocalTime lt{.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s};
    platform::SetClock(platform::FromLocalTime(lt));
  }
  static std::string Base(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

  tavrin_test::TempHome home_;
};

TEST_F(MsgFilesTest, QueueNamesUseTheUniquifierAndWrapAfter99) {
  SetLocal(2026, 12, 13, 15, 32, 29);
  std::string name;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    MakeMessageFileName(home_.path(), "forward", "out", name, false);
    char expect[32];
    std::snprintf(expect, sizeof expect, "261213153229%02d00.out", i);
    ASSERT_EQ(Base(name), expect);
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 100u);
  MakeMessageFileName(home_.path(), "forward", "OUT", name, false);  // dated for any case of "out"
  EXPECT_EQ(Base(name), "2612131532290000.OUT");
  EXPECT_TRUE(FileExists(home_ / "forward"));  // the folder was created
  MakeMessageFileName(home_.path(), "x", "in", name, true);
  EXPECT_EQ(Base(name), "2612131532290100.in");

  // Names of this second taken, the clock standing still: the first one
  // free serves.
  for (int i = 2; i < 100; ++i) {
    char taken[32];
    std::snprintf(taken, sizeof taken, "261213153229%02d00.out", i);
    tavrin_test::WriteTestFile(home_ / ("forward/" + std::string(taken)), "queued");
  }
  MakeMessageFileName(home_.path(), "forward", "out", name, false);
  EXPECT_EQ(Base(name), "2612131532290000.out");
}

TEST_F(MsgFilesTest, MailboxNamesArePackedAndNegativeWhenTheTopBitIsSet) {
  SetLocal(2026, 12, 13, 15, 32, 29);
  std::string name;
  for (int i = 0; i < 6; ++i) MakeMessageFileName(home_.path(), "", "junk", name, false);
  EXPECT_EQ(name, home_.path() + "/-596909963.junk");  // uniquifier 5: low bits 1
  // A mailbox name takes the lowest of the second's names the folder has
  // not used yet.
  MakeMessageFileName(home_.path(), "", "in", name, false);
  EXPECT_EQ(name, home_.path() + "/-596909964.in");
}

// Within one second a new mailbox message gets a name (a UID) above every
// one the folder holds of that second, whatever its flags, so UIDs only
// grow; a name below the highest is never handed out again.
TEST_F(MsgFilesTest, MailboxNamesOfASecondOnlyGrow) {
  SetLocal(2026, 12, 13, 15, 32, 29);
  const std::string dir = home_.path() + "/grow";
  std::string name;
  MakeMessageFileName(dir, "", "in", name, false);
  EXPECT_EQ(name, dir + "/-596909964.in");
  std::ofstream(dir + "/-596909963.i8") << "x";  // the second's name 1, flags changed
  MakeMessageFileName(dir, "", "i2", name, false);
  EXPECT_EQ(name, dir + "/-596909962.i2");
  std::ofstream(name) << "x";
  MakeMessageFileName(dir, "", "in", name, false);
  EXPECT_EQ(name, dir + "/-596909961.in");
}

// A message whose flags changed keeps its base name (its UID) under another
// extension: a new message must not get that base name again.
TEST_F(MsgFilesTest, MailboxNameIsTakenUnderEveryFlagExtension) {
  SetLocal(2026, 12, 13, 15, 32, 29);
  struct Row {
    const char* existing;  // extension the first message has on disk
    const char* wanted;    // extension of the new one
  } rows[] = {{"i8", "in"}, {"in", "i8"}, {"i63", "i2"}, {"i1", "in"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.existing) + " / " + r.wanted);
    std::string dir = home_.path() + "/box-" + r.existing + "-" + r.wanted;
    ResetMessageNameCounters();
    std::string first;
    MakeMessageFileName(dir, "", "in", first, false);
    std::string base = first.substr(0, first.size() - 2);
    std::ofstream(base + r.existing) << "x";
    ResetMessageNameCounters();
    std::string next;
    MakeMessageFileName(dir, "", r.wanted, next, false);
    EXPECT_NE(next.substr(0, next.rfind('.') + 1), base);
  }
  // Queue files and other extensions keep their own names only.
  ResetMessageNameCounters();
  std::string first;
  MakeMessageFileName(home_.path() + "/other", "", "junk", first, false);
  std::string base = first.substr(0, first.size() - 4);
  std::ofstream(base + "in") << "x";
  ResetMessageNameCounters();
  std::string next;
  MakeMessageFileName(home_.path() + "/other", "", "junk", next, false);
  EXPECT_EQ(next, first);
}

TEST_F(MsgFilesTest, MessageDirectoryJoining) {
  SetLocal(2026, 1, 2, 3, 4, 5);
  std::string name;
  MakeMessageFileName(home_.path() + "/", "/sub\\deeper", "out", name, false);
  EXPECT_EQ(name, home_.path() + "//sub/deeper/2601020304050000.out");
  EXPECT_TRUE(FileExists(home_ / "sub/deeper"));
  MakeMessageFileName(home_.path(), "plain///", "out", name, false);
  EXPECT_EQ(name, home_.path() + "/plain/2601020304050100.out");
}

TEST_F(MsgFilesTest, CreateDirectoryPathAndFileExists) {
  EXPECT_FALSE(CreateDirectoryPath(""));
  EXPECT_FALSE(CreateDirectoryPath("relative"));
  EXPECT_TRUE(CreateDirectoryPath(home_ / "a/b/c"));
  EXPECT_FALSE(CreateDirectoryPath(home_ / "a/b/c"));  // already there
  EXPECT_TRUE(FileExists(home_ / "a/b"));
  tavrin_test::WriteTestFile(home_ / "a/msg.IN", "x");
  EXPECT_TRUE(FileExists(home_ / "a/*.in"));
  EXPECT_TRUE(FileExists(home_ / "a/?"));  // matches the directory "b"
  EXPECT_FALSE(FileExists(home_ / "a/*.out"));
  EXPECT_FALSE(FileExists(home_ / "none/*.in"));
}

TEST_F(MsgFilesTest, TempFilesAreExclusiveAndFallBackToMailPath) {
  SetLocal(2026, 1, 2, 3, 4, 5);
  std::string dir = home_ / "temp";
  std::string name;
  int fd = CreateTempFile(dir, name, nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Base(name), "tvr030405000001.tmp");
  // Same millisecond, same counter after a reset, the clock standing still:
  // the taken name passes on to the next counter at once.
  ResetMessageNameCounters();
  std::string second;
  fd = CreateTempFile(dir, second, "");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Base(second), "tvr030405000002.tmp");
  // Every counter of this millisecond taken (a kept spool of each, left
  // while the clock stood): the next millisecond's names serve, the clock
  // still standing.
  for (int counter = 0; counter <= 99; ++counter) {
    char base[32];
    std::snprintf(base, sizeof base, "tvr0304050000%02d.spl", counter);
    tavrin_test::WriteTestFile(dir + "/" + base, "kept");
  }
  fd = CreateTempFile(dir, second, "spl");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Base(second).substr(0, 13), "tvr0304050001");
  EXPECT_EQ(Base(second).substr(15), ".spl");

  std::string missing = home_ / "no/such/dir";
  fd = CreateTempFile(missing, name, "tmp");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(missing, home_ / "mail");
  EXPECT_EQ(name.rfind(home_ / "mail/tvr", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MsgFilesTest, TempFileWithoutAnyFolderIsRefusedNotWrittenAtTheRoot) {
  ServerSettingsBlock b;  // no MailPath either
  SetServerSettings(b);
  std::string dir;
  std::string name;
  EXPECT_EQ(CreateTempFile(dir, name, "tmp"), -1);
}

TEST_F(MsgFilesTest, ScrambledFiles) {
  std::string path = home_ / "s.in";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(IsScrambledFile(fd));  // empty
  std::string data("A\0B\r\n\0z", 7);
  data += std::string(20000, 'q');  // more than one copy buffer
  std::string original = data;
  int32_t written = 0;
  char marker = 0;
  ASSERT_TRUE(WriteFileScrambled(fd, &marker, 1, &written, false));
  ASSERT_TRUE(WriteFileScrambled(fd, data.data(), static_cast<int32_t>(data.size()), &written, true));
  EXPECT_EQ(written, static_cast<int32_t>(data.size()));
  EXPECT_EQ(data, original);  // the caller's bytes are untouched
  off_t pos = lseek(fd, 0, SEEK_CUR);
  EXPECT_TRUE(IsScrambledFile(fd));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), pos);

  std::string raw = tavrin_test::ReadTestFile(path);
  ASSERT_EQ(raw.size(), data.size() + 1);
  EXPECT_EQ(raw[2], '\0');  // zero bytes stay zero
  EXPECT_NE(raw.substr(1, 1), "A");

  lseek(fd, 1, SEEK_SET);
  std::string back;
  char buf[777];
  int32_t got = 0;
  while (ReadFileScrambled(fd, buf, sizeof buf, &got, true) && got > 0) back.append(buf, got);
  EXPECT_EQ(back, original);
  close(fd);
}

TEST_F(MsgFilesTest, UidLists) {
  EXPECT_FALSE(UidListContains("acct", "", "abc"));
  ASSERT_TRUE(UidListAppend("acct", "", "UID-AbC-1"));
  ASSERT_TRUE(UidListAppend("acct", "", std::string(300, 'x')));
  EXPECT_TRUE(UidListContains("acct", "", "uid-abc-1"));
  EXPECT_TRUE(UidListContains("acct", "", std::string(127, 'X')));
  EXPECT_FALSE(UidListContains("acct", "", "uid-abc"));
  EXPECT_FALSE(UidListContains("acct", "INBOX", "uid-abc-1"));
  ASSERT_TRUE(UidListAppend("acct", "INBOX", "7"));
  EXPECT_TRUE(UidListContains("acct", "INBOX", "7"));
  EXPECT_EQ(tavrin_test::ReadTestFile(home_ / "cache/acct.uid").size(), 256u);
  EXPECT_TRUE(FileExists(home_ / "cache/acct.INBOX.uid"));
  for (const char* bad : {"../evil", "a/b", "..", "."}) {
    EXPECT_FALSE(UidListAppend(bad, "", "1")) << bad;
    EXPECT_FALSE(UidListAppend("acct", bad, "1")) << bad;
  }
  EXPECT_FALSE(FileExists(home_ / "evil.uid"));
}

// Sends the file through a real socket pair and returns what arrived.
std::string Transmit(int file, int32_t bodyLines, size_t chunk, bool* ok) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) received.append(buf, n);
  });
  TransmitBuffers b;
  b.head = "HEAD\r\n";
  b.headLength = 6;
  b.tail = ".\r\n";
  b.tailLength = 3;
  *ok = TransmitMessageFileChunked(sv[0], file, bodyLines, &b, chunk);
  close(sv[0]);
  reader.join();
  close(sv[1]);
  return received;
}

TEST_F(MsgFilesTest, TransmitGivesTheSameResultForEveryChunkSize) {
  const std::string header = "From: a@b.org\r\nSubject: x\r\n\r\n";
  const std::string body = "line1\r\n\r\n..dot\r\nbare\nlf\r\nlast";
  const std::string message = header + body;
  // Expected results worked out by hand: the header with its empty line,
  // then n CRLF-terminated body lines (a bare LF does not end a line).
  struct Want {
    int32_t lines;
    std::string sent;
  } wants[] = {
      {-1, message},
      {0, header},
      {1, header + "line1\r\n"},
      {2, header + "line1\r\n\r\n"},
      {3, header + "line1\r\n\r\n..dot\r\n"},
      {4, header + "line1\r\n\r\n..dot\r\nbare\nlf\r\n"},
      {9, message},
  };
  for (bool scrambled : {false, true}) {
    std::string path = home_ / (scrambled ? "s.in" : "p.in");
    std::string stored = message;
    if (scrambled) {
      for (char& c : stored) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
      stored.insert(stored.begin(), '\0');
    }
    tavrin_test::WriteTestFile(path, stored);
    for (size_t chunk : {1, 2, 3, 4, 7, 4095}) {
      for (const auto& w : wants) {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        bool ok = false;
        std::string got = Transmit(fd, w.lines, chunk, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, "HEAD\r\n" + w.sent + ".\r\n")
            << "chunk " << chunk << " lines " << w.lines << " scrambled " << scrambled;
        // The file is left just behind what was sent.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(w.sent.size() + (scrambled ? 1 : 0)))
            << "chunk " << chunk << " lines " << w.lines;
        close(fd);
      }
    }
  }
}

TEST_F(MsgFilesTest, TransmitReportsAFailedWrite) {
  std::string path = home_ / "m.in";
  tavrin_test::WriteTestFile(path, "Subject: x\r\n\r\nbody\r\n");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_FALSE(TransmitMessageFile(sv[0], fd, -1, nullptr));
  close(fd);
  close(sv[0]);
}

TEST_F(MsgFilesTest, NewMessagesAppearOnlyWhenComplete) {
  std::string name;
  NewFileResult r = WriteNewMessageFile(
      home_.path(), "forward", "out", false,
      [&](int fd, const std::string& chosen, std::string&) {
        name = chosen;
        EXPECT_TRUE(platform::ListDir(home_ / "forward", "*.out").empty());
        EXPECT_EQ(platform::ListDir(home_ / "forward", ".tvrpart.*").size(), 1u);
        return WriteFileScrambled(fd, "To: x\r\n", 7, nullptr, false);
      },
      &name);
  ASSERT_EQ(r, NewFileResult::Written);
  EXPECT_EQ(tavrin_test::ReadTestFile(name), "To: x\r\n");
  EXPECT_EQ(platform::ListDir(home_ / "forward", "*").size(), 1u);
  EXPECT_TRUE(platform::ListDir(home_ / "forward", ".*").empty());
  // A writer that gives up leaves nothing; the extension may change late.
  EXPECT_EQ(WriteNewMessageFile(home_.path(), "forward", "out", true,
                                [](int, const std::string&, std::string&) { return false; }, nullptr),
            NewFileResult::WriteFailed);
  EXPECT_EQ(WriteNewMessageFile(home_.path(), "forward", "out", true,
                                [](int, const std::string&, std::string& ext) {
                                  ext = "ou+";
                                  return true;
                                },
                                &name),
            NewFileResult::Written);
  EXPECT_EQ(name.substr(name.size() - 4), ".ou+");
  EXPECT_EQ(platform::ListDir(home_ / "forward", "*").size(), 2u);
  EXPECT_TRUE(platform::ListDir(home_ / "forward", ".*").empty());
}

// Many messages for one folder (a copy of many) are written side by side
// and named in order, each under the extension it was given; a writer that
// fails or a disk that cannot sync one of them leaves nothing behind. A
// folder with fewer names free than messages takes the first ones; the
// writer keeps its place in the queue for the rest.
TEST_F(MsgFilesTest, ManyNewMessagesAreWrittenTogetherAndNamedInOrder) {
  SetLocal(2026, 12, 13, 15, 32, 29);
  const std::string dir = home_ / "mail/box";
  const std::vector<std::string> extensions = {"in", "i8", "in", "i32", "i1", "in", "in", "i8", "in", "in"};
  auto write = [](size_t i, int fd) {
    const std::string text = "message " + std::to_string(i) + "\r\n";
    return platform::WriteAll(fd, std::string_view(text));
  };
  auto parts = [&] { return platform::ListDir(dir, ".tvrpart.*"); };
  name_turns::Ticket ticket;
  std::vector<std::string> names;
  ASSERT_EQ(WriteNewMailboxFiles(dir, extensions, write, names, ticket), NewFileResult::Written);
  ASSERT_EQ(names.size(), extensions.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tavrin_test::ReadTestFile(names[i]), "message " + std::to_string(i) + "\r\n");
    EXPECT_EQ(names[i].substr(names[i].rfind('.') + 1), extensions[i]);
    if (i > 0) {
      EXPECT_GT(std::stol(Base(names[i])), std::stol(Base(names[i - 1])));
    }
  }
  EXPECT_FALSE(ticket.joined());
  const size_t held = platform::ListDir(dir, "*.i*").size();

  struct Failure {
    const char* what;
    platform::FileFault fault;
    size_t failingWrite;
  } failures[] = {{"a writer fails", platform::FileFault::None, 6},
                  {"a sync fails", platform::FileFault::Sync, extensions.size()}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    if (f.fault != platform::FileFault::None) platform::SetFileFaultForTest(f.fault, EIO, 4, ".tvrpart.");
    EXPECT_EQ(WriteNewMailboxFiles(dir, extensions, [&](size_t i, int fd) { return i != f.failingWrite && write(i, fd); },
                                   names, ticket),
              NewFileResult::WriteFailed);
    platform::ClearFileFaultForTest();
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(platform::ListDir(dir, "*.i*").size(), held);
    EXPECT_TRUE(parts().empty());
  }

  ASSERT_NO_FATAL_FAILURE(tavrin_test::UseUpFolderNames(dir, 3));
  ASSERT_EQ(WriteNewMailboxFiles(dir, extensions, write, names, ticket), NewFileResult::NoName);
  ASSERT_EQ(names.size(), 3u);
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(tavrin_test::ReadTestFile(names[i]), "message " + std::to_string(i) + "\r\n");
  EXPECT_TRUE(ticket.joined());
  EXPECT_TRUE(parts().empty());
  platform::AdvanceClock(2);
  const std::vector<std::string> rest(extensions.begin() + 3, extensions.end());
  std::vector<std::string> later;
  ASSERT_EQ(WriteNewMailboxFiles(dir, rest, write, later, ticket), NewFileResult::Written);
  EXPECT_EQ(later.size(), rest.size());
  EXPECT_GT(std::stol(Base(later.front())), std::stol(Base(names.back())));
  EXPECT_FALSE(ticket.joined());
}

// Part files whose writer is gone are removed at a start, in every folder of
// the store; those a live writer may still finish are kept.
TEST_F(MsgFilesTest, AbandonedPartFilesAreRemovedAndLiveOnesKept) {
  // A process id that no longer runs: a child that has ended.
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  const std::string self = std::to_string(getpid());
  const int64_t startedAt = 1000000;
  struct File {
    const char* folder;
    std::string name;
    int64_t mtime;
    bool kept;
  } files[] = {
      {"mail/dom/joe", ".tvrpart." + std::to_string(dead) + ".Ab12Cd", startedAt + 5, false},
      {"mail/dom/joe/inbox/sub", ".tvrpart." + std::to_string(dead) + ".Xy", startedAt + 5, false},
      {"mail/forward", ".tvrpart.Q1w2e3", startedAt + 5, false},             // no writer named
      {"mail/dom/ann", ".tvrpart.1.Zz", startedAt - 5, true},                // a live writer (init)
      {"mail/dom/ann", ".tvrpart." + self + ".old", startedAt - 5, false},   // ours, before our start
      {"mail/dom/ann", ".tvrpart." + self + ".new", startedAt + 5, true},    // ours, being written
      {"mail/dom/ann", "26121410000000.in", startedAt - 5, true},            // a message
      {"mail", ".tmp.settings", startedAt - 5, true},                        // not a part file
  };
  auto pathOf = [&](const File& f) { return home_ / (std::string(f.folder) + "/" + f.name); };
  for (const File& f : files) {
    std::string path = pathOf(f);
    tavrin_test::WriteTestFile(path, "partial");
    struct timespec times[2] = {{static_cast<time_t>(f.mtime), 0}, {static_cast<time_t>(f.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // Each file removed is named in the log, below the store, with why.
  ServerSettingsBlock b = *GetServerSettings();
  b.LogPath = home_ / "log";
  b.LogLevel = 3;
  mkdir(b.LogPath.c_str(), 0755);
  SetServerSettings(b);
  EXPECT_EQ(RemoveAbandonedPartFiles(kSmtpSkeleton, home_ / "mail", startedAt), 4);
  const std::string log = tavrin_test::ReadTestFile(LogFilePath(kSmtpSkeleton.logPrefix, platform::Now()));
  for (const File& f : files) {
    EXPECT_EQ(access(pathOf(f).c_str(), F_OK) == 0, f.kept) << f.folder << "/" << f.name;
    const std::string below = std::string(f.folder).substr(std::strlen("mail")) + "/" + f.name;
    const std::string line = "Removed '" + below.substr(1) + "', an unfinished message file left by an earlier run";
    EXPECT_EQ(log.find(line) == std::string::npos, f.kept) << log;
  }
  // A message written now is named for its writer, so the next start knows it.
  std::string name;
  EXPECT_EQ(WriteNewMessageFile(home_.path(), "forward", "out", false,
                                [&](int, const std::string&, std::string&) {
                                  EXPECT_EQ(platform::ListDir(home_ / "forward", ".tvrpart." + self + ".*").size(), 1u);
                                  return true;
                                },
                                &name),
            NewFileResult::Written);
}

// Several processes, each with two threads, claim queue names in one folder
// at the same time, half by exclusive creation and half by writing new
// message files. Every claim must end as its own file.
TEST_F(MsgFilesTest, ConcurrentProcessesNeverShareAName) {
  constexpr int kProcesses = 4, kThreads = 2, kFiles = 12;
  std::string dir = home_ / "queue";
  ASSERT_NO_FATAL_FAILURE(tavrin_common_test::RunInChildren(kProcesses, [&](int p) {
    bool ok = true;
    std::vector<std::thread> threads;
    std::vector<int> results(kThreads, 1);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kFiles; ++i) {
          std::string body = std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(i);
          std::string name;
          if (i % 2 == 0) {
            int fd = CreateMessageFile(dir, "", "out", name, false);
            if (fd < 0 || !WriteFileScrambled(fd, body.data(), static_cast<int32_t>(body.size()), nullptr, false))
              results[t] = 0;
            if (fd >= 0) close(fd);
          } else {
            NewFileResult r = WriteNewMessageFile(
                dir, "", "out", false,
                [&](int fd, const std::string&, std::string&) {
                  return WriteFileScrambled(fd, body.data(), static_cast<int32_t>(body.size()), nullptr,
                                            false);
                },
                &name);
            if (r != NewFileResult::Written) results[t] = 0;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int r : results) ok = ok && r == 1;
    return ok;
  }));
  std::vector<std::string> names = platform::ListDir(dir, "*.out");
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kThreads * kFiles));
  std::set<std::string> bodies;
  for (const auto& n : names) bodies.insert(tavrin_test::ReadTestFile(dir + "/" + n));
  EXPECT_EQ(bodies.size(), static_cast<size_t>(kProcesses * kThreads * kFiles));
  EXPECT_EQ(platform::ListDir(dir, ".tvrpart*").size(), 0u);
}

}  // namespace
