#include "platform/ras.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/proc.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_home.h"

namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

std::string ScriptPath() {
  return tavrin_test::SourcePath("common/testdata/ras_script.sh");
}

// A phone book with two peers and a state directory for the test script.
class RasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peers_ = home_ / "peers";
    state_ = home_ / "state";
    WriteTestFile(peers_ + "/isp", "linkname isp\n");
    WriteTestFile(peers_ + "/Work", "\n");
    WriteTestFile(peers_ + "/.hidden", "\n");
    WriteTestFile(peers_ + "/-option", "\n");
    WriteTestFile(peers_ + "/sub/file", "\n");
    WriteTestFile(state_ + "/.keep", "");
    platform::RasConfig cfg;
    cfg.peersDir = peers_;
    cfg.dialCommand = {"/bin/sh", ScriptPath(), "dial", state_};
    cfg.hangUpCommand = {"/bin/sh", ScriptPath(), "hangup", state_};
    cfg.statusCommand = {"/bin/sh", ScriptPath(), "status", state_};
    cfg.dialWaitMs = 2000;
    // The scripts end at once; the limit only stops one that hangs (the case
    // about that sets its own), so a loaded machine never meets it.
    cfg.commandTimeoutMs = 600000;
    platform::SetRasConfig(cfg);
  }
  void TearDown() override { platform::ClearRasConfig(); }

  std::string Log() {
    return std::filesystem::exists(state_ + "/log") ? ReadTestFile(state_ + "/log") : "";
  }

  TempHome home_;
  std::string peers_, state_;
};

TEST_F(RasTest, PhoneBookListsPeerFilesThatAreSafeArguments) {
  EXPECT_EQ(platform::RasListEntries(), (std::vector<std::string>{"Work", "isp"}));
  std::string stored;
  EXPECT_TRUE(platform::RasFindEntry("WORK", stored));
  EXPECT_EQ(stored, "Work");
  for (const char* bad : {"", "../peers/isp", ".hidden", "-option", "sub", "nothere"})
    EXPECT_FALSE(platform::RasFindEntry(bad, stored)) << bad;
}

TEST_F(RasTest, DialFindAndHangUpThroughTheCommands) {
  platform::RasConnection conn;
  EXPECT_FALSE(platform::RasFindConnection("isp", conn));
  EXPECT_TRUE(platform::RasEnumConnections().empty());

  ASSERT_EQ(platform::RasDial("ISP", "bob", "s3cret", conn), 0);
  EXPECT_EQ(conn.entry, "isp");
  EXPECT_NE(conn.handle, 0);
  // The user reaches the command through its environment, the password too,
  // but neither ever through the argument vector.
  EXPECT_EQ(Log(), "dial isp user=bob password=set\n");

  platform::RasConnection found;
  ASSERT_TRUE(platform::RasFindConnection("isp", found));
  EXPECT_EQ(found.handle, conn.handle);
  auto all = platform::RasEnumConnections();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].entry, "isp");

  EXPECT_EQ(platform::RasHangUp(found), 0);
  EXPECT_FALSE(platform::RasFindConnection("isp", found));
  EXPECT_EQ(Log(), "dial isp user=bob password=set\nhangup isp\n");
}

TEST_F(RasTest, DialFailuresGiveCodesAndTexts) {
  platform::RasConnection conn;
  // An entry outside the phone book never reaches a command.
  EXPECT_EQ(platform::RasDial("../../bin/evil", "", "", conn), platform::RasErrorUnknownEntry);
  EXPECT_EQ(Log(), "");

  WriteTestFile(state_ + "/fail-isp", "");
  int rc = platform::RasDial("isp", "", "", conn);
  EXPECT_EQ(rc, platform::RasErrorExitBase + 3);
  EXPECT_EQ(platform::RasErrorString(rc), "The dial-up command failed (exit status 3).");

  // A dial command that succeeds while the link never comes up.
  platform::RasConfig cfg = platform::GetRasConfig();
  cfg.dialCommand = {"/bin/true"};
  cfg.dialWaitMs = 100;
  platform::SetRasConfig(cfg);
  EXPECT_EQ(platform::RasDial("Work", "", "", conn), platform::RasErrorLinkNotUp);

  // A command that hangs is killed at the time limit (one that were waited
  // for would not come back).
  std::string pidFile = home_ / "hung.pid";
  cfg.dialCommand = {"/bin/sh", "-c", "echo $$ > " + pidFile + "; exec sleep 3600"};
  cfg.commandTimeoutMs = 200;
  platform::SetRasConfig(cfg);
  EXPECT_EQ(platform::RasDial("Work", "", "", conn), platform::RasErrorCommandTimeout);
  // Killed before it wrote its pid, or gone now.
  int hung = atoi(tavrin_test::ReadTestFile(pidFile).c_str());
  if (hung > 0) {
    EXPECT_FALSE(platform::ProcessAlive(hung));
    if (platform::ProcessAlive(hung)) kill(hung, SIGKILL);
  }
}

