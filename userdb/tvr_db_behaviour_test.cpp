// What the TVR_DB_ interface promises beyond plain create/read/update/delete:
// the shared listing filter, the checks before a save, the domain limit,
// authentication, scrambled passwords, patterns and rows written by other
// programs, and the member and file rows of lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "userdb/flatfile_index.h"
#include "userdb/record_codec.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

USERSTRUCT User(const std::string& alias, const std::string& domain, const std::string& password = "pw") {
  USERSTRUCT u = Kind<USERSTRUCT>::Make(alias, domain);
  Set(u.Password, password);
  return u;
}

class Interface : public FlatDb {};

TEST_F(Interface, OneDomainFilterServesEveryListing) {
  for (auto [a, d] : {std::pair{"u1", "a.org"}, {"u2", "b.org"}, {"u3", "a.org"}, {"u4", "b.org"}}) {
    USERSTRUCT u = User(a, d);
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  }
  LISTSTRUCT l = Kind<LISTSTRUCT>::Make("news", "b.org");
  ASSERT_GE(TVR_DB_SaveList(1, &l), 0);

  USERSTRUCT u;
  ASSERT_TRUE(TVR_DB_GetFirstUser(1, &u, "a.org"));
  EXPECT_STREQ(u.Alias, "u1");
  // A first call of lists for b.org replaces the filter of the user listing too.
  ASSERT_TRUE(TVR_DB_GetFirstList(1, &l, "b.org"));
  ASSERT_TRUE(TVR_DB_GetNextUser(1, &u));
  EXPECT_STREQ(u.Alias, "u2");
  // The first route empties it: the user listing continues over every domain.
  ROUTESTRUCT r;
  TVR_DB_GetFirstRoute(1, &r);
  ASSERT_TRUE(TVR_DB_GetNextUser(1, &u));
  EXPECT_STREQ(u.Alias, "u3");
  // The first domain leaves it as it is.
  ASSERT_TRUE(TVR_DB_GetFirstUser(1, &u, "B.ORG"));
  DOMAINSTRUCT d;
  TVR_DB_GetFirstDomain(1, &d);
  ASSERT_TRUE(TVR_DB_GetNextUser(1, &u));
  EXPECT_STREQ(u.Alias, "u4");
  // Position reads use their own domain and move no cursor.
  ASSERT_TRUE(TVR_DB_GetUserPos(1, 0, "a.org", &u));
  EXPECT_STREQ(u.Alias, "u1");
  EXPECT_FALSE(TVR_DB_GetNextUser(1, &u)) << "still after u4 under b.org";
}

TEST_F(Interface, KeysAreTrimmedAndBlanksRefusedWhereTheKeyIsAWord) {
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("  x.org ", "");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), 0);
  EXPECT_STREQ(d.Name, "x.org") << "the trimming stays in the caller's record";
  DOMAINSTRUCT inner = Kind<DOMAINSTRUCT>::Make("x y.org", "");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &inner), -1);
  DOMAINSTRUCT blank = Kind<DOMAINSTRUCT>::Make("   ", "");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &blank), -1);

  USERSTRUCT u = User(" bob ", " x.org");
  EXPECT_GE(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_STREQ(u.Alias, "bob");
  EXPECT_STREQ(u.Domain, "x.org");
  USERSTRUCT noDomain = User("bob", "");
  EXPECT_EQ(TVR_DB_SaveUser(1, &noDomain), -1);

  AUTOSTRUCT a = Kind<AUTOSTRUCT>::Make("out of office", "");
  EXPECT_GE(TVR_DB_SaveAuto(1, &a), 0) << "responder names may hold blanks";
  AUTOSTRUCT found;
  EXPECT_TRUE(TVR_DB_GetAuto(1, "OUT OF OFFICE", nullptr, &found));
  ACCOUNTSTRUCT noName = Kind<ACCOUNTSTRUCT>::Make("", "x.org");
  EXPECT_EQ(TVR_DB_SaveAccount(1, &noName), -1);
}

