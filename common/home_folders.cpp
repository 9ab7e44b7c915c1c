/*
 * Builds the message that a path setting names a folder of another home, either from a loaded
 * settings block or straight from the stored values, and stops at the first such setting.
 */
#include "common/home_folders.h"

#include <unistd.h>

#include <cstdio>

#include "platform/home.h"
#include "platform/home_paths.h"
#include "platform/registry.h"

std::string OtherHomeFault(const char* name, const std::string& path) {
  const std::string other = platform::OtherHomeOf(path);
  // Empty means no fault, so callers need to test only the result.
  if (other.empty()) return other;
  return std::string(name) + " " + path + " lies in the home " + other + ", not in this home " + platform::TavrinHome();
}

std::string OtherHomeFault(const ServerSettingsBlock& b) {
  for (const PathSetting& p : kPathSettings)
    if (std::string fault = OtherHomeFault(p.name, b.*p.field); !fault.empty()) return fault;
  return std::string();
}

std::string OtherHomeRefusal() {
  for (const PathSetting& p : kPathSettings) {
    std::string stored;
    // A value that cannot be read is skipped. Trailing slashes are cut before the check, but a
    // lone / stays.
    if (!platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, p.name, kPathWidth, stored))
      continue;
    while (stored.size() > 1 && stored.back() == '/') stored.pop_back();
    if (std::string fault = OtherHomeFault(p.name, platform::HomePath(stored)); !fault.empty())
      return fault + " (tvrinit -ownfolders gives this home its own folders)";
  }
  return std::string();
}

void TellHome(const char* program) {
  if (::isatty(STDERR_FILENO) == 1) std::fprintf(stderr, "%s: home %s\n", program, platform::TavrinHome().c_str());
}
