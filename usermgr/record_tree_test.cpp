// The record tree model over a real flat-file database: what the tree holds
// after a fill, what loads when, the pictures, the list's columns and order,
// and the placing of saved records.
#include "usermgr/record_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "usermgr/record_list.h"
#include "usermgr/user_db_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::Put;

// Keyed by the TextId numbers of record_tree.h. The tests find folders by these texts, so
// rewording "Users" or "Static Routes" here breaks the lookups that spell them out. Every text is
// shorter than the 32 characters FolderTexts cuts to, so none reaches the tree shortened.
const std::map<int, std::string> kTexts = {
    {16000, "Users"},       {16001, "Mailing Lists"}, {16002, "Auto Responders"}, {16003, "Executables"},
    {16004, "Remote Mail Accounts"}, {16005, "Static Routes"}, {16006, "Mail Address"}, {16007, "Full Name"},
    {16008, "Mailbox"},     {16009, "Description"},   {16010, "Owner"},           {16011, "Filename"},
    {16012, "Application"}, {16013, "Remote Host"},   {16014, "Type"},            {16015, "Domain Name"},
    {16016, "Record Type"}, {16017, "Mask"},          {16018, "Forward to..."},   {16019, "Remote"},
    {16020, "Local"},       {16021, "Shared"},        {16022, "Not shared"},      {16023, "Account"},
    {16024, "Domain"},      {16025, "Host"},          {16026, "of domain"},       {16083, "Members"},
    {16084, "Files"}};

// Records what the view would hear.
struct Recorder : RecordTreeObserver {
  // Running totals over the whole test, fills included. A test that wants the effect of one call
  // takes the counter before it and compares the difference.
  int added = 0, removing = 0, changed = 0, cleared = 0, sorted = 0;
  void NodeAdded(TreeNode*) override { ++added; }
  void NodeRemoving(TreeNode*) override { ++removing; }
  void NodeChanged(TreeNode*) override { ++changed; }
  void TreeCleared() override { ++cleared; }
  void ChildrenSorted(TreeNode*) override { ++sorted; }
};

// The texts come in tree order, so comparing the result with a vector checks the order of the
// children as well as their names.
std::vector<std::string> ChildTexts(const TreeNode* n) {
  std::vector<std::string> out;
  for (const auto& c : n->Children()) out.push_back(c->Text());
  return out;
}

// Compares texts exactly, case included, unlike the model's own lookups, and looks at direct
// children only. A miss gives null, and the nested calls below pass the result straight on, so a
// missing folder ends in a null dereference rather than a failed expectation.
TreeNode* Child(const TreeNode* n, const std::string& text) {
  for (const auto& c : n->Children())
    if (c->Text() == text) return c.get();
  return nullptr;
}

// Each test stores its records first, then calls Fill, then looks at the nodes. The tree reads the
// database during Fill or LoadNode, so a record stored later shows only if its folder is still to
// be read.
class RecordTreeTest : public usermgr_test::UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    tree_.SetObserver(&recorder_);
    // The hook gets true before a load and false after it. Counting just the true calls makes
    // loads_ the number of loads begun, not twice that.
    tree_.SetBusyHook([this](bool b) { loads_ += b ? 1 : 0; });
  }
  // Rebuilds the whole tree, so node pointers taken before a second Fill must be fetched again.
  // The session keeps its defaults otherwise: local and not ODBC.
  void Fill(bool fullAdmin = true) {
    ServerSession s;
    s.fullAdmin = fullAdmin;
    tree_.FillRecordTree(s);
  }
  // Builds the record in memory without storing it, as a dialog would hand it over. Everything but
  // alias and domain stays zero, which is enough for the node's text, "alias@domain".
  RecordPtr UserRecord(const std::string& alias, const std::string& domain) {
    USERSTRUCT u{};
    Put(u.Alias, alias);
    Put(u.Domain, domain);
    return std::make_shared<RecordValue>(u);
  }

  // An id missing from the table gives an empty text instead of the exception at() would throw.
  // RecordTree keeps a reference to this object, so it must stay declared before tree_ and outlive
  // it.
  FolderTexts texts_{[](int id) { return kTexts.count(id) ? kTexts.at(id) : std::string(); }};
  RecordTree tree_{texts_, 1};
  Recorder recorder_;
  int loads_ = 0;
};

