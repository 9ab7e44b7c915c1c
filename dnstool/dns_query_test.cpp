// The engine's socket side against a scripted name server on loopback: the
// query it sends, the reply it takes (and the datagrams it drops), silence,
// and the failures before anything is sent.
#include "dnstool/dns_query.h"

#include <gtest/gtest.h>

#include "dns/dns_testkit.h"
#include "tests/support/wait_until.h"

namespace dnstool {
namespace {

using namespace dns_test;

QueryOptions On(const FakeDnsServer& server, bool dump = true) {
  QueryOptions o;
  o.port = server.port();
  o.withDump = dump;
  return o;
}

Bytes AnswerTo(const Bytes& query, uint16_t id, std::initializer_list<Bytes> records) {
  // The question as the query carried it, then the records.
  Bytes out = Cat({U16(id), U16(0x8180), U16(1), U16(static_cast<uint16_t>(records.size())), U16(0), U16(0)});
  out.insert(out.end(), query.begin() + 12, query.end());
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(DnsQuery, SendsOneQuestionAndTakesOnlyTheServersReplyWithItsId) {
  FakeDnsServer server([](const Bytes& q) {
    return std::vector<FakeDnsServer::Datagram>{
        {AnswerTo(q, kQueryId, {A(Ptr(12), 6, 6, 6, 6)}), true},   // another port: a forger
        {AnswerTo(q, 4711, {A(Ptr(12), 7, 7, 7, 7)})},             // another query's answer
        {AnswerTo(q, kQueryId, {A(Ptr(12), 192, 0, 2, 1)})},
    };
  });
  ASSERT_TRUE(server.ok());
  QueryResult r = QueryNameServer("127.0.0.1", "Host.Example.test", 1, kQueryRecursionDesired, On(server));
  ASSERT_EQ(r.code, 1);
  EXPECT_EQ(r.lines[0], "host.example.test\tHost address (A)\tIN\t1 hrs.\t192.0.2.1\t");
  EXPECT_FALSE(r.dump.empty());

  ASSERT_EQ(server.queries().size(), 1u);
  const Bytes q = server.queries()[0];
  EXPECT_EQ(q, Cat({Header(12345, 0x0100, 1, 0), Labels("Host.Example.test"), U16(1), U16(1)}));
  EXPECT_EQ(q.size(), std::string("Host.Example.test").size() + 18);
}

TEST(DnsQuery, MxRecursiveModeOverTheWire) {
  FakeDnsServer server([](const Bytes& q) {
    return std::vector<FakeDnsServer::Datagram>{
        {AnswerTo(q, kQueryId, {Mx(Ptr(12), 10, Labels("mx1.test")), Mx(Ptr(12), 20, Labels("mx2.test"))})}};
  });
  ASSERT_TRUE(server.ok());
  QueryResult r = QueryNameServer("localhost", "remote.test", 255, kQueryRecursionDesired, On(server, false));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.RecordsText(), "10\t   mx1.test|20\t   mx2.test|");
  EXPECT_TRUE(r.dump.empty());
}

TEST(DnsQuery, SilenceRunsOutTheWait) {
  FakeDnsServer server([](const Bytes&) { return std::vector<FakeDnsServer::Datagram>{}; });
  ASSERT_TRUE(server.ok());
  QueryOptions o = On(server);
  o.waitMs = 300;
  QueryResult r = QueryNameServer("127.0.0.1", "host.test", 1, kQueryRecursionDesired, o);
  EXPECT_EQ(r.code, kQueryTimeout);
  EXPECT_EQ(r.RecordsText(), "");
  // The server's thread records the question when it gets to it, which on a
  // loaded machine may be after the wait: the one question sent, never more.
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !server.queries().empty(); }));
  EXPECT_EQ(server.queries().size(), 1u);
}

TEST(DnsQuery, FailuresBeforeTheWait) {
  struct Case {
    const char* server;
    std::string name;
    int code;
  };
  const Case cases[] = {
      {"a..b.invalid", "host.test", kQueryNoServer},
      {"", "host.test", kQueryNoServer},
      {"127.0.0.1", std::string(128, 'a'), kQuerySendError},  // longer than a query name may be
      {"127.0.0.1", "a..b", kQuerySendError},                 // an empty label
      {"127.0.0.1", "", kQuerySendError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + std::string(" ") + c.name);
    QueryOptions o;
    o.waitMs = 1;
    QueryResult r = QueryNameServer(c.server, c.name, 1, kQueryRecursionDesired, o);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.RecordsText(), "");
  }
}

}  // namespace
}  // namespace dnstool
