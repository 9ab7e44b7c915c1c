// Test plug-in: takes away every message whose recipient begins with
// "spam" and records what it saw of the originator in a file named by
// the environment variable TVRFILTER_SEEN (when set).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailproc/filterplugin.h"

extern "C" __attribute__((visibility("default"))) int32_t TVRFilterProc(FilterPluginRecord* r) {
  if (const char* seen = std::getenv("TVRFILTER_SEEN")) {
    if (FILE* f = std::fopen(seen, "ab")) {
      std::fprintf(f, "%s|%s\n", r->Originator, r->Recipient);
      std::fclose(f);
    }
  }
  return std::strncmp(r->Recipient, "spam", 4) == 0 ? 1 : 0;
}
