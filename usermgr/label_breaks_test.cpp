// Where large-icon labels may break, in a fixed-width "font" of 10 pixels a
// character on lines of 10 characters; "|" stands for a break chance.
#include "usermgr/label_breaks.h"

#include <gtest/gtest.h>

namespace usermgr {
namespace {

TEST(LabelBreaks, BlanksFirstInsideAWordOnlyWhenItIsTooLong) {
  const struct {
    const char* label;
    const char* shown;
  } cases[] = {
      {"Users", "Users"},
      {"Remote Mail Accounts", "Remote Mail Accounts"},  // each word fits: wraps at blanks only
      {"short.test", "short.test"},                      // fits a line: never broken at its dot
      {"mail.example.test", "mail.|example.|test"},
      {"administrator@mail.example.test", "a|d|m|i|n|i|s|t|r|a|t|o|r|@|mail.|example.|test"},
      {"Remote Accountsforeverydomain", "Remote A|c|c|o|u|n|t|s|f|o|r|e|v|e|r|y|d|o|m|a|i|n"},
      {"Paul  Post bob@very-long.test", "Paul  Post bob@|very-long.|test"},
      {"", ""},
  };
  const auto width = [](const QString& s) { return 10 * static_cast<int>(s.size()); };
  for (const auto& c : cases) {
    QString shown = LabelWithBreakChances(QString::fromLatin1(c.label), 100, width);
    shown.replace(QChar(0x200B), QLatin1Char('|'));
    EXPECT_EQ(shown.toStdString(), c.shown) << c.label;
  }
}

}  // namespace
}  // namespace usermgr
