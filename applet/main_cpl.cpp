// The control panel applet library tavrin.cpl: its one export, and what
// happens when a host loads it.
#include <cstdint>

#include "applet/cpl.h"
#include "common/settings.h"

namespace {

// The tools run as on Windows NT: services, not desktop programs.
__attribute__((constructor)) void AttachApplet() { IsWindowsNt = true; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t CPlApplet(void* window, unsigned message, intptr_t param1,
                                                                     intptr_t param2) {
  return applet::CplApplet(window, message, param1, param2);
}