// An alias or a domain name is a part of paths (the mailbox folder, the
// domain's folders, a password file): one that would climb out of its
// folder is never stored, whichever tool or port sends it.
TEST_F(Interface, KeysThatWouldLeaveTheirFolderAreRefused) {
  struct Case {
    const char* key;
    bool stored;
  } cases[] = {
      {"../../other.test/x", false}, {"a/b", false}, {"a\\b", false}, {"..", false}, {".", false},
      {"x..y", false},               {"john.doe", true}, {"-hidden_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    USERSTRUCT u = User(c.key, "x.org");
    EXPECT_EQ(TVR_DB_SaveUser(1, &u) >= 0, c.stored);
    USERSTRUCT inDomain = User("bob", c.key);
    EXPECT_EQ(TVR_DB_SaveUser(1, &inDomain) >= 0, c.stored);
    LISTSTRUCT l = Kind<LISTSTRUCT>::Make(c.key, "x.org");
    EXPECT_EQ(TVR_DB_SaveList(1, &l) >= 0, c.stored);
    EXECSTRUCT e = Kind<EXECSTRUCT>::Make(c.key, "x.org");
    EXPECT_EQ(TVR_DB_SaveExec(1, &e) >= 0, c.stored);
    DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make(c.key, "");
    EXPECT_EQ(TVR_DB_SaveDomain(1, &d) >= 0, c.stored);
  }
}

// A password chosen by a user travels in the "|"-separated USER line; with
// a "|" in it, the fields after it would shift on the next save of that
// line (Flags could be forged). Such texts never reach the store.
TEST_F(Interface, PasswordHoldingABarCannotBeStored) {
  USERSTRUCT u = User("eve", "x.org", "pw|x|||||4|");
  EXPECT_EQ(TVR_DB_SaveUser(1, &u), -1);
  USERSTRUCT ok = User("eve", "x.org", "plain");
  ASSERT_GE(TVR_DB_SaveUser(1, &ok), 0);
  USERSTRUCT change = ok;
  Set(change.Password, "new\r\nPASS");
  EXPECT_EQ(TVR_DB_SaveUser(1, &change), -1);
  USERSTRUCT stored;
  ASSERT_TRUE(TVR_DB_GetUser(1, "eve", nullptr, &stored));
  EXPECT_STREQ(stored.Password, "plain");

  LISTMEMBER m{};
  Set(m.Address, "a@b|c");
  EXPECT_FALSE(TVR_DB_SaveListMember(1, &m, File("m.dat").c_str()));
  LISTFILE f{};
  Set(f.FileName, "faq");
  Set(f.Description, "two\nlines");
  EXPECT_FALSE(TVR_DB_SaveListFile(1, &f, File("f.dat").c_str()));
  EXPECT_EQ(FileSize("m.dat"), -1);
  EXPECT_EQ(FileSize("f.dat"), -1);
}

// A caller limited to one domain (its listing filter is that domain) saves
// and deletes only records of its domain; naming the Id of another
// domain's record must not reach that record.
TEST_F(Interface, DomainLimitedSaveAndDeleteLeaveOtherDomainsAlone) {
  USERSTRUCT mine = User("bob", "a.org"), theirs = User("bob", "b.org");
  ASSERT_GE(TVR_DB_SaveUser(1, &mine), 0);
  ASSERT_GE(TVR_DB_SaveUser(1, &theirs), 0);
  USERSTRUCT first;
  TVR_DB_GetFirstUser(1, &first, "a.org");  // the domain administrator's session

  USERSTRUCT forged = User("bob", "a.org", "owned");
  forged.Id = theirs.Id;
  forged.Flags = UserFlagAdmin;
  EXPECT_EQ(TVR_DB_SaveUser(1, &forged), -1) << "refused: a.org holds bob under another Id";
  EXPECT_EQ(ListKeys<USERSTRUCT>("a.org"), std::vector<std::string>{"bob"}) << "no second bob in a.org";
  USERSTRUCT newcomer = User("carl", "a.org", "owned");
  newcomer.Id = theirs.Id;
  EXPECT_EQ(TVR_DB_SaveUser(1, &newcomer), -1);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)), "Id " + std::to_string(theirs.Id) + " names a record of another domain");
  char domain[128] = "b.org";
  USERSTRUCT check;
  ASSERT_TRUE(TVR_DB_GetUser(1, "bob", domain, &check));
  EXPECT_EQ(check.Id, theirs.Id);
  EXPECT_STREQ(check.Password, "pw");
  EXPECT_EQ(check.Flags, theirs.Flags);

  USERSTRUCT forgedDelete = User("bob", "a.org");
  forgedDelete.Id = theirs.Id;
  EXPECT_EQ(TVR_DB_DeleteUser(1, &forgedDelete), 0);
  std::strcpy(domain, "b.org");
  EXPECT_TRUE(TVR_DB_GetUser(1, "bob", domain, &check));

  // Its own records it still changes and deletes by Id.
  Set(mine.Name, "changed");
  EXPECT_EQ(TVR_DB_SaveUser(1, &mine), 0);
  EXPECT_EQ(TVR_DB_DeleteUser(1, &mine), 1);

  // A caller saving a record of another domain than the filter is not the
  // limited one: an administrator's edit of b.org works in place.
  Set(theirs.Name, "edited");
  EXPECT_EQ(TVR_DB_SaveUser(1, &theirs), 1);
  std::strcpy(domain, "b.org");
  ASSERT_TRUE(TVR_DB_GetUser(1, "bob", domain, &check));
  EXPECT_STREQ(check.Name, "edited");
}

