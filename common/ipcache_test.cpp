/*
 * Exercises the IP cache through add, remove and lookup, and checks the outcome by lookup and,
 * where layout or size matters, in ipcache.dat itself. The fixture installs server settings that
 * point the cache at a folder below home_, so this must happen before the cache is called;
 * afterwards default settings are put back. The cases cover address order, the size limit,
 * removal, failures that must leave the old content, and two processes adding at once.
 */
#include "common/ipcache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/fork_test_support.h"
#include "common/settings.h"
#include "tests/support/temp_home.h"

namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;

class IpCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(2); }
  void TearDown() override { SetServerSettings(ServerSettingsBlock{}); }

  // Creates the folder before the settings name it. A second call keeps the folder and its records
  // and changes only the limit.
  void Configure(int32_t sizeKb) {
    ServerSettingsBlock b;
    b.CachePath = home_ / "cache";
    b.IpCacheSize = sizeKb;
    std::filesystem::create_directories(b.CachePath);
    SetServerSettings(b);
  }
  std::string CacheFile() { return home_ / "cache/ipcache.dat"; }
  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  std::string Lookup(const char* host, int expectedCount) {
    std::string a;
    EXPECT_EQ(IpCacheLookup(host, a), expectedCount) << host;
    return a;
  }
  // The division rounds down, so a torn last record would not show here; file_size throws when
  // there is no cache file.
  size_t Records() { return std::filesystem::file_size(CacheFile()) / 256; }

  TempHome home_;
};

TEST_F(IpCacheTest, LookupReturnsTheAddressesInTheOrderGiven) {
  EXPECT_EQ(Lookup("mx.example.org", 0), "");  // no cache yet
  ASSERT_TRUE(IpCacheAdd("mx.example.org", "192.0.2.1 192.0.2.2", 2, false));
  EXPECT_EQ(Lookup("MX.Example.ORG", 2), "192.0.2.1 192.0.2.2");

  // The file holds the documented 256-byte records, newest last.
  std::string data = ReadTestFile(CacheFile());
  ASSERT_EQ(data.size(), 512u);
  // The explicit length 15 keeps the NUL after the 14 letters in the expected string, so the
  // terminator is compared too.
  EXPECT_EQ(data.substr(0, 15), std::string("mx.example.org\0", 15));
  // The address field starts at 128 in the first record and at 256 + 128 = 384 in the second. The
  // last address given lies first in the file, so reading back from the end yields the order
  // given.
  EXPECT_EQ(data.substr(128, 10), std::string("192.0.2.2\0", 10));
  EXPECT_EQ(data.substr(384, 10), std::string("192.0.2.1\0", 10));

  // Adding the host again without keep-old replaces its addresses.
  ASSERT_TRUE(IpCacheAdd("mx.example.org", "198.51.100.7", 1, false));
  EXPECT_EQ(Lookup("mx.example.org", 1), "198.51.100.7");
  EXPECT_EQ(Records(), 1u);
}

TEST_F(IpCacheTest, LookupTakesTheNewestRunOfTheHost) {
  ASSERT_TRUE(IpCacheAdd("a.example", "192.0.2.1", 1, true));
  ASSERT_TRUE(IpCacheAdd("b.example", "192.0.2.2", 1, true));
  ASSERT_TRUE(IpCacheAdd("a.example", "192.0.2.3", 1, true));
  // Both records of a.example are still in the file, but b.example's record between them ends the
  // run, so only the newer address counts.
  EXPECT_EQ(Lookup("a.example", 1), "192.0.2.3");
  EXPECT_EQ(Lookup("b.example", 1), "192.0.2.2");
  EXPECT_EQ(Lookup("c.example", 0), "");
  // Blanks around and between the addresses do not make empty records.
  ASSERT_TRUE(IpCacheAdd("c.example", "192.0.2.4   192.0.2.5 ", 2, false));
  EXPECT_EQ(Lookup("c.example", 2), "192.0.2.4 192.0.2.5");
}

TEST_F(IpCacheTest, SizeLimitDropsTheOldestRecords) {
  // IpCacheSize 2: 2,048 bytes, eight records.
  for (int i = 0; i < 8; ++i) {
    std::string host = "h" + std::to_string(i);
    ASSERT_TRUE(IpCacheAdd(host.c_str(), "192.0.2.1", 1, true));
  }
  EXPECT_EQ(Records(), 8u);
  ASSERT_TRUE(IpCacheAdd("h8", "192.0.2.8", 1, true));
  EXPECT_EQ(Records(), 8u);
  EXPECT_EQ(Lookup("h0", 0), "");
  EXPECT_EQ(Lookup("h1", 1), "192.0.2.1");
  EXPECT_EQ(Lookup("h8", 1), "192.0.2.8");

  ASSERT_TRUE(IpCacheAdd("h9", "192.0.2.9 192.0.2.10", 2, true));
  EXPECT_EQ(Records(), 8u);
  // Two new records need two places, so h1 and h2 go together and h3 becomes the oldest.
  EXPECT_EQ(Lookup("h1", 0), "");
  EXPECT_EQ(Lookup("h2", 0), "");
  EXPECT_EQ(Lookup("h3", 1), "192.0.2.1");
  EXPECT_EQ(Lookup("h9", 2), "192.0.2.9 192.0.2.10");
}

