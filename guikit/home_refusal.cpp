/*
 * Writes a non-empty refusal reason to standard error first, flushed before a modal box can block,
 * and returns true; an empty reason returns false with no output.
 */
#include "guikit/home_refusal.h"

#include <cstdio>
#include <string>

#include "common/home_folders.h"
#include "guikit/display_fallback.h"
#include "guikit/message_box.h"

namespace guikit {

bool RefuseOtherHome(const char* program) {
  const std::string why = OtherHomeRefusal();
  if (why.empty()) return false;
  std::fprintf(stderr, "%s: Cannot start: %s\n", program, why.c_str());
  std::fflush(stderr);
  if (!WithoutDisplay()) ShowMessageBox(nullptr, "Cannot start: " + why, program, MB_OK | MB_ICONSTOP);
  return true;
}

}  // namespace guikit