TEST_F(Interface, AuthenticationByLoginNameAndPassword) {
  USERSTRUCT bob = User("bob", "a.org", "Secret");
  Set(bob.Account, "bob");
  USERSTRUCT ann = User("ann", "a.org", "");
  Set(ann.Account, "ann.login");
  USERSTRUCT other = User("carl", "b.org", "x");
  Set(other.Account, "bob");  // a second user with login "bob", later in the listing
  for (USERSTRUCT* u : {&bob, &ann, &other}) ASSERT_GE(TVR_DB_SaveUser(1, u), 0);

  struct Case {
    const char* account;
    const char* password;
    const char* alias;  // null: refused
  } cases[] = {
      {"bob", "Secret", "bob"},       {"BOB", "sECRET", "bob"},  // both compare without regard to case
      {"bob", "x", "carl"},           // the alias match fails the password; the listing finds carl
      {"bob", "wrong", nullptr},      {"bob", "", nullptr},
      {"ann.login", "", "ann"},       {"ann.login", EmptyPasswordToken, "ann"},
      {"ann", "", nullptr},           // alias ann, but the login name is ann.login
      {"bob", EmptyPasswordToken, nullptr},
      {"nobody", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.password);
    USERSTRUCT out{};
    bool ok = TVR_DB_UserAuthenticate(1, c.account, c.password, &out);
    EXPECT_EQ(ok, c.alias != nullptr);
    if (ok && c.alias) {
      EXPECT_STREQ(out.Alias, c.alias);
    }
  }
  USERSTRUCT out;
  ASSERT_TRUE(TVR_DB_GetUserByAccount(1, "ANN.LOGIN", &out));
  EXPECT_STREQ(out.Alias, "ann");
  EXPECT_FALSE(TVR_DB_GetUserByAccount(1, "ann", &out));
}

TEST_F(Interface, DomainPatternsInLookups) {
  USERSTRUCT any = User("postmaster", "*");
  ASSERT_GE(TVR_DB_SaveUser(1, &any), 0);
  USERSTRUCT sub = User("web", "*.example.org");
  ASSERT_GE(TVR_DB_SaveUser(1, &sub), 0);

  char domain[128] = "a.org";
  USERSTRUCT out;
  ASSERT_TRUE(TVR_DB_GetUser(1, "postmaster", domain, &out));
  EXPECT_STREQ(domain, "*") << "the domain given is replaced by the stored pattern";
  std::strcpy(domain, "www.example.org");
  EXPECT_TRUE(TVR_DB_GetUser(1, "web", domain, &out));
  std::strcpy(domain, "example.com");
  EXPECT_FALSE(TVR_DB_GetUser(1, "web", domain, &out));
  domain[0] = '\0';
  EXPECT_TRUE(TVR_DB_GetUser(1, "web", domain, &out));
  EXPECT_STREQ(domain, "*.example.org");
}

