#include "platform/program_switches.h"

#include <cstdio>

#include "platform/ascii_internal.h"

namespace platform {

bool AsksForUsage(std::string_view argument) {
  return argument.starts_with("-?") || argument == "-h" || argument == "--help";
}

int AnswerProgramSwitch(const char* program, int argc, const char* const* argv, std::string_view usage,
                        std::initializer_list<std::string_view> known) {
  if (argc < 2) return -1;
  const std::string_view first = argv[1];
  const bool asked = AsksForUsage(first);
  if (!asked) {
    if (first.size() < 2 || first[0] != '-') return -1;
    for (std::string_view k : known) {
      const bool prefix = k.ends_with('*');
      if (prefix) k.remove_suffix(1);
      if (internal::EqualNoCase(prefix ? first.substr(0, k.size()) : first, k)) return -1;
    }
    fprintf(stderr, "%s: unknown switch \"%s\"\n", program, argv[1]);
  }
  fwrite(usage.data(), 1, usage.size(), stdout);
  fflush(stdout);
  return asked ? kProgramUsageShown : kProgramUnknownSwitch;
}

}  // namespace platform
