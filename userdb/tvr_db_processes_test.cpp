// Several services and tools use the same files at once: records added by
// two processes (each with two threads) at the same time must all arrive,
// each with its own Id, and the index must hold exactly one entry each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

constexpr int kProcesses = 2;
constexpr int kThreads = 2;
constexpr int kPerThread = 100;

// Children of one test, killed and reaped whatever happens to the test.
class Children {
 public:
  ~Children() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void Add(pid_t pid) { pids_.push_back(pid); }
  // Exit status of every child (0 = all its saves succeeded).
  std::vector<int> Wait() {
    std::vector<int> codes;
    for (pid_t pid : pids_) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    }
    pids_.clear();
    return codes;
  }

 private:
  std::vector<pid_t> pids_;
};

// Runs in a child: adds this process's users from two threads.
int AddUsers(int proc) {
  int failures = 0;
  std::vector<std::thread> threads;
  std::mutex mu;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Interleaved keys, so entries are inserted in the middle of the index too.
        std::string alias = "u" + std::to_string(i) + "p" + std::to_string(proc) + "t" + std::to_string(t);
        USERSTRUCT u = Kind<USERSTRUCT>::Make(alias, proc == 0 ? "a.org" : "b.org");
        if (TVR_DB_SaveUser(1, &u) < 0 || u.Id <= 0) {
          std::lock_guard<std::mutex> lock(mu);
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  return failures == 0 ? 0 : 1;
}

class Processes : public FlatDb {};

TEST_F(Processes, ConcurrentAddsLoseNothingAndShareNoId) {
  Children children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(AddUsers(p));
    children.Add(pid);
  }
  EXPECT_EQ(children.Wait(), std::vector<int>(kProcesses, 0));

  const int total = kProcesses * kThreads * kPerThread;
  EXPECT_EQ(FileSize("tvruser.dat"), total * kUserRecordSize);
  EXPECT_EQ(FileSize("tvruser.idx"), total * userdb::kIndexEntrySize);

  std::set<int32_t> ids;
  std::set<std::string> aliases;
  std::string previous;
  USERSTRUCT u;
  for (bool ok = TVR_DB_GetFirstUser(1, &u, nullptr); ok; ok = TVR_DB_GetNextUser(1, &u)) {
    ids.insert(u.Id);
    aliases.insert(u.Alias);
    EXPECT_LE(userdb::KeyCompare(previous, u.Alias), 0) << "index out of order at " << u.Alias;
    previous = u.Alias;
  }
  EXPECT_EQ(static_cast<int>(aliases.size()), total);
  EXPECT_EQ(static_cast<int>(ids.size()), total) << "every record has an Id of its own";
  for (const std::string& a : {std::string("u0p0t0"), std::string("u99p1t1"), std::string("u50p0t1")}) {
    EXPECT_TRUE(TVR_DB_GetUser(1, a.c_str(), nullptr, &u)) << a;
  }
}

// Look-ups keep the table's files open between calls; what another process
// writes afterwards is seen all the same: a changed record, a new record
// whose entry moved others in the index, files renamed over the table's
// (as the maintenance tools replace them), and a table removed.
TEST_F(Processes, LookupsSeeWhatAnotherProcessWroteAfterThem) {
  USERSTRUCT u = Kind<USERSTRUCT>::Make("mike", "a.org");
  ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  USERSTRUCT got;
  ASSERT_TRUE(TVR_DB_GetUser(1, "mike", nullptr, &got));
  ASSERT_FALSE(TVR_DB_GetUser(1, "anna", nullptr, &got));

  auto inChild = [](auto body) {
    Children children;
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    children.Add(pid);
    return children.Wait() == std::vector<int>{0};
  };
  ASSERT_TRUE(inChild([&] {
    USERSTRUCT changed = u;
    std::snprintf(changed.Name, sizeof changed.Name, "%s", "Mike Changed");
    USERSTRUCT anna = Kind<USERSTRUCT>::Make("anna", "a.org");
    return TVR_DB_SaveUser(1, &changed) >= 0 && TVR_DB_SaveUser(1, &anna) >= 0;
  }));
  ASSERT_TRUE(TVR_DB_GetUser(1, "mike", nullptr, &got));
  EXPECT_STREQ(got.Name, "Mike Changed");
  EXPECT_TRUE(TVR_DB_GetUser(1, "anna", nullptr, &got));
  ASSERT_TRUE(TVR_DB_GetFirstUser(1, &got, nullptr));
  EXPECT_STREQ(got.Alias, "anna") << "the listing reads the index as it is now";

  // Another database's files renamed over this one's, under the table lock.
  const std::string other = dir_ + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_TRUE(inChild([&] {
    if (TVR_DB_InitDatabase(BackendFiles, other.c_str(), 0, Scramble()) != 1) return false;
    USERSTRUCT zoe = Kind<USERSTRUCT>::Make("zoe", "a.org");
    return TVR_DB_SaveUser(1, &zoe) >= 0;
  }));
  {
    userdb::LockedFile lock;
    ASSERT_TRUE(lock.Open(File("tvruser.dat"), O_RDWR, userdb::LockedFile::Lock::Exclusive));
    ASSERT_EQ(::rename((other + "/tvruser.idx").c_str(), File("tvruser.idx").c_str()), 0);
    ASSERT_EQ(::rename((other + "/tvruser.dat").c_str(), File("tvruser.dat").c_str()), 0);
  }
  EXPECT_TRUE(TVR_DB_GetUser(1, "zoe", nullptr, &got));
  EXPECT_FALSE(TVR_DB_GetUser(1, "mike", nullptr, &got));
  ASSERT_TRUE(TVR_DB_GetFirstUser(1, &got, nullptr));
  EXPECT_STREQ(got.Alias, "zoe");

  ASSERT_EQ(::unlink(File("tvruser.idx").c_str()), 0);
  ASSERT_EQ(::unlink(File("tvruser.dat").c_str()), 0);
  EXPECT_FALSE(TVR_DB_GetUser(1, "zoe", nullptr, &got));
  EXPECT_FALSE(TVR_DB_GetFirstUser(1, &got, nullptr));
}

// Threads looking up at once while another process adds records: every
// look-up of a stored record succeeds, and every added record is found.
TEST_F(Processes, ThreadsLookUpWhileAnotherProcessAdds) {
  USERSTRUCT u = Kind<USERSTRUCT>::Make("fixed", "a.org");
  ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  Children children;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(AddUsers(0));
  children.Add(pid);
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      USERSTRUCT got;
      do {
        if (!TVR_DB_GetUser(1, "fixed", nullptr, &got) || std::string(got.Alias) != "fixed") ++misses;
      } while (!done.load());
    });
  }
  EXPECT_EQ(children.Wait(), std::vector<int>{0});
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(misses.load(), 0);
  USERSTRUCT got;
  for (int i = 0; i < kPerThread; ++i)
    for (int t = 0; t < kThreads; ++t) {
      std::string alias = "u" + std::to_string(i) + "p0t" + std::to_string(t);
      EXPECT_TRUE(TVR_DB_GetUser(1, alias.c_str(), nullptr, &got)) << alias;
    }
}

}  // namespace
}  // namespace userdb_test