TEST_F(RecordTreeTest, EmptyDatabaseShowsTheServerAndTheGlobalFoldersOfAFullAdministrator) {
  Fill(true);
  TreeNode* server = tree_.Server();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Text(), "<local>");
  EXPECT_EQ(server->Data()->Kind, KindServer);
  EXPECT_EQ(ChildTexts(server), (std::vector<std::string>{"Auto Responders", "Remote Mail Accounts", "Static Routes"}));
  for (const auto& folder : server->Children()) {
    // The "~" child marks a folder as unread. It has no data, so code walking the children must
    // check Data() before using it.
    EXPECT_EQ(ChildTexts(folder.get()), std::vector<std::string>{"~"});
    EXPECT_EQ(folder->FirstChild()->Data(), nullptr);  // a placeholder has no data
    EXPECT_TRUE(folder->NeedsLoad());
    EXPECT_EQ(folder->Data()->Record, nullptr);
  }
  EXPECT_EQ(server->Children()[2]->Image(), ImageRoutes);

  // Filling again without full administration leaves a bare server node here: the database has no
  // domains, and the global folders belong to a full administrator. The cleared count is 2 because
  // the first fill reports a clear too.
  Fill(false);
  EXPECT_EQ(recorder_.cleared, 2);
  EXPECT_TRUE(tree_.Server()->Children().empty());

  // The fields are remote, remoteServer, odbc, odbcSource and fullAdmin. The last row sets both
  // remote and odbc to show that the remote host wins over the ODBC source in the server's text.
  struct Row {
    ServerSession s;
    const char* text;
  } rows[] = {{{false, "", false, "", true}, "<local>"},
              {{false, "", true, "users", true}, "<local 'users'>"},
              {{true, "mail.example.test", true, "users", true}, "<mail.example.test>"}};
  for (const Row& r : rows) EXPECT_EQ(ServerNodeText(r.s), r.text);
}

TEST_F(RecordTreeTest, DomainsCarryTheirFoldersAndListsAndRespondersAreReadAtOnce) {
  // b.test is stored before a.test, while the tree is expected to list a.test first. Its flag
  // alone accounts for the different picture checked below.
  Domain("b.test", DomainFlagNtUsers, "NT users");
  Domain("a.test", 0, "plain");
  List("staff", "a.test", "The staff");
  Auto("away", "a.test", false);
  User("alice", "a.test");
  Fill();
  TreeNode* server = tree_.Server();
  EXPECT_EQ(ChildTexts(server), (std::vector<std::string>{"a.test", "b.test", "Auto Responders",
                                                          "Remote Mail Accounts", "Static Routes"}));
  TreeNode* a = Child(server, "a.test");
  TreeNode* b = Child(server, "b.test");
  EXPECT_EQ(a->Image(), ImageDomain);
  EXPECT_EQ(b->Image(), ImageNtDomain);
  EXPECT_EQ(b->Data()->Kind, KindDomain);
  ASSERT_NE(RecordAs<DOMAINSTRUCT>(*b->Data()), nullptr);
  EXPECT_STREQ(RecordAs<DOMAINSTRUCT>(*b->Data())->Description, "NT users");
  EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{"Users", "Mailing Lists", "Auto Responders", "Executables",
                                                     "Remote Mail Accounts"}));
  // A domain's folder carries the domain name as its record, a plain string. IsRecord is therefore
  // 0 even though Record is set, so a non-null Record does not by itself mean a database record.
  for (const auto& folder : a->Children()) {
    EXPECT_EQ(FolderDomain(*folder->Data()), "a.test");
    EXPECT_EQ(folder->Data()->IsRecord, 0);
  }
  // Users waits behind its placeholder although alice is stored, while the lists and responders of
  // the same domain are already there after the fill.
  EXPECT_EQ(ChildTexts(Child(a, "Users")), std::vector<std::string>{"~"});
  EXPECT_EQ(ChildTexts(Child(a, "Mailing Lists")), std::vector<std::string>{"staff@a.test"});
  EXPECT_EQ(ChildTexts(Child(a, "Auto Responders")), std::vector<std::string>{"away"});
  // A folder read empty has no placeholder.
  EXPECT_TRUE(Child(b, "Mailing Lists")->Children().empty());
  // The list node gets its two folders during the fill. Their contents are read later, when the
  // list itself is loaded.
  EXPECT_EQ(ChildTexts(Child(Child(a, "Mailing Lists"), "staff@a.test")),
            (std::vector<std::string>{"Members", "Files"}));

  std::string domain;
  EXPECT_TRUE(RecordTree::GetSelectedDomain(Child(Child(a, "Mailing Lists"), "staff@a.test"), domain));
  EXPECT_EQ(domain, "a.test");
  EXPECT_TRUE(RecordTree::GetSelectedDomain(b, domain));
  EXPECT_EQ(domain, "b.test");
  // The string still holds "b.test" from the call before. A node with no domain above it must
  // clear it as well as return false, or a caller could act on the previous domain.
  EXPECT_FALSE(RecordTree::GetSelectedDomain(Child(server, "Static Routes"), domain));
  EXPECT_EQ(domain, "");
}

