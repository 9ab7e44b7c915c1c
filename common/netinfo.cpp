// The network facts come from the running system: gethostname() for the
// host and computer names and getifaddrs() for the interface list (the
// IPv4 addresses only; the services bind and announce IPv4).
#include "common/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "common/settings_internal.h"

namespace {

std::string Bounded(std::string s, size_t width) {
  if (s.size() > width - 1) s.resize(width - 1);
  return s;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return buf;
}

}  // namespace

std::vector<std::string> ListInterfaceAddresses() {
  std::vector<std::string> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if (!(ifa->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

std::string BuildLocalAddressList(const std::vector<std::string>& addresses) {
  std::string list;
  for (const std::string& a : addresses) {
    if (a == "127.0.0.1" || a == "0.0.0.0") continue;
    size_t grown = list.size() + (list.empty() ? 0 : 1) + a.size();
    if (grown >= kLocalAddressListWidth) break;
    if (!list.empty()) list += ';';
    list += a;
  }
  return list;
}

bool InitNetworkInfo() {
  std::string host = Bounded(HostName(), kLocalHostNameWidth);
  std::string list = BuildLocalAddressList(ListInterfaceAddresses());
  // The computer name is the machine's short name, as a NetBIOS-style name
  // has no domain part.
  std::string computer = HostName();
  computer = Bounded(computer.substr(0, computer.find('.')), kComputerNameWidth);

  UpdateServerSettings([&](ServerSettingsBlock& block) {
    block.WinsockDescription = Bounded(kSocketsDescription, kWinsockDescriptionWidth);
    block.WinsockStatus = Bounded(kSocketsStatus, kWinsockStatusWidth);
    block.LocalHostName = host;
    block.LocalAddressList = Bounded(list, kLocalAddressListWidth);
    block.ComputerName = computer;
  });
  return true;
}
