#include "platform/program_switches.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// What a program's first argument gets: its usage alone, the usage after
// the switch was named, or nothing (the program goes on with it).
TEST(ProgramSwitches, HelpShowsTheUsageAndAnUnknownSwitchIsNamed) {
  struct Case {
    const char* arg;  // argv[1], or none
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"-h", kProgramUsageShown, "usage\n", ""},
      {"--help", kProgramUsageShown, "usage\n", ""},
      {"-?", kProgramUsageShown, "usage\n", ""},
      {"-?x", kProgramUsageShown, "usage\n", ""},
      {"-p", -1, "", ""},
      {"-zz", kProgramUnknownSwitch, "usage\n", "prog: unknown switch \"-zz\"\n"},
      {"--HELP", kProgramUnknownSwitch, "usage\n", "prog: unknown switch \"--HELP\"\n"},
      {"-M", -1, "", ""},       // known, in another case
      {"-p2525", -1, "", ""},   // a switch with its value joined
      {"-pop", -1, "", ""},
      {"file.txt", -1, "", ""},  // no switch: the program's own argument
      {"-", -1, "", ""},
      {nullptr, -1, "", ""},
  };
  for (const Case& c : cases) {
    const char* argv[] = {"prog", c.arg, nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = AnswerProgramSwitch("prog", c.arg ? 2 : 1, argv, "usage\n", {"-m", "-p*"});
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string name = c.arg ? c.arg : "(none)";
    EXPECT_EQ(code, c.code) << name;
    EXPECT_EQ(out, c.out) << name;
    EXPECT_EQ(err, c.err) << name;
  }
}

}  // namespace
}  // namespace platform
