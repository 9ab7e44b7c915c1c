// A whole, isolated installation for one test: a fresh temporary directory
// set as TAVRIN_HOME for the life of the object, removed afterwards. Its
// "systemd" folder is the unit folder of services a test installs.
#pragma once

#include <cstdlib>
#include <string>

namespace tavrin_test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  // path()/rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
  std::string old_home_;
  bool had_old_ = false;
  std::string old_units_;
  bool had_old_units_ = false;
};

// While it lives, TAVRIN_HOME is `home` (to read or write another
// installation's registry and files, e.g. a remote server's a test runs).
class HomeSwitch {
 public:
  explicit HomeSwitch(const std::string& home) {
    const char* old = std::getenv("TAVRIN_HOME");
    old_ = old ? old : "";
    setenv("TAVRIN_HOME", home.c_str(), 1);
  }
  ~HomeSwitch() { setenv("TAVRIN_HOME", old_.c_str(), 1); }
  HomeSwitch(const HomeSwitch&) = delete;
  HomeSwitch& operator=(const HomeSwitch&) = delete;

 private:
  std::string old_;
};

// Writes a file (creating parent directories); aborts the test on failure.
void WriteTestFile(const std::string& path, const std::string& data);
std::string ReadTestFile(const std::string& path);
// The bytes of an open file from offset `at` to its end, read with pread
// (the descriptor's own offset untouched): a reply or spool file a test
// is handed as a descriptor.
std::string ReadOpenFile(int fd, long long at = 0);

}  // namespace tavrin_test
