/*
 * Checks profile files first in memory and then on disk. The in-memory tests parse one
 * hand-written sample, or start from nothing, and compare looked-up values and the exact formatted
 * text, so a misplaced blank line fails them too. The disk tests work in a temporary home and
 * compare the file's bytes after each accepted, refused or failed update.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

// Each oddity here serves a row or an expectation below: a key before any section, blanks around
// names, one line ending in LF alone, a lone quote, a key repeated in other case and a second
// section of the same name. A change to this text also changes the expected output of the editing
// test.
constexpr const char* kHandWritten =
    "; settings of the tools\r\n"
    "orphan=before any section\r\n"
    "[TVRUSER]\r\n"
    "Window = 10 20 300 200 5 \r\n"
    "  style=1\r\n"
    "; a comment in a section\r\n"
    "quoted=\"  spaced  \"\n"
    "single='x'\r\n"
    "half=\"open\r\n"
    "no equals sign\r\n"
    "Style=2\r\n"
    "\r\n"
    "[Other]\r\n"
    "a=1\r\n"
    "[tvruser]\r\n"
    "Late=3\r\n";

TEST(ProfileFile, ReadsByTheProfileRules) {
  ProfileFile f = ProfileFile::Parse(kHandWritten);
  struct Row {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } rows[] = {
      {"TVRUSER", "Window", true, "10 20 300 200 5"},  // blanks around the value are not part of it
      {"tvruser", "WINDOW", true, "10 20 300 200 5"},  // names without regard to case
      {"TVRUSER", "Style", true, "1"},                 // the first key of a name wins
      {"TVRUSER", "quoted", true, "  spaced  "},       // matching quotes removed
      {"TVRUSER", "single", true, "x"},
      {"TVRUSER", "half", true, "\"open"},             // a lone quote stays
      {"TVRUSER", "Late", false, ""},                  // only the first section of a name is read
      {"TVRUSER", "no equals sign", false, ""},
      {"TVRUSER", "; a comment in a section", false, ""},
      {"TVRUSER", "orphan", false, ""},
      {"Other", "a", true, "1"},
      {"Missing", "a", false, ""},
  };
  for (const Row& r : rows) {
    // A fresh string for each row, so a value from the row before cannot make this one pass.
    std::string v;
    EXPECT_EQ(f.Get(r.section, r.key, v), r.found) << r.section << "/" << r.key;
    if (r.found) {
      EXPECT_EQ(v, r.value) << r.section << "/" << r.key;
    }
  }
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"TVRUSER", "Other"}));
  auto entries = f.Entries("tvruser");
  // Window, style, quoted, single and half; the second "Style" is a repeat, and "Late" stands in
  // the second section of the name.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].first, "Window");
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"style", "1"}));
}

TEST(ProfileFile, ChangesKeepEveryOtherLineInPlace) {
  ProfileFile f = ProfileFile::Parse(kHandWritten);
  f.Set("tvruser", "STYLE", "3");        // rewritten where it stands, in its own spelling
  f.Set("TVRUSER", "ToolbarStyle", "1");  // new key after the section's last key
  f.Set("New", "k", "v");                 // new section at the end
  EXPECT_TRUE(f.DeleteKey("other", "A"));
  // The name matches without regard to case, so the line is already gone.
  EXPECT_FALSE(f.DeleteKey("other", "a"));
  // "Style=2" stays because only the first match is rewritten. ToolbarStyle comes after it, the
  // last entry, and above the blank line. The "quoted" line now ends in CRLF, and a blank line is
  // added before [New] because "Late=3" was the last line.
  EXPECT_EQ(f.Format(),
            "; settings of the tools\r\n"
            "orphan=before any section\r\n"
            "[TVRUSER]\r\n"
            "Window = 10 20 300 200 5 \r\n"
            "style=3\r\n"
            "; a comment in a section\r\n"
            "quoted=\"  spaced  \"\r\n"
            "single='x'\r\n"
            "half=\"open\r\n"
            "no equals sign\r\n"
            "Style=2\r\n"
            "ToolbarStyle=1\r\n"
            "\r\n"
            "[Other]\r\n"
            "[tvruser]\r\n"
            "Late=3\r\n"
            "\r\n"
            "[New]\r\n"
            "k=v\r\n"
            "\r\n");
  f.DropEmptySections();
  // [Other] lost its only key above and is dropped. The second [tvruser] still holds "Late" but is
  // not listed, as its name is already there.
  EXPECT_EQ(f.Sections(), (std::vector<std::string>{"TVRUSER", "New"}));
  EXPECT_TRUE(f.DeleteSection("new"));
  EXPECT_FALSE(f.HasSection("New"));
}

TEST(ProfileFile, EmptyFileGetsSectionsInTheUsualShape) {
  ProfileFile f;
  f.Set("isp", "<TavrinSmtp>", "[OPENED]");
  f.Set("isp", "<TavrinPop3>", "<TavrinSmtp>");
  f.Set("next", "a", "b");
  // The blank line that closes [isp] also sets off [next], so no second one is added between them.
  EXPECT_EQ(f.Format(), "[isp]\r\n<TavrinSmtp>=[OPENED]\r\n<TavrinPop3>=<TavrinSmtp>\r\n\r\n[next]\r\na=b\r\n\r\n");
  // Formatting must be stable, or each update would add lines to the file.
  EXPECT_EQ(ProfileFile::Parse(f.Format()).Format(), f.Format());
}

TEST(ProfileFile, NamesThatWouldBreakTheFileAreRefused) {
  for (const char* bad : {"", " lead", "trail ", ";x", "[x", "a\r\nb", "a\nb"}) {
    EXPECT_FALSE(ProfileFile::IsValidSectionName(bad)) << bad;
    EXPECT_FALSE(ProfileFile::IsValidKeyName(bad)) << bad;
  }
  EXPECT_FALSE(ProfileFile::IsValidSectionName("a]b"));
  // A ']' matters only in a line that starts with '[', which no valid key does.
  EXPECT_TRUE(ProfileFile::IsValidKeyName("a]b"));
  EXPECT_FALSE(ProfileFile::IsValidKeyName("a=b"));
  // Headers are recognised before '=' is looked for, so "[a=b]" is still a section.
  EXPECT_TRUE(ProfileFile::IsValidSectionName("a=b"));
  EXPECT_TRUE(ProfileFile::IsValidKeyName("<TavrinSmtp>"));
}

TEST(ProfileFile, IntegersAsProfileIntegers) {
  struct Row {
    const char* text;
    long value;
  } rows[] = {{"12", 12},   {" 7 8", 7}, {"-3", -3},   {"+4", 4},   {"x1", 0},
              {"", 0},      {"3x", 3},   {"-", 0},     {"99999999999999999999", LONG_MAX}};
  // " 7 8" stops at the second blank, "-" has no digits and gives 0, and the twenty nines go to
  // the upper limit instead of wrapping round.
  for (const Row& r : rows) EXPECT_EQ(ProfileValueToInt(r.text), r.value) << r.text;
}

TEST(ProfileFile, FileUpdatesAreWholeAndKeepTheMode) {
  tavrin_test::TempHome home;
  std::string path = home / "cfg/sub/tools.ini";
  std::string v;
  EXPECT_FALSE(ReadProfileString(path, "S", "k", v));
  ASSERT_TRUE(WriteProfileString(path, "S", "k", "1", 0600));  // the folder is created
  ASSERT_TRUE(WriteProfileString(path, "s", "K", "2", 0600));
  ASSERT_TRUE(ReadProfileString(path, "S", "k", v));
  EXPECT_EQ(v, "2");
  // The second write used "s" and "K", yet the file keeps the spelling of the first; only the
  // value differs.
  EXPECT_EQ(tavrin_test::ReadTestFile(path), "[S]\r\nk=2\r\n\r\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Checked after the second write, so the mode must also hold when an existing file is replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(WriteProfileString(path, "S", "a\nb", "x"));
  // If this value were accepted, "y=z" would become a key of its own.
  EXPECT_FALSE(WriteProfileString(path, "S", "k", "x\r\ny=z"));
  EXPECT_EQ(tavrin_test::ReadTestFile(path), "[S]\r\nk=2\r\n\r\n");

  // A change that reports nothing to write leaves the file untouched.
  EXPECT_TRUE(UpdateProfile(path, [](ProfileFile& f) {
    // This changes only the copy in memory; returning false keeps it from being written.
    f.Set("S", "k", "9");
    return false;
  }));
  EXPECT_EQ(tavrin_test::ReadTestFile(path), "[S]\r\nk=2\r\n\r\n");

  // A failed write leaves the old file.
  SetFileFaultForTest(FileFault::Rename, EIO);
  EXPECT_FALSE(WriteProfileString(path, "S", "k", "3"));
  ClearFileFaultForTest();
  // The new contents were to take the old file's place by the rename that failed, so the path must
  // still show the old ones.
  EXPECT_EQ(tavrin_test::ReadTestFile(path), "[S]\r\nk=2\r\n\r\n");
}

TEST(ProfileFile, AFileThatCannotBeReadIsNotOverwritten) {
  // A directory in the file's place cannot be read by anyone (root reads a
  // mode-0 file anyway).
  tavrin_test::TempHome home;
  std::string path = home / "tools.ini";
  ASSERT_TRUE(MakeDirs(path));
  // The read fails while the path exists, so the update must stop there and not treat the file as
  // missing and start an empty one.
  EXPECT_FALSE(WriteProfileString(path, "S", "k", "1"));
  std::string v;
  EXPECT_FALSE(ReadProfileString(path, "S", "k", v));
}

}  // namespace
}  // namespace platform
