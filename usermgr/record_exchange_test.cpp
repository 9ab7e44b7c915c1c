// Import and export of exchange files over the record tree of a flat-file
// database: the byte layout of both files for every type (the store's own
// record images), a round trip with scrambled passwords, "Create
// automatically", crafted and damaged files, and the export's questions and
// failures. Records are read back through the user database library.
#include "usermgr/record_exchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "common/settings.h"
#include "guikit/string_table.h"
#include "platform/files.h"
#include "platform/home.h"
#include "userdb/record_codec.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"
#include "usermgr/user_db_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::Put;

std::string Read(const std::string& path) {
  std::string text;
  platform::ReadFile(path, text);
  return text;
}

int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

uint32_t EntryOffset(const std::string& index, size_t entry) {
  return static_cast<uint32_t>(userdb::GetInt32(reinterpret_cast<const unsigned char*>(index.data() + entry * 55 + 51)));
}

// An exchange pair written by hand.
struct CraftedPair {
  std::string index, data;
  template <class R>
  void Add(const R& r) {
    auto image = userdb::EncodeRecord(r);
    Entry(static_cast<uint32_t>(data.size()));
    data.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  void Entry(uint32_t offset) {
    std::string entry(55, '\0');
    userdb::PutInt32(reinterpret_cast<unsigned char*>(entry.data() + 51), static_cast<int32_t>(offset));
    index += entry;
  }
};

class RecordExchangeTest : public usermgr_test::UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    // Stored as an installation keeps them: passwords scrambled.
    TVR_DB_CloseDatabase(nullptr);
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, config_.c_str(), 0, true), 1);
    ServerSettingsBlock g;
    g.EncryptPasswords = 1;
    SetServerSettings(g);
    State().Database = 1;
    State().ServerConfigPath = config_;  // as a local session has it
    exchange_ = home_ / "exchange";
    ASSERT_TRUE(platform::MakeDirs(exchange_));
    run_.directory = exchange_;
  }
  void TearDown() override {
    State() = UserManagerState{};
    SetServerSettings(ServerSettingsBlock());
    UserDbFixture::TearDown();
  }
  void Fill() { tree_.FillRecordTree(ServerSession{}); }
  // The node at the path of texts below the server node, loading folders.
  TreeNode* Node(std::initializer_list<std::string> path) {
    TreeNode* n = tree_.Server();
    for (const std::string& step : path) {
      if (n->NeedsLoad()) tree_.LoadNode(n);
      TreeNode* next = nullptr;
      for (const auto& c : n->Children())
        if (c->Text() == step) next = c.get();
      if (next == nullptr) return nullptr;
      n = next;
    }
    return n;
  }
  int Import(ExchangeType type, const std::string& domain, bool create = false) {
    run_.domain = domain;
    run_.createAutomatically = create;
    return ImportRecords(type, tree_, run_);
  }
  int Export(ExchangeType type, const std::string& domain) {
    run_.domain = domain;
    return ExportRecords(type, tree_, run_);
  }
  void WritePair(ExchangeType type, const CraftedPair& pair) {
    ASSERT_TRUE(platform::WriteFileAtomic(ExchangeIndexPath(exchange_, type), pair.index));
    ASSERT_TRUE(platform::WriteFileAtomic(ExchangeDataPath(exchange_, type), pair.data));
  }
  USERSTRUCT StoredUser(const std::string& alias, const std::string& domain) {
    USERSTRUCT u{};
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain.c_str());
    EXPECT_TRUE(TVR_DB_GetUser(1, alias.c_str(), d, &u)) << alias << "@" << domain;
    return u;
  }

  FolderTexts texts_{[](int id) { return Strings().Get(id); }};
  RecordTree tree_{texts_, 1};
  std::string exchange_;
  ExchangeRun run_;
};

