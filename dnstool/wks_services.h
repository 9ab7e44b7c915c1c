// The table of well-known services behind LookupServiceName.
#pragma once

#include <cstddef>

namespace dnstool {

struct WksService {
  const char* name;  // at most 19 characters
  int port;
  const char* protocol;  // "tcp" or "udp"
};

extern const WksService kWksServiceTable[];
extern const size_t kWksServiceCount;

}  // namespace dnstool
