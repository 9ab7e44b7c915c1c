// The look-up of users by login name in the flat-file store: every user a
// listing gives whose login name it is, in listing order, exactly as the
// positioned reads one by one find them - also in a table with deleted
// records, hidden and domainless users, a torn end and a damaged index -
// and a consistent answer while another thread adds and removes users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/support/sample_records.h"
#include "tests/support/temp_home.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_store.h"
#include "userdb/record_codec.h"

namespace userdb {
namespace {

USERSTRUCT User(const std::string& alias, const std::string& domain, const std::string& account) {
  USERSTRUCT u = tavrin_test::SampleRecord<USERSTRUCT>(alias, domain);
  tavrin_test::SetText(u.Account, account);
  tavrin_test::SetText(u.Password, alias + "-pw");
  return u;
}

std::string Named(const USERSTRUCT& u) { return std::string(u.Alias) + "@" + u.Domain + ":" + u.Password; }

std::vector<std::string> Names(const std::vector<USERSTRUCT>& users) {
  std::vector<std::string> out;
  for (const USERSTRUCT& u : users) out.push_back(Named(u));
  return out;
}

std::vector<std::string> Images(const std::vector<USERSTRUCT>& users) {
  std::vector<std::string> out;
  for (const USERSTRUCT& u : users) {
    RecordImage<USERSTRUCT> image = EncodeRecord(u);
    out.emplace_back(reinterpret_cast<const char*>(image.data()), image.size());
  }
  return out;
}

std::vector<USERSTRUCT> ByAccount(const std::string& table, const std::string& account, bool scramble, int max) {
  std::vector<USERSTRUCT> out(static_cast<size_t>(max));
  out.resize(static_cast<size_t>(FileGetUsersByAccount(out.data(), max, table, account.c_str(), scramble)));
  return out;
}

// What a listing gives, read one position at a time: the users the look-up
// must find, in the same order.
std::vector<USERSTRUCT> ByPositions(const std::string& table, const std::string& account, bool scramble, int max) {
  std::vector<USERSTRUCT> out;
  USERSTRUCT u;
  for (int pos = 0; static_cast<int>(out.size()) < max;) {
    int at = FileGetPos(&u, table, pos, nullptr, scramble);
    if (at < 0) break;
    if (KeyEqual(u.Account, account)) out.push_back(u);
    pos = at + 1;
  }
  return out;
}

void Append(const std::string& path, const std::string& bytes) {
  platform::UniqueFd fd = platform::OpenFile(path, O_WRONLY | O_APPEND);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

long SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class UsersByAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_ / "config";
    ::mkdir(dir_.c_str(), 0700);
    table_ = dir_ + "/tvruser";
  }

  // Saves users in this order: the data file's order is not the listing's.
  void Save(std::vector<USERSTRUCT> users, bool scramble) {
    for (USERSTRUCT& u : users) ASSERT_GE(FileSave(&u, table_, scramble, nullptr), 0) << u.Alias;
  }

