// The reload every service answers the interrogate control with.
#include "common/service_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Hive;

// POP3 and IMAP4 route collected mail by the SMTP block, and the control
// service edits it: a change reaches each of them at its next reload, as it
// reaches the SMTP service. A key that cannot be read then keeps the running
// settings, and the service's own log says so.
TEST(ServiceReloadTest, EveryServiceTakesAChangedSmtpBlockAndKeepsItWhenTheKeyCannotBeRead) {
  int32_t threads = 7;
  for (const ServiceSkeleton* service : {&kSmtpSkeleton, &kPop3Skeleton, &kImap4Skeleton, &kControlSkeleton}) {
    SCOPED_TRACE(service->serviceName);
    tavrin_test::TempHome home;
    InitNetworkInfo();
    ASSERT_TRUE(LoadGlobalSettings());
    ServerSettingsBlock g = *GetServerSettings();
    g.LogPath = home / "log";
    g.LogLevel = 1;
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());  // and the log folder
    ++threads;  // a value no earlier case left in the block
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "MaxThreads", threads));
    OdbcLogFollower log;
    ReloadServiceSettings(*service, log, nullptr, nullptr);
    EXPECT_EQ(GetSmtpSettings()->MaxThreads, threads);

    const std::string key =
        home / "registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/TavrinSmtp/Parameters/key.reg";
    ASSERT_EQ(std::rename(key.c_str(), (key + ".aside").c_str()), 0);
    ASSERT_EQ(::mkdir(key.c_str(), 0700), 0);  // root reads a file whatever its mode
    bool reloaded = false;
    ReloadServiceSettings(*service, log, [&] { reloaded = true; }, nullptr);
    EXPECT_EQ(GetSmtpSettings()->MaxThreads, threads);
    EXPECT_TRUE(reloaded);  // the routes and accounts are read all the same
    const std::string text = tavrin_test::ReadTestFile(LogFilePath(service->logPrefix, platform::Now()));
    EXPECT_NE(text.find("Settings not reloaded; the running settings stay: "), std::string::npos) << text;
  }
}

}  // namespace
