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

#include "common/record_traits.h"
#include "common/streamlines.h"
#include "tests/support/sample_records.h"
#include "userdb/dispatch_state.h"
#include "userdb/tvr_db.h"

namespace userdb {
namespace {

template <size_t N>
void Set(char (&f)[N], const char* v) {
  strncpy(f, v, N - 1);
  f[N - 1] = '\0';
}

// What a handler ends an answer with to have the connection closed after
// the rest of it (an answer cut short).
constexpr const char kHangUp[] = "<hang up>";

// Reads request lines and answers each with what `handler` returns; an
// empty answer closes the connection, as does one ending in kHangUp.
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
        const size_t cut = answer.size() >= sizeof kHangUp - 1 ? answer.size() - (sizeof kHangUp - 1) : 0;
        if (!answer.empty() && answer.compare(cut, std::string::npos, kHangUp) == 0) {
          (void)!write(server_, answer.data(), cut);
          answer.clear();
        }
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

using records::KeyOf;
using tavrin_test::SampleRecord;

// The record's domain as the remote lines carry it ("" for domains and routes).
template <class R>
std::string DomainText(const R& r) {
  const char* d = records::DomainOf(r);
  return d ? d : "";
}

// A one-record control server of kind R: PUTSTREAM EDIT stores (new records
// get Id 4711) and answers "<Id>>"; DELETE remembers what its parser read;
// GETSTREAM answers the stored record for "#~", "#0" and its key, else the
// empty record.
template <class R>
struct OneRecordServer {
  R stored{};
  bool has = false;
  R deleted{};
  bool refuseNew = false;  // a new record is answered with Id 0, as a refusal
  std::string refuseWith;  // every store is refused with this reason
  std::string Handle(const std::string& line) {
    const std::string put = std::string("PUTSTREAM ") + records::Kind<R>::kWord + " ";
    const std::string get = std::string("GETSTREAM ") + records::Kind<R>::kWord + " ";
    if (line.rfind(put, 0) == 0 && !refuseWith.empty()) return "ERR " + refuseWith + "\r\n>";
    if (line.rfind(put, 0) == 0) {
      R r;
      std::string op = ParseRecordLine(line.substr(put.size()), &r, true);
      if (op == "DELETE") {
        deleted = r;
        return std::to_string(r.Id) + ">";
      }
      if (r.Id == 0 && refuseNew) return "0>";
      if (r.Id == 0) r.Id = 4711;
      stored = r;
      has = true;
      return std::to_string(r.Id) + ">";
    }
    std::string out;
    if (line.rfind(get, 0) == 0) {
      std::string arg = line.substr(get.size());
      std::string word = arg.substr(0, arg.find('|'));
      if (has && (word == "#~" || word == "#0" || word == KeyOf(stored))) FormatRecordLine(stored, &out);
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
  const char* word = records::Kind<R>::kWord;
  OneRecordServer<R> state;
  ScriptedControlServer server([&](const std::string& l) { return state.Handle(l); });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  EXPECT_EQ(db->Open(), server.client());

  // A new record: "EDIT" with Id 0, the answer's Id lands in the record.
  R rec = SampleRecord<R>();
  rec.Id = 0;
  ASSERT_EQ(db->Save(&rec, "", nullptr), 0);
  EXPECT_EQ(rec.Id, 4711);
  std::string sent = server.requests().back();
  EXPECT_EQ(sent.rfind(std::string("PUTSTREAM ") + word + " EDIT|", 0), 0u) << sent;
  EXPECT_NE(sent.back(), '|') << "no separator after the last field";
  // Saved again, it carries its Id.
  ASSERT_EQ(db->Save(&rec, "", nullptr), 0);
  EXPECT_EQ(state.stored.Id, 4711);
  // A new record answered without an Id was refused by the server.
  state.refuseNew = true;
  R refused = SampleRecord<R>();
  refused.Id = 0;
  EXPECT_EQ(db->Save(&refused, "", nullptr), -1);
  EXPECT_EQ(refused.Id, 0);
  state.refuseNew = false;
  // A store refused with a reason: the save and the delete fail, the
  // record keeps its Id, and the caller gets the reason.
  state.refuseWith = "Flags: not yours";
  BeginCall();
  EXPECT_EQ(db->Save(&rec, "", nullptr), -1);
  EXPECT_EQ(rec.Id, 4711);
  EXPECT_EQ(LastRefusal(), "Flags: not yours");
  EXPECT_EQ(db->Delete(&rec, "", nullptr), 0);
  state.refuseWith.clear();

  // Read back by key: every field that travels comes back.
  R back;
  char domain[128] = "";
  std::strcpy(domain, DomainText(rec).c_str());
  ASSERT_TRUE(db->Get(&back, "", KeyOf(rec), domain));
  std::string a, b;
  R expect = rec;
  if constexpr (std::is_same_v<R, ROUTESTRUCT>) std::memset(expect.EtrnNode, 0, sizeof expect.EtrnNode);
  FormatRecordLine(expect, &a);
  FormatRecordLine(back, &b);
  EXPECT_EQ(b, a);
  EXPECT_FALSE(db->Get(&back, "", "missing", nullptr));
  EXPECT_EQ(KeyOf(back)[0], '\0') << "an unknown key comes back as the empty record";

  // Listing: first without a filter, then next; the server keeps the cursor.
  EXPECT_EQ(db->GetPos(&back, "", Walk::First, 0, nullptr), 0);
  EXPECT_STREQ(KeyOf(back), KeyOf(rec));
  EXPECT_EQ(db->GetPos(&back, "", Walk::Next, 1, nullptr), -1);
  std::vector<std::string> req = server.requests();
  const char* bar = records::HasDomain<R> ? "|" : "";
  EXPECT_EQ(req[req.size() - 2], std::string("GETSTREAM ") + word + " #~" + bar);
  EXPECT_EQ(req[req.size() - 1], std::string("GETSTREAM ") + word + " #+" + bar);

  // Delete: the server's parser reads the key, the domain and the Id.
  ASSERT_EQ(db->Delete(&rec, "", nullptr), 1);
  EXPECT_STREQ(KeyOf(state.deleted), KeyOf(rec));
  EXPECT_EQ(DomainText(state.deleted), DomainText(rec));
  EXPECT_EQ(state.deleted.Id, 4711);
}

// The delete requests byte for byte: key, domain and Id where each kind's
// parser reads them.
TEST(RemoteBackend, DeleteRequests) {
  ScriptedControlServer server([](const std::string&) { return std::string("0>"); });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  auto del = [&](auto record) {
    record.Id = 77;
    EXPECT_EQ(db->Delete(&record, "", nullptr), 1);
    return server.requests().back();
  };
  struct {
    std::string sent, expected;
  } cases[] = {
      {del(SampleRecord<DOMAINSTRUCT>()), "PUTSTREAM DOMAIN DELETE|example.org|||||||||77"},
      {del(SampleRecord<USERSTRUCT>()), "PUTSTREAM USER DELETE|jane|example.org|||||0|||||0|0||0|77"},
      {del(SampleRecord<LISTSTRUCT>()), "PUTSTREAM LIST DELETE|fans|example.org|||||0||||0|0|0|||0|0|77"},
      {del(SampleRecord<AUTOSTRUCT>()), "PUTSTREAM AUTO DELETE|away||0|||example.org||77"},
      {del(SampleRecord<EXECSTRUCT>()), "PUTSTREAM EXEC DELETE|run|example.org|||||0||77"},
      {del(SampleRecord<ACCOUNTSTRUCT>()), "PUTSTREAM POPA DELETE|remote1||||0||||example.org|||77"},
      {del(SampleRecord<ROUTESTRUCT>()), "PUTSTREAM ROUTE DELETE||0|partner||||||||77"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sent, c.expected);
}

TEST(RemoteBackend, UserRequestsAndUnavailableCalls) {
  OneRecordServer<USERSTRUCT> state;
  ScriptedControlServer server([&](const std::string& l) { return state.Handle(l); });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  USERSTRUCT u;
  EXPECT_EQ(db->GetPos(&u, "", Walk::Position, 3, "one.org"), -1);
  EXPECT_FALSE(db->Get(&u, "", "bob", nullptr));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GETSTREAM USER #3|one.org", "GETSTREAM USER bob|"}));

  // Never available, and nothing is sent for them.
  EXPECT_FALSE(db->AuthenticateUser(&u, "", "bob", "pw"));
  EXPECT_FALSE(db->GetUserByAccount(&u, "", "bob"));
  // Values that would change the request are not sent.
  EXPECT_FALSE(db->Get(&u, "", "#~", nullptr));
  EXPECT_FALSE(db->Get(&u, "", "bob", const_cast<char*>("x|#~")));
  EXPECT_EQ(db->GetPos(&u, "", Walk::First, 0, "one.org\r\nPUTSTREAM USER DELETE|bob"), -1);
  USERSTRUCT bad = SampleRecord<USERSTRUCT>();
  Set(bad.Name, "a|b");
  EXPECT_EQ(db->Save(&bad, "", nullptr), -1);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(RemoteBackend, MembersAndListFiles) {
  std::vector<std::string> members{"a@x.test|Anna|\r\n", "|\r\n"};
  ScriptedControlServer server([&](const std::string& l) -> std::string {
    if (l.rfind("GETSTREAM MEMBER /srv/news.mbr|#0", 0) == 0) return members[0];
    if (l.rfind("GETSTREAM MEMBER", 0) == 0) return members[1];
    if (l.rfind("GETSTREAM LFILE", 0) == 0) return "faq.txt|/srv/faq.txt|The FAQ|1|\r\n";
    if (l.find("/srv/refused") != std::string::npos) return "0>";
    if (l.find("/etc/") != std::string::npos) return "ERR \"/etc/x\" does not lie in the configuration folder\r\n>";
    return "1>";
  });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  LISTMEMBER m;
  ASSERT_TRUE(db->GetRowPos(&m, "/srv/news.mbr", 0));
  EXPECT_STREQ(m.Address, "a@x.test");
  EXPECT_STREQ(m.Name, "Anna");
  EXPECT_FALSE(db->GetRowPos(&m, "/srv/news.mbr", 1));
  LISTFILE f;
  ASSERT_TRUE(db->GetRowPos(&f, "/srv/news.idx", 0));
  EXPECT_STREQ(f.Path, "/srv/faq.txt");
  EXPECT_EQ(f.Flags, 1);

  LISTMEMBER add{};
  Set(add.Address, "b@x.test");
  Set(add.Name, "Ben");
  EXPECT_TRUE(db->AddRow(&add, "/srv/news.mbr"));
  EXPECT_EQ(db->DeleteRow(&add, "/srv/news.mbr"), 1);
  EXPECT_EQ(db->DeleteRow(&f, "/srv/news.idx"), 1);
  std::vector<std::string> r = server.requests();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3], "PUTSTREAM LIST ADDMEMBER|/srv/news.mbr|b@x.test|Ben");
  EXPECT_EQ(r[r.size() - 2], "PUTSTREAM LIST DELETEMEMBER|/srv/news.mbr|b@x.test|Ben");
  EXPECT_EQ(r[r.size() - 1], "PUTSTREAM LIST DELETELFILE|/srv/news.idx|faq.txt|/srv/faq.txt|The FAQ|1");
  // Rows the server refused (a domain administrator's limits) fail.
  EXPECT_FALSE(db->AddRow(&add, "/srv/refused.mbr"));
  EXPECT_EQ(db->DeleteRow(&add, "/srv/refused.mbr"), 0);
  EXPECT_FALSE(db->AddRow(&f, "/srv/refused.idx"));
  BeginCall();
  EXPECT_FALSE(db->AddRow(&add, "/etc/x"));
  EXPECT_EQ(LastRefusal(), "\"/etc/x\" does not lie in the configuration folder");
}

TEST(RemoteBackend, AReadingTheServerRefusesIsNoRecordAndNoAnswer) {
  // The control service refuses a reading it cannot make now (short of
  // descriptors) and ends the session.
  ScriptedControlServer server([](const std::string&) {
    return std::string("ERR the server is short of resources, try again later\r\n>");
  });
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  USERSTRUCT u{};
  BeginCall();
  EXPECT_EQ(db->GetPos(&u, "", Walk::First, 0, "one.org"), -1);
  EXPECT_EQ(u.Alias[0], '\0');
  EXPECT_EQ(LastCallStatus(), TvrDbUnavailable);
  LISTMEMBER m{};
  BeginCall();
  EXPECT_FALSE(db->GetRowPos(&m, "/srv/news.mbr", 0));
  EXPECT_EQ(LastCallStatus(), TvrDbUnavailable);
}

TEST(RemoteBackend, AClosedConnectionReadsNothingAndFailsSavesAndDeletes) {
  ScriptedControlServer server([](const std::string&) { return std::string(); });  // hangs up
  BackendConfig cfg;
  cfg.kind = 3;
  cfg.socket = server.client();
  auto db = CreateRemoteBackend(cfg);
  USERSTRUCT u = SampleRecord<USERSTRUCT>();
  u.Id = 77;
  USERSTRUCT before = u;
  EXPECT_EQ(db->GetPos(&u, "", Walk::First, 0, nullptr), -1);
  EXPECT_EQ(std::memcmp(&u, &before, sizeof u), 0) << "a read without answer leaves the record";
  // A save or delete the server never answered did not happen: the caller
  // must not show it as done.
  EXPECT_EQ(db->Save(&u, "", nullptr), -1);
  EXPECT_EQ(u.Id, 77);
  EXPECT_EQ(db->Delete(&u, "", nullptr), 0);
}

// A connection that drops before the whole answer came is a store that did
// not answer: never "no such record", an empty listing's end, or a save or
// delete made. A complete empty record is an answer ("not found").
TEST(RemoteBackend, AnAnswerCutShortIsNoAnswer) {
  struct Case {
    const char* what;
    std::string answer;
    bool answered;  // the call got its answer (TVR_DB_GetLastStatus not unavailable)
  };
  const Case cases[] = {
      {"member, nothing back", kHangUp, false},
      {"member, a row cut short", std::string("a@x.test|An") + kHangUp, false},
      {"member, the end of the rows", "|\r\n", true},
      {"user, a record cut short", std::string("bob|one.org|Bob") + kHangUp, false},
      {"save, an Id cut short", std::string("47") + kHangUp, false},
      {"added row, cut short", std::string("1") + kHangUp, false},
      {"deleted row, nothing back", kHangUp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedControlServer server([&](const std::string&) { return c.answer; });
    BackendConfig cfg;
    cfg.kind = 3;
    cfg.socket = server.client();
    auto db = CreateRemoteBackend(cfg);
    const std::string what = c.what;
    BeginCall();
    if (what.rfind("member", 0) == 0) {
      LISTMEMBER m{};
      EXPECT_FALSE(db->GetRowPos(&m, "/srv/news.mbr", 0));
      EXPECT_EQ(m.Address[0], '\0');
    } else if (what.rfind("user", 0) == 0) {
      USERSTRUCT u{};
      EXPECT_EQ(db->GetPos(&u, "", Walk::First, 0, "one.org"), -1);
      EXPECT_EQ(u.Alias[0], '\0');
    } else if (what.rfind("save", 0) == 0) {
      USERSTRUCT u = SampleRecord<USERSTRUCT>();
      u.Id = 0;
      EXPECT_EQ(db->Save(&u, "", nullptr), -1);
      EXPECT_EQ(u.Id, 0);
    } else {
      LISTMEMBER row{};
      Set(row.Address, "b@x.test");
      if (what.rfind("added", 0) == 0) EXPECT_FALSE(db->AddRow(&row, "/srv/news.mbr"));
      else EXPECT_EQ(db->DeleteRow(&row, "/srv/news.mbr"), 0);
    }
    EXPECT_EQ(LastCallStatus(), c.answered ? TvrDbOk : TvrDbUnavailable);
  }
}

}  // namespace
}  // namespace userdb
