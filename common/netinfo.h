// Machine facts for the global settings block: the local host name, the
// IPv4 interface addresses, the computer name and the texts that describe
// the sockets layer. InitNetworkInfo (declared in common/settings.h) stores
// them into the current global block; the helpers here are its parts.
// Any thread may call them.
#pragma once

#include <string>
#include <vector>

// Dotted IPv4 addresses of the interfaces that are up, in the order the
// system lists them (getifaddrs), duplicates removed.
std::vector<std::string> ListInterfaceAddresses();

// Joins `addresses` with ";", skipping "127.0.0.1" and "0.0.0.0"; the first
// address that would make the list reach 16,000 characters ends it.
std::string BuildLocalAddressList(const std::vector<std::string>& addresses);

// Short texts shown where the sockets layer is described.
inline constexpr const char* kSocketsDescription = "Linux BSD sockets 1.1";
inline constexpr const char* kSocketsStatus = "Running";