  tavrin_test::TempHome home_;
  std::string dir_, table_;
};

// Every case on the same users, each table changed its own way.
TEST_F(UsersByAccount, FindsEveryHolderOfTheNameInListingOrderAsThePositionedReadsDo) {
  const std::string wide(80, 'w');  // a login name as wide as its field
  const int64_t size = kImageSize<USERSTRUCT>;
  struct Case {
    const char* what;
    std::function<void(const std::string& table, bool scramble)> change;
    std::string account;
    int max;
    std::vector<std::string> expected;
  } cases[] = {
      {"several users share the name in any case", nullptr, "shared", 16,
       {"amy@a.test:amy-pw", "bob@a.test:bob-pw", "zed@b.test:zed-pw"}},
      {"the first of them only", nullptr, "SHARED", 2, {"amy@a.test:amy-pw", "bob@a.test:bob-pw"}},
      {"a name nobody holds", nullptr, "share", 16, {}},
      {"a name as wide as its field", nullptr, wide, 16, {"wid@a.test:wid-pw"}},
      {"one character more is another name", nullptr, wide + "w", 16, {}},
      {"a deleted user is no longer found",
       [](const std::string& table, bool) {
         USERSTRUCT bob;
         char domain[128] = "a.test";
         ASSERT_TRUE(FileGet(&bob, table, "bob", domain, false));
         ASSERT_EQ(FileDelete(&bob, table, nullptr), 1);
       },
       "shared", 16, {"amy@a.test:amy-pw", "zed@b.test:zed-pw"}},
      {"an emptied record the installer's index still names is skipped",
       [](const std::string& table, bool) {
         USERSTRUCT blank = User("", "a.test", "shared");
         ASSERT_GE(FileAppend(blank, table, false, kInstallerInsert), 0);
       },
       "shared", 16, {"amy@a.test:amy-pw", "bob@a.test:bob-pw", "zed@b.test:zed-pw"}},
      {"a record torn at the end of the file is no user",
       [&](const std::string& table, bool) {
         USERSTRUCT late = User("ann", "a.test", "shared");
         RecordImage<USERSTRUCT> image = EncodeRecord(late);
         const long end = SizeOf(table + ".dat");
         Append(table + ".dat", std::string(reinterpret_cast<const char*>(image.data()), image.size() - 100));
         ASSERT_TRUE(IndexInsert("ann", end, table + ".idx", kInstallerInsert));
       },
       // The listing ends at the torn record's entry, after amy's.
       "shared", 16, {"amy@a.test:amy-pw"}},
      {"an entry past the end of the data file ends the listing there",
       [&](const std::string& table, bool) {
         ASSERT_TRUE(IndexInsert("c", SizeOf(table + ".dat") + 10 * size, table + ".idx", kInstallerInsert));
       },
       "shared", 16, {"amy@a.test:amy-pw", "bob@a.test:bob-pw"}},
      {"so does an entry with a negative offset",
       [](const std::string& table, bool) { ASSERT_TRUE(IndexInsert("b", -size, table + ".idx", kInstallerInsert)); },
       "shared", 16, {"amy@a.test:amy-pw"}},
      {"an entry into the middle of a record reads the record there",
       [&](const std::string& table, bool) {
         // Bytes 1000 into a record hold no user: passed over.
         ASSERT_TRUE(IndexInsert("b", size + 1000, table + ".idx", kInstallerInsert));
       },
       "shared", 16, {"amy@a.test:amy-pw", "bob@a.test:bob-pw", "zed@b.test:zed-pw"}},
      {"and gives the user whose whole image lies there",
       [&](const std::string& table, bool scramble) {
         // No record boundary falls on ann's image: only her entry finds her.
         USERSTRUCT ann = User("ann", "a.test", "SHARED");
         if (scramble) {
           ASSERT_TRUE(ScramblePasswordFields(ann));
         }
         RecordImage<USERSTRUCT> image = EncodeRecord(ann);
         const long end = SizeOf(table + ".dat");
         Append(table + ".dat",
                std::string(100, '\0') + std::string(reinterpret_cast<const char*>(image.data()), image.size()));
         ASSERT_TRUE(IndexInsert("ann", end + 100, table + ".idx", kInstallerInsert));
       },
       "shared", 16, {"amy@a.test:amy-pw", "ann@a.test:ann-pw", "bob@a.test:bob-pw", "zed@b.test:zed-pw"}},
      {"an index entry named twice gives its user twice",
       [&](const std::string& table, bool) {
         ASSERT_TRUE(IndexInsert("amz", size * 1, table + ".idx", kInstallerInsert));  // amy is record 1
       },
       "shared", 16, {"amy@a.test:amy-pw", "amy@a.test:amy-pw", "bob@a.test:bob-pw", "zed@b.test:zed-pw"}},
  };
  for (bool scramble : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (scramble ? " (scrambled)" : ""));
      const std::string table = dir_ + "/t" + std::to_string(&c - cases) + (scramble ? "s" : "p");
      table_ = table;
      Save({User("zed", "b.test", "Shared"), User("amy", "a.test", "shared"), User("cat", "a.test", "other"),
            User("~hid", "a.test", "shared"), User("dan", "", "shared"), User("bob", "a.test", "SHARED"),
            User("wid", "a.test", wide), User("eve", "a.test", "shared")},
           scramble);
      USERSTRUCT eve;
      char domain[128] = "a.test";
      ASSERT_TRUE(FileGet(&eve, table, "eve", domain, scramble));
      ASSERT_EQ(FileDelete(&eve, table, nullptr), 1);
      if (c.change) c.change(table, scramble);
      if (::testing::Test::HasFatalFailure()) return;

      const std::vector<USERSTRUCT> found = ByAccount(table, c.account, scramble, c.max);
      EXPECT_EQ(Names(found), c.expected);
      EXPECT_EQ(Images(found), Images(ByPositions(table, c.account, scramble, c.max)));

      // The single look-ups take the first of them whose password it is.
      USERSTRUCT one;
      if (c.expected.empty()) {
        EXPECT_FALSE(FileGetUserByAccount(&one, table, c.account.c_str(), scramble));
        continue;
      }
      ASSERT_TRUE(FileGetUserByAccount(&one, table, c.account.c_str(), scramble));
      EXPECT_EQ(Named(one), c.expected.front());
      // Not held to `max`: any holder's password opens his record.
      const std::vector<std::string> all = Names(ByAccount(table, c.account, scramble, 16));
      const bool zed = std::find(all.begin(), all.end(), "zed@b.test:zed-pw") != all.end();
      EXPECT_EQ(FileAuthenticateUser(&one, table, c.account.c_str(), "ZED-PW", scramble), zed);
      if (zed) {
        EXPECT_EQ(Named(one), "zed@b.test:zed-pw");
      }
      EXPECT_FALSE(FileAuthenticateUser(&one, table, c.account.c_str(), "eve-pw", scramble));
      EXPECT_FALSE(FileAuthenticateUser(&one, table, c.account.c_str(), "dan-pw", scramble));
    }
  }
}

