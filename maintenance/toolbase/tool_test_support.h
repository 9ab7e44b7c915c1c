// For the tests of the console maintenance tools: a temporary installation
// whose control key names the user database on flat files or on a fresh
// SQLite data source over ODBC, the real tool programs run in it, and the
// database opened in the test to check what they wrote.
//
// Header-only, for test programs only.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/scramble.h"
#include "common/settings.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"

namespace tool_test {

enum class Store { Files, Sqlite };

inline const char* StoreName(Store s) { return s == Store::Files ? "Files" : "Sqlite"; }
inline std::string StoreParamName(const testing::TestParamInfo<Store>& info) { return StoreName(info.param); }

struct ToolRun {
  int code = -1;       // exit code (-1: did not end normally)
  std::string output;  // standard output and error
};

class ToolHome {
 public:
  explicit ToolHome(Store store) : store_(store) {
    config_ = home_ / "config";
    ::mkdir(config_.c_str(), 0700);
    const auto lm = platform::Hive::LocalMachine;
    if (store == Store::Sqlite) {
      source_ = std::make_unique<tavrin_odbc_test::OdbcTestSource>(tavrin_odbc_test::Driver::Sqlite);
      EXPECT_TRUE(TVR_DB_CreateUserTable(source_->connect().c_str()));
      platform::RegWriteString(lm, kControlParametersKey, "ODBCUserSource", source_->dsn());
      platform::RegWriteString(lm, kControlParametersKey, "ODBCUserLogin", "tavrin");
      platform::RegWriteString(lm, kControlParametersKey, "ODBCUserPass", ScrambleText("", false));
    }
    platform::RegWriteDword(lm, kControlParametersKey, "Flags",
                            store == Store::Sqlite ? SysFlagOdbcUsers : 0);
    platform::RegWriteString(lm, kControlParametersKey, "ConfigPath", config_);
  }

  const std::string& config() const { return config_; }
  const tavrin_test::TempHome& home() const { return home_; }
  Store store() const { return store_; }

  // Runs a tool of the build (tvruser, holiday) in this home with LC_ALL set
  // to `locale`, and waits for its end.
  ToolRun Run(const std::string& program, const std::vector<std::string>& args, const char* locale = "C") {
    std::vector<std::string> argv{platform::JoinPath(platform::TavrinBin(), program)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string output = home_ / ("output-" + std::to_string(++runs_) + ".txt");
    std::optional<std::string> oldLocale;
    if (const char* l = getenv("LC_ALL")) oldLocale = l;
    setenv("LC_ALL", locale, 1);
    tavrin_test::ChildProcess child;
    std::string error;
    bool started = child.Start(argv, {.output = output}, error);
    if (oldLocale)
      setenv("LC_ALL", oldLocale->c_str(), 1);
    else
      unsetenv("LC_ALL");
    ToolRun run;
    if (!started) {
      ADD_FAILURE() << error;
      return run;
    }
    EXPECT_TRUE(tavrin_test::WaitUntil([&] { return !child.Running(); })) << program << " did not end";
    child.Stop();
    if (WIFEXITED(child.status())) run.code = WEXITSTATUS(child.status());
    run.output = tavrin_test::ReadTestFile(output);
    return run;
  }

  // Opens the database in this process (close it again with CloseDb before
  // the next run: one session per process).
  // The home's configuration folder is the settings' one, as in its
  // programs: the files records name are read against it.
  void OpenDb(bool scramble = true) {
    ServerSettingsBlock settings = *GetServerSettings();
    settings.ConfigPath = config_;
    SetServerSettings(settings);
    if (store_ == Store::Files)
      ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, config_.c_str(), 0, scramble), 1);
    else
      ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, source_->connect().c_str(), 0, scramble), 0);
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // empties the domain filter a listing left
  }
  void CloseDb() { TVR_DB_CloseDatabase(nullptr); }

 private:
  Store store_;
  tavrin_test::TempHome home_;
  std::string config_;
  std::unique_ptr<tavrin_odbc_test::OdbcTestSource> source_;
  int runs_ = 0;
};

}  // namespace tool_test