TEST_F(RecordExchangeTest, ExportWritesTheStoresRecordImagesAndShortKeys) {
  // The folder the store's file names are relative to, as a session has it.
  State().ServerConfigPath = config_;
  Domain("example.test");
  std::string longAlias(60, 'l');
  User("amy", "example.test");
  User(longAlias, "example.test");
  List("news", "example.test");
  Auto("away", "example.test", false);
  Exec("run", "example.test", "/bin/true");
  Account("acc", "example.test", false);
  Route("r1", RouteTypeHost, "mx.far.test");
  Fill();

  struct Case {
    ExchangeType type;
    const char* base;
    size_t records;
    size_t size;
  };
  const Case cases[] = {
      {ExchangeUsers, "tvruser", 2, 2234},    {ExchangeLists, "tvrlist", 1, 2096},
      {ExchangeResponders, "tvrauto", 1, 1556}, {ExchangeExecutables, "tvrexec", 1, 1684},
      {ExchangeAccounts, "tvrrpop", 1, 1448}, {ExchangeRoutes, "tvrroute", 1, 2068},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    ASSERT_EQ(Export(c.type, "example.test"), static_cast<int>(c.records));
    std::string idx = Read(exchange_ + "/" + c.base + ".idx");
    std::string dat = Read(exchange_ + "/" + c.base + ".dat");
    ASSERT_EQ(idx.size(), 55 * c.records);
    ASSERT_EQ(dat.size(), c.size * c.records);
    EXPECT_EQ(Mode(exchange_ + "/" + c.base + ".idx"), 0600);
    EXPECT_EQ(Mode(exchange_ + "/" + c.base + ".dat"), 0600);
    // Every record as the flat-file store keeps it in its own data file.
    std::string store = Read(config_ + "/" + c.base + ".dat");
    for (size_t r = 0; r < c.records; ++r) {
      EXPECT_EQ(EntryOffset(idx, r), r * c.size);
      EXPECT_NE(store.find(dat.substr(r * c.size, c.size)), std::string::npos) << "record " << r;
    }
  }
  // The folder's order, each key cut to 50 characters and NUL-filled.
  std::string idx = Read(ExchangeIndexPath(exchange_, ExchangeUsers));
  EXPECT_EQ(std::string(idx.c_str()), "amy");
  EXPECT_EQ(idx.substr(55, 51), std::string(50, 'l') + '\0');
  // No password in the clear while the setting is on.
  EXPECT_EQ(Read(ExchangeDataPath(exchange_, ExchangeUsers)).find("s3cret"), std::string::npos);
  EXPECT_EQ(Read(ExchangeDataPath(exchange_, ExchangeAccounts)).find("pw1"), std::string::npos);
}

