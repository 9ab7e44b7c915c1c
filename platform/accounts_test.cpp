#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_home.h"

namespace platform {
namespace {

TEST(Accounts, UserAndGroupLookups) {
  AccountInfo root;
  ASSERT_TRUE(LookupUser("root", root));
  EXPECT_EQ(root.uid, 0u);
  EXPECT_EQ(root.gid, 0u);
  EXPECT_FALSE(root.homeDir.empty());
  unsigned gid = 99;
  ASSERT_TRUE(LookupGroup("root", gid));
  EXPECT_EQ(gid, 0u);
  auto groups = UserGroups("root");
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0], "root");  // the primary group comes first
  EXPECT_TRUE(UserInGroup("root", "root"));

  const char* unknown = "tavrin-no-such-user";
  AccountInfo none;
  EXPECT_FALSE(LookupUser(unknown, none));
  EXPECT_FALSE(LookupUser("", none));
  EXPECT_FALSE(LookupGroup(unknown, gid));
  EXPECT_TRUE(UserGroups(unknown).empty());
  EXPECT_FALSE(UserInGroup(unknown, "root"));
  EXPECT_FALSE(UserInGroup("root", unknown));
}

TEST(Accounts, ListGroupsNamesEveryGroupOnce) {
  std::vector<GroupInfo> groups = ListGroups();
  ASSERT_FALSE(groups.empty());
  auto root = std::find_if(groups.begin(), groups.end(), [](const GroupInfo& g) { return g.name == "root"; });
  ASSERT_NE(root, groups.end());
  EXPECT_EQ(root->gid, 0u);
  for (const GroupInfo& g : groups) {
    unsigned gid = 99;
    EXPECT_TRUE(LookupGroup(g.name, gid)) << g.name;
    EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [&](const GroupInfo& o) { return o.name == g.name; }), 1)
        << g.name;
  }
}

// PAM is pointed at a configuration of the test's own, in which a module
// checks the user and the password it was handed: the conversation must
// deliver the password, and a refusal must come back as false.
TEST(Accounts, PamLogonPassesThePassword) {
  tavrin_test::TempHome home;
  std::string script = home / "check.sh";
  tavrin_test::WriteTestFile(script,
                             "#!/bin/sh\n"
                             "IFS= read -r pw\n"
                             "[ \"$PAM_USER\" = root ] && [ \"$PAM_SERVICE\" = tavrin ] && [ \"$pw\" = 'right pass' ]\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  tavrin_test::WriteTestFile(home / "pam.d/tavrin",
                             "auth required pam_exec.so quiet expose_authtok " + script +
                                 "\naccount required pam_permit.so\n");
  std::string err;
  EXPECT_TRUE(PamLogon("root", "right pass", &err, home / "pam.d")) << err;
  EXPECT_FALSE(PamLogon("root", "wrong", &err, home / "pam.d"));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("wrong"), std::string::npos);  // the reason never carries the password
  EXPECT_FALSE(PamLogon("", "right pass", &err, home / "pam.d"));
}

}  // namespace
}  // namespace platform
