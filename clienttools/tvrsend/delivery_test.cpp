// The MX lookup against a scripted name server (exact replies, foreign
// datagrams) and the whole delivery against dnsmasq and an aiosmtpd sink.
#include "clienttools/tvrsend/delivery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QTemporaryDir>
#include <thread>

#include "clienttools/tvrsend/message_builder.h"
#include "clienttools/tvrsend/mx_lookup.h"
#include "clienttools/tvrsend/send_job.h"
#include "guikit/test_services.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/loopback.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_home.h"

namespace tvrsend {
namespace {

// Encodes a host name as DNS labels, each with a length byte in front and a zero byte at the end:
// "ns.test" becomes 2 "ns" 4 "test" 0.
std::string Name(const std::string& dotted) {
  std::string out;
  size_t at = 0;
  while (at < dotted.size()) {
    size_t dot = dotted.find('.', at);
    std::string label = dotted.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    out += static_cast<char>(label.size()) + label;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // Added as a single char; an empty string literal would add nothing.
  return out + '\0';
}

// Two bytes, high byte first, as DNS sends them: 300 becomes 0x01 0x2C.
std::string Word(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A reply to `query` with the given records (type, preference, host).
std::string Reply(const std::string& query, uint16_t id, const std::vector<std::tuple<int, int, std::string>>& rrs) {
  // The 12-byte header: id, flags of a successful answer, one question, the number of answers, and
  // no records in the last two sections.
  std::string r = Word(id) + Word(0x8180) + Word(1) + Word(static_cast<int>(rrs.size())) + Word(0) + Word(0);
  // Repeats the question from the query, which starts right after its header.
  r += query.substr(12);
  for (auto& [type, pref, host] : rrs) {
    // Only an MX record (type 15) has a preference in front of the host name.
    std::string data = (type == 15 ? Word(pref) : "") + Name(host);
    // 0xC00C points back to offset 12, the name in the question. Then follow type, class 1, the
    // lifetime of 300 seconds in two words, and the length of the data.
    r += Word(0xC00C) + Word(type) + Word(1) + Word(0) + Word(300) + Word(static_cast<int>(data.size())) + data;
  }
  return r;
}

class ScriptedNameServer {
 public:
  bool Start() {
    socket_ = tavrin_test::LoopbackSocket::UdpAtFixedPort(53, address_);
    return socket_.ok();
  }
  // Answers one query: first with the datagrams of `noise` (which the
  // lookup must drop), then with `answer(query)`.
  void AnswerOnce(std::function<std::string(const std::string&)> answer, bool foreignFirst) {
    // `answer` is copied because the thread outlives this call.
    thread_ = std::thread([this, answer, foreignFirst] {
      char buf[1024];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // Waits for the query, so Join returns only after the test has made its lookup.
      ssize_t n = recvfrom(socket_.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      std::string query(buf, static_cast<size_t>(n));
      std::string good = answer(query);
      if (foreignFirst) {
        std::string wrongId = good;
        // Changes the first byte of the id, so this datagram matches no query that was sent.
        wrongId[0] ^= 0x55;
        sendto(socket_.fd(), wrongId.data(), wrongId.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        // A second socket has another port, so this copy has the right id but the wrong sender.
        tavrin_test::LoopbackSocket other = tavrin_test::LoopbackSocket::Udp(address_);
        sendto(other.fd(), good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      sendto(socket_.fd(), good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Destroying a std::thread that was not joined would end the program.
  ~ScriptedNameServer() { Join(); }
  const std::string& address() const { return address_; }

 private:
  tavrin_test::LoopbackSocket socket_;
  std::string address_;
  std::thread thread_;
};

TEST(MxLookup, SortsByPreferenceAndTakesOnlyTheAnswerFromTheServerAsked) {
  ScriptedNameServer server;
  ASSERT_TRUE(server.Start());
  server.AnswerOnce(
      [](const std::string& q) {
        return Reply(q, kMxQueryId,
                     {{15, 20, "first.pref.test"}, {15, 10, "second.pref.test"}, {2, 0, "ns.pref.test"},
                      {15, 10, "third.pref.test"}});
      },
      /*foreignFirst=*/true);
  std::string hosts, error;
  // Three of the four records count, as type 2 names a name server. The two hosts with preference
  // 10 come first, in the order of the reply, and the one with 20 last.
  EXPECT_EQ(LookupMxHosts(server.address(), "bob@pref.test", hosts, error, {53, 30000}), 3);
  EXPECT_EQ(hosts, "second.pref.test third.pref.test first.pref.test");
  EXPECT_EQ(error, "");
}

// A reply that holds only other records gives 0 hosts without an error, while an empty reply gives
// 0 with one. DeliverByMx tries the domain's own address in both cases.
TEST(MxLookup, RepliesWithoutMailHostsAndBadAddresses) {
  struct Row {
    const char* name;
    std::vector<std::tuple<int, int, std::string>> records;
    std::string error;
  } rows[] = {
      {"only name servers", {{2, 0, "ns1.pref.test"}, {2, 0, "ns2.pref.test"}}, ""},
      {"no records", {}, "The host has no information ({server})\n"},
  };
  for (const Row& r : rows) {
    ScriptedNameServer server;
    ASSERT_TRUE(server.Start());
    server.AnswerOnce([&r](const std::string& q) { return Reply(q, kMxQueryId, r.records); }, false);
    std::string hosts, error;
    EXPECT_EQ(LookupMxHosts(server.address(), "bob@pref.test", hosts, error, {53, 30000}), 0) << r.name;
    std::string expected = r.error;
    // The address is chosen at run time, so the table holds a placeholder of 8 characters.
    if (size_t at = expected.find("{server}"); at != std::string::npos) expected.replace(at, 8, server.address());
    EXPECT_EQ(error, expected) << r.name;
    EXPECT_EQ(hosts, "") << r.name;
  }
  std::string hosts, error;
  // Without "@" there is no domain to ask for, so no name server is started for this case.
  EXPECT_EQ(LookupMxHosts("127.0.0.1", "no-domain", hosts, error), 0);
  EXPECT_EQ(error, "Invalid domain no-domain\n");
}

TEST(MxLookup, NameServerLists) {
  // Blanks, tabs, commas and semicolons all separate, and several in a row give no empty entries.
  EXPECT_EQ(SplitNameServerList(" 10.0.0.1;\t10.0.0.2,ns.x.test  10.0.0.3;;"),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "ns.x.test", "10.0.0.3"}));
}

// The whole way by DNS: dnsmasq names the exchanger, an aiosmtpd sink is it.
class MxDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    folder_ = dir_.path().toStdString();
    // Chosen first because both the sink and the DNS records below need it.
    address_ = tavrin_test::CandidateLoopbackAddress();
    ASSERT_TRUE(sink_.Start(folder_, address_, err)) << err;
    // remote.test has an exchanger, direct.test has only the sink's address, and nomx.test has an
    // address without a mail server.
    ASSERT_TRUE(dns_.StartAtPort53(folder_,
                                   {"--mx-host=remote.test,mx1.remote.test,10", "--host-record=mx1.remote.test," + address_,
                                    "--host-record=nomx.test,127.0.0.4", "--host-record=direct.test," + address_},
                                   err))
        << err;
    job_.tempFolder = folder_;
    job_.localHost = "pc1.x.test";
    job_.originator = "ann@x.test";
    // Hosts found by DNS are contacted at the job's port, so it must be the sink's.
    job_.port = sink_.port();
    job_.nameServers = dns_.address();
    job_.dnsWaitMs = 30000;
    job_.replyWaitMs = 20000;
    job_.textFile = folder_ + "/text";
    // The second line is a lone dot, which ends a message in SMTP unless the sender escapes it.
    tavrin_test::WriteTestFile(job_.textFile, "Hello\r\n.\r\n");
  }
  QTemporaryDir dir_;
  std::string folder_, address_;
  tavrin_test::SmtpSink sink_;
  tavrin_test::Dnsmasq dns_;
  guikit::TestServices services_;
  SendJob job_;
};

TEST_F(MxDelivery, EachRecipientOnceThroughItsExchanger) {
  // The relay does not answer; the name server takes over.
  job_.relayHost = "127.255.255.254";
  job_.toList = "bob@remote.test";
  // The last address differs from the To address only in case and must be dropped.
  job_.ccList = "carl@remote.test BOB@remote.test";
  // Building the message also delivers it, so this one call runs the whole path.
  EXPECT_EQ(BuildMimeMessage(job_), 1);
  std::string got = sink_.Received();
  EXPECT_NE(got.find("RCPT bob@remote.test\n"), std::string::npos) << got;
  EXPECT_NE(got.find("RCPT carl@remote.test\n"), std::string::npos) << got;
  // Searches again from one character after the first hit, so a second delivery to bob would be
  // found.
  EXPECT_EQ(got.find("RCPT bob@remote.test", got.find("RCPT bob@remote.test") + 1), std::string::npos) << got;
  EXPECT_NE(got.find("\nHello\r\n.\r\n"), std::string::npos) << "a lone dot is text";
  // The relay that was not reached is reported even though the send succeeds by DNS.
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "Unknown host: 127.255.255.254");
}

TEST_F(MxDelivery, ADomainWithoutExchangerIsReachedAtItsOwnAddress) {
  job_.toList = "dora@direct.test";
  EXPECT_EQ(BuildMimeMessage(job_), 1);
  EXPECT_NE(sink_.Received().find("RCPT dora@direct.test\n"), std::string::npos) << sink_.Received();
  // The missing exchanger is no error once the domain's address is found, so no box appears.
  EXPECT_TRUE(services_.boxes().shown.empty());
}

TEST_F(MxDelivery, WhoWasNotReachedIsNamedAndTheSendFails) {
  // nomx.test has an address where no mail server answers; none.test
  // has neither exchanger nor address.
  job_.toList = "bob@remote.test joe@nomx.test ida@none.test";
  // One missed recipient makes the whole send fail, although bob gets his copy.
  EXPECT_EQ(BuildMimeMessage(job_), 0);
  EXPECT_NE(sink_.Received().find("RCPT bob@remote.test\n"), std::string::npos);
  ASSERT_FALSE(services_.boxes().shown.empty());
  // Failed lookups and connections may show boxes of their own earlier, so only the last one is
  // checked; it names the missed recipients in the order of the list.
  EXPECT_EQ(services_.boxes().shown.back().text,
            "The message was not delivered to:\njoe@nomx.test\nida@none.test\n");
  EXPECT_EQ(services_.boxes().shown.back().caption, "Error");
}

}  // namespace
}  // namespace tvrsend
