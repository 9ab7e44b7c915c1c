// The resolver against a scripted name server on loopback: hostile and
// foreign replies, and the query it sends.
#include "dns/mx_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "dns/dns_testkit.h"
#include "platform/clock.h"
#include "tests/support/temp_home.h"

using namespace dns_test;

namespace {

using Datagrams = std::vector<FakeDnsServer::Datagram>;

// A reply to `query` with its own question section copied; owner names of
// the records can point at the question name with Ptr(12).
Bytes Reply(const Bytes& query, const Bytes& records, uint16_t an, uint16_t ns = 0, uint16_t ar = 0,
            uint16_t flags = 0x8180, uint16_t idXor = 0) {
  // Takes everything after the 12-byte header as the question, which holds because the resolver's
  // query carries nothing else. The question name therefore starts at offset 12 in the reply too.
  // A query shorter than 12 bytes must not be passed.
  Bytes question(query.begin() + 12, query.end());
  // An `idXor` of 0 keeps the query's id; any other value is certain to give a different one.
  return Cat({Header(QueryId(query) ^ idXor, flags, 1, an, ns, ar), question, records});
}

// "label" followed by a pointer: a name compressed against an earlier one.
Bytes Under(const std::string& label, uint16_t offset) {
  // "mx20" with offset 12 gives 4, 'm', 'x', '2', '0', 0xC0, 0x0C. The pointer ends the name, so
  // no zero byte follows.
  Bytes out{static_cast<unsigned char>(label.size())};
  out.insert(out.end(), label.begin(), label.end());
  return Cat({out, Ptr(offset)});
}

Bytes GoodRecords() { return Mx(Ptr(12), 10, Labels("mx1.remote.test")); }
// Preference 1 sorts before the 10 of GoodRecords, so a reply or record that should have been
// ignored would change the first host of the result.
Bytes EvilRecords() { return Mx(Ptr(12), 1, Labels("evil.test")); }

// Gives each test a temporary home for the log and a known set of global settings. A test starts
// its own FakeDnsServer, passes its port to UsePort, and only then queries; the server's responder
// builds its datagrams from the query it received, since id and question have to match.
class MxResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    b.DnsTimeout = 60;  // queries here are answered; the time-out tests set their own
    b.HostName = "me.test";
    SetServerSettings(b);
  }
  void TearDown() override {
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
  }
  // Sets a whole new SMTP block, so every other SMTP setting goes back to its default.
  void UsePort(uint16_t port) {
    SmtpSettingsBlock s;
    s.DnsPort = port;
    SetSmtpSettings(s);
  }
  std::string LogText() {
    std::string path = LogFilePath("s", platform::Now());
    if (access(path.c_str(), R_OK) != 0) return "";
    return tavrin_test::ReadTestFile(path);
  }

  tavrin_test::TempHome home_;
};

}  // namespace

