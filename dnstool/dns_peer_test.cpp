// The engine against real name servers at port 53: dnsmasq for the common
// types, the scripted server for the rare types, a name that does not exist,
// datagrams that are not the reply, silence and referral chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dnstool/dns_query.h"
#include "dnstool/mx_trace.h"
#include "dnstool/peer_test_support.h"

namespace dnstool {
namespace {

// Each fixture starts its servers once for the whole suite and keeps them in static pointers, so
// the tests share them and SetUp only checks that the start worked. The tests then send real
// queries through QueryNameServer or TraceMailExchangers and compare result lines, codes and the
// list of servers asked. Answers from dnsmasq are compared in parts, which leaves the time to live
// out, while the scripted server's answers are compared as whole lines.
class DnsmasqPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new dnstool_test::ZoneServer;
    // The error text is kept beside the server because SetUp prints it before a test, after this
    // function has returned.
    error_ = new std::string;
    server_->Start(*error_);  // a failed start leaves no address: SetUp reports it
  }
  static void TearDownTestSuite() {
    delete server_;
    delete error_;
    server_ = nullptr;
    error_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to query without
  // an address.
  void SetUp() override { ASSERT_FALSE(server_->address().empty()) << *error_; }
  static dnstool_test::ZoneServer* server_;
  static std::string* error_;
};
dnstool_test::ZoneServer* DnsmasqPeer::server_ = nullptr;
std::string* DnsmasqPeer::error_ = nullptr;

TEST_F(DnsmasqPeer, CommonTypesAsTheGridShowsThem) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"www.zone.test", 1, {"www.zone.test\tHost address (A)\tIN\t0 sec.\t192.0.2.10\t"}},
      {"zone.test", 16, {"zone.test\tText entry(TXT)\tIN\t0 sec.\tv=spf1 mx -all\t"}},
      {"zone.test", 2, {"zone.test\tNameserver (NS)\tIN\t10 min.\tns1.zone.test\t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryResult r = QueryNameServer(server_->address(), c.name, c.type, kQueryRecursionDesired);
    // The count may exceed one, because records after the answer section are decoded too; only the
    // first line is checked. The assertion is fatal since lines[0] is read next.
    ASSERT_GE(r.code, 1);
    // Compares name, type and class: everything up to and including the TAB after "IN". The time
    // to live that follows is left out, so the "0 sec." and "10 min." of the table are not
    // checked.
    EXPECT_EQ(r.lines[0].substr(0, r.lines[0].find("\tIN\t") + 4),
              c.lines[0].substr(0, c.lines[0].find("\tIN\t") + 4));
    EXPECT_EQ(r.lines[0].substr(r.lines[0].rfind('\t', r.lines[0].size() - 2)),
              c.lines[0].substr(c.lines[0].rfind('\t', c.lines[0].size() - 2)));
  }

  QueryResult mx = QueryNameServer(server_->address(), "zone.test", 15, kQueryRecursionDesired);
  ASSERT_GE(mx.code, 2);
  std::vector<std::string> data;
  // Here the search from the end finds the TAB between host and preference. Going back 13
  // characters, the length of "mx1.zone.test", gives "mx1.zone.test\t10\t"; a host name of another
  // length would need another number.
  for (int i = 0; i < 2; ++i) data.push_back(mx.lines[i].substr(mx.lines[i].rfind('\t', mx.lines[i].size() - 2) - 13));
  // Sorting makes the check independent of the order in which the server lists its two exchangers.
  std::sort(data.begin(), data.end());
  EXPECT_EQ(data[0], "mx1.zone.test\t10\t");
  EXPECT_EQ(data[1], "mx2.zone.test\t20\t");
  // Type 15 is 0x0F, so the dump of an MX reply has to show that byte.
  EXPECT_NE(mx.dump.find("0Fh\t"), std::string::npos);
}

TEST_F(DnsmasqPeer, TheFiveLinesOfAnSoa) {
  QueryResult r = QueryNameServer(server_->address(), "zone.test", 6, kQueryRecursionDesired);
  ASSERT_GE(r.code, 1);
  const std::string& line = r.lines[0];
  EXPECT_EQ(line.substr(0, line.find("\tIN\t")), "zone.test\tStart of authority zone (SOA)");
  // The text stops after "Minimum: " because the zone's --auth-soa option sets the serial,
  // refresh, retry and expire values but no minimum.
  EXPECT_NE(line.find("\tns1.zone.test\nhostmaster.zone.test\nSerial: 2024010101\nRefresh: 1200\nRetry: 180\n"
                      "Expire: 1209600\nMinimum: "),
            std::string::npos)
      << line;
}

class ScriptedPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servers_ = new dnstool_test::ScriptedNameServers;
    error_ = new std::string;
    // On failure the object is deleted at once, so a null servers_ is what tells SetUp that the
    // start failed; error_ stays alive for its message.
    if (!servers_->Start(*error_)) {
      delete servers_;
      servers_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete servers_;
    delete error_;
    servers_ = nullptr;
    error_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(servers_, nullptr) << *error_; }
  // Type 255 asks for records of any type, so one query can bring back several kinds:
  // host.rare.test gives its A, MX and TXT lines together.
  static QueryResult All(const std::string& name, const std::string& role = "rare") {
    return QueryNameServer((*servers_)[role], name, 255, kQueryRecursionDesired);
  }
  static dnstool_test::ScriptedNameServers* servers_;
  static std::string* error_;
};
dnstool_test::ScriptedNameServers* ScriptedPeer::servers_ = nullptr;
std::string* ScriptedPeer::error_ = nullptr;

