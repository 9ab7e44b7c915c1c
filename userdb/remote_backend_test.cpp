// The remote back end against a scripted control server on the other end
// of a socket: every record kind saved, read back and deleted through the
// record lines, as the control service would see and answer them.
#include "userdb/remote_backend.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/streamlines.h"

namespace userdb {
namespace {

template <size_t N>
void Set(char (&f)[N], const char* v) {
  strncpy(f, v, N - 1);
  f[N - 1] = '\0';
}

// Reads request lines and answers each with what `handler` returns; an
// empty answer closes the connection.
class ScriptedControlServer {
 public:
  explicit ScriptedControlServer(std::function<std::string(const std::string&)> handler)
      : handler_(std::move(handler)) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client_ = sv[0];
    server_ = sv[1];
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedControlServer() {
    shutdown(client_, SHUT_RDWR);
    thread_.join();
    close(client_);
    close(server_);
  }
  int client() const { return client_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void Serve() {
    std::string buf;
    char chunk[512];
    for (;;) {
      ssize_t n = read(server_, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t eol;
      while ((eol = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        {
          std::lock_guard<std::mutex> g(mu_);
          requests_.push_back(line);
        }
        std::string answer = handler_(line);
        if (answer.empty()) {
          shutdown(server_, SHUT_RDWR);
          return;
        }
        (void)!write(server_, answer.data(), answer.size());
      }
    }
  }
  std::function<std::string(const std::string&)> handler_;
  int client_ = -1, server_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// --- Per-kind helpers -----------------------------------------------------------

template <class R>
struct RK;
template <>
struct RK<DOMAINSTRUCT> {
  static constexpr const char* kWord = "DOMAIN";
  static constexpr bool kHasDomain = false;
  static DOMAINSTRUCT Make() {
    DOMAINSTRUCT r{};
    Set(r.Name, "one.org");
    Set(r.Description, "Main domain");
    Set(r.AdminAlias, "postmaster;abuse");
    r.Flags = DomainFlagInfoAdmin;
    return r;
  }
  static const char* Key(const DOMAINSTRUCT& r) { return r.Name; }
  static const char* Domain(const DOMAINSTRUCT&) { return ""; }
  static int Pos(Backend& b, DOMAINSTRUCT* o, Walk w, int p, const char*) { return b.GetDomainPos(o, "", w, p); }
  static bool Get(Backend& b, DOMAINSTRUCT* o, const char* k, char*) { return b.GetDomain(o, "", k); }
  static int Save(Backend& b, DOMAINSTRUCT* r) { return b.SaveDomain(r, "", nullptr); }
  static int Delete(Backend& b, DOMAINSTRUCT* r) { return b.DeleteDomain(r, "", nullptr); }
};
template <>
struct RK<USERSTRUCT> {
  static constexpr const char* kWord = "USER";
  static constexpr bool kHasDomain = true;
  static USERSTRUCT Make() {
    USERSTRUCT r{};
    Set(r.Alias, "bob");
    Set(r.Domain, "one.org");
    Set(r.Password, "secret");
    Set(r.Account, "bob1");
    Set(r.Mailbox, "bob");
    r.Flags = UserFlagInfoOlder | UserFlagForwardOlder;
    r.ForwardOlder = 30;
    r.InfoOlder = 60;
    r.Limit = 500;
    return r;
  }
  static const char* Key(const USERSTRUCT& r) { return r.Alias; }
  static const char* Domain(const USERSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, USERSTRUCT* o, Walk w, int p, const char* f) { return b.GetUserPos(o, "", w, p, f); }
  static bool Get(Backend& b, USERSTRUCT* o, const char* k, char* d) { return b.GetUser(o, "", k, d); }
  static int Save(Backend& b, USERSTRUCT* r) { return b.SaveUser(r, "", nullptr); }
  static int Delete(Backend& b, USERSTRUCT* r) { return b.DeleteUser(r, "", nullptr); }
};
template <>
struct RK<LISTSTRUCT> {
  static constexpr const char* kWord = "LIST";
  static constexpr bool kHasDomain = true;
  static LISTSTRUCT Make() {
    LISTSTRUCT r{};
    Set(r.Alias, "news");
    Set(r.Domain, "one.org");
    Set(r.MemberFile, "/srv/lists/news.mbr");
    Set(r.IndexFile, "/srv/lists/news.idx");
    r.MemberPerm = ListPermSend;
    r.MaxRecip = 9;
    return r;
  }
  static const char* Key(const LISTSTRUCT& r) { return r.Alias; }
  static const char* Domain(const LISTSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, LISTSTRUCT* o, Walk w, int p, const char* f) { return b.GetListPos(o, "", w, p, f); }
  static bool Get(Backend& b, LISTSTRUCT* o, const char* k, char* d) { return b.GetList(o, "", k, d); }
  static int Save(Backend& b, LISTSTRUCT* r) { return b.SaveList(r, "", nullptr); }
  static int Delete(Backend& b, LISTSTRUCT* r) { return b.DeleteList(r, "", nullptr); }
};
template <>
struct RK<AUTOSTRUCT> {
  static constexpr const char* kWord = "AUTO";
  static constexpr bool kHasDomain = true;
  static AUTOSTRUCT Make() {
    AUTOSTRUCT r{};
    Set(r.Name, "away");
    Set(r.Domain, "one.org");
    Set(r.ResText, "Back soon");
    r.Flags = AutoFlagText | AutoFlagBegin | AutoFlagExpire;
    r.BeginDate = 9825;
    r.BeginTime = 16384;
    r.ExpireDate = 9840;
    r.ExpireTime = 35776;
    return r;
  }
  static const char* Key(const AUTOSTRUCT& r) { return r.Name; }
  static const char* Domain(const AUTOSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, AUTOSTRUCT* o, Walk w, int p, const char* f) { return b.GetAutoPos(o, "", w, p, f); }
  static bool Get(Backend& b, AUTOSTRUCT* o, const char* k, char* d) { return b.GetAuto(o, "", k, d); }
  static int Save(Backend& b, AUTOSTRUCT* r) { return b.SaveAuto(r, "", nullptr); }
  static int Delete(Backend& b, AUTOSTRUCT* r) { return b.DeleteAuto(r, "", nullptr); }
};
template <>
struct RK<EXECSTRUCT> {
  static constexpr const char* kWord = "EXEC";
  static constexpr bool kHasDomain = true;
  static EXECSTRUCT Make() {
    EXECSTRUCT r{};
    Set(r.Alias, "run");
    Set(r.Domain, "one.org");
    Set(r.Application, "/usr/bin/true");
    Set(r.Arguments, "%s");
    r.Flags = ExecFlagKeywords;
    return r;
  }
  static const char* Key(const EXECSTRUCT& r) { return r.Alias; }
  static const char* Domain(const EXECSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, EXECSTRUCT* o, Walk w, int p, const char* f) { return b.GetExecPos(o, "", w, p, f); }
  static bool Get(Backend& b, EXECSTRUCT* o, const char* k, char* d) { return b.GetExec(o, "", k, d); }
  static int Save(Backend& b, EXECSTRUCT* r) { return b.SaveExec(r, "", nullptr); }
  static int Delete(Backend& b, EXECSTRUCT* r) { return b.DeleteExec(r, "", nullptr); }
};
template <>
struct RK<ACCOUNTSTRUCT> {
  static constexpr const char* kWord = "POPA";
  static constexpr bool kHasDomain = true;
  static ACCOUNTSTRUCT Make() {
    ACCOUNTSTRUCT r{};
    Set(r.Name, "remote");
    Set(r.Domain, "one.org");
    Set(r.Host, "pop.remote.test");
    Set(r.Login, "me");
    Set(r.Password, "pw");
    Set(r.RasLogin, "dial");
    r.Flags = AccountFlagDelete;
    return r;
  }
  static const char* Key(const ACCOUNTSTRUCT& r) { return r.Name; }
  static const char* Domain(const ACCOUNTSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, ACCOUNTSTRUCT* o, Walk w, int p, const char* f) {
    return b.GetAccountPos(o, "", w, p, f);
  }
  static bool Get(Backend& b, ACCOUNTSTRUCT* o, const char* k, char* d) { return b.GetAccount(o, "", k, d); }
  static int Save(Backend& b, ACCOUNTSTRUCT* r) { return b.SaveAccount(r, "", nullptr); }
  static int Delete(Backend& b, ACCOUNTSTRUCT* r) { return b.DeleteAccount(r, "", nullptr); }
};
template <>
struct RK<ROUTESTRUCT> {
  static constexpr const char* kWord = "ROUTE";
  static constexpr bool kHasDomain = false;
  static ROUTESTRUCT Make() {
    ROUTESTRUCT r{};
    Set(r.Name, "partner");
    Set(r.Filter, "To: *@partner.test");
    Set(r.Destination, "mx.partner.test");
    r.Type = 1;
    r.Flags = RouteFlagRas;
    return r;
  }
  static const char* Key(const ROUTESTRUCT& r) { return r.Name; }
  static const char* Domain(const ROUTESTRUCT&) { return ""; }
  static int Pos(Backend& b, ROUTESTRUCT* o, Walk w, int p, const char*) { return b.GetRoutePos(o, "", w, p); }
  static bool Get(Backend& b, ROUTESTRUCT* o, const char* k, char*) { return b.GetRoute(o, "", k); }
  static int Save(Backend& b, ROUTESTRUCT* r) { return b.SaveRoute(r, ""); }
  static int Delete(Backend& b, ROUTESTRUCT* r) { return b.DeleteRoute(r, ""); }
};

// A one-record control server of kind R: PUTSTREAM EDIT stores (new records
// get Id 4711) and answers "<Id>>"; DELETE remembers what its parser read;
// GETSTREAM answers the stored record for "#~", "#0" and its key, else the
// empty record.
template <class R>
struct OneRecordServer {
  R stored{};
  bool has = false;
  R deleted{};
  std::string Handle(const std::string& line) {
    using K = RK<R>;
    const std::string put = std::string("PUTSTREAM ") + K::kWord + " ";
    const std::string get = std::string("GETSTREAM ") + K::kWord + " ";
    if (line.rfind(put, 0) == 0) {
      R r;
      std::string op = ParseRecordLine(line.substr(put.size()), &r, true);
      if (op == "DELETE") {
        deleted = r;
        return std::to_string(r.Id) + ">";
      }
      if (r.Id == 0) r.Id = 4711;
      stored = r;
      has = true;
      return std::to_string(r.Id) + ">";
    }
    std::string out;
    if (line.rfind(get, 0) == 0) {
      std::string arg = line.substr(get.size());
      std::string word = arg.substr(0, arg.find('|'));
      if (has && (word == "#~" || word == "#0" || word == K::Key(stored))) FormatRecordLine(stored, &out);
      else FormatRecordLine(R{}, &out);
      return out;
    }
    return ">";
  }
};

template <class R>
class RemoteEveryKind : public ::testing::Test {};
using Kinds = ::testing::Types<DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT, EXECSTRUCT, ACCOUNTSTRUCT,
                               ROUTESTRUCT>;
TYPED_TEST_SUITE(RemoteEveryKind, Kinds);

TYPED_TEST(RemoteEveryKind, SaveReadBackListAndDelete) {
  using R = TypeParam;
  using K = RK<R>;
  OneRecordServer<R> state;
  ScriptedControlServer server([&](const std::string& l) { return state.Handle(l); });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  EXPECT_EQ(db->Open(), server.client());

  // A new record: "EDIT" with Id 0, the answer's Id lands in the record.
  R rec = K::Make();
  ASSERT_EQ(K::Save(*db, &rec), 0);
  EXPECT_EQ(rec.Id, 4711);
  std::string sent = server.requests().back();
  EXPECT_EQ(sent.rfind(std::string("PUTSTREAM ") + K::kWord + " EDIT|", 0), 0u) << sent;
  EXPECT_NE(sent.back(), '|') << "no separator after the last field";
  // Saved again, it carries its Id.
  ASSERT_EQ(K::Save(*db, &rec), 0);
  EXPECT_EQ(state.stored.Id, 4711);

  // Read back by key: every field that travels comes back.
  R back;
  char domain[128] = "";
  std::strcpy(domain, K::Domain(rec));
  ASSERT_TRUE(K::Get(*db, &back, K::Key(rec), domain));
  std::string a, b;
  R expect = rec;
  if constexpr (std::is_same_v<R, ROUTESTRUCT>) std::memset(expect.EtrnNode, 0, sizeof expect.EtrnNode);
  FormatRecordLine(expect, &a);
  FormatRecordLine(back, &b);
  EXPECT_EQ(b, a);
  EXPECT_FALSE(K::Get(*db, &back, "missing", nullptr));
  EXPECT_EQ(K::Key(back)[0], '\0') << "an unknown key comes back as the empty record";

  // Listing: first without a filter, then next; the server keeps the cursor.
  EXPECT_EQ(K::Pos(*db, &back, Walk::First, 0, nullptr), 0);
  EXPECT_STREQ(K::Key(back), K::Key(rec));
  EXPECT_EQ(K::Pos(*db, &back, Walk::Next, 1, nullptr), -1);
  std::vector<std::string> req = server.requests();
  std::string first = std::string("GETSTREAM ") + K::kWord + " #~" + (K::kHasDomain ? "|" : "");
  std::string next = std::string("GETSTREAM ") + K::kWord + " #+" + (K::kHasDomain ? "|" : "");
  EXPECT_EQ(req[req.size() - 2], first);
  EXPECT_EQ(req[req.size() - 1], next);

  // Delete: the server's parser reads the key, the domain and the Id.
  ASSERT_EQ(K::Delete(*db, &rec), 1);
  EXPECT_STREQ(K::Key(state.deleted), K::Key(rec));
  EXPECT_STREQ(K::Domain(state.deleted), K::Domain(rec));
  EXPECT_EQ(state.deleted.Id, 4711);
}

TEST(RemoteBackend, UserRequestsAndUnavailableCalls) {
  OneRecordServer<USERSTRUCT> state;
  ScriptedControlServer server([&](const std::string& l) { return state.Handle(l); });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  USERSTRUCT u;
  EXPECT_EQ(db->GetUserPos(&u, "", Walk::Position, 3, "one.org"), -1);
  EXPECT_FALSE(db->GetUser(&u, "", "bob", nullptr));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GETSTREAM USER #3|one.org", "GETSTREAM USER bob|"}));

  // Never available, and nothing is sent for them.
  EXPECT_FALSE(db->AuthenticateUser(&u, "", "bob", "pw"));
  EXPECT_FALSE(db->GetUserByAccount(&u, "", "bob"));
  // Values that would change the request are not sent.
  EXPECT_FALSE(db->GetUser(&u, "", "#~", nullptr));
  EXPECT_FALSE(db->GetUser(&u, "", "bob", const_cast<char*>("x|#~")));
  EXPECT_EQ(db->GetUserPos(&u, "", Walk::First, 0, "one.org\r\nPUTSTREAM USER DELETE|bob"), -1);
  USERSTRUCT bad = RK<USERSTRUCT>::Make();
  Set(bad.Name, "a|b");
  EXPECT_EQ(db->SaveUser(&bad, "", nullptr), -1);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RemoteBackend, MembersAndListFiles) {
  std::vector<std::string> members{"a@x.test|Anna|\r\n", "|\r\n"};
  ScriptedControlServer server([&](const std::string& l) -> std::string {
    if (l.rfind("GETSTREAM MEMBER /srv/news.mbr|#0", 0) == 0) return members[0];
    if (l.rfind("GETSTREAM MEMBER", 0) == 0) return members[1];
    if (l.rfind("GETSTREAM LFILE", 0) == 0) return "faq.txt|/srv/faq.txt|The FAQ|1|\r\n";
    return "0>";
  });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  LISTMEMBER m;
  ASSERT_TRUE(db->GetListMemberPos(&m, "/srv/news.mbr", 0));
  EXPECT_STREQ(m.Address, "a@x.test");
  EXPECT_STREQ(m.Name, "Anna");
  EXPECT_FALSE(db->GetListMemberPos(&m, "/srv/news.mbr", 1));
  LISTFILE f;
  ASSERT_TRUE(db->GetListFilePos(&f, "/srv/news.idx", 0));
  EXPECT_STREQ(f.Path, "/srv/faq.txt");
  EXPECT_EQ(f.Flags, 1);

  LISTMEMBER add{};
  Set(add.Address, "b@x.test");
  Set(add.Name, "Ben");
  EXPECT_FALSE(db->AddListMember(&add, "/srv/news.mbr")) << "sent, but no success is reported";
  EXPECT_EQ(db->DeleteListMember(&add, "/srv/news.mbr"), 1);
  EXPECT_EQ(db->DeleteListFile(&f, "/srv/news.idx"), 1);
  std::vector<std::string> r = server.requests();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3], "PUTSTREAM LIST ADDMEMBER|/srv/news.mbr|b@x.test|Ben");
  EXPECT_EQ(r[r.size() - 2], "PUTSTREAM LIST DELETEMEMBER|/srv/news.mbr|b@x.test|Ben");
  EXPECT_EQ(r[r.size() - 1], "PUTSTREAM LIST DELETELFILE|/srv/news.idx|faq.txt|/srv/faq.txt|The FAQ|1");
}

TEST(RemoteBackend, ClosedConnectionReadsNothingAndSavesKeepTheirId) {
  ScriptedControlServer server([](const std::string&) { return std::string(); });  // hangs up
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  USERSTRUCT u = RK<USERSTRUCT>::Make();
  u.Id = 77;
  USERSTRUCT before = u;
  EXPECT_EQ(db->GetUserPos(&u, "", Walk::First, 0, nullptr), -1);
  EXPECT_EQ(std::memcmp(&u, &before, sizeof u), 0) << "a read without answer leaves the record";
  EXPECT_EQ(db->SaveUser(&u, "", nullptr), 0);
  EXPECT_EQ(u.Id, 77);
}

}  // namespace
}  // namespace userdb