TEST_F(RecordTreeTest, FoldersAreReadOnceWhenFirstShown) {
  Domain("a.test");
  User("bob", "a.test", "Bob", "a.test/bob", UserFlagRemote);
  User("alice", "a.test", "Alice");
  Fill();
  TreeNode* users = Child(Child(tree_.Server(), "a.test"), "Users");
  // The fill already runs loads of its own, so the test compares with this value instead of a
  // fixed number.
  int before = loads_;
  tree_.LoadNode(users);
  EXPECT_EQ(loads_, before + 1);
  EXPECT_EQ(ChildTexts(users), (std::vector<std::string>{"alice@a.test", "bob@a.test"}));
  TreeNode* alice = users->FirstChild();
  EXPECT_EQ(alice->Data()->Kind, KindUser);
  EXPECT_EQ(alice->Image(), ImagePerson);
  EXPECT_EQ(alice->Data()->IsRecord, 1);
  ASSERT_NE(RecordAs<USERSTRUCT>(*alice->Data()), nullptr);

  User("carol", "a.test");  // stored after the read: not read again
  // The first child is now a real record, not "~", so NeedsLoad is false and no load starts. The
  // count stays at before + 1 and carol is absent.
  tree_.LoadNode(users);
  EXPECT_EQ(loads_, before + 1);
  EXPECT_EQ(users->Children().size(), 2u);
}

TEST_F(RecordTreeTest, RespondersAndAccountsStandInTheirOwnScope) {
  Domain("a.test");
  Domain("b.test");
  Auto("global-away", "", true);
  Auto("a-away", "a.test", false);
  // The responder's domain is written in capitals while the domain is stored as b.test. It must
  // still land in that domain's folder, so the scope is matched without regard to case.
  Auto("B-away", "B.TEST", false);
  Account("gacct", "", true);
  Account("aacct", "a.test", false, true);
  // The second argument is the route's type, and it picks the picture: 1 gives the host route, 2
  // the domain route and 0 a person.
  Route("to-host", 1, "relay.test");
  Route("to-domain", 2, "other.test");
  Route("to-user", 0, "x@y.test");
  Fill();
  TreeNode* server = tree_.Server();
  TreeNode* globalAuto = Child(server, "Auto Responders");
  TreeNode* globalAcct = Child(server, "Remote Mail Accounts");
  TreeNode* routes = Child(server, "Static Routes");
  // The global folders wait for LoadNode, even Auto Responders. The domains' Auto Responders
  // folders were read by the fill, which is why they are checked below without a load.
  tree_.LoadNode(globalAuto);
  tree_.LoadNode(globalAcct);
  tree_.LoadNode(routes);
  EXPECT_EQ(ChildTexts(globalAuto), std::vector<std::string>{"global-away"});
  EXPECT_EQ(ChildTexts(Child(Child(server, "a.test"), "Auto Responders")), std::vector<std::string>{"a-away"});
  EXPECT_EQ(ChildTexts(Child(Child(server, "b.test"), "Auto Responders")), std::vector<std::string>{"B-away"});
  EXPECT_EQ(ChildTexts(globalAcct), std::vector<std::string>{"gacct"});
  TreeNode* aAcct = Child(Child(server, "a.test"), "Remote Mail Accounts");
  tree_.LoadNode(aAcct);
  EXPECT_EQ(ChildTexts(aAcct), std::vector<std::string>{"aacct"});
  EXPECT_EQ(aAcct->FirstChild()->Image(), ImageAccount);

  // Collecting the pictures by text keeps this check independent of the order in which the routes
  // were read.
  std::map<std::string, uint32_t> images;
  for (const auto& r : routes->Children()) images[r->Text()] = r->Image();
  EXPECT_EQ(images, (std::map<std::string, uint32_t>{
                        {"to-host", ImageHostRoute}, {"to-domain", ImageDomainRoute}, {"to-user", ImagePerson}}));
  for (const auto& r : routes->Children()) EXPECT_EQ(r->Data()->Kind, KindRoute);
}

