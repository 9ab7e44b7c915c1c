// The record list's order and sort, and the command enabling rules.
#include "usermgr/record_list.h"

#include <gtest/gtest.h>

#include "usermgr/commands.h"
#include "usermgr/user_db_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::Put;

// The alias is the start of the item's text and the other two fields appear nowhere in it, so the
// names checked after a sort identify a record whichever column gave the key.
NodeDataPtr UserItem(const std::string& alias, const std::string& name, const std::string& mailbox) {
  USERSTRUCT u{};
  Put(u.Alias, alias);
  Put(u.Name, name);
  Put(u.Mailbox, mailbox);
  return std::make_shared<TreeNodeData>(
      TreeNodeData{KindUser, ImagePerson, 1, alias + "@a.test", std::make_shared<RecordValue>(u)});
}

// The zero record mark and the null record make this an item that does not take part in sorting.
NodeDataPtr FolderItem(const std::string& text) {
  return std::make_shared<TreeNodeData>(TreeNodeData{KindUsersFolder, ImageGroup, 0, text, nullptr});
}

std::vector<std::string> Names(const std::vector<NodeDataPtr>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i->Name);
  return out;
}

TEST(RecordList, SortMovesRecordsOnlyAndKeepsEqualKeysInOrder) {
  // Folders between the records keep their places; a sort by the third
  // column, where two records share a key, keeps those two as they were.
  std::vector<NodeDataPtr> items = {UserItem("carl", "Zed", "m2"), FolderItem("Users"),
                                    UserItem("Anna", "bea", "m1"),  UserItem("bert", "Al", "M2"),
                                    FolderItem("Executables")};
  // Each sort works on its own copy of the vector. The copies share the items but not their order,
  // so every sort starts from the arrangement written above.
  std::vector<NodeDataPtr> byAlias = items;
  SortListItems(byAlias, 0);
  // The records stand at positions 0, 2 and 3 and the folders at 1 and 4. The sorted aliases Anna,
  // bert and carl are dealt out to 0, 2 and 3 in that order.
  EXPECT_EQ(Names(byAlias), (std::vector<std::string>{"Anna@a.test", "Users", "bert@a.test", "carl@a.test",
                                                      "Executables"}));
  std::vector<NodeDataPtr> byName = items;
  SortListItems(byName, 1);
  // The keys are Zed, bea and Al. Without regard to case Al comes before bea and bea before Zed; a
  // plain byte comparison would put Zed before bea and so carl before Anna.
  EXPECT_EQ(Names(byName), (std::vector<std::string>{"bert@a.test", "Users", "Anna@a.test", "carl@a.test",
                                                     "Executables"}));
  std::vector<NodeDataPtr> byMailbox = items;
  SortListItems(byMailbox, 2);
  // The key m1 comes first. The keys m2 and M2 are equal without regard to case, so carl stays
  // ahead of bert as in the starting order; a byte comparison would put M2 first.
  EXPECT_EQ(Names(byMailbox), (std::vector<std::string>{"Anna@a.test", "Users", "carl@a.test", "bert@a.test",
                                                        "Executables"}));
  std::vector<NodeDataPtr> beyond = items;
  SortListItems(beyond, 7);  // a column beyond the third sorts by the first
  EXPECT_EQ(Names(beyond), Names(byAlias));

  // Only non-records: nothing moves.
  std::vector<NodeDataPtr> folders = {FolderItem("Users"), FolderItem("Executables"), FolderItem("Mailing Lists")};
  SortListItems(folders, 0);
  EXPECT_EQ(Names(folders), (std::vector<std::string>{"Users", "Executables", "Mailing Lists"}));
}

TEST(RecordList, SortKeysByKind) {
  ACCOUNTSTRUCT acct{};
  Put(acct.Name, "acct");
  Put(acct.Host, "pop.test");
  // The flags must be set before the record value is built below, because that takes a copy of the
  // struct.
  acct.Flags = AccountFlagShared;
  TreeNodeData a{KindAccount, ImageAccount, 1, "acct", std::make_shared<RecordValue>(acct)};
  EXPECT_EQ(SortKey(a, 0), "acct");
  EXPECT_EQ(SortKey(a, 1), "pop.test");
  EXPECT_EQ(SortKey(a, 2), "S");
  ROUTESTRUCT route{};
  Put(route.Name, "r");
  // Type 2 is the value for which the tree picks the domain route image, and here it gives the
  // word shown as the third key.
  route.Type = 2;
  TreeNodeData r{KindRoute, ImageDomainRoute, 1, "r", std::make_shared<RecordValue>(route)};
  EXPECT_EQ(SortKey(r, 2), "Domain");
  AUTOSTRUCT au{};
  Put(au.Name, "away");
  Put(au.FileName, "away.txt");
  TreeNodeData x{KindAuto, ImageResponder, 1, "away", std::make_shared<RecordValue>(au)};
  EXPECT_EQ(SortKey(x, 1), "away.txt");
  // A responder has no third text of its own, so its name serves as the key again.
  EXPECT_EQ(SortKey(x, 2), "away");
  // The record mark is 1 but there is no record behind it. The mark alone must not make an item
  // sortable, since a key could not be read from it.
  TreeNodeData noRecord{KindUser, ImagePerson, 1, "lost", nullptr};
  EXPECT_FALSE(IsSortable(noRecord));
}