// A record imported into another domain keeps its passwords and the paths
// it names - unless the user database refuses them there: a list's member
// file and file index serve the exported list already (one role per file),
// a responder's reply text may be shared.
TEST_F(RecordExchangeTest, ARoundTripIntoAnotherDomainKeepsPasswordsAndPaths) {
  Domain("example.test");
  Domain("other.test");
  User("amy", "example.test", "Amy", "example.test/amy");
  List("news", "example.test");
  Auto("away", "example.test", false, config_ + "/away.txt", false);
  Account("acc", "example.test", false);
  Fill();
  for (ExchangeType t : {ExchangeUsers, ExchangeLists, ExchangeResponders, ExchangeAccounts})
    ASSERT_EQ(Export(t, "example.test"), 1) << t;
  for (ExchangeType t : {ExchangeUsers, ExchangeResponders, ExchangeAccounts})
    ASSERT_EQ(Import(t, "other.test"), 1) << t;
  std::vector<std::string> refusals;
  run_.refusals = &refusals;
  ASSERT_EQ(Import(ExchangeLists, "other.test"), 0);
  run_.refusals = nullptr;
  EXPECT_EQ(refusals, std::vector<std::string>{"news@other.test: MemberFile: \"news.mls\" is the member file of the "
                                               "list news@example.test already: a file serves one role"});

  USERSTRUCT before = StoredUser("amy", "example.test");
  USERSTRUCT after = StoredUser("amy", "other.test");
  EXPECT_STREQ(after.Password, "s3cret");
  EXPECT_STREQ(after.Password, before.Password);
  EXPECT_STREQ(after.Mailbox, "example.test/amy");  // the directory it had
  LISTSTRUCT l{};
  char d[128] = "other.test";
  EXPECT_FALSE(TVR_DB_GetList(1, "news", d, &l));
  AUTOSTRUCT reply{};
  ASSERT_TRUE(TVR_DB_GetAuto(1, "away", d, &reply));
  EXPECT_EQ(std::string(reply.FileName), config_ + "/away.txt");
  ACCOUNTSTRUCT a{};
  ASSERT_TRUE(TVR_DB_GetAccount(1, "acc", d, &a));
  EXPECT_STREQ(a.Password, "pw1");
  EXPECT_EQ(a.Flags & AccountFlagGlobal, 0);
  EXPECT_NE(Node({"other.test", "Users", "amy@other.test"}), nullptr);
  EXPECT_NE(Node({"other.test", "Auto Responders", "away"}), nullptr);

  // Once more: every record is there already and none is counted.
  for (ExchangeType t : {ExchangeUsers, ExchangeLists, ExchangeResponders, ExchangeAccounts})
    EXPECT_EQ(Import(t, "other.test"), 0) << t;
}

TEST_F(RecordExchangeTest, CreateAutomaticallyKeepsTheRecordsOwnDomains) {
  Domain("example.test");
  Fill();
  CraftedPair users;
  for (const char* alias : {"amy", "bob"}) users.Add(tavrin_test::SampleRecord<USERSTRUCT>(alias, "new.test"));
  WritePair(ExchangeUsers, users);
  CraftedPair responders;
  AUTOSTRUCT away = tavrin_test::SampleRecord<AUTOSTRUCT>("away", "far.test");
  StoreRecordPaths(away, "/srv");  // its files named in the configuration folder
  away.Flags = 0;
  responders.Add(away);
  WritePair(ExchangeResponders, responders);
  CraftedPair routes;
  routes.Add(tavrin_test::SampleRecord<ROUTESTRUCT>("r1"));
  WritePair(ExchangeRoutes, routes);

  EXPECT_EQ(Import(ExchangeUsers, "", true), 2);
  EXPECT_EQ(Import(ExchangeResponders, "", true), 1);
  EXPECT_EQ(Import(ExchangeRoutes, "example.test", true), 1);

  // The domain once, with the defaults, and its five folders.
  DOMAINSTRUCT dom{};
  ASSERT_TRUE(TVR_DB_GetDomain(1, "new.test", &dom));
  EXPECT_STREQ(dom.AdminAlias, "postmaster");
  EXPECT_STREQ(dom.AdminMailbox, "admin");
  EXPECT_STREQ(dom.ListservAlias, "listserv");
  EXPECT_EQ((std::vector<std::string>{"Users", "Mailing Lists", "Auto Responders", "Executables",
                                      "Remote Mail Accounts"}),
            [&] {
              std::vector<std::string> t;
              for (const auto& c : Node({"new.test"})->Children()) t.push_back(c->Text());
              return t;
            }());
  StoredUser("amy", "new.test");
  StoredUser("bob", "new.test");
  // Responders go global, their domain kept.
  AUTOSTRUCT a{};
  char far[128] = "far.test";
  ASSERT_TRUE(TVR_DB_GetAuto(1, "away", far, &a));
  EXPECT_EQ(a.Flags, AutoFlagGlobal);
  EXPECT_NE(Node({"Auto Responders", "away"}), nullptr);
  // A route's picture follows its type.
  TreeNode* route = Node({"Static Routes", "r1"});
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->Image(), static_cast<uint32_t>(ImageHostRoute));
}

