// Several services and tools use the same files at once: records added by
// two processes (each with two threads) at the same time must all arrive,
// each with its own Id, and the index must hold exactly one entry each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "userdb/flatfile_index.h"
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

}  // namespace
}  // namespace userdb_test
