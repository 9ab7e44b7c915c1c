/*
 * Checks the registry store against a temporary home: what is written through the Reg calls must
 * read back unchanged, and what may not be read or written must be refused. Each test makes its
 * own TempHome before its first store call, so no keys carry over between tests. Most checks go
 * through the public calls alone. Others handle the key.reg files below registry/ directly, to
 * feed in foreign text, make a file unreadable or look at modes. The last test runs two writer
 * processes against one key.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

// The exact spelling matters: the test on letter case expects "TavrinSmtp" back from the
// enumeration as it is written here.
const char* kKey = "System\\CurrentControlSet\\Services\\TavrinSmtp\\Parameters";

TEST(Registry, TypeAndSizeRules) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(RegWriteString(Hive::LocalMachine, kKey, "Text", "abcd"));
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, kKey, "Port", 25));
  ASSERT_TRUE(RegWriteMultiString(Hive::LocalMachine, kKey, "List", {"one", "two"}));

  // The limit is passed on for String rows only; the Dword and MultiString reads take none, so
  // their 0 has no meaning.
  struct Case {
    const char* name;
    RegType asked;
    size_t limit;
    bool found;
  } cases[] = {
      {"Text", RegType::String, 5, true},    // 4 bytes + NUL fit exactly
      {"Text", RegType::String, 4, false},   // one byte short: missing
      {"Text", RegType::String, 0, false},
      {"Text", RegType::Dword, 0, false},    // wrong type: missing
      {"Port", RegType::Dword, 0, true},
      {"Port", RegType::String, 100, false},
      {"List", RegType::MultiString, 0, true},
      {"List", RegType::String, 100, false},
      {"Nothing", RegType::String, 100, false},
      {"Nothing", RegType::Dword, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    bool got = false;
    if (c.asked == RegType::String) {
      // The marker text shows that a refused read leaves the caller's string as it was, neither
      // cleared nor partly filled.
      std::string s = "unchanged";
      got = RegReadString(Hive::LocalMachine, kKey, c.name, c.limit, s);
      if (!got) {
        EXPECT_EQ(s, "unchanged");
      }
    } else if (c.asked == RegType::Dword) {
      // Starts at a value other than 25, so a read that reports success without storing anything
      // is caught.
      uint32_t d = 7;
      got = RegReadDword(Hive::LocalMachine, kKey, c.name, d);
      if (got) {
        EXPECT_EQ(d, 25u);
      }
    } else {
      std::vector<std::string> m;
      got = RegReadMultiString(Hive::LocalMachine, kKey, c.name, m);
      if (got) {
        EXPECT_EQ(m, (std::vector<std::string>{"one", "two"}));
      }
    }
    EXPECT_EQ(got, c.found);
  }
  // Type lookup ignores case too: "port" finds the value written as "Port".
  EXPECT_EQ(RegValueType(Hive::LocalMachine, kKey, "port"), RegType::Dword);
  EXPECT_EQ(RegValueType(Hive::LocalMachine, kKey, "nothing"), RegType::None);

  // A write of another type replaces the value.
  ASSERT_TRUE(RegWriteString(Hive::LocalMachine, kKey, "Port", "x"));
  EXPECT_EQ(RegValueType(Hive::LocalMachine, kKey, "Port"), RegType::String);
}

TEST(Registry, NamesIgnoreCaseAndKeepStoredSpelling) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, kKey, "MaxThreads", 4));
  uint32_t d = 0;
  EXPECT_TRUE(RegReadDword(Hive::LocalMachine, "system\\currentcontrolset\\SERVICES\\tavrinsmtp\\parameters",
                           "MAXTHREADS", d));
  EXPECT_EQ(d, 4u);
  // This write must land on the existing key and value. If a different spelling made new ones, the
  // two enumerations below would list two names instead of one.
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\TAVRINSMTP\\Parameters",
                            "maxthreads", 8));
  EXPECT_EQ(RegEnumValues(Hive::LocalMachine, kKey), std::vector<std::string>{"MaxThreads"});
  EXPECT_EQ(RegEnumSubKeys(Hive::LocalMachine, "System\\CurrentControlSet\\Services"),
            std::vector<std::string>{"TavrinSmtp"});
  // The variable still holds 4 from the first read, so 8 can only come from the second write.
  EXPECT_TRUE(RegReadDword(Hive::LocalMachine, kKey, "MaxThreads", d));
  EXPECT_EQ(d, 8u);
  // The hives are apart.
  EXPECT_FALSE(RegKeyExists(Hive::CurrentUser, kKey));
}

TEST(Registry, AnyByteStringRoundTrips) {
  tavrin_test::TempHome home;
  std::string nasty = "quote\" back\\slash\nnew\rline tab\t nul";
  // Appended on its own because building a string from a literal stops at the first NUL.
  nasty += '\0';
  // The space after \xff ends the hex escape; without it the "e" of "end" would be taken as
  // another hex digit. The closing backslash puts an escape character right at the end of the
  // value.
  nasty += "\x7f\x80\xff end\\";
  // The empty string counts as a value name and must round-trip like the others.
  const char* names[] = {"plain", "with \"quote\"", "back\\slash", ""};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(RegWriteString(Hive::CurrentUser, "Software\\Test", n, nasty));
    std::string got;
    ASSERT_TRUE(RegReadString(Hive::CurrentUser, "Software\\Test", n, 1000, got));
    EXPECT_EQ(got, nasty);
  }
  // The last item is not valid UTF-8, so the store has to keep bytes and not characters.
  std::vector<std::string> multi = {"a", "b c", "\xe4\xf6"};
  ASSERT_TRUE(RegWriteMultiString(Hive::CurrentUser, "Software\\Test", "m", multi));
  std::vector<std::string> back;
  ASSERT_TRUE(RegReadMultiString(Hive::CurrentUser, "Software\\Test", "m", back));
  EXPECT_EQ(back, multi);
}

TEST(Registry, ReadsHandEditedFile) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\Hand"));
  std::string file = home / "registry/HKEY_LOCAL_MACHINE/Software/Hand/key.reg";
  // The hex(7) data runs over a continued line: 61 00 is "a", 62 00 is "b", and the last 00 ends
  // the list, which gives {"a", "b"}.
  tavrin_test::WriteTestFile(file,
                             "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Hand]\r\n"
                             "; a comment\r\n"
                             "\"Path\"=\"c:\\\\tavrin\"\r\n"
                             "\"Port\"=dword:00007D00\r\n"
                             "\"Bin\"=hex:01,02\r\n"
                             "\"Multi\"=hex(7):61,00,62,\\\r\n  00,00\r\n");
  std::string s;
  ASSERT_TRUE(RegReadString(Hive::LocalMachine, "Software\\Hand", "Path", 100, s));
  EXPECT_EQ(s, "c:\\tavrin");
  uint32_t d = 0;
  ASSERT_TRUE(RegReadDword(Hive::LocalMachine, "Software\\Hand", "Port", d));
  // The digits are hexadecimal, in upper case here: 0x7D00 is 125 * 256 = 32000.
  EXPECT_EQ(d, 32000u);
  std::vector<std::string> m;
  ASSERT_TRUE(RegReadMultiString(Hive::LocalMachine, "Software\\Hand", "Multi", m));
  EXPECT_EQ(m, (std::vector<std::string>{"a", "b"}));
  // A value of a type this store does not know survives a rewrite of its key.
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, "Software\\Hand", "New", 1));
  EXPECT_NE(tavrin_test::ReadTestFile(file).find("\"Bin\"=hex:01,02"), std::string::npos);
  // None is also the answer for a missing value, so it does not prove absence: the check above
  // finds "Bin" still in the file.
  EXPECT_EQ(RegValueType(Hive::LocalMachine, "Software\\Hand", "Bin"), RegType::None);
}

// A key whose file is there but cannot be read is not an empty key: the
// snapshot read fails, and no writer replaces values it could not read.
TEST(Registry, UnreadableKeyFileIsNeitherEmptyNorOverwritten) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, "Software\\Locked", "Port", 25));
  std::string file = home / "registry/HKEY_LOCAL_MACHINE/Software/Locked/key.reg";
  // Root reads a file whatever its mode: a directory in its place cannot be read.
  ASSERT_EQ(rename(file.c_str(), (file + ".aside").c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  std::vector<RegValue> values;
  // Cleared first, so the EISDIR below must come from this read and not from an earlier call.
  errno = 0;
  EXPECT_FALSE(RegReadKey(Hive::LocalMachine, "Software\\Locked", values));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, "Software\\Locked"));
  EXPECT_FALSE(RegWriteDword(Hive::LocalMachine, "Software\\Locked", "Other", 1));
  EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, "Software\\Locked", "Port"));
  // rmdir removes only an empty directory, so this also shows that the refused writes left nothing
  // inside it.
  ASSERT_EQ(rmdir(file.c_str()), 0);
  ASSERT_EQ(rename((file + ".aside").c_str(), file.c_str()), 0);
  uint32_t port = 0;
  EXPECT_TRUE(RegReadDword(Hive::LocalMachine, "Software\\Locked", "Port", port));
  EXPECT_EQ(port, 25u);
  // A key without a file is an empty key, as before.
  ASSERT_EQ(unlink(file.c_str()), 0);
  EXPECT_TRUE(RegReadKey(Hive::LocalMachine, "Software\\Locked", values));
  EXPECT_TRUE(values.empty());
}

TEST(Registry, KeyFilesAreOwnerOnly) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(RegWriteString(Hive::LocalMachine, "Software\\Secret", "Pass", "scrambled"));
  struct stat st;
  ASSERT_EQ(stat((home / "registry/HKEY_LOCAL_MACHINE/Software/Secret/key.reg").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home / "registry/HKEY_LOCAL_MACHINE/Software/Secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home / "registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Registry, KeyPathsCannotLeaveTheHive) {
  tavrin_test::TempHome home;
  // The last one would need a folder at the very path where the key "Software" keeps its own
  // values file.
  const char* bad[] = {"Software\\..\\..\\escape", "Software\\a/b", "..", "Software\\key.reg"};
  for (const char* k : bad) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(RegWriteDword(Hive::LocalMachine, k, "x", 1));
    EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, k));
  }
  struct stat st;
  EXPECT_NE(stat((home / "escape").c_str(), &st), 0);
  // Where the first path would end up: from registry/HKEY_LOCAL_MACHINE/Software, two steps up
  // lead to registry. The check before it looks one level higher.
  EXPECT_NE(stat((home / "registry/escape").c_str(), &st), 0);
}

TEST(Registry, CreateDeleteAndEnumerate) {
  tavrin_test::TempHome home;
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "Software\\A"));
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\A\\B"));
  ASSERT_TRUE(RegCreateKey(Hive::LocalMachine, "Software\\A\\C"));
  // Only A\B and A\C were created by name; the parent A has to come into being with them.
  EXPECT_TRUE(RegKeyExists(Hive::LocalMachine, "software\\a"));
  std::vector<RegValue> vals;
  EXPECT_TRUE(RegReadKey(Hive::LocalMachine, "Software\\A\\B", vals));
  EXPECT_TRUE(vals.empty());
  EXPECT_EQ(RegEnumSubKeys(Hive::LocalMachine, "Software\\A"), (std::vector<std::string>{"B", "C"}));

  ASSERT_TRUE(RegWriteValues(Hive::LocalMachine, "Software\\A",
                             {RegValue{"x", RegType::Dword, "", 1, {}}, RegValue{"y", RegType::String, "t", 0, {}}}));
  EXPECT_EQ(RegEnumValues(Hive::LocalMachine, "Software\\A"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(RegDeleteValue(Hive::LocalMachine, "Software\\A", "X"));
  // The first delete matched "x" despite the case; a second one finds nothing and must say so.
  EXPECT_FALSE(RegDeleteValue(Hive::LocalMachine, "Software\\A", "X"));
  EXPECT_EQ(RegEnumValues(Hive::LocalMachine, "Software\\A"), std::vector<std::string>{"y"});

  EXPECT_TRUE(RegDeleteKey(Hive::LocalMachine, "SOFTWARE\\a"));
  // Deleting a key takes its sub-keys along.
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, "Software\\A\\B"));
  EXPECT_FALSE(RegDeleteKey(Hive::LocalMachine, "Software\\A"));
  // An empty path would mean the hive itself, which cannot be deleted.
  EXPECT_FALSE(RegDeleteKey(Hive::LocalMachine, ""));
}

// Two processes write different values of one key at the same time; the lock
// around each read-modify-write means neither loses the other's values.
TEST(Registry, ConcurrentWritersLoseNothing) {
  tavrin_test::TempHome home;
  constexpr int kPerProcess = 150;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      bool ok = true;
      // The &= keeps the loop going after a failed write, and one failure is enough to make the
      // exit code 1.
      for (int i = 0; i < kPerProcess; ++i)
        ok &= RegWriteDword(Hive::LocalMachine, "Software\\Race", "p" + std::to_string(k) + "_" + std::to_string(i),
                            static_cast<uint32_t>(i));
      // Ends the child at once, so it does not return into gtest and carry on with the parent's
      // checks.
      _exit(ok ? 0 : 1);
    }
  }
  // Both children must have ended before the key is read, or values still to be written would
  // count as lost.
  for (pid_t p : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<RegValue> vals;
  ASSERT_TRUE(RegReadKey(Hive::LocalMachine, "Software\\Race", vals));
  // The names run from p0_0 to p1_149 without a repeat, so 300 values must be there; an update
  // lost to the other process would leave fewer.
  EXPECT_EQ(vals.size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace platform
