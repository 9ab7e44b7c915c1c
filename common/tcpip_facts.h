// The machine's TCP/IP facts as the client tools know them: its host name,
// its domain and its name servers. The tools ask for them where they need a
// default (the name server of a DNS query, the name announced in HELO).
//
//  - Hostname: the machine's host name up to its first ".".
//  - Domain: the rest of the machine's full name: the host name itself when
//    it holds a ".", else the first dotted name that the hosts file gives
//    for it; without one, resolv.conf's `domain`, else the first name of its
//    `search` line (the last of the two lines wins, as for the resolver).
//  - NameServer: the addresses of resolv.conf's `nameserver` lines, in file
//    order, joined by single blanks.
// Nothing is asked of a name server: reading the facts never waits on the
// network. A missing or unreadable file gives empty facts, never a failure.
//
// Any thread; nothing is cached, each call reads the files.
#pragma once

#include <string>
#include <string_view>

struct TcpipFacts {
  std::string Hostname;
  std::string Domain;
  std::string NameServer;
};

struct TcpipFactSources {
  std::string resolvConf = "/etc/resolv.conf";
  std::string hosts = "/etc/hosts";
  // The machine's host name; empty: gethostname().
  std::string hostName;
};

TcpipFacts ReadTcpipFacts(const TcpipFactSources& sources = TcpipFactSources());

// "Hostname.Domain", or Hostname alone when the domain is unknown.
std::string FullHostName(const TcpipFacts& facts);

// The first name server of a joined list: the text before its first blank,
// or, when it has none, before its first ";", or, when it has none, before
// its first ",".
std::string FirstNameServer(std::string_view joined);
