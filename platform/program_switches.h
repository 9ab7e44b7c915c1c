// What every program of the suite answers before it starts anything (opens
// a window, reads a home, binds a port): "-h", "--help" or "-?" as its first
// argument asks for its usage, printed on standard output (exit 0); a first
// argument that looks like a switch the program does not know is named on
// standard error, with the usage after it (exit 2), so a typo never runs the
// program as if nothing had been given.
#pragma once

#include <initializer_list>
#include <string_view>

namespace platform {

constexpr int kProgramUsageShown = 0;
constexpr int kProgramUnknownSwitch = 2;

// True for "-?" (and whatever follows it), "-h" and "--help".
bool AsksForUsage(std::string_view argument);

// Writes "<program>: unknown switch "<arg>"" to standard error: how every
// program names a switch it does not know.
void NameUnknownSwitch(const char* program, std::string_view arg);

// True after NameUnknownSwitch named `arg`:
// `arg` starts with "-", asks for no usage and is not one of `known` (as
// below). For a program that prints its usage its own way.
bool NamesUnknownSwitch(const char* program, std::string_view arg,
                        std::initializer_list<std::string_view> known = {});

// The answer to argv[1]: kProgramUsageShown after the usage was printed
// (a help switch followed by more arguments that is one of `known` is the
// program's own: tvrsend's "-h HOST" names a relay host),
// kProgramUnknownSwitch after "<program>: unknown switch "<arg>"" (an
// argument starting with "-" that is not one of `known`, compared without
// regard to case; an entry ending in "*" takes every argument it begins,
// "-p*" for "-p25"), else -1: the program goes on with its arguments.
int AnswerProgramSwitch(const char* program, int argc, const char* const* argv, std::string_view usage,
                        std::initializer_list<std::string_view> known = {});

}  // namespace platform