// An address read in one call answers as its four lookups do.
TEST_F(Interface, AnAddressReadTogetherAnswersAsItsLookups) { ExpectAddressReadsAsSeparateLookups(); }

TEST_F(Interface, SameAliasInThreeDomains) {
  for (const char* d : {"a.org", "b.org", "c.org"}) {
    USERSTRUCT u = User("info", d);
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  }
  USERSTRUCT out;
  ASSERT_TRUE(TVR_DB_GetUser(1, "info", nullptr, &out));
  EXPECT_STREQ(out.Domain, "a.org") << "null domain: the first in index order";
  char domain[128] = "C.ORG";
  ASSERT_TRUE(TVR_DB_GetUser(1, "info", domain, &out));
  EXPECT_STREQ(out.Domain, "c.org");
}

TEST_F(Interface, StoredUserIsTheDocumentedImage) {
  USERSTRUCT u = User("bob", "x.org", "pw");
  u.Flags = 0x12345;
  u.InfoOlder = -3;
  ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
  std::string data = ReadAll(File("tvruser.dat"));
  ASSERT_EQ(data.size(), static_cast<size_t>(kUserRecordSize));
  auto int32At = [&](size_t at) { return userdb::GetInt32(reinterpret_cast<const unsigned char*>(data.data() + at)); };
  EXPECT_EQ(int32At(0), u.Id);
  EXPECT_EQ(data.substr(4, 4), std::string("bob\0", 4));
  EXPECT_EQ(int32At(933), 0x12345);
  EXPECT_EQ(int32At(2226), -3);
  std::string index = ReadAll(File("tvruser.idx"));
  ASSERT_EQ(index.size(), 55u);
  EXPECT_EQ(index, std::string("bob") + std::string(48, '\0') + std::string(4, '\0'));
}

TEST_F(Interface, LongKeysSharingTheirIndexedPrefixStayApart) {
  const std::string prefix(50, 'r');
  ROUTESTRUCT one = Kind<ROUTESTRUCT>::Make(prefix + "-one", ""), two = Kind<ROUTESTRUCT>::Make(prefix + "-two", "");
  Set(two.Destination, "second");
  ASSERT_EQ(TVR_DB_SaveRoute(1, &one), 0);
  ASSERT_EQ(TVR_DB_SaveRoute(1, &two), 1);
  ROUTESTRUCT out;
  ASSERT_TRUE(TVR_DB_GetRoute(1, (prefix + "-two").c_str(), &out));
  EXPECT_EQ(out.Id, two.Id);
  ASSERT_TRUE(TVR_DB_GetRoute(1, (prefix + "-ONE").c_str(), &out));
  EXPECT_EQ(out.Id, one.Id);
  Set(two.Destination, "changed");
  EXPECT_EQ(TVR_DB_SaveRoute(1, &two), 1) << "saved in place, not over its neighbour";
  ASSERT_TRUE(TVR_DB_GetRoute(1, (prefix + "-one").c_str(), &out));
  EXPECT_STREQ(out.Destination, one.Destination);
}

// A save under a new key that names a stored record's Id neither renames
// that record nor becomes a new one: it is refused, and says why.
TEST_F(Interface, SavingUnderANewKeyKeepsTheOldRecord) {
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("old.org", "");
  ASSERT_EQ(TVR_DB_SaveDomain(1, &d), 0);
  int32_t oldId = d.Id;
  Set(d.Name, "new.org");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), -1);
  EXPECT_EQ(d.Id, oldId);
  EXPECT_EQ(std::string(TVR_DB_GetLastRefusal(1)),
            "Id " + std::to_string(oldId) +
                " names the domain old.org, not the domain new.org: a save under an Id changes that record alone, "
                "under its own name");
  DOMAINSTRUCT out;
  EXPECT_TRUE(TVR_DB_GetDomain(1, "old.org", &out));
  EXPECT_FALSE(TVR_DB_GetDomain(1, "new.org", &out));
}