TEST_F(RecordExchangeTest, CraftedAndDamagedFiles) {
  USERSTRUCT good = tavrin_test::SampleRecord<USERSTRUCT>("good", "x.test");
  USERSTRUCT second = tavrin_test::SampleRecord<USERSTRUCT>("second", "x.test");
  struct Case {
    const char* name;
    std::function<void(CraftedPair&)> build;
    bool writeData;
    int result;
    std::vector<std::string> imported;
  };
  const Case cases[] = {
      {"an empty index imports nothing", [](CraftedPair&) {}, true, 0, {}},
      {"a missing data file is a read error", [&](CraftedPair& p) { p.Add(good); }, false, -1, {}},
      {"an offset at the end of the data", [&](CraftedPair& p) {
         p.Add(good);
         p.Entry(static_cast<uint32_t>(p.data.size()));
       }, true, -1, {"good"}},
      {"an offset far beyond it", [&](CraftedPair& p) { p.Entry(0x7fffffff); }, true, -1, {}},
      {"a record cut short", [&](CraftedPair& p) {
         p.Add(good);
         p.Add(second);
         p.data.resize(p.data.size() - 1);
       }, true, -1, {"good"}},
      {"an index entry cut short", [&](CraftedPair& p) {
         p.Add(good);
         p.index += std::string(20, '\0');
       }, true, -1, {"good"}},
      {"duplicates and names shown already are skipped", [&](CraftedPair& p) {
         p.Add(good);
         p.Add(good);
         p.Add(tavrin_test::SampleRecord<USERSTRUCT>("TAKEN", "x.test"));
         p.Add(second);
       }, true, 2, {"good", "second"}},
      {"a record the database refuses is not counted", [&](CraftedPair& p) {
         p.Add(tavrin_test::SampleRecord<USERSTRUCT>("two words", "x.test"));
         p.Add(good);
       }, true, 1, {"good"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh domain per case, so what one imported does not hide another's.
    std::string domain = "d" + std::to_string(&c - cases) + ".test";
    Domain(domain);
    User("taken", domain);
    Fill();
    CraftedPair pair;
    c.build(pair);
    ::unlink(ExchangeDataPath(exchange_, ExchangeUsers).c_str());
    ASSERT_TRUE(platform::WriteFileAtomic(ExchangeIndexPath(exchange_, ExchangeUsers), pair.index));
    if (c.writeData) {
      ASSERT_TRUE(platform::WriteFileAtomic(ExchangeDataPath(exchange_, ExchangeUsers), pair.data));
    }
    EXPECT_EQ(Import(ExchangeUsers, domain), c.result);
    TreeNode* users = Node({domain, "Users"});
    if (users->NeedsLoad()) tree_.LoadNode(users);
    std::vector<std::string> shown;
    for (const auto& child : users->Children()) shown.push_back(child->Text());
    std::vector<std::string> expected = {"taken@" + domain};
    for (const std::string& alias : c.imported) expected.push_back(alias + "@" + domain);
    EXPECT_EQ(shown, expected);
  }

  // A text field without its NUL is read up to its width less one.
  USERSTRUCT unterminated = good;
  Put(unterminated.Name, std::string(127, 'N'));
  CraftedPair pair;
  pair.Add(unterminated);
  size_t at = pair.data.find(std::string(127, 'N'));
  ASSERT_NE(at, std::string::npos);
  pair.data[at + 127] = 'N';  // where its terminator was
  ::unlink(ExchangeIndexPath(exchange_, ExchangeUsers).c_str());
  WritePair(ExchangeUsers, pair);
  Domain("nul.test");
  Fill();
  ASSERT_EQ(Import(ExchangeUsers, "nul.test"), 1);
  USERSTRUCT u = StoredUser("good", "nul.test");
  EXPECT_EQ(std::string(u.Name), std::string(127, 'N'));

  // A missing index gives 0 without the mark.
  ::unlink(ExchangeIndexPath(exchange_, ExchangeUsers).c_str());
  EXPECT_EQ(Import(ExchangeUsers, "nul.test"), 0);
}

TEST_F(RecordExchangeTest, ExportAsksBeforeReplacingAndNeverCreatesADomain) {
  Domain("example.test");
  User("amy", "example.test");
  Fill();
  std::vector<std::string> asked;
  bool answer = false;
  run_.confirmOverwrite = [&](const std::string& path) {
    asked.push_back(path);
    return answer;
  };

  // A domain the tree does not show: empty files, no domain anywhere.
  EXPECT_EQ(Export(ExchangeUsers, "ghost.test"), 0);
  EXPECT_EQ(Read(ExchangeIndexPath(exchange_, ExchangeUsers)), "");
  DOMAINSTRUCT d{};
  EXPECT_FALSE(TVR_DB_GetDomain(1, "ghost.test", &d));
  EXPECT_EQ(tree_.FindExistingDomainNode("ghost.test"), nullptr);

  // The index exists: asked about it; declined, nothing is written.
  EXPECT_EQ(Export(ExchangeUsers, "example.test"), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{ExchangeIndexPath(exchange_, ExchangeUsers)}));
  EXPECT_EQ(Read(ExchangeIndexPath(exchange_, ExchangeUsers)), "");
  // Only the data file: asked about that one.
  ::unlink(ExchangeIndexPath(exchange_, ExchangeUsers).c_str());
  EXPECT_EQ(Export(ExchangeUsers, "example.test"), 0);
  EXPECT_EQ(asked.back(), ExchangeDataPath(exchange_, ExchangeUsers));
  answer = true;
  EXPECT_EQ(Export(ExchangeUsers, "example.test"), 1);

  // A write that fails carries the error mark.
  platform::SetFileFaultForTest(platform::FileFault::Write, EIO, 0, "tvruser.dat");
  EXPECT_EQ(Export(ExchangeUsers, "example.test"), -1);
  platform::ClearFileFaultForTest();
}

// The import is one more door of the user database: a record it refuses
// (a mailbox folder outside the mail store) is neither stored nor counted,
// and the results say why.
TEST_F(RecordExchangeTest, ARecordTheDatabaseRefusesIsToldWithItsReason) {
  Domain("x.test");
  Fill();
  CraftedPair users;
  USERSTRUCT outside = tavrin_test::SampleRecord<USERSTRUCT>("outside", "x.test");
  outside.Flags &= ~UserFlagRemote;  // a local mailbox, not a forward address
  Put(outside.Mailbox, "../outside");
  users.Add(outside);
  users.Add(tavrin_test::SampleRecord<USERSTRUCT>("good", "x.test"));
  WritePair(ExchangeUsers, users);
  std::vector<std::string> refusals;
  run_.refusals = &refusals;
  const int results[kExchangeTypeCount] = {Import(ExchangeUsers, "x.test"), 0, 0, 0, 0, 0};
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(refusals, std::vector<std::string>{"outside@x.test: Mailbox: \"../outside\" does not lie in the mail "
                                               "folder"});
  USERSTRUCT u{};
  char d[128] = "x.test";
  EXPECT_FALSE(TVR_DB_GetUser(1, "outside", d, &u));
  const std::string text = ExchangeResultText(results, refusals);
  EXPECT_EQ(text.substr(text.find("\nNot stored")),
            "\nNot stored (the user database said why):\noutside@x.test: Mailbox: \"../outside\" does not lie in "
            "the mail folder\n");
}

TEST_F(RecordExchangeTest, TheResultsShowSixLines) {
  const int results[kExchangeTypeCount] = {3, -1, 0, 0, 2, 0};
  EXPECT_EQ(ExchangeResultText(results),
            "Number of users:\t\t3\n"
            "Number of mailing lists:\t0 --> Error reading file\n"
            "Number of auto responders:\t0\n"
            "Number of executables:\t0\n"
            "Number of remote accounts:\t2\n"
            "Number of static routes:\t0\n");
}

}  // namespace
}  // namespace usermgr
