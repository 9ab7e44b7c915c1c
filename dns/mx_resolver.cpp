#include "dns/mx_resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ascii.h"
#include "common/settings.h"
#include "dns/dns_exchange_internal.h"

namespace {

// Reads the records after the question, all sections alike, while the
// reply's counts and bytes last; a record that cannot be read ends the
// reading and what came before it counts. `onlyAnswers` stops after the
// answer section.
template <typename Visit>
void ForEachRecord(const DnsReply& reply, bool onlyAnswers, Visit visit) {
  const DnsQuestion& h = reply.header;
  int32_t declared =
      onlyAnswers ? h.answerCount
                  : static_cast<int32_t>(h.answerCount) + h.authorityCount + h.additionalCount;
  int32_t offset = reply.recordOffset;
  for (int32_t i = 0; i < declared && i < kMaxMxHosts && offset < reply.length; ++i) {
    DnsAnswer answer;
    int32_t n = ParseDnsRecord(reply.data, offset, reply.length, answer);
    if (n < 0) break;
    offset += n;
    visit(answer);
  }
}

std::string JoinHosts(const std::vector<MxHostEntry>& entries, int32_t type, int32_t& count) {
  std::string out;
  count = 0;
  for (const MxHostEntry& e : entries) {
    if (e.type != type) continue;
    if (!out.empty()) out += ' ';
    out += e.host;
    ++count;
  }
  return out;
}

}  // namespace

int32_t SelectMxHosts(std::vector<MxHostEntry>& entries, bool sawMx, const char* domain,
                      const char* hostName, std::string& hosts, std::string* referral) {
  hosts.clear();
  if (referral != nullptr) referral->clear();

  // Only an exchanger record can say where this host stands: a name server
  // entry carries no mail preference, and taking its 0 would drop every
  // exchanger whenever this host also serves the domain's zone.
  int32_t own = 0;
  bool ownFound = false;
  for (const MxHostEntry& e : entries) {
    if (e.type == kDnsTypeMx && AsciiEqualNoCase(e.host, hostName != nullptr ? hostName : "")) {
      own = e.preference;
      ownFound = true;
      break;
    }
  }
  // When this host is no exchanger nothing is dropped, even an exchanger at
  // the highest preference value (65535) that a stand-in limit would cut.
  if (ownFound) std::erase_if(entries, [own](const MxHostEntry& e) { return e.preference >= own; });
  std::stable_sort(entries.begin(), entries.end(), [](const MxHostEntry& a, const MxHostEntry& b) {
    return a.preference < b.preference;
  });

  if (sawMx) {
    int32_t count = 0;
    hosts = JoinHosts(entries, kDnsTypeMx, count);
    // Nothing better than this host: not "no exchanger", which would send
    // the mail to the domain's address or a parent's exchangers instead.
    if (count == 0 && ownFound) return kMxThisHostIsBest;
    return count;
  }
  const MxHostEntry* pick = nullptr;
  for (const MxHostEntry& e : entries) {
    if (e.type != kDnsTypeNs) continue;
    if (pick == nullptr) pick = &e;
    if (domain != nullptr && *domain != '\0' && std::strstr(e.host, domain) != nullptr) {
      pick = &e;
      break;
    }
  }
  if (pick == nullptr || pick->host[0] == '\0') return 0;
  if (referral != nullptr) *referral = pick->host;
  return -1;
}

int32_t QueryMxHosts(const char* nameServer, const char* domain, std::string& hosts,
                     std::string* referral) {
  hosts.clear();
  if (referral != nullptr) referral->clear();
  DnsReply reply;
  if (!ExchangeDnsQuery(nameServer, domain, kDnsTypeMx, reply)) return 0;

  std::vector<MxHostEntry> entries;
  bool sawMx = false;
  ForEachRecord(reply, false, [&](const DnsAnswer& a) {
    // An empty host (the root, as in a "no mail here" record) names no
    // machine to connect to.
    if ((a.type != kDnsTypeMx && a.type != kDnsTypeNs) || a.host[0] == '\0') return;
    MxHostEntry e;
    e.type = a.type;
    std::snprintf(e.host, sizeof e.host, "%s", a.host);
    if (a.type == kDnsTypeMx) {
      e.preference = a.preference;
      sawMx = true;
    } else {
      size_t len = std::strlen(e.host);
      if (len > 0 && e.host[len - 1] == '.') e.host[len - 1] = '\0';
    }
    entries.push_back(e);
  });
  if (entries.empty()) {
    LogDnsLine(0, "The DNS-Server has no information\r\n", "");
    return 0;
  }
  return SelectMxHosts(entries, sawMx, domain, GetServerSettings()->HostName.c_str(), hosts,
                       referral);
}

int32_t QueryHostAddresses(const char* nameServer, const char* host, std::string& addresses) {
  addresses.clear();
  DnsReply reply;
  if (!ExchangeDnsQuery(nameServer, host, kDnsTypeA, reply)) return 0;
  int32_t count = 0;
  ForEachRecord(reply, true, [&](const DnsAnswer& a) {
    if (a.type != kDnsTypeA || a.rclass != kDnsClassIn || a.host[0] == '\0') return;
    if (!addresses.empty()) addresses += ' ';
    addresses += a.host;
    ++count;
  });
  if (count == 0) LogDnsLine(0, "The DNS-Server has no information\r\n", "");
  return count;
}

std::vector<std::string> SplitNameServers(const std::string& list) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    size_t a = pos, b = end;
    while (a < b && (list[a] == ' ' || list[a] == '\t')) ++a;
    while (b > a && (list[b - 1] == ' ' || list[b - 1] == '\t')) --b;
    if (b > a) out.push_back(list.substr(a, b - a));
    pos = end + 1;
  }
  return out;
}
