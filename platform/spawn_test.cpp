#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/support/starter_signals.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace platform {
namespace {

// What a started program finds: every signal as a fresh process has it,
// whatever its starter blocks or ignores, and none of the starter's
// descriptors.
TEST(Spawn, AStartedProgramHasDefaultSignalsAndNoneOfTheStartersFiles) {
  tavrin_test::TempHome home;
  const std::string report = home / "report", done = home / "done";
  int kept = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(kept, 3);
  const std::string inherited = home / "inherited";
  const std::string line = "if [ -e /proc/$$/fd/" + std::to_string(kept) + " ]; then echo yes > '" + inherited +
                           "'; fi; echo $(cut -d' ' -f6 /proc/$$/stat) $$ > '" + done + "'; " +
                           tavrin_test::SignalReportShellLine(report);
  int pid = 0;
  {
    tavrin_test::StarterSignals starter;
    ASSERT_TRUE(StartDetached("/bin/sh", {"-c", line}, &pid));
  }
  close(kept);
  std::string text;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return ReadFile(done, text) && !text.empty() && text.back() == '\n'; }));
  // Its own session: the session id is its own pid.
  EXPECT_EQ(text, std::to_string(pid) + " " + std::to_string(pid) + "\n");
  EXPECT_NE(access(inherited.c_str(), F_OK), 0) << "the starter's descriptor was inherited";
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(report)), tavrin_test::kDefaultSignalsReport);
  // The starter reaps it: no zombie stays behind.
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }));
}

TEST(Spawn, AProgramThatCannotStartIsReported) {
  EXPECT_FALSE(StartDetached("/nonexistent/tavrin-program", {}));
}

}  // namespace
}  // namespace platform
