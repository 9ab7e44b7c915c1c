// The mailing-list pane's rules without widgets: proposed side-file names,
// the Flags and permission words, and the member import's line reader and
// line splitter.
#include "usermgr/list_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usermgr/record_rules.h"

namespace usermgr {
namespace {

TEST(ListRules, ProposedNamesAndDefaults) {
  EXPECT_EQ(ProposedListFile("/srv/cfg", "news", "a.b", "mls"), "/srv/cfg/news_a_b.mls");
  EXPECT_EQ(ProposedListFile("/srv/cfg", "news", "a.b", "mis"), "/srv/cfg/news_a_b.mis");
  // Before an alias is typed the alias part is empty; the name then begins
  // with the folder, so it is the user's from then on.
  EXPECT_EQ(ProposedListFile("/srv/cfg", "", "a.b", "mls"), "/srv/cfg/_a_b.mls");
  EXPECT_FALSE(WantsProposedName("/srv/cfg/_a_b.mls"));
  EXPECT_EQ(DefaultListFile("/srv/cfg", "news", "mis"), "/srv/cfg/news.mis");
  // Never cut: cut, a name would be another file (the pane refuses it).
  EXPECT_EQ(ProposedListFile(std::string(300, 'p'), "news", "a.b", "mls"), std::string(300, 'p') + "/news_a_b.mls");

  struct {
    const char* box;
    bool wanted;
  } rows[] = {{"", true}, {".mls", true}, {"_x.mls", true}, {"/srv/x.mls", false}, {"x.mls", false}, {" _x", false}};
  for (const auto& r : rows) EXPECT_EQ(WantsProposedName(r.box), r.wanted) << "'" << r.box << "'";

  EXPECT_EQ(PathLastPart("/srv/files/report.pdf"), "report.pdf");
  EXPECT_EQ(PathLastPart("report.pdf"), "report.pdf");
  EXPECT_EQ(PathLastPart("/srv/files/"), "");
}

TEST(ListRules, OptionBoxesAndChoicesMapToFlags) {
  LISTSTRUCT l{};
  struct {
    int32_t flags;
    int32_t maxSize, maxRecip;
    std::vector<int> checked;  // ids of the boxes shown checked
    int toRow, replyRow;
  } rows[] = {
      {0, 0, 0, {}, 0, 0},
      {ListFlagCopyToOwner | ListFlagDenyExpn | ListFlagLowPriority | ListFlagOwnerToFrom, 0, 0, {420, 425, 445, 465}, 0, 0},
      {ListFlagInfoJoin | ListFlagInfoLeave, 0, 0, {500, 510}, 0, 0},
      // A limit shows checked only with a number above 0.
      {ListFlagMaxSize | ListFlagMaxRecip, 0, 0, {}, 0, 0},
      {ListFlagMaxSize | ListFlagMaxRecip, 10, 20, {430, 450}, 0, 0},
      {ListFlagToAll | ListFlagReplyToOwner, 0, 0, {}, 1, 1},
      {ListFlagToList | ListFlagReplyToList, 0, 0, {}, 2, 2},
      // Both bits of a choice: the list's wins.
      {ListFlagToAll | ListFlagToList | ListFlagReplyToOwner | ListFlagReplyToList, 0, 0, {}, 2, 2},
  };
  for (const auto& r : rows) {
    l.Flags = r.flags;
    l.MaxSize = r.maxSize;
    l.MaxRecip = r.maxRecip;
    std::vector<int> checked;
    for (const ListFlagBox& box : kListFlagBoxes)
      if (ListFlagBoxChecked(l, box)) checked.push_back(box.controlId);
    EXPECT_EQ(checked, r.checked) << std::hex << r.flags;
    EXPECT_EQ(ToFieldRow(r.flags), r.toRow) << std::hex << r.flags;
    EXPECT_EQ(ReplyToRow(r.flags), r.replyRow) << std::hex << r.flags;
  }

  // A save keeps exactly the bits the form shows.
  EXPECT_EQ(ListFlagsFrom({420, 425, 430, 445, 450, 465, 500, 510}, 0, 0),
            ListFlagCopyToOwner | ListFlagDenyExpn | ListFlagMaxSize | ListFlagLowPriority | ListFlagMaxRecip |
                ListFlagOwnerToFrom | ListFlagInfoJoin | ListFlagInfoLeave);
  EXPECT_EQ(ListFlagsFrom({}, 1, 2), ListFlagToAll | ListFlagReplyToList);
  EXPECT_EQ(ListFlagsFrom({}, 2, 1), ListFlagToList | ListFlagReplyToOwner);
  EXPECT_EQ(ListFlagsFrom({999}, 0, 0), 0);
}

TEST(ListRules, NumbersAliasesAndHeading) {
  struct {
    const char* text;
    int32_t value;
  } numbers[] = {{"", 0}, {"12", 12}, {"12kb", 12}, {"x12", 0}, {" 12", 0}, {"99999999999", 2147483647}};
  for (const auto& n : numbers) EXPECT_EQ(LeadingNumber(n.text), n.value) << n.text;

  struct {
    std::string alias;
    bool valid;
  } aliases[] = {{"news", true}, {"", false}, {"two words", false}, {"a@b", false},
                 {std::string(127, 'a'), true}, {std::string(128, 'a'), false}};
  for (const auto& a : aliases) EXPECT_EQ(IsValidListAlias(a.alias), a.valid) << a.alias;

  LISTSTRUCT l{};
  EXPECT_EQ(ListHeading(l), "");
  SetField(l.Alias, "news");
  SetField(l.Domain, "a.b");
  EXPECT_EQ(ListHeading(l), "  news@a.b");
  SetField(l.Name, "The News");
  EXPECT_EQ(ListHeading(l), "  The News, news@a.b");
}

TEST(ListRules, PermissionRowsFollowTheirBits) {
  // Rows in the order the list shows them.
  EXPECT_EQ(PermStatesOf(ListPermSend), (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PermStatesOf(ListPermAdd | ListPermLists), (std::vector<int>{0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(PermStatesOf(ListPermRemove | ListPermReview | ListPermIndex | ListPermGet),
            (std::vector<int>{0, 0, 1, 1, 1, 1, 0}));
  for (int32_t word : {0, 0x7f, ListPermSend | ListPermGet, ListPermIndex})
    EXPECT_EQ(PermWordOf(PermStatesOf(word)), word) << word;
  // Bits no row shows are not kept; any non-zero state grants.
  EXPECT_EQ(PermWordOf(PermStatesOf(0x80 | ListPermSend)), ListPermSend);
  EXPECT_EQ(PermWordOf({5, 0, 0, 0, 0, 0, 0, 1}), ListPermSend);
}

std::vector<std::string> Lines(const std::string& data) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::string_view line;
  while (NextImportLine(data, pos, line)) out.emplace_back(line);
  return out;
}

TEST(ListRules, ImportLinesEndAtLfWithOrWithoutCr) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines("a@x.test\r\nb@x.test\r\n"), (V{"a@x.test", "b@x.test"}));
  EXPECT_EQ(Lines("a@x.test\nb@x.test\n"), (V{"a@x.test", "b@x.test"}));
  EXPECT_EQ(Lines("a@x.test\nb@x.test"), (V{"a@x.test", "b@x.test"}));
  EXPECT_EQ(Lines("a@x.test\r\n\nb@x.test\r"), (V{"a@x.test", "", "b@x.test\r"}));
  EXPECT_EQ(Lines(""), V{});
  // A line longer than a block is cut into blocks, and the line after it
  // still comes whole.
  std::string longLine(kImportBlock + 10, 'x');
  V cut = Lines(longLine + "\nc@x.test\n");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].size(), kImportBlock);
  EXPECT_EQ(cut[1], std::string(10, 'x'));
  EXPECT_EQ(cut[2], "c@x.test");
}

TEST(ListRules, ImportLineSplitter) {
  const MemberImportOptions tab{}, semicolonQuotes{false, ';', '"'}, nameCommaQuotes{true, ',', '"'},
      nameTab{true, '\t', '\0'}, apostrophes{false, ',', '\''};
  struct {
    const char* what;
    const char* line;
    MemberImportOptions options;
    bool member;
    const char* address;
    const char* name;
  } rows[] = {
      {"tab", "a@x.test\tAnn A", tab, true, "a@x.test", "Ann A"},
      {"blanks around", "   a@x.test  \t   Ann A   ", tab, true, "a@x.test", "Ann A"},
      {"address only", "a@x.test", tab, true, "a@x.test", ""},
      {"name only", "Ann A", tab, false, "", ""},
      {"empty", "", tab, false, "", ""},
      {"quoted", "\"a@x.test\";\"Ann A\"", semicolonQuotes, true, "a@x.test", "Ann A"},
      {"further separators stay in the name", "a@x.test;Ann;B", semicolonQuotes, true, "a@x.test", "Ann;B"},
      {"name first", "Ann A\ta@x.test", nameTab, true, "a@x.test", "Ann A"},
      // A comma inside the quoted name still splits: the rest of the line
      // becomes the address, and it holds "@".
      {"split inside quotes", "\"Doe, Ann\",\"a@x.test\"", nameCommaQuotes, true, "Ann\",\"a@x.test", "Doe"},
      {"apostrophes", "'a@x.test', 'Ann'", apostrophes, true, "a@x.test", "Ann"},
      {"quotes without delimiter option", "\"a@x.test\"\tAnn", tab, true, "\"a@x.test\"", "Ann"},
      {"empty address column", "\tAnn", tab, false, "", ""},
  };
  for (const auto& r : rows) {
    auto m = ParseImportLine(r.line, r.options);
    ASSERT_EQ(m.has_value(), r.member) << r.what;
    if (!m) continue;
    EXPECT_EQ(m->address, r.address) << r.what;
    EXPECT_EQ(m->name, r.name) << r.what;
  }
  // A column is never cut (the importer refuses one longer than its
  // field); only its trailing blanks go.
  std::string longName(126, 'n');
  auto m = ParseImportLine("a@x.test\t" + longName + "  tail  ", tab);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, longName + "  tail");
}

}  // namespace
}  // namespace usermgr
