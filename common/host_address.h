// The IPv4 address a client connects to: a dotted address as it is, or else
// the first IPv4 address the system resolver gives for the name. The tools
// and the DNS exchange all find their peer this way; no state, any thread.
#pragma once

#include <netinet/in.h>

#include <string>

// False for an empty host and for a name that neither is dotted nor resolves.
bool ResolveHostV4(const std::string& host, in_addr& address);
