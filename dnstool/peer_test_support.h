// Real name servers for the DNS query tool's tests, each at port 53 (the
// tool asks no other port) of loopback addresses of their own: dnsmasq with
// a small zone, and the scripted server testdata/scripted_dns.py for what
// dnsmasq cannot give (rare types, referral chains, foreign datagrams,
// silence). Both are stopped by their process ids when the object goes.
// Test code only (header-only, for the *_test.cpp files).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/dnsmasq.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace dnstool_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tavrin-dnstool-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (system(cmd.c_str()) != 0) {
      }
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The scripted server's roles and the address each one answers at.
class ScriptedNameServers {
 public:
  bool Start(std::string& error) {
    const std::string ready = dir_.path() + "/ready";
    options_.output = dir_.path() + "/server.log";
    if (!process_.Start({"/usr/bin/python3", std::string(DNSTOOL_TESTDATA) + "/scripted_dns.py", ready}, options_,
                        error))
      return false;
    if (!tavrin_test::WaitUntil([&] { return access(ready.c_str(), R_OK) == 0 || !process_.Running(); }) ||
        !process_.Running()) {
      error = "the scripted name server did not start: " + tavrin_test::ReadTestFile(options_.output);
      return false;
    }
    std::istringstream lines(tavrin_test::ReadTestFile(ready));
    std::string role, address;
    while (lines >> role >> address) addresses_[role] = address;
    return true;
  }
  std::string operator[](const std::string& role) const {
    auto it = addresses_.find(role);
    return it == addresses_.end() ? std::string() : it->second;
  }

 private:
  TempDir dir_;
  tavrin_test::ChildOptions options_;
  tavrin_test::ChildProcess process_;
  std::map<std::string, std::string> addresses_;
};

// dnsmasq with the zone "zone.test": SOA and NS of its own, a host, two
// mail exchangers and a TXT record, two mail exchangers with long names
// for a name of its own, and a long TXT record (kLongText) for another.
class ZoneServer {
 public:
  // A TXT string of 250 characters in short words: it wraps into many lines
  // in a narrow column.
  static constexpr const char* kLongText =
      "v=spf1 ip4:192.0.2.1 ip4:192.0.2.2 ip4:192.0.2.3 ip4:192.0.2.4 a mx ptr include:a.zone.test "
      "include:b.zone.test include:c.zone.test include:d.zone.test include:e.zone.test exists:f.zone.test "
      "redirect=g.zone.test exp=h.zone.test ~all x y z";

  bool Start(std::string& error) {
    return server_.StartAtPort53(dir_.path(),
                                 {"--auth-zone=zone.test", "--auth-server=ns1.zone.test,{address}",
                                  "--auth-soa=2024010101,hostmaster.zone.test,1200,180,1209600",
                                  "--host-record=www.zone.test,192.0.2.10", "--mx-host=zone.test,mx1.zone.test,10",
                                  "--mx-host=zone.test,mx2.zone.test,20", "--txt-record=zone.test,v=spf1 mx -all",
                                  "--host-record=mx1.zone.test,192.0.2.25", "--host-record=mx2.zone.test,192.0.2.26",
                                 "--mx-host=mail.backup-exchangers.zone.test,mx2.backup.far-away-exchanger.zone.test,10",
                                 "--mx-host=mail.backup-exchangers.zone.test,mx3.second-backup.exchangers.zone.test,20",
                                 std::string("--txt-record=long.zone.test,") + kLongText},
                                 error);
  }
  const std::string& address() const { return server_.address(); }

 private:
  TempDir dir_;
  tavrin_test::Dnsmasq server_;
};

}  // namespace dnstool_test
