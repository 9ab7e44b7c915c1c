/*
 * Gathers the host name, its domain and the name servers from gethostname() and two text files
 * into one record of strings. Both files take the same path: read whole, cut at comment
 * characters, split into words, so the lookups see only non-empty word lists. The host name is
 * settled first because the hosts file is searched by it, and resolv.conf fills the domain only
 * when that is still empty.
 */
#include "common/tcpip_facts.h"

#include <unistd.h>

#include <sstream>
#include <vector>

#include "common/ascii.h"
#include "platform/files.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// The lines of a configuration file without their comments ("#" and, in
// resolv.conf, ";" start one anywhere on a line).
std::vector<std::vector<std::string>> ConfigLines(const std::string& path, std::string_view commentChars) {
  std::vector<std::vector<std::string>> lines;
  std::string text;
  // An unreadable file gives the same empty list as an empty one, so callers have no error path.
  if (!platform::ReadFile(path, text)) return lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t cut = line.find_first_of(commentChars);
    if (cut != std::string::npos) line.resize(cut);
    std::vector<std::string> words = Words(line);
    if (!words.empty()) lines.push_back(std::move(words));
  }
  return lines;
}

std::string LocalHostName() {
  char name[256] = {};
  // The last byte is held back, so the zeroed buffer stays terminated even when a long name is
  // cut.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The first dotted name that a hosts-file line naming `host` gives.
std::string DomainFromHosts(const std::string& path, const std::string& host) {
  for (const auto& words : ConfigLines(path, "#")) {
    bool names = false;
    // Word 0 is the address, so both passes start at 1.
    for (size_t i = 1; i < words.size(); ++i)
      if (AsciiEqualNoCase(words[i], host)) names = true;
    if (!names) continue;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      size_t dot = w.find('.');
      if (dot != std::string::npos && dot > 0 && dot + 1 < w.size() && AsciiEqualNoCase(w.substr(0, dot), host))
        return w.substr(dot + 1);
    }
  }
  return "";
}

}  // namespace

TcpipFacts ReadTcpipFacts(const TcpipFactSources& sources) {
  TcpipFacts facts;
  std::string host = sources.hostName.empty() ? LocalHostName() : sources.hostName;
  while (!host.empty() && host.back() == '.') host.pop_back();
  // The trailing dots are gone by now, so "vm." counts as a short name and still gets the hosts
  // lookup.
  size_t dot = host.find('.');
  if (dot != std::string::npos) {
    facts.Hostname = host.substr(0, dot);
    facts.Domain = host.substr(dot + 1);
  } else {
    facts.Hostname = host;
    if (!host.empty()) facts.Domain = DomainFromHosts(sources.hosts, host);
  }

  std::string resolverDomain;
  for (const auto& words : ConfigLines(sources.resolvConf, "#;")) {
    if (words.size() < 2) continue;
    if (words[0] == "nameserver") {
      if (!facts.NameServer.empty()) facts.NameServer += ' ';
      facts.NameServer += words[1];
    } else if (words[0] == "domain" || words[0] == "search") {
      resolverDomain = words[1];
    }
  }
  while (!resolverDomain.empty() && resolverDomain.back() == '.') resolverDomain.pop_back();
  if (facts.Domain.empty()) facts.Domain = resolverDomain;
  return facts;
}

std::string FullHostName(const TcpipFacts& facts) {
  // Without a host name the result is empty, not ".domain".
  if (facts.Hostname.empty() || facts.Domain.empty()) return facts.Hostname;
  return facts.Hostname + "." + facts.Domain;
}

std::string FirstNameServer(std::string_view joined) {
  // The separators are tried by rank, not by position: "a,b c" is cut at the blank and gives
  // "a,b".
  for (char separator : {' ', ';', ','}) {
    size_t cut = joined.find(separator);
    if (cut != std::string_view::npos) return std::string(joined.substr(0, cut));
  }
  return std::string(joined);
}
