// The systemd unit of a service: what systemd reads from it, and writing,
// enabling and removing it in a unit folder of the test's own.
#include "platform/service_unit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_home.h"

namespace platform {
namespace {

ServiceUnit Smtp(const std::string& program = "/opt/tavrin/bin/tvrsmtp", const std::string& home = "/var/lib/tavrin") {
  return ServiceUnit{"TavrinSmtp", "TAVRIN Smtp-Service", program, home};
}

bool IsLink(const std::string& path, std::string* target = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (target && n > 0) target->assign(buf, static_cast<size_t>(n));
  return true;
}

TEST(ServiceUnit, TheUnitRunsTheProgramInConsoleModeInItsHome) {
  EXPECT_EQ(ServiceUnitFileName("TavrinSmtp"), "tavrinsmtp.service");
  const std::string text = ServiceUnitText(Smtp());
  for (const char* line : {"\nDescription=TAVRIN Smtp-Service\n", "\n[Service]\nType=simple\n",
                           "\nEnvironment=\"TAVRIN_HOME=/var/lib/tavrin\"\n",
                           "\nExecStart=\"/opt/tavrin/bin/tvrsmtp\" -noservice\n",
                           "\nExecReload=/bin/kill -HUP $MAINPID\n", "\n[Install]\nWantedBy=multi-user.target\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  // Paths as systemd reads them back: quotes and backslashes escaped,
  // specifiers doubled, variables doubled on the command line only.
  const std::string odd = ServiceUnitText(Smtp("/opt/my \"mail\" 100%/a\\b$x/tvrsmtp", "/srv/100% $home"));
  EXPECT_NE(odd.find("\nExecStart=\"/opt/my \\\"mail\\\" 100%%/a\\\\b$$x/tvrsmtp\" -noservice\n"), std::string::npos)
      << odd;
  EXPECT_NE(odd.find("\nEnvironment=\"TAVRIN_HOME=/srv/100%% $home\"\n"), std::string::npos) << odd;
}

TEST(ServiceUnit, WrittenEnabledAndRemovedInItsFolder) {
  tavrin_test::TempHome home;
  const std::string dir = home / "units";
  const std::string unit = dir + "/tavrinsmtp.service", link = dir + "/multi-user.target.wants/tavrinsmtp.service";
  std::string path, err;

  // -install: written, not enabled.
  ASSERT_TRUE(WriteServiceUnit(dir, Smtp(), false, path, err)) << err;
  EXPECT_EQ(path, unit);
  EXPECT_EQ(tavrin_test::ReadTestFile(unit), ServiceUnitText(Smtp()));
  EXPECT_FALSE(IsLink(link));

  // -autoinst: enabled at boot, as "systemctl enable" links it.
  ASSERT_TRUE(WriteServiceUnit(dir, Smtp(), true, path, err)) << err;
  std::string target;
  ASSERT_TRUE(IsLink(link, &target));
  EXPECT_EQ(target, unit);

  // -remove: unit and link gone; removing again finds nothing and is fine.
  bool removed = false;
  ASSERT_TRUE(RemoveServiceUnit(dir, "TavrinSmtp", removed, err)) << err;
  EXPECT_TRUE(removed);
  EXPECT_NE(::access(unit.c_str(), F_OK), 0);
  EXPECT_FALSE(IsLink(link));
  ASSERT_TRUE(RemoveServiceUnit(dir, "TavrinSmtp", removed, err)) << err;
  EXPECT_FALSE(removed);
}

// A line break in the home would end the Environment= line, and systemd
// would read what follows as a directive of the path's own choosing: such
// a unit is never written.
TEST(ServiceUnit, APathWithALineBreakIsRefusedNotWritten) {
  tavrin_test::TempHome home;
  const std::string dir = home / "units";
  struct Case {
    const char* name;
    ServiceUnit unit;
  } cases[] = {
      {"home", Smtp("/opt/tavrin/bin/tvrsmtp", "/srv/x\nExecStartPre=/bin/touch /tmp/owned")},
      {"program", Smtp("/opt/t\nExecStartPre=/bin/touch /tmp/owned/tvrsmtp")},
      {"carriage return", Smtp("/opt/tavrin/bin/tvrsmtp", "/srv/x\r")},
      {"tab", Smtp("/opt/tavrin/bin/tvrsmtp", "/srv/x\ty")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ServiceUnitRefusal(c.unit), "");
    std::string path, err;
    EXPECT_FALSE(WriteServiceUnit(dir, c.unit, true, path, err));
    EXPECT_NE(err.find("control character"), std::string::npos) << err;
    EXPECT_NE(::access((dir + "/tavrinsmtp.service").c_str(), F_OK), 0);
  }
  EXPECT_EQ(ServiceUnitRefusal(Smtp("/opt/my \"mail\" 100%/tvrsmtp", "/srv/100% $home")), "");
}

TEST(ServiceUnit, TheFolderComesFromTheEnvironment) {
  tavrin_test::TempHome home;  // sets TAVRIN_SYSTEMD_UNIT_DIR below the home
  EXPECT_EQ(ServiceUnitDir(), home / "systemd");
}

}  // namespace
}  // namespace platform