// A disk that fills in the middle of a save, or a process out of
// descriptors (the file layer's fault seam): the save reports what
// happened and leaves nothing of the record behind - neither a torn record
// nor a whole one without its index entry, which no lookup finds and a
// rebuilt index would bring back beside the retried save's - and the
// database goes on where its files end once the disk has room again.
TEST_F(Interface, FullDiskDuringASave) {
  struct FaultCleared {
    ~FaultCleared() { platform::ClearFileFaultForTest(); }
  } cleared;
  USERSTRUCT first = User("first", "x.org");
  ASSERT_EQ(TVR_DB_SaveUser(1, &first), 0);
  const std::string index = tavrin_test::ReadTestFile(File("tvruser.idx"));
  struct {
    const char* what;
    platform::FileFault step;
    int err;
    const char* pathPart;
    const char* alias;
  } cases[] = {
      {"the record cannot be written", platform::FileFault::Write, ENOSPC, "tvruser.dat", "b"},
      {"the data file cannot be opened", platform::FileFault::Create, ENOSPC, "tvruser.dat", "c"},
      // "d" goes before "first": the entry would move the one there.
      {"the index entry cannot be written before another", platform::FileFault::Write, ENOSPC, "tvruser.idx", "d"},
      {"the index entry cannot be written after the last", platform::FileFault::Write, ENOSPC, "tvruser.idx", "g"},
      {"no descriptor is left for the index", platform::FileFault::Create, EMFILE, "tvruser.idx", "h"},
      // An Id only this process knew of could be another process's next.
      {"no descriptor is left for the record Id sequence", platform::FileFault::Create, EMFILE, "tvrid.seq", "i"},
      {"the record Id sequence cannot be written", platform::FileFault::Write, ENOSPC, "tvrid.seq", "j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    USERSTRUCT u = User(c.alias, "x.org");
    platform::SetFileFaultForTest(c.step, c.err, 0, c.pathPart);
    EXPECT_EQ(TVR_DB_SaveUser(1, &u), -1);
    platform::ClearFileFaultForTest();
    USERSTRUCT out;
    EXPECT_FALSE(TVR_DB_GetUser(1, c.alias, nullptr, &out));
    EXPECT_EQ(FileSize("tvruser.dat"), kUserRecordSize);
    EXPECT_EQ(tavrin_test::ReadTestFile(File("tvruser.idx")), index);
  }
  USERSTRUCT later = User("later", "x.org");
  EXPECT_EQ(TVR_DB_SaveUser(1, &later), 1);
  EXPECT_EQ(ListKeys<USERSTRUCT>(nullptr), (std::vector<std::string>{"first", "later"}));

  LISTMEMBER m{};
  Set(m.Address, "a@x.org");
  platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, "news.mbr");
  EXPECT_FALSE(TVR_DB_SaveListMember(1, &m, File("news.mbr").c_str()));
  platform::ClearFileFaultForTest();
  EXPECT_EQ(FileSize("news.mbr"), 0);
  EXPECT_TRUE(TVR_DB_SaveListMember(1, &m, File("news.mbr").c_str()));
  EXPECT_EQ(FileSize("news.mbr"), kListMemberRecordSize);
}

// A save looks its key up and enters a new record's key through one
// descriptor of the index: an index that could not be opened (a process
// out of descriptors) is never taken for a table without the key, which
// would store a second record of it.
TEST_F(Interface, AnIndexThatCannotBeOpenedIsNoTableWithoutTheKey) {
  struct FaultCleared {
    ~FaultCleared() { platform::ClearFileFaultForTest(); }
  } cleared;
  USERSTRUCT first = User("first", "x.org");
  ASSERT_EQ(TVR_DB_SaveUser(1, &first), 0);
  for (platform::FileFault step : {platform::FileFault::Open, platform::FileFault::Create}) {
    USERSTRUCT again = User("first", "x.org", "another");
    platform::SetFileFaultForTest(step, EMFILE, 0, "tvruser.idx");
    EXPECT_EQ(TVR_DB_SaveUser(1, &again), -1);
    platform::ClearFileFaultForTest();
  }
  EXPECT_EQ(FileSize("tvruser.dat"), kUserRecordSize);
  EXPECT_EQ(ListKeys<USERSTRUCT>(nullptr), std::vector<std::string>{"first"});
}