TEST_F(RasTest, CommandsGetNoDescriptorOfTheService) {
  // A listening socket as the services open theirs (without close-on-exec):
  // a dial command that stays, as pppd does, must not keep the service's
  // port when the service is restarted.
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  char target[64] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(listening)).c_str(), target, sizeof target - 1), 0);
  const std::string fds = home_ / "fds";
  platform::RasConfig cfg = platform::GetRasConfig();
  // The command lists its own descriptors: exec, so that what is listed is
  // the started program, never a shell that is between two commands.
  cfg.dialCommand = {"/bin/sh", "-c", "exec ls -l /proc/self/fd > " + fds};
  cfg.dialWaitMs = 100;
  platform::SetRasConfig(cfg);
  platform::RasConnection conn;
  EXPECT_EQ(platform::RasDial("Work", "", "", conn), platform::RasErrorLinkNotUp);
  close(listening);
  const std::string listed = tavrin_test::ReadTestFile(fds);
  EXPECT_NE(listed.find("/dev/null"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(target), std::string::npos) << listed;
}

TEST_F(RasTest, LoadNeedsTheDialAndHangUpCommands) {
  EXPECT_EQ(platform::RasLoad(), platform::RasLoadOk);
  platform::RasConfig cfg = platform::GetRasConfig();
  cfg.hangUpCommand = {home_ / "missing-poff"};
  platform::SetRasConfig(cfg);
  EXPECT_EQ(platform::RasLoad(), platform::RasLoadNoFunction);
  cfg.dialCommand = {"tavrin-no-such-dialler"};
  platform::SetRasConfig(cfg);
  EXPECT_EQ(platform::RasLoad(), platform::RasLoadNoLibrary);
}

TEST_F(RasTest, WithoutStatusCommandThePppPidFileAndInterfaceDecide) {
  platform::RasConfig cfg = platform::GetRasConfig();
  cfg.statusCommand.clear();
  cfg.pidDir = home_ / "run";
  platform::SetRasConfig(cfg);
  platform::RasConnection conn;
  EXPECT_FALSE(platform::RasFindConnection("isp", conn));  // no pid file
  // A living pppd (this process stands in) on an interface that is up.
  WriteTestFile(cfg.pidDir + "/ppp-isp.pid", std::to_string(getpid()) + "\nlo\n");
  EXPECT_TRUE(platform::RasFindConnection("isp", conn));
  EXPECT_EQ(conn.deviceType, "PPP");
  EXPECT_EQ(conn.deviceName, "lo");
  // A pid file left behind by a dead pppd.
  WriteTestFile(cfg.pidDir + "/ppp-isp.pid", "999999999\nlo\n");
  EXPECT_FALSE(platform::RasFindConnection("isp", conn));
  WriteTestFile(cfg.pidDir + "/ppp-isp.pid", std::to_string(getpid()) + "\nno-such-if0\n");
  EXPECT_FALSE(platform::RasFindConnection("isp", conn));
}

// What the monitor's dial-up view shows of a link: its interface (the
// status command's first word), device type PPP, and its state.
TEST_F(RasTest, ConnectionsReportTheirInterfaceAndState) {
  WriteTestFile(state_ + "/up-isp", "ppp3\n");
  WriteTestFile(state_ + "/up-Work", "");
  std::vector<platform::RasConnection> up = platform::RasEnumConnections();
  ASSERT_EQ(up.size(), 2u);
  EXPECT_EQ(up[0].entry, "Work");
  EXPECT_EQ(up[0].deviceName, "");
  EXPECT_EQ(up[1].entry, "isp");
  EXPECT_EQ(up[1].deviceType, "PPP");
  EXPECT_EQ(up[1].deviceName, "ppp3");
  platform::RasConnStatus status;
  ASSERT_EQ(platform::RasGetConnectStatus(up[1], status), 0);
  EXPECT_EQ(status.state, platform::RasStateConnected);
  EXPECT_EQ(status.deviceName, "ppp3");
  std::filesystem::remove(state_ + "/up-isp");
  ASSERT_EQ(platform::RasGetConnectStatus(up[1], status), 0);
  EXPECT_EQ(status.state, platform::RasStateDisconnected);
  platform::RasConnection gone{1, "nobody", "PPP", ""};
  EXPECT_EQ(platform::RasGetConnectStatus(gone, status), platform::RasErrorUnknownEntry);
}

TEST(RasConfigTest, EnvironmentChoosesDirectoryAndCommands) {
  platform::ClearRasConfig();
  setenv("TAVRIN_RAS_PEERS", "/tmp/peers-x", 1);
  setenv("TAVRIN_RAS_DIAL", "/usr/bin/dialer --quiet", 1);
  unsetenv("TAVRIN_RAS_HANGUP");
  unsetenv("TAVRIN_RAS_STATUS");
  platform::RasConfig cfg = platform::GetRasConfig();
  EXPECT_EQ(cfg.peersDir, "/tmp/peers-x");
  EXPECT_EQ(cfg.dialCommand, (std::vector<std::string>{"/usr/bin/dialer", "--quiet"}));
  EXPECT_EQ(cfg.hangUpCommand, (std::vector<std::string>{"poff"}));
  EXPECT_TRUE(cfg.statusCommand.empty());
  unsetenv("TAVRIN_RAS_PEERS");
  unsetenv("TAVRIN_RAS_DIAL");
  EXPECT_EQ(platform::GetRasConfig().peersDir, "/etc/ppp/peers");
  EXPECT_EQ(platform::GetRasConfig().dialCommand, (std::vector<std::string>{"pon"}));
}

}  // namespace
