// Test plug-in: rewrites a recipient whose local part is "alias" to
// "target" at the same domain, and stamps the originator; never consumes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mailproc/filterplugin.h"

extern "C" __attribute__((visibility("default"))) int32_t TVRFilterProc(FilterPluginRecord* r) {
  if (std::strncmp(r->Recipient, "alias@", 6) == 0) {
    char rewritten[sizeof r->Recipient];
    // A domain too long for the field is cut, as the field always was.
    std::snprintf(rewritten, sizeof rewritten, "target@%.*s", static_cast<int>(sizeof rewritten - 8),
                  r->Recipient + 6);
    std::memcpy(r->Recipient, rewritten, sizeof rewritten);
  }
  return 0;
}
