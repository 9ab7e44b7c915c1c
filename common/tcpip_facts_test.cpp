/*
 * Runs the fact reader on resolver and hosts files written into a temporary directory, so that the
 * results do not depend on the machine's own configuration. The fixture's helper writes the two
 * files and calls the reader, and a table of cases goes through it one by one. One check leaves
 * the host name empty and compares with gethostname(). The name-server cut needs no files and is
 * tested without the fixture.
 */
#include "common/tcpip_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

class TcpipFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, as mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/tavrin-tcpip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir takes only an empty directory, so the files go first; unlink simply fails for one that
    // was not written.
    unlink((dir_ + "/resolv.conf").c_str());
    unlink((dir_ + "/hosts").c_str());
    rmdir(dir_.c_str());
  }
  // A null text means that the file does not exist, which differs from "", an empty file.
  TcpipFacts Read(const std::string& host, const char* resolv, const char* hosts = nullptr) {
    TcpipFactSources s;
    s.hostName = host;
    s.resolvConf = dir_ + "/resolv.conf";
    s.hosts = dir_ + "/hosts";
    // The case table calls this repeatedly within one test, so the files of the case before must
    // go, or a null text would still find them.
    unlink(s.resolvConf.c_str());
    unlink(s.hosts.c_str());
    if (resolv != nullptr) std::ofstream(s.resolvConf) << resolv;
    if (hosts != nullptr) std::ofstream(s.hosts) << hosts;
    return ReadTcpipFacts(s);
  }
  std::string dir_;
};

TEST_F(TcpipFactsTest, HostDomainAndNameServersFromTheirSources) {
  struct Case {
    const char* name;
    const char* host;
    const char* resolv;
    const char* hosts;
    const char* hostname;
    const char* domain;
    const char* servers;
  };
  // In the second case the commented-out server and "; comment" are cut, the tab separates words
  // as a blank does, and the options line is ignored, which leaves three addresses.
  const Case cases[] = {
      {"full host name gives the domain", "mail.example.test", "domain other.test\nnameserver 192.0.2.1\n",
       nullptr, "mail", "example.test", "192.0.2.1"},
      {"servers joined by blanks in file order", "vm",
       "nameserver 192.0.2.1\n# nameserver 192.0.2.9\nnameserver\t192.0.2.2 ; comment\n"
       "options ndots:1\nnameserver 2001:db8::1\n",
       nullptr, "vm", "", "192.0.2.1 192.0.2.2 2001:db8::1"},
      {"resolv.conf domain when the name is short", "vm", "domain corp.test\nnameserver 10.0.0.1\n", nullptr,
       "vm", "corp.test", "10.0.0.1"},
      {"first search name", "vm", "search a.test b.test\n", nullptr, "vm", "a.test", ""},
      {"the last of domain and search wins", "vm", "domain d.test\nsearch s.test x.test\n", nullptr, "vm",
       "s.test", ""},
      {"hosts file gives the full name before resolv.conf", "vm", "domain d.test\n",
       "127.0.0.1 localhost\n127.0.1.1 vm.lan.test vm # me\n", "vm", "lan.test", ""},
      {"hosts line without a dotted name of the host", "vm", "search s.test\n",
       "127.0.1.1 vm other.test\n", "vm", "s.test", ""},
      {"trailing dots dropped", "mail.example.test.", "search s.test.\n", nullptr, "mail", "example.test", ""},
      {"no files at all", "vm", nullptr, nullptr, "vm", "", ""},
      {"keyword without a value is skipped", "vm", "nameserver\ndomain\n", nullptr, "vm", "", ""},
  };
  for (const Case& c : cases) {
    // EXPECT failures do not stop the loop, so the trace tells which case failed.
    SCOPED_TRACE(c.name);
    TcpipFacts f = Read(c.host, c.resolv, c.hosts);
    EXPECT_EQ(f.Hostname, c.hostname);
    EXPECT_EQ(f.Domain, c.domain);
    EXPECT_EQ(f.NameServer, c.servers);
  }
}

TEST_F(TcpipFactsTest, FullHostNameAndTheMachinesOwnName) {
  EXPECT_EQ(FullHostName(Read("mail.example.test", nullptr)), "mail.example.test");
  EXPECT_EQ(FullHostName(Read("vm", nullptr)), "vm");

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // The domain is not checked here, as it may come from the machine's real host name.
  TcpipFacts own = Read("", "nameserver 192.0.2.53\n");
  // Without a dot, find gives npos and substr keeps the whole name.
  EXPECT_EQ(own.Hostname, std::string(host).substr(0, std::string(host).find('.')));
  EXPECT_EQ(own.NameServer, "192.0.2.53");
}

TEST(FirstNameServer, CutAtBlankElseSemicolonElseComma) {
  // "a,b c" and "a;b,c" hold two kinds of separator and pin down their order of rank.
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1 192.0.2.2", "192.0.2.1"}, {"192.0.2.1,192.0.2.2", "192.0.2.1"},
      {"192.0.2.1;192.0.2.2", "192.0.2.1"}, {"a,b c", "a,b"},
      {"a;b,c", "a"},                       {"192.0.2.1", "192.0.2.1"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(FirstNameServer(in), out) << in;
}

}  // namespace
