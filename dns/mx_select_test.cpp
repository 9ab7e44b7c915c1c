/*
 * Runs SelectMxHosts over a table of MX and NS entries and SplitNameServers over a few semicolon
 * lists. Each table row goes through the same call for remote.test, and its return value, host
 * string and referral are compared with the row. The two helpers build the entries, so a row shows
 * only preference, type and host name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/mx_resolver.h"

namespace {

MxHostEntry MxE(int32_t preference, const char* host) {
  MxHostEntry e;
  e.preference = preference;
  e.type = kDnsTypeMx;
  std::snprintf(e.host, sizeof e.host, "%s", host);
  return e;
}

// Sets no preference; the rows expect such an entry to yield a referral at most, not a mail host.
MxHostEntry NsE(const char* host) {
  MxHostEntry e;
  e.type = kDnsTypeNs;
  std::snprintf(e.host, sizeof e.host, "%s", host);
  return e;
}

}  // namespace

// In the row with this host at 10, ME.test matches me.test despite the case, so b.test at 20 and
// peer.test at 10 both go and only a.test at 5 remains, giving 1.
TEST(MxSelection, OrderOwnPreferenceAndReferrals) {
  struct Row {
    const char* what;
    std::vector<MxHostEntry> entries;
    bool sawMx;
    const char* hostName;
    // The number of hosts kept, kMxThisHostIsBest when none ranks before this host, or -1 when
    // there is only a referral.
    int32_t result;
    std::string hosts;
    std::string referral;
  } rows[] = {
      {"sorted by preference",
       {MxE(20, "b.test"), MxE(10, "a.test"), MxE(30, "c.test")},
       true,
       "me.test",
       3,
       "a.test b.test c.test",
       ""},
      {"equal preferences keep their order",
       {MxE(10, "x.test"), MxE(5, "first.test"), MxE(10, "y.test"), MxE(10, "z.test")},
       true,
       "me.test",
       4,
       "first.test x.test y.test z.test",
       ""},
      {"this host at 10 drops 10 and above",
       {MxE(20, "b.test"), MxE(5, "a.test"), MxE(10, "ME.test"), MxE(10, "peer.test")},
       true,
       "me.test",
       1,
       "a.test",
       ""},
      {"the highest preference value is kept when this host is no exchanger",
       {MxE(65535, "last.test"), MxE(10, "a.test")},
       true,
       "me.test",
       2,
       "a.test last.test",
       ""},
      {"this host the best exchanger",
       {MxE(20, "b.test"), MxE(10, "me.test")},
       true,
       "me.test",
       kMxThisHostIsBest,
       "",
       ""},
      {"name servers are never mail hosts",
       {NsE("ns1.remote.test"), MxE(10, "mx.remote.test")},
       true,
       "me.test",
       1,
       "mx.remote.test",
       ""},
      // A host that serves the zone and receives mail must not lose every
      // exchanger to the 0 that a name-server entry carries.
      {"this host named as name server",
       {NsE("me.test"), MxE(10, "me.test"), MxE(5, "a.test")},
       true,
       "me.test",
       1,
       "a.test",
       ""},
      {"referral prefers a server inside the domain",
       {NsE("ns.elsewhere.net"), NsE("ns1.remote.test"), NsE("ns2.remote.test")},
       false,
       "me.test",
       -1,
       "",
       "ns1.remote.test"},
      {"referral falls back to the first server",
       {NsE("ns.elsewhere.net"), NsE("ns.other.org")},
       false,
       "me.test",
       -1,
       "",
       "ns.elsewhere.net"},
      {"nothing kept", {}, false, "me.test", 0, "", ""},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Filled beforehand, so a row expecting empty strings passes only if the call clears both
    // outputs.
    std::string hosts = "stale", referral = "stale";
    EXPECT_EQ(SelectMxHosts(r.entries, r.sawMx, "remote.test", r.hostName, hosts, &referral),
              r.result);
    EXPECT_EQ(hosts, r.hosts);
    EXPECT_EQ(referral, r.referral);
  }
}

TEST(MxSelection, NameServerListEntries) {
  // Blanks around an entry go, the empty piece between two semicolons is dropped, and the order
  // stays.
  EXPECT_EQ(SplitNameServers(" 10.0.0.1 ; ;dns.example;127.0.0.1 "),
            (std::vector<std::string>{"10.0.0.1", "dns.example", "127.0.0.1"}));
  EXPECT_TRUE(SplitNameServers("").empty());
  EXPECT_TRUE(SplitNameServers(" ; ").empty());
}
