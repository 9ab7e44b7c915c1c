// The host name and the dial-up entries, for the installer's questions.
#include <unistd.h>

#include <cstring>
#include <string>

#include "maintenance/setup/tvrinst.h"
#include "platform/ras.h"

namespace {
// Fills the caller's buffer with the host name or the dial-up entry names; dial-up support is
// loaded before entries are listed.
constexpr size_t kHostNameSize = 128;
constexpr size_t kMaxRasEntries = 50;
}  // namespace

extern "C" int GetNameOfHost(char* buffer) {
  char name[kHostNameSize + 1] = {};
  if (::gethostname(name, kHostNameSize) == 0) {
    name[kHostNameSize - 1] = '\0';
    std::memcpy(buffer, name, std::strlen(name) + 1);
  }
  return 1;
}

extern "C" int IsRasInstalled(void) { return platform::RasLoad() == platform::RasLoadOk ? 1 : 0; }

// The buffer must hold 50 * 257 + 1 = 12851 bytes: 50 names cut to 256 characters, a ';' after
// each, and the final zero.
extern "C" int LoadRasProfiles(char* buffer) {
  buffer[0] = '\0';
  if (platform::RasLoad() != platform::RasLoadOk) return 0;
  std::vector<std::string> entries = platform::RasListEntries();
  if (entries.size() > kMaxRasEntries) return 0;
  std::string list;
  for (const std::string& e : entries) list += e.substr(0, 256) + ";";
  std::memcpy(buffer, list.c_str(), list.size() + 1);
  return 1;
}