// The installer and the reorganisation tool write the files directly; their
// records (Id 0 among them) must behave as the format says.
TEST_F(Interface, RecordsWrittenByOtherProgramsWithIdZero) {
  auto writeDirect = [&](const std::string& base, const auto& record, const char* key) {
    auto image = userdb::EncodeRecord(record);
    std::string dat = File(base + ".dat");
    long at = FileSize(base + ".dat");
    ASSERT_TRUE(platform::AppendToFile(dat, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
                                       0600));
    ASSERT_TRUE(userdb::IndexInsert(key, at < 0 ? 0 : at, File(base + ".idx")));
  };
  USERSTRUCT admin = User("admin", "x.org");
  writeDirect("tvruser", admin, "admin");
  DOMAINSTRUCT dom = Kind<DOMAINSTRUCT>::Make("x.org", "");
  writeDirect("tvrdom", dom, "x.org");

  // Saved with the Id it has (0), such a record changes; it is never doubled.
  USERSTRUCT u = User("admin", "x.org", "changed");
  EXPECT_EQ(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_EQ(u.Id, 0);
  EXPECT_EQ(FileSize("tvruser.dat"), kUserRecordSize);
  USERSTRUCT stored;
  ASSERT_TRUE(TVR_DB_UserAuthenticate(1, "admin", "changed", &stored));
  EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "admin", "pw", &stored));
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("x.org", "");
  Set(d.Description, "changed");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), 0) << "a domain with Id 0 is";
  EXPECT_EQ(d.Id, 0);
}

class ScrambledDb : public FlatDb {
 protected:
  bool Scramble() const override { return true; }
};

