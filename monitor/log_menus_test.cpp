// The dated-log menus: labels of log file names, the way back from a label
// to the file, and which files of a folder get an item.
#include "monitor/log_menus.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace monitor {
namespace {

const DateNames& Names() {
  static const DateNames names =
      DateNames::FromTexts("Sun;Mon;Tue;Wed;Thu;Fri;Sat", "Jan;Feb;Mar;Apr;May;Jun;Jul;Aug;Sep;Oct;Nov;Dec");
  return names;
}

TEST(LogMenusTest, LabelsOfLogFileNames) {
  struct Case {
    const char* file;
    const char* label;  // null: not a log of the service
  };
  const Case cases[] = {
      {"s980104.txt", "Sun, 4. Jan 1998"},
      {"s000301.txt", "Wed, 1. Mar 2000"},
      {"s980112.txt", "Mon, 12. Jan 1998"},
      {"s891231.txt", "Sat, 31. Dec 2089"},
      {"s900101.txt", "Mon, 1. Jan 1990"},
      {"s261215.TXT", "Tue, 15. Dec 2026"},
      {"S240229.txt", "Thu, 29. Feb 2024"},
      {"p980104.txt", nullptr},
      {"s98010.txt", nullptr},
      {"s98o104.txt", nullptr},
      {"smtp.txt", nullptr},
      {"s980104.log", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogDate d;
    bool ok = ParseLogFileName(c.file, 's', d);
    ASSERT_EQ(ok, c.label != nullptr);
    if (!ok) continue;
    EXPECT_EQ(LogMenuLabel(d, Names()), c.label);
    std::string back;
    ASSERT_TRUE(LogFileNameOfLabel(c.label, 's', Names(), back));
    std::string lower = c.file;
    lower[0] = 's';
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(back, lower);
  }
}

TEST(LogMenusTest, LabelsThatCannotBeRead) {
  struct Case {
    const char* label;
    const char* file;  // null: nothing happens
  };
  const Case cases[] = {
      {"Sun 4. Jan 1998", nullptr},      // no ","
      {"Sun, 4 Jan 1998", nullptr},      // no "."
      {"Sun, 4. Jan", nullptr},          // no blank after the month
      {"Sun, 4. Foo 1998", "s980004.txt"},  // an unknown month gives 0
      {"Sun,, 4.  jan  1998", "s980104.txt"},
      {"<No log available>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string file;
    bool ok = LogFileNameOfLabel(c.label, 's', Names(), file);
    ASSERT_EQ(ok, c.file != nullptr);
    if (ok) {
      EXPECT_EQ(file, c.file);
    }
  }
}

TEST(LogMenusTest, ItemsOfAFolder) {
  const LogDate today{2026, 12, 15};
  std::vector<std::string> files = {".", "..", "s261215.txt", "p261214.txt", "s261214.txt", "notes.txt", "s261216.txt",
                                    "s261201.txt"};
  std::vector<LogMenuItem> items = BuildLogMenuItems(files, 's', 26000, today, Names());
  // Today's file and the later one use up numbers but get no item.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].command, 26001);
  EXPECT_EQ(items[0].label, "Mon, 14. Dec 2026");
  EXPECT_EQ(items[0].fileName, "s261214.txt");
  EXPECT_EQ(items[1].command, 26003);

  // 150 days of logs: only the first 100 the folder lists are looked at.
  files.clear();
  for (int i = 0; i < 150; ++i) {
    char name[16];
    LogDate d{2025, 1 + i / 28, 1 + i % 28};
    std::snprintf(name, sizeof name, "s%02d%02d%02d.txt", d.year % 100, d.month, d.day);
    files.push_back(name);
  }
  files.insert(files.begin() + 50, "s261215.txt");
  items = BuildLogMenuItems(files, 's', 26000, today, Names());
  ASSERT_EQ(items.size(), 99u);
  EXPECT_EQ(items.front().command, 26000);
  EXPECT_EQ(items.back().command, 26099);
  EXPECT_EQ(items.back().fileName, files[99]);
}

}  // namespace
}  // namespace monitor