TEST_F(RecordTreeTest, AMailingListReadsItsMembersAndFilesWhenOpened) {
  Domain("a.test");
  List("staff", "a.test");
  Member("staff", "x@y.test", "Xavier");
  Member("staff", "z@y.test", "Zoe");
  ListFile("staff", "faq.txt", "Questions");
  Fill();
  TreeNode* list = Child(Child(Child(tree_.Server(), "a.test"), "Mailing Lists"), "staff@a.test");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(tree_.IsMembersOrFiles(Child(list, "Members")));
  tree_.LoadNode(Child(list, "Members"));  // the folders themselves load nothing
  EXPECT_EQ(ChildTexts(Child(list, "Members")), std::vector<std::string>{"~"});
  // Loading the list node fills both folders in one go. Members and Files have no load of their
  // own, so a view opening one of them depends on its parent list having been loaded.
  tree_.LoadNode(list);
  EXPECT_EQ(ChildTexts(Child(list, "Members")), (std::vector<std::string>{"x@y.test (Xavier)", "z@y.test (Zoe)"}));
  EXPECT_EQ(ChildTexts(Child(list, "Files")), std::vector<std::string>{"faq.txt (Questions)"});
  TreeNode* member = Child(list, "Members")->FirstChild();
  // A member shares KindUser with real users. IsRecord 0 is what tells them apart, so code that
  // opens a pane must not go by the kind alone.
  EXPECT_EQ(member->Data()->Kind, KindUser);
  EXPECT_EQ(member->Data()->IsRecord, 0);
  EXPECT_EQ(Child(list, "Files")->FirstChild()->Image(), ImageFile);
  EXPECT_EQ(Child(list, "Files")->Image(), ImageFilesFolder);
}

TEST_F(RecordTreeTest, PlacingASavedRecord) {
  Domain("a.test");
  Domain("b.test");
  User("alice", "a.test");
  Fill();
  TreeNode* server = tree_.Server();
  TreeNode* aUsers = Child(Child(server, "a.test"), "Users");
  TreeNode* bUsers = Child(Child(server, "b.test"), "Users");

  // The folder was never read: nothing to add, the record shows when it is.
  EXPECT_TRUE(tree_.PlaceRecordNode("~", KindUser, UserRecord("new", "a.test")));
  EXPECT_EQ(ChildTexts(aUsers), std::vector<std::string>{"~"});
  // Two domains and three global folders make 5. A sixth child would mean that the old domain "~"
  // had been taken for a real one and given a node.
  EXPECT_EQ(ChildTexts(server).size(), 5u);  // no node for "~"

  // With both folders read, a clash of texts can be seen. Before that, placing answers true
  // without looking for duplicates, as the first call showed.
  tree_.LoadNode(aUsers);
  tree_.LoadNode(bUsers);
  EXPECT_FALSE(tree_.CanPlaceRecordNode(KindUser, *UserRecord("ALICE", "A.test")));
  EXPECT_FALSE(tree_.PlaceRecordNode("~", KindUser, UserRecord("ALICE", "A.test")));  // same text, any case
  EXPECT_TRUE(tree_.CanPlaceRecordNode(KindUser, *UserRecord("bob", "a.test")));
  EXPECT_TRUE(tree_.CanPlaceRecordNode(KindUser, *UserRecord("x", "nowhere.test")));
  EXPECT_EQ(tree_.FindExistingDomainNode("nowhere.test"), nullptr);  // asking made nothing
  // The pointer is kept because the steps below change this same record and place it again.
  RecordPtr bob = UserRecord("bob", "a.test");
  EXPECT_TRUE(tree_.PlaceRecordNode("~", KindUser, bob));
  EXPECT_EQ(ChildTexts(aUsers), (std::vector<std::string>{"alice@a.test", "bob@a.test"}));
  EXPECT_EQ(aUsers->Children()[1]->Data()->Record, bob);  // the node holds the saved buffer itself

  // Moved to another domain: placed there, gone from the old one.
  Put(std::get<USERSTRUCT>(*bob).Domain, "b.test");
  EXPECT_TRUE(tree_.PlaceRecordNode("a.test", KindUser, bob));
  EXPECT_EQ(ChildTexts(aUsers), std::vector<std::string>{"alice@a.test"});
  EXPECT_EQ(ChildTexts(bUsers), std::vector<std::string>{"bob@b.test"});

  // A domain not in the tree yet gets its node (and the folder), not read.
  EXPECT_TRUE(tree_.PlaceRecordNode("", KindUser, UserRecord("eve", "c.test")));
  TreeNode* c = Child(server, "c.test");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Image(), ImageDomain);
  EXPECT_EQ(ChildTexts(Child(c, "Users")), std::vector<std::string>{"eve@c.test"});

  // Records without a domain go to the server's folders; a route keeps the
  // picture of its type.
  ROUTESTRUCT r{};
  Put(r.Name, "relay");
  r.Type = 1;
  // Reading the empty folder first removes its placeholder. Without this the placement would
  // return true but add no node, and the lookup of "relay" would give null.
  tree_.LoadNode(Child(server, "Static Routes"));
  EXPECT_TRUE(tree_.PlaceRecordNode("", KindRoute, std::make_shared<RecordValue>(r)));
  EXPECT_EQ(Child(Child(server, "Static Routes"), "relay")->Image(), ImageHostRoute);
  EXPECT_FALSE(tree_.CanPlaceRecordNode(KindRoute, RecordValue(r)));
  EXPECT_FALSE(tree_.PlaceRecordNode("", KindRoute, std::make_shared<RecordValue>(r)));
}

