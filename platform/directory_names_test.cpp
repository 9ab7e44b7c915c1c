// Reading a directory's names: every name exactly once and in the order one
// plain reader gives, for directories of every shape, and no name twice
// while other threads add and rename files.
#include "platform/directory_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/io_workers.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

std::vector<std::string> PlainNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

std::vector<std::string> NamesOf(const std::vector<DirectoryName>& entries) {
  std::vector<std::string> names;
  for (const DirectoryName& e : entries) names.push_back(e.name);
  return names;
}

void MakeFiles(const std::string& dir, int count, const std::string& prefix = "message-") {
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (int i = 0; i < count; ++i) {
    UniqueFd fd = OpenFile(dir + "/" + prefix + std::to_string(i) + ".txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(fd) << i;
  }
}

bool OnExt4(const std::string& dir) {
  struct statfs fs;
  return statfs(dir.c_str(), &fs) == 0 && fs.f_type == 0xEF53;
}

TEST(DirectoryNamesTest, EveryNameOnceInPlainOrder) {
  tavrin_test::TempHome home;
  // A directory of 50,000 files is a multi-block hash tree on ext4; one of
  // 300 is a small tree whose hash ranges are mostly empty when it is forced
  // into many readers; 20 files fit one unindexed block.
  const int kSizes[] = {0, 20, 300, 50000};
  const struct {
    uint64_t parallelFrom;
    unsigned readers;
  } kWays[] = {{DirectoryReading{}.parallelFromBytes, 8}, {0, 8}, {0, 64}, {0, 2}, {0, 1}};
  for (int size : kSizes) {
    const std::string dir = home / ("d" + std::to_string(size));
    MakeFiles(dir, size);
    const std::vector<std::string> plain = PlainNames(dir);
    ASSERT_EQ(plain.size(), static_cast<size_t>(size) + 2);
    UniqueFd fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(fd);
    for (const auto& way : kWays) {
      SCOPED_TRACE("files " + std::to_string(size) + ", parallel from " + std::to_string(way.parallelFrom) +
                   " bytes, readers " + std::to_string(way.readers));
      std::vector<DirectoryName> got;
      unsigned used = 0;
      ASSERT_TRUE(ReadDirectoryNames(fd.get(), got, DirectoryReading{way.parallelFrom, way.readers}, &used));
      EXPECT_EQ(NamesOf(got), plain);
      for (const DirectoryName& e : got) {
        if (e.name == "." || e.name == "..") continue;
        struct stat st;
        ASSERT_EQ(fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << e.name;
        EXPECT_EQ(e.inode, st.st_ino) << e.name;
        EXPECT_TRUE(e.type == DT_REG || e.type == DT_UNKNOWN) << e.name;
      }
      // The large directory really is read by several readers where the
      // file system allows it.
      if (size == 50000 && way.readers > 1 && OnExt4(dir)) {
        EXPECT_EQ(used, way.readers);
      }
      if (way.readers == 1) {
        EXPECT_EQ(used, 1u);
      }
    }
    // The caller's descriptor is where it was: a plain read still sees all.
    DIR* d = fdopendir(dup(fd.get()));
    ASSERT_NE(d, nullptr);
    size_t count = 0;
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    EXPECT_EQ(count, plain.size());
  }
}

// A reading's helpers come from the process's budget of disk-waiting
// threads, however many readings run at once: with the budget spent, a
// large directory is read by its caller alone, and still whole.
TEST(DirectoryNamesTest, HelpersComeFromTheBudget) {
  tavrin_test::TempHome home;
  const std::string dir = home / "large";
  MakeFiles(dir, 20000);
  const std::vector<std::string> plain = PlainNames(dir);
  UniqueFd fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);
  const DirectoryReading parallel{0, 8};
  std::vector<DirectoryName> got;
  unsigned used = 0;
  ASSERT_TRUE(ReadDirectoryNames(fd.get(), got, parallel, &used));
  if (!OnExt4(dir)) GTEST_SKIP() << "only ext4 directories are read in parallel";
  EXPECT_EQ(used, 8u);

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  IoWorkers holders;
  ASSERT_EQ(holders.Start(kIoThreadBudget, [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  }), kIoThreadBudget);
  // Many readings at once, as many sessions rescanning a changed folder.
  std::vector<std::thread> readers;
  std::vector<unsigned> usedBy(16, 0);
  std::vector<std::vector<DirectoryName>> names(16);
  for (size_t r = 0; r < 16; ++r)
    readers.emplace_back([&, r] { EXPECT_TRUE(ReadDirectoryNames(fd.get(), names[r], parallel, &usedBy[r])); });
  for (std::thread& t : readers) t.join();
  for (size_t r = 0; r < 16; ++r) {
    EXPECT_EQ(usedBy[r], 1u) << r;
    EXPECT_EQ(NamesOf(names[r]), plain) << r;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holders.Join();
}

TEST(DirectoryNamesTest, NotADirectoryOrUnreadable) {
  tavrin_test::TempHome home;
  tavrin_test::WriteTestFile(home / "file", "x");
  UniqueFd fd = OpenFile(home / "file", O_RDONLY);
  ASSERT_TRUE(fd);
  std::vector<DirectoryName> got{DirectoryName{"stale", 1, DT_REG}};
  EXPECT_FALSE(ReadDirectoryNames(fd.get(), got));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(ReadDirectoryNames(-1, got));
  EXPECT_TRUE(got.empty());
}

// Writers add files and rename others back and forth while directories are
// read in parallel: the files left alone are listed exactly once every
// time, and no name is ever listed twice in one read.
TEST(DirectoryNamesTest, NoNameTwiceWhileFilesAreAddedAndRenamed) {
  tavrin_test::TempHome home;
  const std::string dir = home / "busy";
  constexpr int kStill = 20000, kMoving = 500;
  MakeFiles(dir, kStill, "still-");
  for (int i = 0; i < kMoving; ++i) tavrin_test::WriteTestFile(dir + "/moving-" + std::to_string(i) + ".a", "");
  UniqueFd fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);

  std::atomic<bool> stop{false};
  std::atomic<long> changes{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int round = 0; !stop.load(); ++round) {
        for (int i = w; i < kMoving && !stop.load(); i += 2) {
          const std::string base = dir + "/moving-" + std::to_string(i);
          const bool even = round % 2 == 0;
          std::rename((base + (even ? ".a" : ".b")).c_str(), (base + (even ? ".b" : ".a")).c_str());
          UniqueFd added = OpenFile(dir + "/added-" + std::to_string(w) + "-" + std::to_string(round) + "-" +
                                        std::to_string(i),
                                    O_WRONLY | O_CREAT, 0644);
          changes.fetch_add(1);
        }
      }
    });
  // The reads start once the writers are under way, so they overlap.
  while (changes.load() < 50) std::this_thread::yield();
  for (int read = 0; read < 12; ++read) {
    std::vector<DirectoryName> got;
    ASSERT_TRUE(ReadDirectoryNames(fd.get(), got, DirectoryReading{0, 2 + static_cast<unsigned>(read % 3) * 7}));
    std::set<std::string> seen;
    int still = 0;
    for (const DirectoryName& e : got) {
      EXPECT_TRUE(seen.insert(e.name).second) << "listed twice: " << e.name;
      if (e.name.rfind("still-", 0) == 0) ++still;
    }
    EXPECT_EQ(still, kStill);
    EXPECT_EQ(seen.count("."), 1u);
    EXPECT_EQ(seen.count(".."), 1u);
  }
  stop = true;
  for (std::thread& t : writers) t.join();
}

}  // namespace
}  // namespace platform