TEST_F(IpCacheTest, RemoveTakesOnlyTheListedAddressesOfThatHost) {
  // With the next add the file holds mx.example .2, mx.example .1, other.example .1; the removal
  // must take just the middle one, though the last has the same address.
  ASSERT_TRUE(IpCacheAdd("mx.example", "192.0.2.1 192.0.2.2", 2, false));
  ASSERT_TRUE(IpCacheAdd("other.example", "192.0.2.1", 1, true));
  ASSERT_TRUE(IpCacheRemove("MX.example", "192.0.2.1"));
  EXPECT_EQ(Lookup("other.example", 1), "192.0.2.1");
  // The other host's record now stands between; mx.example keeps .2.
  std::string data = ReadTestFile(CacheFile());
  ASSERT_EQ(data.size(), 512u);
  EXPECT_EQ(data.substr(0, 11), std::string("mx.example\0", 11));
  EXPECT_EQ(data.substr(128, 10), std::string("192.0.2.2\0", 10));

  ASSERT_TRUE(IpCacheRemove("mx.example", "192.0.2.2"));
  EXPECT_EQ(Lookup("mx.example", 0), "");
  EXPECT_EQ(Records(), 1u);
  // Nothing is left behind by the rewrites.
  EXPECT_FALSE(std::filesystem::exists(home_ / "cache/ipaddr.del"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "cache/ipaddr.dn$"));
}

TEST_F(IpCacheTest, RemoveOnAMissingCacheCreatesItEmpty) {
  ASSERT_TRUE(IpCacheRemove("mx.example", "192.0.2.1"));
  ASSERT_TRUE(std::filesystem::exists(CacheFile()));
  EXPECT_EQ(std::filesystem::file_size(CacheFile()), 0u);
}

TEST_F(IpCacheTest, AFolderThatCannotTakeTheWorkFileFailsAndChangesNothing) {
  ASSERT_TRUE(IpCacheAdd("mx.example", "192.0.2.1", 1, false));
  // The work file's name is taken by a directory: the rewrite cannot happen.
  std::filesystem::create_directories(home_ / "cache/ipaddr.dn$/x");
  // The x inside keeps the directory from being cleared by a plain unlink or rmdir. The lookup
  // afterwards must still give .1, not .9, although keepOld is false.
  EXPECT_FALSE(IpCacheAdd("mx.example", "192.0.2.9", 1, false));
  EXPECT_EQ(Lookup("mx.example", 1), "192.0.2.1");

  // Set by hand, since Configure would create the folder that has to be missing.
  ServerSettingsBlock b;
  b.CachePath = home_ / "no-such-folder";
  b.IpCacheSize = 2;
  SetServerSettings(b);
  EXPECT_FALSE(IpCacheAdd("mx.example", "192.0.2.1", 1, false));
  EXPECT_FALSE(IpCacheRemove("mx.example", "192.0.2.1"));
}

TEST_F(IpCacheTest, TwoProcessesAddingAtOnceLoseNoRecord) {
  // 64 KB hold 256 records and the test writes 2 * 30 * 2 = 120, so a missing record cannot be
  // blamed on the size limit.
  Configure(64);
  constexpr int kPerProcess = 30;
  ASSERT_NO_FATAL_FAILURE(tavrin_common_test::RunInChildren(2, [](int p) {
    bool ok = true;
    for (int i = 0; i < kPerProcess; ++i) {
      std::string host = "p" + std::to_string(p) + "-" + std::to_string(i);
      // The add stands before `&& ok`, so it still runs after an earlier one failed.
      ok = IpCacheAdd(host.c_str(), "192.0.2.1 192.0.2.2", 2, true) && ok;
    }
    return ok;
  }));
  EXPECT_EQ(std::filesystem::file_size(CacheFile()), 2u * kPerProcess * 2 * 256);
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < kPerProcess; ++i) {
      std::string host = "p" + std::to_string(p) + "-" + std::to_string(i);
      // Finding both addresses also shows that the other process put no record between the two of
      // one add.
      EXPECT_EQ(Lookup(host.c_str(), 2), "192.0.2.1 192.0.2.2");
    }
}

}  // namespace