TEST_F(RecordTreeTest, ChildLookups) {
  Fill();
  TreeNode* server = tree_.Server();
  EXPECT_EQ(tree_.FindOrAddChildNode(server, "", 4), server);
  EXPECT_EQ(tree_.FindOrAddChildNode(server, "static routes", -1), Child(server, "Static Routes"));
  // A miss with a negative image gives back the parent, not null, so a caller has to compare the
  // result with the parent to notice it.
  EXPECT_EQ(tree_.FindOrAddChildNode(server, "nothing", -1), server);
  int added = recorder_.added;
  // The image doubles as the kind of the new node's data. That works for domains because
  // ImageDomain and KindDomain are both 1.
  TreeNode* made = tree_.FindOrAddChildNode(server, "x.test", ImageDomain);
  EXPECT_EQ(recorder_.added, added + 1);
  EXPECT_EQ(made->Data()->Kind, 1u);
  EXPECT_EQ(made->Data()->Name, "x.test");
  EXPECT_EQ(tree_.FindDomainNode("X.TEST"), made);
  EXPECT_EQ(tree_.FindExistingDomainNode("y.test"), nullptr);
  EXPECT_EQ(RecordTree::FindChildNodeByImage(server, ImageRoutes), Child(server, "Static Routes"));
  EXPECT_EQ(RecordTree::FindChildNodeByImage(server, ImageFile), server);
  EXPECT_EQ(RecordTree::FindChildNodeByImage(server, -1), server);
  // The tree owns the node, so made must not be used after this call.
  tree_.DeleteNode(made);
  EXPECT_EQ(tree_.FindExistingDomainNode("x.test"), nullptr);
}

// A domain made after the tree was filled (the domain dialog, an import,
// a record of a domain the tree lacks) stands among the domains, in order
// of their names, and never after the global folders.
TEST_F(RecordTreeTest, ANewDomainStandsAmongTheDomains) {
  Domain("a.test", 0, "first");
  Domain("m.test", 0, "middle");
  Fill();
  TreeNode* server = tree_.Server();
  // Makes a domain record that is not in the database, so what the steps below check comes from
  // the model alone and not from a new read.
  auto domain = [](const char* name) {
    DOMAINSTRUCT d{};
    Put(d.Name, name);
    return std::make_shared<RecordValue>(d);
  };
  // The steps run in order on one tree, and each expected list builds on the step before. In the
  // first, z.test must end up after m.test yet before Auto Responders.
  struct Step {
    std::function<void()> add;
    std::vector<std::string> domains;
  } steps[] = {
      {[&] { tree_.AddDomainNode(domain("z.test")); }, {"a.test", "m.test", "z.test"}},
      {[&] { tree_.AddDomainNode(domain("b.test")); }, {"a.test", "b.test", "m.test", "z.test"}},
      {[&] { tree_.AddDomainNode(domain("0.test")); }, {"0.test", "a.test", "b.test", "m.test", "z.test"}},
      {[&] { tree_.FindDomainNode("N.TEST"); }, {"0.test", "a.test", "b.test", "m.test", "N.TEST", "z.test"}},
      // One that is there keeps its place.
      {[&] { tree_.AddDomainNode(domain("B.TEST")); }, {"0.test", "a.test", "b.test", "m.test", "N.TEST", "z.test"}},
  };
  for (const Step& step : steps) {
    step.add();
    std::vector<std::string> expected = step.domains;
    for (const char* folder : {"Auto Responders", "Remote Mail Accounts", "Static Routes"}) expected.push_back(folder);
    EXPECT_EQ(ChildTexts(server), expected);
  }
  // Four of the five steps make a domain and the last finds one already there. The check is a
  // lower bound, so further sorts do not break it.
  EXPECT_GE(recorder_.sorted, 4);
}