TEST_F(MxResolverTest, HostileAndForeignReplies) {
  // Four labels of 50 and three dots make 203 characters, or 205 bytes on the wire, within the 255
  // that DNS allows for a name.
  std::string long200 = std::string(50, 'a') + "." + std::string(50, 'b') + "." +
                        std::string(50, 'c') + "." + std::string(50, 'd');
  // Preferences 0 to 39 rise with the position, so sorting changes nothing and the first 32
  // records read are h0 to h31.
  Bytes forty;
  for (int i = 0; i < 40; ++i)
    forty = Cat(
        {forty, Mx(Ptr(12), static_cast<uint16_t>(i), Labels("h" + std::to_string(i) + ".test"))});
  std::string first32;
  for (int i = 0; i < 32; ++i) first32 += (i ? " h" : "h") + std::to_string(i) + ".test";

  // `respond` scripts the server for one row; the last three fields are the expected return value,
  // host list and referral of QueryMxHosts.
  struct Row {
    const char* what;
    std::function<Datagrams(const Bytes&)> respond;
    int32_t result;
    std::string hosts;
    std::string referral;
  } rows[] = {
      // Datagrams that do not answer the query are skipped; the real reply
      // after them is used.
      {"wrong id",
       [](const Bytes& q) {
         return Datagrams{{Reply(q, EvilRecords(), 1, 0, 0, 0x8180, 0x5A5A)},
                          {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"another question name",
       [](const Bytes& q) {
         // The id and the sending port are right here, so only comparing the question name can
         // rule this reply out.
         return Datagrams{
             {Cat({Header(QueryId(q), 0x8180, 1, 1), Question("evil.test"), EvilRecords()})},
             {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"another question type",
       [](const Bytes& q) {
         return Datagrams{
             {Cat({Header(QueryId(q), 0x8180, 1, 1), Question("remote.test", 1), EvilRecords()})},
             {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"two questions",
       [](const Bytes& q) {
         Bytes r = Reply(q, EvilRecords(), 1);
         // Byte 5 is the low byte of the question count: the header now declares two questions
         // while the message holds one.
         r[5] = 2;
         return Datagrams{{r}, {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"from another port",
       [](const Bytes& q) {
         // The bytes would be a valid answer; only the port they come from sets them apart.
         return Datagrams{{Reply(q, EvilRecords(), 1), true}, {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"shorter than a header",
       [](const Bytes& q) {
         return Datagrams{{Bytes(q.begin(), q.begin() + 7)}, {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"question cut off",
       [](const Bytes& q) {
         // The message ends after the name, without the question's type and class.
         return Datagrams{{Cat({Header(QueryId(q), 0x8180, 1, 1), Labels("remote.test")})},
                          {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},
      {"question name loops",
       [](const Bytes& q) {
         // The question name sits at offset 12 and points to offset 12, so following it would
         // never end.
         return Datagrams{
             {Cat({Header(QueryId(q), 0x8180, 1, 1), Ptr(12), U16(15), U16(1), EvilRecords()})},
             {Reply(q, GoodRecords(), 1)}};
       },
       1, "mx1.remote.test", ""},

      // Replies to the query whose records go bad: what was read before
      // the bad record counts.
      {"truncated reply",
       [](const Bytes& q) {
         Bytes r = Reply(q, Cat({GoodRecords(), Mx(Ptr(12), 5, Labels("mx0.remote.test"))}), 2, 0,
                         0, 0x8380);
         // 0x8380 is 0x8180 with the truncation bit. The cut takes the last label and the closing
         // zero of mx0.remote.test, so the second record's data is shorter than its RDLENGTH. The
         // first record stays whole.
         r.resize(r.size() - 6);
         return Datagrams{{r}};
       },
       1, "mx1.remote.test", ""},
      {"oversized counts",
       [](const Bytes& q) { return Datagrams{{Reply(q, GoodRecords(), 0xFFFF, 0xFFFF, 0xFFFF)}}; },
       1, "mx1.remote.test", ""},
      {"owner pointing at itself",
       [](const Bytes& q) {
         // The reply's header and question are as long as the query, so this is the offset of the
         // second record: 29 + 31 = 60 for remote.test. Its owner name is a pointer to that same
         // offset.
         size_t at = q.size() + GoodRecords().size();
         return Datagrams{{Reply(q,
                                 Cat({GoodRecords(), Ptr(static_cast<uint16_t>(at)), U16(15),
                                      U16(1), U32(1), U16(4), U16(5), Ptr(12)}),
                                 2)}};
       },
       1, "mx1.remote.test", ""},
      {"exchange pointing back into its own name",
       [](const Bytes& q) {
         // The exchange name "a" + pointer to "a": backwards, yet a loop.
         size_t name = q.size() + GoodRecords().size() + 2 + 10 + 2;
         // For remote.test `name` is 29 + 31 + 14 = 74, and the pointer after "a" at offset 76
         // leads back to 74. Requiring pointers to go backwards is therefore not enough to end the
         // reading.
         return Datagrams{{Reply(
             q,
             Cat({GoodRecords(),
                  Rr(Ptr(12), 15, Cat({U16(5), Bytes{1, 'a'}, Ptr(static_cast<uint16_t>(name))}))}),
             2)}};
       },
       1, "mx1.remote.test", ""},
      {"forward pointer in the first record",
       [](const Bytes& q) {
         // The owner at offset 29 points to 49, inside the exchange name that follows. The first
         // record is the bad one, so nothing was read before it and the result is 0.
         return Datagrams{{Reply(
             q, Mx(Ptr(static_cast<uint16_t>(q.size() + 20)), 10, Labels("mx1.remote.test")), 1)}};
       },
       0, "", ""},
      {"RDLENGTH past the end",
       [](const Bytes& q) {
         // RDLENGTH says 900 while 19 bytes of data follow; the record is not used although its
         // exchange name is complete.
         return Datagrams{
             {Reply(q, Rr(Ptr(12), 15, Cat({U16(10), Labels("mx1.remote.test")}), 900), 1)}};
       },
       0, "", ""},
      {"more records than are read",
       [forty](const Bytes& q) { return Datagrams{{Reply(q, forty, 40)}}; }, 32, first32, ""},
      {"fewer records declared than sent",
       [](const Bytes& q) {
         // The header's count limits the reading, so the second record is ignored although its
         // preference is better.
         return Datagrams{{Reply(q, Cat({GoodRecords(), EvilRecords()}), 1)}};
       },
       1, "mx1.remote.test", ""},

      // Well-formed answers.
      {"compressed answer sorted by preference",
       [](const Bytes& q) {
         return Datagrams{
             {Reply(q,
                    Cat({Mx(Ptr(12), 20, Under("mx20", 12)), Mx(Ptr(12), 10, Under("mx10", 12)),
                         Mx(Ptr(12), 30, Under("mx30", 12))}),
                    3)}};
       },
       3, "mx10.remote.test mx20.remote.test mx30.remote.test", ""},
      {"exchange name of 200 characters",
       [long200](const Bytes& q) {
         // The expected host is the first 127 characters: a longer name comes back shortened, not
         // rejected.
         return Datagrams{{Reply(q, Mx(Ptr(12), 10, Labels(long200)), 1)}};
       },
       1, long200.substr(0, 127), ""},
      {"only name servers, in the authority section",
       [](const Bytes& q) {
         // Without an MX record the result is a referral. The second name server wins over the
         // first because its name contains the domain asked for.
         return Datagrams{{Reply(
             q, Cat({Ns(Ptr(12), Labels("ns.elsewhere.net")), Ns(Ptr(12), Under("ns1", 12))}), 0,
             2)}};
       },
       -1, "", "ns1.remote.test"},
      {"no records", [](const Bytes& q) { return Datagrams{{Reply(q, {}, 0, 0, 0, 0x8183)}}; }, 0,
       "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row has its own server and port; its destructor joins the serving thread before the
    // next row starts.
    FakeDnsServer server(r.respond);
    ASSERT_TRUE(server.ok());
    UsePort(server.port());
    std::string hosts = "stale", referral = "stale";
    EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts, &referral), r.result);
    EXPECT_EQ(hosts, r.hosts);
    EXPECT_EQ(referral, r.referral);
  }
  // The log collects all rows, and those without a usable record have to leave this line.
  EXPECT_NE(LogText().find("The DNS-Server has no information"), std::string::npos);
  // Every row is answered at once: none waited for the time-out.
  EXPECT_EQ(LogText().find("timed out"), std::string::npos);
}

TEST_F(MxResolverTest, QueriesCarryRandomIdsAndTheQuestion) {
  FakeDnsServer server([](const Bytes& q) { return Datagrams{{Reply(q, GoodRecords(), 1)}}; });
  ASSERT_TRUE(server.ok());
  UsePort(server.port());
  for (int i = 0; i < 8; ++i) {
    std::string hosts;
    ASSERT_EQ(QueryMxHosts("127.0.0.1", "Remote.Test", hosts), 1);
    EXPECT_EQ(hosts, "mx1.remote.test");
  }
  // The server stores a query before it answers, so once the eight calls have returned all their
  // queries are in this copy. A count of exactly eight also shows that no query was repeated.
  std::vector<Bytes> queries = server.queries();
  ASSERT_EQ(queries.size(), 8u);
  std::set<uint16_t> ids;
  bool above127 = false;
  for (const Bytes& q : queries) {
    ids.insert(QueryId(q));
    above127 = above127 || QueryId(q) > 127;
    Bytes rest(q.begin() + 2, q.end());
    // Everything after the id is compared: only the recursion-desired flag set, one question, no
    // records, and the name in the case the caller gave.
    EXPECT_EQ(rest, Cat({U16(0x0100), U16(1), U16(0), U16(0), U16(0), Question("Remote.Test")}));
  }
  // Eight ids from a 16-bit random source: all alike, or all below 128 (a
  // tick count modulo 128), would be a broken source.
  EXPECT_GT(ids.size(), 1u);
  // A random id is below 128 with chance 128/65536 = 1/512, so all eight are with chance 2^-72.
  EXPECT_TRUE(above127);
}

TEST_F(MxResolverTest, ForeignRepliesDoNotExtendTheWait) {
  ServerSettingsBlock b = *GetServerSettings();
  b.DnsTimeout = 1;
  SetServerSettings(b);
  // A stream of wrong-id replies, one every 50 ms for a minute: a wait
  // that each of them extended would outlast the stream.
  constexpr int kStream = 1200;
  // When the test ends, the server's destructor sets its stop flag, which is checked before each
  // datagram, so the rest of the minute is not waited out.
  FakeDnsServer server([](const Bytes& q) {
    Datagrams out;
    for (int i = 0; i < kStream; ++i) {
      // Flipping the lowest bit of the id makes each reply foreign while its question still
      // matches.
      out.push_back({Reply(q, EvilRecords(), 1, 0, 0, 0x8180, 1)});
      out.back().pauseMs = 50;
    }
    return out;
  });
  ASSERT_TRUE(server.ok());
  UsePort(server.port());
  std::string hosts = "stale";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // About 20 datagrams fit into the one-second wait, far fewer than the 1200 of the stream.
  EXPECT_LT(server.sent(), kStream);  // it gave up while the stream still flowed
  EXPECT_EQ(hosts, "");
  // The lower bound shows that the foreign replies did not end the wait early either.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_NE(LogText().find("DNS 127.0.0.1 timed out"), std::string::npos);
}