TEST(RecordList, ItemsGoInByTextWithoutRegardToCase) {
  std::vector<NodeDataPtr> items;
  // The positions come out as 0, 0, 1, 3 and 2. The text "users" equals "Users" without regard to
  // case and therefore goes behind it, and "Mailing Lists" then goes in before both.
  for (const char* t : {"Users", "auto Responders", "Executables", "users", "Mailing Lists"}) {
    NodeDataPtr f = FolderItem(t);
    items.insert(items.begin() + static_cast<long>(InsertPosition(items, *f)), f);
  }
  EXPECT_EQ(Names(items),
            (std::vector<std::string>{"auto Responders", "Executables", "Mailing Lists", "Users", "users"}));
}

TEST(Commands, EnablingRules) {
  // The two starting points differ in the focus alone: `list` keeps the default facts, `tree` has
  // the focus in the tree.
  EnableFacts tree;
  tree.treeFocus = true;
  EnableFacts list;
  struct Row {
    const char* what;
    int id;
    EnableFacts facts;
    bool enabled;
  };
  // The facts are taken by value, so a row's change stays in that row and the shared starting
  // points remain as they were.
  auto with = [](EnableFacts f, auto change) {
    change(f);
    return f;
  };
  // Most rows come in pairs that differ in one fact, which shows that this fact decides. Two
  // selected list records, for example, can be deleted but neither copied nor opened for their
  // properties, and a new route needs a second child under the server.
  Row rows[] = {
      {"connect always", CmConnect, list, true},
      {"disconnect without session", CmDisconnect, list, false},
      {"disconnect with session", CmDisconnect, with(list, [](auto& f) { f.connected = true; }), true},
      {"delete on a tree folder", CmDelete, tree, false},
      {"delete on a tree domain", CmDelete, with(tree, [](auto& f) { f.nodeIsDomain = true; }), true},
      {"properties on a tree record", CmProperties, with(tree, [](auto& f) { f.nodeIsRecord = true; }), true},
      {"cut on a tree domain", CmCut, with(tree, [](auto& f) { f.nodeIsDomain = true; }), false},
      {"copy on a tree record", CmCopy, with(tree, [](auto& f) { f.nodeIsRecord = true; }), true},
      {"open on a leaf", CmOpen, tree, false},
      {"open on a node with children", CmOpen, with(tree, [](auto& f) { f.nodeHasChild = true; }), true},
      {"copy one list record", CmCopy,
       with(list, [](auto& f) { f.listSelected = 1, f.listLastIsRecordOrDomain = true; }), true},
      {"copy a list domain", CmCopy,
       with(list, [](auto& f) { f.listSelected = 1, f.listLastIsRecordOrDomain = f.listFolderSelected = true; }),
       false},
      {"copy two list records", CmCopy,
       with(list, [](auto& f) { f.listSelected = 2, f.listLastIsRecordOrDomain = true; }), false},
      {"delete two list records", CmDelete,
       with(list, [](auto& f) { f.listSelected = 2, f.listLastIsRecordOrDomain = true; }), true},
      {"properties of two", CmProperties,
       with(list, [](auto& f) { f.listSelected = 2, f.listLastIsRecordOrDomain = true; }), false},
      {"open a list folder", CmOpen, with(list, [](auto& f) { f.listSelected = 1, f.listFolderSelected = true; }),
       true},
      {"new user without domains", CmNewUser, list, false},
      {"new user with a domain", CmNewUser, with(list, [](auto& f) { f.serverHasDomain = true; }), true},
      {"new route with one server child", CmNewRoute, with(list, [](auto& f) { f.serverChildren = 1; }), false},
      {"new route with two", CmNewRoute, with(list, [](auto& f) { f.serverChildren = 2; }), true},
      {"paste without clipboard record", CmPaste, list, false},
      {"paste with one", CmPaste, with(list, [](auto& f) { f.clipboardHasRecord = true; }), true},
  };
  for (const Row& r : rows) EXPECT_EQ(EvaluateCommand(r.id, r.facts).enabled, r.enabled) << r.what;

  EnableFacts details = with(list, [](auto& f) { f.viewStyle = ViewDetails; });
  // The check mark follows the current view style, while a view that is not current stays enabled
  // so that it can be chosen.
  EXPECT_TRUE(EvaluateCommand(CmViewDetails, details).checked);
  EXPECT_FALSE(EvaluateCommand(CmViewLargeIcons, details).checked);
  EXPECT_TRUE(EvaluateCommand(CmViewList, details).enabled);
  // An id these rules do not cover is reported as not known, which a caller can tell apart from a
  // disabled command.
  EXPECT_FALSE(EvaluateCommand(CmToolbarIcons, details).known);
}

}  // namespace
}  // namespace usermgr