TEST_F(RecordTreeTest, ListColumnsAndTexts) {
  Domain("a.test", 0, "Main domain");
  User("bob", "a.test", "Bob", "bob@elsewhere.test", UserFlagRemote);
  User("alice", "a.test", "Alice");
  List("staff", "a.test", "The staff");
  Exec("run", "a.test", "/usr/bin/true");
  Account("acct", "a.test", false, true);
  Route("to-host", 1, "relay.test");
  Fill();
  TreeNode* server = tree_.Server();
  TreeNode* a = Child(server, "a.test");
  // Mailing Lists is left out because the fill has read it already. The other folders would still
  // hold just "~", and looking up their records would give null.
  for (const char* f : {"Users", "Executables", "Remote Mail Accounts"}) tree_.LoadNode(Child(a, f));
  tree_.LoadNode(Child(server, "Static Routes"));

  ListColumns cols;
  ASSERT_TRUE(ListColumnsFor(tree_, server, cols));
  EXPECT_EQ(cols[0].textId, TextDomainName);
  EXPECT_EQ(cols[2].width, 0);
  ASSERT_TRUE(ListColumnsFor(tree_, a, cols));
  EXPECT_EQ(cols[0].textId, TextRecordType);
  ASSERT_TRUE(ListColumnsFor(tree_, Child(a, "Users"), cols));
  EXPECT_EQ(cols[1].textId, TextFullName);
  EXPECT_EQ(cols[0].width, 180);
  ASSERT_TRUE(ListColumnsFor(tree_, Child(server, "Auto Responders"), cols));
  // Text id 0 means a column without a heading, yet it keeps a width of 50. The server's third
  // column above is the other case, with width 0.
  EXPECT_EQ(cols[2].textId, 0);
  EXPECT_EQ(cols[2].width, 50);
  EXPECT_FALSE(ListColumnsFor(tree_, Child(Child(a, "Users"), "alice@a.test"), cols));

  // Reads the node's data directly, so it must not be given a placeholder, whose data is null.
  auto text = [&](TreeNode* n, int col) { return ColumnText(*n->Data(), col, texts_); };
  TreeNode* bob = Child(Child(a, "Users"), "bob@a.test");
  EXPECT_EQ(text(bob, 0), "bob@a.test");
  EXPECT_EQ(text(bob, 1), "Bob");
  EXPECT_EQ(text(bob, 2), "Remote: bob@elsewhere.test");
  EXPECT_EQ(text(Child(Child(a, "Users"), "alice@a.test"), 2), "Local: a.test/alice");
  TreeNode* staff = Child(Child(a, "Mailing Lists"), "staff@a.test");
  EXPECT_EQ(text(staff, 1), "The staff");
  EXPECT_EQ(text(staff, 2), "owner@a.test");
  TreeNode* run = Child(Child(a, "Executables"), "run@a.test");
  EXPECT_EQ(text(run, 1), "run program");
  EXPECT_EQ(text(run, 2), "/usr/bin/true");
  TreeNode* acct = Child(Child(a, "Remote Mail Accounts"), "acct");
  EXPECT_EQ(text(acct, 1), "pop.acct.test");
  EXPECT_EQ(text(acct, 2), "Shared");
  EXPECT_EQ(text(Child(Child(server, "Static Routes"), "to-host"), 2), "Host");
  EXPECT_EQ(text(a, 1), "Main domain");
  // Built from the folder's own text, the "of domain" text and the domain name in its record. The
  // global Static Routes folder has no domain, so the same column is empty there.
  EXPECT_EQ(text(Child(a, "Users"), 1), "Users of domain a.test");
  EXPECT_EQ(text(Child(server, "Static Routes"), 1), "");
  EXPECT_EQ(text(server, 1), "");
}

}  // namespace
}  // namespace usermgr