// A table larger than one read of the data file and of the index: holders
// of the name on both sides of every boundary, in the opposite order in the
// data file to the listing's.
TEST_F(UsersByAccount, ATableOfManyReads) {
  constexpr int kUsers = 1100;
  std::vector<std::string> expected;
  for (int i = kUsers - 1; i >= 0; --i) {
    char alias[16];
    std::snprintf(alias, sizeof alias, "u%04d", i);
    const bool holder = i % 63 == 0 || i % 64 == 0 || i == kUsers - 1;
    USERSTRUCT u = User(alias, "a.test", holder ? (i % 2 ? "Many" : "many") : "few");
    ASSERT_GE(FileAppend(u, table_, true, kInstallerInsert), 0) << alias;
  }
  for (int i = 0; i < kUsers; ++i) {
    char alias[16];
    std::snprintf(alias, sizeof alias, "u%04d", i);
    if (i % 63 == 0 || i % 64 == 0 || i == kUsers - 1) expected.push_back(std::string(alias) + "@a.test:" + alias + "-pw");
  }
  const std::vector<USERSTRUCT> found = ByAccount(table_, "MANY", true, 100);
  EXPECT_EQ(Names(found), expected);
  EXPECT_EQ(Images(found), Images(ByPositions(table_, "MANY", true, 100)));
  USERSTRUCT last;
  ASSERT_TRUE(FileAuthenticateUser(&last, table_, "many", "u1099-pw", true));
  EXPECT_EQ(Named(last), "u1099@a.test:u1099-pw");
}

TEST_F(UsersByAccount, NoTableNoUsers) {
  USERSTRUCT u;
  EXPECT_EQ(FileGetUsersByAccount(&u, 1, table_, "shared", false), 0);
  EXPECT_FALSE(FileGetUserByAccount(&u, table_, "shared", false));
  Save({User("amy", "a.test", "shared")}, false);
  EXPECT_EQ(FileGetUsersByAccount(&u, 0, table_, "shared", false), 0);
  EXPECT_EQ(FileGetUsersByAccount(&u, 1, table_, nullptr, false), 0);
  ::unlink((table_ + ".idx").c_str());
  EXPECT_EQ(FileGetUsersByAccount(&u, 1, table_, "shared", false), 0);
}

// A login looks its user up while an administrator adds and removes other
// users: each look-up must find him exactly once. A look-up that read the
// listing one position at a time saw the entries move under it between its
// reads - skipping the user when an entry before him went away, giving him
// twice when one came.
TEST_F(UsersByAccount, AConsistentAnswerWhileUsersComeAndGo) {
  std::vector<USERSTRUCT> users;
  for (int i = 0; i < 40; ++i) users.push_back(User("a" + std::to_string(100 + i), "a.test", "x"));
  users.push_back(User("mark", "a.test", "target"));
  Save(users, false);

  // Each look-up starts as the writer has made its last change and runs
  // beside the next one. (A reader that never let go of the table would
  // keep the writer's exclusive lock waiting.)
  constexpr int kChanges = 2000;
  std::atomic<int> changes{0};
  std::atomic<bool> failed{false};
  std::thread writer([&] {
    for (int i = 0; i < kChanges; i += 2) {
      USERSTRUCT u = User("a" + std::to_string(i % 40), "b.test", "x");
      if (FileSave(&u, table_, false, nullptr) < 0) failed = true;
      ++changes;
      if (FileDelete(&u, table_, nullptr) != 1) failed = true;
      ++changes;
    }
  });
  int looks = 0, wrongLooks = 0;
  std::vector<std::string> wrong;
  for (int seen = 0; seen < kChanges;) {
    const std::vector<USERSTRUCT> found = ByAccount(table_, "target", false, 16);
    ++looks;
    if (found.size() != 1 && ++wrongLooks <= 5)
      wrong.push_back(std::to_string(found.size()) + " found after change " + std::to_string(seen));
    int now;
    while ((now = changes.load()) == seen) std::this_thread::yield();
    seen = now;
  }
  writer.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(wrong, std::vector<std::string>{}) << wrongLooks << " of " << looks << " look-ups";
}

}  // namespace
}  // namespace userdb
