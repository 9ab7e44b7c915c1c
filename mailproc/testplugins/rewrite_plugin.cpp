// Test plug-in: rewrites a recipient whose local part is "alias" to
// "target" at the same domain, and stamps the originator; never consumes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mailproc/filterplugin.h"

extern "C" __attribute__((visibility("default"))) int32_t TVRFilterProc(FilterPluginRecord* r) {
  if (std::strncmp(r->Recipient, "alias@", 6) == 0) {
    char rewritten[300];
    std::snprintf(rewritten, sizeof rewritten, "target@%s", r->Recipient + 6);
    std::strncpy(r->Recipient, rewritten, sizeof r->Recipient - 1);
    r->Recipient[sizeof r->Recipient - 1] = 0;
  }
  return 0;
}