TEST_F(ScriptedPeer, RareTypes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  std::string unknown;
  // Builds the expected text for the 32 data bytes 0x41 to 0x60, each as hex and character: "41
  // (A) 42 (B) " and so on. One piece is 7 characters and a NUL, which fits the buffer.
  for (int c = 0x41; c < 0x41 + 32; ++c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x (%c) ", c, c);
    unknown += buf;
  }
  const Case cases[] = {
      {"wks.rare.test",
       {"wks.rare.test\tWell known service description (WKS)\tIN\t1 hrs.\t192.0.2.25\nProtocol: TCP\n"
        "Services: smtp, pop3\t"}},
      {"hinfo.rare.test", {"hinfo.rare.test\tHost information (HINFO)\tIN\t1 hrs.\tPDP-11/70\nRSX-11M\t"}},
      {"minfo.rare.test",
       {"minfo.rare.test\tMailbox information (MINFO)\tIN\t1 hrs.\tlist-request.rare.test\nowner-list.rare.test\t"}},
      {"rp.rare.test",
       {"rp.rare.test\tResponsible person (RP)\tIN\t1 hrs.\tMailbox: admin.rare.test\nText: info.rare.test\t"}},
      {"x25.rare.test", {"x25.rare.test\tX.25 address (X25)\tIN\t1 hrs.\t311061700956\t"}},
      {"rt.rare.test", {"rt.rare.test\tRoute through (RT)\tIN\t1 hrs.\trelay.rare.test\t20\t"}},
      {"unknown.rare.test",
       {"unknown.rare.test\tUnknown (4711)\tIN\t1 hrs.\t" + unknown + "\t",
        "unknown.rare.test\tHost address (A)\tIN\t59 sec.\t192.0.2.47\t"}},
      {"host.rare.test",
       {"host.rare.test\tHost address (A)\tIN\t1 hrs.\t192.0.2.1\t",
        "host.rare.test\tMail exchange (MX)\tIN\t1 days\tmx.rare.test\t10\t",
        "host.rare.test\tText entry(TXT)\tIN\t5 min.\tv=spf1 mx -all\t"}},
      // No such name: the zone's SOA from the authority section.
      {"missing.rare.test",
       {"rare.test\tStart of authority zone (SOA)\tIN\t10 min.\tns.rare.test\nhostmaster.rare.test\n"
        "Serial: 2024010101\nRefresh: 7200\nRetry: 900\nExpire: 1209600\nMinimum: 600"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryResult r = All(c.name);
    EXPECT_EQ(r.code, static_cast<int>(c.lines.size()));
    // Whole vectors are compared, so the order of the records, their times to live and the closing
    // TABs all count.
    EXPECT_EQ(r.lines, c.lines);
  }
}

TEST_F(ScriptedPeer, DatagramsThatAreNotTheReplyAreDropped) {
  // From another address with the right ID, then from the server with
  // another ID, then the reply.
  QueryResult r = All("anything.test", "foreign");
  ASSERT_EQ(r.code, 1);
  EXPECT_EQ(r.lines[0], "anything.test\tHost address (A)\tIN\t1 min.\t192.0.2.99\t");
}

TEST_F(ScriptedPeer, SilenceIsATimeout) {
  QueryOptions o;
  // Shortens the default wait of 15,000 ms, which the test would otherwise sit through in full.
  o.waitMs = 500;
  QueryResult r = QueryNameServer((*servers_)["silent"], "host.test", 1, kQueryRecursionDesired, o);
  EXPECT_EQ(r.code, kQueryTimeout);
}

TEST_F(ScriptedPeer, ReferralChains) {
  const TraceTexts texts{"Contacting nameserver %s\r\n", "\r\n%s-> Contacting nameserver %s\r\n"};
  std::vector<std::string> asked;
  // Captures `asked` by reference and appends to it, so the list grows across traces until it is
  // cleared.
  auto record = [&](const std::string& s) { asked.push_back(s); };

  TraceResult t = TraceMailExchangers((*servers_)["root"], "mail.chain.test", texts, record);
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(asked, (std::vector<std::string>{(*servers_)["root"], (*servers_)["tld"], (*servers_)["leaf"]}));
  // Each referral adds one TAB to the indent, and exchanger lines get one more than that: two
  // referrals put three TABs before "10".
  EXPECT_EQ(t.trace, "Contacting nameserver " + (*servers_)["root"] + "\r\n" +               //
                         "\r\n\t-> Contacting nameserver " + (*servers_)["tld"] + "\r\n" +  //
                         "\r\n\t\t-> Contacting nameserver " + (*servers_)["leaf"] + "\r\n" +
                         "\t\t\t10\t   mx1.chain.test\r\n\t\t\t20\t   mx2.chain.test\r\n");

  struct Gives {
    const char* role;
    int code;
    size_t asked;
  };
  // `asked` counts servers about to be queried, so the silent one counts as 1 although it never
  // answers. "self" also stops at 1, because its referral names a server already in the set.
  const Gives cases[] = {
      {"loop1", kTraceGaveUp, 2},  // loop1 -> loop2 -> loop1: not asked again
      {"self", kTraceGaveUp, 1},
      {"deep1", 1, 17},            // 16 referrals are followed
      {"deep0", kTraceGaveUp, 17}, // the 17th is not
      {"silent", 0, 1},
  };
  for (const Gives& g : cases) {
    SCOPED_TRACE(g.role);
    // Without this the counts of earlier cases would be added to the next one.
    asked.clear();
    // Only the silent server's answer is waited for briefly: the others
    // answer, however long a loaded machine takes them to.
    QueryOptions o;
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    if (g.role == std::string("silent")) o.waitMs = 500;
    t = TraceMailExchangers((*servers_)[g.role], "mail.chain.test", texts, record, o);
    EXPECT_EQ(t.code, g.code);
    EXPECT_EQ(asked.size(), g.asked);
  }
}

}  // namespace
}  // namespace dnstool