TEST_F(ScrambledDb, PasswordsAreNeverOnDiskInClear) {
  USERSTRUCT u = User("bob", "x.org", "TopSecretWord");
  ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_STREQ(u.Password, "TopSecretWord") << "the caller keeps the plain text";
  ACCOUNTSTRUCT a = Kind<ACCOUNTSTRUCT>::Make("acct", "x.org");
  Set(a.Password, std::string(93, 'p'));  // the longest that fits scrambled
  Set(a.RasPassword, "DialSecretWord");
  ASSERT_EQ(TVR_DB_SaveAccount(1, &a), 0);
  ROUTESTRUCT r = Kind<ROUTESTRUCT>::Make("r", "");
  Set(r.RasPassword, "RouteSecretWord");
  ASSERT_EQ(TVR_DB_SaveRoute(1, &r), 0);

  for (const char* f : {"tvruser.dat", "tvrrpop.dat", "tvrroute.dat"}) {
    std::string data = ReadAll(File(f));
    EXPECT_EQ(data.find("SecretWord"), std::string::npos) << f;
    struct stat st;
    ASSERT_EQ(::stat(File(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  USERSTRUCT out;
  ASSERT_TRUE(TVR_DB_UserAuthenticate(1, "bob", "topsecretword", &out));
  EXPECT_STREQ(out.Password, "TopSecretWord");
  ACCOUNTSTRUCT acct;
  ASSERT_TRUE(TVR_DB_GetAccount(1, "acct", nullptr, &acct));
  EXPECT_EQ(std::string(acct.Password), std::string(93, 'p'));
  EXPECT_STREQ(acct.RasPassword, "DialSecretWord");
  ROUTESTRUCT route;
  ASSERT_TRUE(TVR_DB_GetFirstRoute(1, &route));
  EXPECT_STREQ(route.RasPassword, "RouteSecretWord");
}

TEST_F(ScrambledDb, PasswordTooLongForItsScrambledFieldIsRefused) {
  // 81-byte field: 60 plain characters scramble to 80, 61 would need 84.
  USERSTRUCT fits = User("a", "x.org", std::string(60, 'x'));
  EXPECT_EQ(TVR_DB_SaveUser(1, &fits), 0);
  USERSTRUCT tooLong = User("b", "x.org", std::string(61, 'x'));
  EXPECT_EQ(TVR_DB_SaveUser(1, &tooLong), -1);
  EXPECT_EQ(tooLong.Id, 0);
  USERSTRUCT out;
  EXPECT_FALSE(TVR_DB_GetUser(1, "b", nullptr, &out));
  ROUTESTRUCT r = Kind<ROUTESTRUCT>::Make("r", "");
  Set(r.RasPassword, std::string(58, 'x'));  // 80-byte field: 57 is the limit
  EXPECT_EQ(TVR_DB_SaveRoute(1, &r), -1);
}

TEST_F(Interface, ListMembersAndFiles) {
  const std::string members = File("news.mbr");
  for (const char* a : {" one@x.org ", "two@x.org", "three@x.org"}) {
    LISTMEMBER m{};
    Set(m.Address, a);
    Set(m.Name, "N");
    ASSERT_TRUE(TVR_DB_SaveListMember(1, &m, members.c_str()));
  }
  LISTMEMBER empty{};
  EXPECT_FALSE(TVR_DB_SaveListMember(1, &empty, members.c_str()));
  EXPECT_EQ(FileSize("news.mbr"), 3 * kListMemberRecordSize);

  auto addresses = [&] {
    std::vector<std::string> out;
    LISTMEMBER m;
    for (bool ok = TVR_DB_GetFirstListMember(1, &m, members.c_str()); ok;
         ok = TVR_DB_GetNextListMember(1, &m, members.c_str()))
      out.push_back(m.Address);
    return out;
  };
  EXPECT_EQ(addresses(), (std::vector<std::string>{"one@x.org", "two@x.org", "three@x.org"}));

  LISTMEMBER del{};
  Set(del.Address, "TWO@x.org");
  EXPECT_EQ(TVR_DB_DeleteListMember(1, &del, members.c_str()), 1);
  EXPECT_EQ(addresses(), (std::vector<std::string>{"one@x.org", "three@x.org"}));
  EXPECT_EQ(TVR_DB_DeleteListMember(1, &del, members.c_str()), 1) << "absent: 1, nothing changes";
  EXPECT_EQ(FileSize("news.mbr"), 2 * kListMemberRecordSize);
  for (const char* a : {"one@x.org", "three@x.org"}) {
    Set(del.Address, a);
    EXPECT_EQ(TVR_DB_DeleteListMember(1, &del, members.c_str()), 1);
  }
  EXPECT_EQ(FileSize("news.mbr"), 0) << "the last member leaves an empty file";
  LISTMEMBER m;
  EXPECT_FALSE(TVR_DB_GetFirstListMember(1, &m, members.c_str()));
  EXPECT_EQ(TVR_DB_DeleteListMember(1, &del, File("missing.mbr").c_str()), 0);

  const std::string files = File("news.idx");
  LISTFILE f{};
  Set(f.FileName, "faq");
  Set(f.Path, "faq.txt");
  f.Flags = ListFileFlagMime;
  ASSERT_TRUE(TVR_DB_SaveListFile(1, &f, files.c_str()));
  Set(f.FileName, "rules");
  ASSERT_TRUE(TVR_DB_SaveListFile(1, &f, files.c_str()));
  LISTFILE out;
  ASSERT_TRUE(TVR_DB_GetListFilePos(1, &out, files.c_str(), 1));
  EXPECT_STREQ(out.FileName, "rules");
  EXPECT_EQ(out.Flags, ListFileFlagMime);
  Set(f.FileName, "FAQ");
  EXPECT_EQ(TVR_DB_DeleteListFile(1, &f, files.c_str()), 1);
  ASSERT_TRUE(TVR_DB_GetFirstListFile(1, &out, files.c_str()));
  EXPECT_STREQ(out.FileName, "rules");
  EXPECT_FALSE(TVR_DB_GetNextListFile(1, &out, files.c_str()));
}

TEST_F(Interface, UnknownBackendKindIsNotOpen) {
  EXPECT_EQ(TVR_DB_InitDatabase(7, dir_.c_str(), 0, false), 0);
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("x.org", "");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), -1);
  USERSTRUCT u;
  EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "a", "b", &u));
}

TEST_F(Interface, FilesWithoutAFolderAreNotOpenedAtTheRoot) {
  EXPECT_EQ(TVR_DB_InitDatabase(BackendFiles, "", 0, false), 0);
  EXPECT_EQ(TVR_DB_InitDatabase(BackendFiles, nullptr, 0, false), 0);
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("x.org", "");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), -1);
  USERSTRUCT u;
  EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "a", "b", &u));
}

}  // namespace
}  // namespace userdb_test
