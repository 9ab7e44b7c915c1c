// Data sources for the ODBC tests: a fresh SQLite database file, or a fresh
// database on the throw-away PostgreSQL server whose port the test command
// exports in TAVRIN_TEST_PG_PORT. Each source gets a DSN of its own in a
// temporary odbc.ini; ODBCSYSINI and ODBCINI point at the temporary files
// for the whole test program, so the machine's own ODBC files are never
// read or written.
//
// Header-only so that the test programs of several modules can use it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "common/odbc.h"
#include "userdb/tvr_db.h"

namespace tavrin_odbc_test {

enum class Driver { Sqlite, Postgres };

inline const char* DriverName(Driver d) { return d == Driver::Sqlite ? "SQLite" : "PostgreSQL"; }

// For INSTANTIATE_TEST_SUITE_P name generators.
inline std::string DriverParamName(const testing::TestParamInfo<Driver>& info) {
  return DriverName(info.param);
}

inline std::string FindDriverLibrary(const char* name) {
  glob_t g{};
  std::string pattern = std::string("/usr/lib/*/odbc/") + name;
  std::string found;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// The process's ODBC configuration directory, made on first use.
inline const std::string& OdbcTestConfigDir() {
  static std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-odbc-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    std::string d = made ? made : "/tmp";
    std::ofstream inst(d + "/odbcinst.ini");
    inst << "[SQLite3]\nDriver=" << FindDriverLibrary("libsqlite3odbc.so") << "\n\n"
         << "[PostgreSQL Unicode]\nDriver=" << FindDriverLibrary("psqlodbcw.so") << "\n";
    inst.close();
    std::ofstream(d + "/odbc.ini").close();
    setenv("ODBCSYSINI", d.c_str(), 1);
    setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
    return d;
  }();
  // Removed when the test program ends (each test may run as a process of its own).
  static bool cleanup = [] {
    return std::atexit([] {
      std::error_code ec;
      if (std::filesystem::path(dir).filename().string().rfind("tavrin-odbc-", 0) == 0)
        std::filesystem::remove_all(dir, ec);
    }) == 0;
  }();
  (void)cleanup;
  return dir;
}

inline int PostgresPort() {
  const char* p = getenv("TAVRIN_TEST_PG_PORT");
  return p && *p ? atoi(p) : 0;
}

// One data source for one test. Skips the test (GTEST_SKIP from the
// caller, see Available) when the PostgreSQL server is not there.
class OdbcTestSource {
 public:
  explicit OdbcTestSource(Driver driver) : driver_(driver) {
    static std::atomic<int> counter{0};
    static std::mutex iniMutex;
    const std::string& dir = OdbcTestConfigDir();
    int n = ++counter;
    dsn_ = "tavrin_test_" + std::to_string(getpid()) + "_" + std::to_string(n);
    std::string section;
    if (driver == Driver::Sqlite) {
      section = "[" + dsn_ + "]\nDriver=SQLite3\nDatabase=" + dir + "/" + dsn_ + ".sqlite\n" +
                "Timeout=5000\n";
      available_ = true;
    } else {
      int port = PostgresPort();
      if (port == 0) return;
      std::string err;
      std::string admin = "Driver=PostgreSQL Unicode;Servername=127.0.0.1;Port=" + std::to_string(port) +
                          ";Database=postgres;UID=tavrin;PWD=";
      auto c = OdbcConnection::Open(admin, &err);
      if (!c) {
        ADD_FAILURE() << "cannot reach PostgreSQL on port " << port << ": " << err;
        return;
      }
      OdbcStatement s(*c);
      if (!s.Execute("CREATE DATABASE " + dsn_)) {
        ADD_FAILURE() << "CREATE DATABASE: " << s.error();
        return;
      }
      adminConnect_ = admin;
      section = "[" + dsn_ + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
                std::to_string(port) + "\nDatabase=" + dsn_ + "\n";
      available_ = true;
    }
    std::lock_guard<std::mutex> g(iniMutex);
    std::ofstream ini(dir + "/odbc.ini", std::ios::app);
    ini << section << "\n";
  }

  ~OdbcTestSource() {
    if (driver_ == Driver::Sqlite) {
      std::error_code ec;
      std::filesystem::remove(OdbcTestConfigDir() + "/" + dsn_ + ".sqlite", ec);
    } else if (!adminConnect_.empty()) {
      auto c = OdbcConnection::Open(adminConnect_);
      if (c) {
        OdbcStatement s(*c);
        s.Execute("DROP DATABASE IF EXISTS " + dsn_ + " WITH (FORCE)");
      }
    }
  }

  bool available() const { return available_; }
  Driver driver() const { return driver_; }
  const std::string& dsn() const { return dsn_; }
  // The connect string the services build from their settings.
  std::string connect() const { return OdbcConnectString(dsn_, "tavrin", ""); }

 private:
  Driver driver_;
  bool available_ = false;
  std::string dsn_;
  std::string adminConnect_;
};

// Opens the user database of a test that runs on either store: "files"
// (the flat files in `configPath`) or "sqlite" (a fresh SQLite source, kept
// alive in `source`).
inline void OpenTestUserDatabase(const std::string& store, const std::string& configPath,
                                 std::unique_ptr<OdbcTestSource>& source) {
  if (store == "files") {
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, configPath.c_str(), 0, false), 0);
    return;
  }
  source = std::make_unique<OdbcTestSource>(Driver::Sqlite);
  ASSERT_TRUE(TVR_DB_CreateUserTable(source->connect().c_str()));
  ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, source->connect().c_str(), 0, false), 0);
}

}  // namespace tavrin_odbc_test

// In a test body or SetUp: skips when the source's server is absent.
#define TAVRIN_REQUIRE_ODBC_SOURCE(src)                                                  \
  do {                                                                                   \
    if (!(src).available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL"; \
  } while (0)
