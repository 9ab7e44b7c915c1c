/*
 * Sorts a program's first argument into a request for usage, an unknown switch, or something the
 * program handles itself.
 */
#include "platform/program_switches.h"

#include <cstdio>

#include "platform/ascii_internal.h"

namespace platform {

bool AsksForUsage(std::string_view argument) {
  return argument.starts_with("-?") || argument == "-h" || argument == "--help";
}

namespace {

bool IsKnown(std::string_view arg, std::initializer_list<std::string_view> known) {
  for (std::string_view k : known) {
    const bool prefix = k.ends_with('*');
    if (prefix) k.remove_suffix(1);
    // substr stops at the argument's end, so a shorter argument just fails to match: "-" against
    // "-p*" compares "-" with "-p".
    if (internal::EqualNoCase(prefix ? arg.substr(0, k.size()) : arg, k)) return true;
  }
  return false;
}

}  // namespace

void NameUnknownSwitch(const char* program, std::string_view arg) {
  fprintf(stderr, "%s: unknown switch \"%.*s\"\n", program, static_cast<int>(arg.size()), arg.data());
  fflush(stderr);
}

bool NamesUnknownSwitch(const char* program, std::string_view arg, std::initializer_list<std::string_view> known) {
  // The size test comes first so that arg[0] is never read from an empty view; it also lets a lone
  // "-" through.
  if (arg.size() < 2 || arg[0] != '-' || AsksForUsage(arg) || IsKnown(arg, known)) return false;
  NameUnknownSwitch(program, arg);
  return true;
}

int AnswerProgramSwitch(const char* program, int argc, const char* const* argv, std::string_view usage,
                        std::initializer_list<std::string_view> known) {
  if (argc < 2) return -1;
  // "-h HOST ...": a program whose own switch "-h" takes a value.
  const bool asked = AsksForUsage(argv[1]) && !(argc > 2 && IsKnown(argv[1], known));
  // With "-h" known, "-h HOST" leaves `asked` false and NamesUnknownSwitch declines help switches,
  // giving -1.
  if (!asked && !NamesUnknownSwitch(program, argv[1], known)) return -1;
  fwrite(usage.data(), 1, usage.size(), stdout);
  fflush(stdout);
  return asked ? kProgramUsageShown : kProgramUnknownSwitch;
}

}  // namespace platform
