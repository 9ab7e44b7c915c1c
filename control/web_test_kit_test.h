// What the web administration's tests share: a home with the page folder
// and the user database open, a domain administrator and an administrator,
// and a page rendered from a template text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "control/control_testkit_test.h"
#include "control/login_guard.h"
#include "control/web_page.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace web_test {

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g = control_test::UseTestSettings(home_);
    g.HTMLPath = home_ / "html";
    ASSERT_TRUE(platform::MakeDirs(g.HTMLPath));
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);
    control_test::AddTestUser("admin", "a.test", "Secret", UserFlagAdmin);
    control_test::AddTestUser("dom", "b.test", "dompw", UserFlagAdmin | UserFlagAdminDomainOnly);
    char domain[128] = "a.test";
    ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "admin", domain, &admin_));
    char other[128] = "b.test";
    ASSERT_TRUE(TVR_DB_GetUser(MailDb(), "dom", other, &domainAdmin_));
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
    platform::ClearClock();
    ProcessLoginGuard().Clear();
  }

  // The page a template text renders to for `form` and `user` ("" when
  // the page was refused).
  std::string Render(const std::string& text, const std::string& form, const USERSTRUCT& user,
                     const std::string& name = "page.html") {
    tavrin_test::WriteTestFile(home_ / ("html/" + name), text);
    RenderedWebFile fd = RenderWebFile({home_ / ("html/" + name), WebFileOrigin::PageFolder}, form, user);
    if (!fd) return "";
    std::string out;
    EXPECT_TRUE(platform::ReadUpTo(fd.fd.get(), out, 1 << 20));
    return out;
  }

  tavrin_test::TempHome home_;
  USERSTRUCT admin_{};
  USERSTRUCT domainAdmin_{};
};

}  // namespace web_test
