/*
 * Gives a test its own installation folder through two environment variables, and reads and writes
 * test files. The constructor saves the variables' old values, and the destructor restores them
 * before removing the folder. The environment is shared by the whole process, so overlapping
 * TempHome objects must end in reverse order of creation.
 */
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin_test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = made;
  if (const char* old = getenv("TAVRIN_HOME")) {
    // The flag tells a variable that was unset from one set to an empty string.
    had_old_ = true;
    old_home_ = old;
  }
  setenv("TAVRIN_HOME", path_.c_str(), 1);
  // A service a test installs writes its systemd unit here, never into the
  // system's unit folder.
  if (const char* old = getenv("TAVRIN_SYSTEMD_UNIT_DIR")) {
    had_old_units_ = true;
    old_units_ = old;
  }
  setenv("TAVRIN_SYSTEMD_UNIT_DIR", (path_ + "/systemd").c_str(), 1);
}

TempHome::~TempHome() {
  if (had_old_)
    setenv("TAVRIN_HOME", old_home_.c_str(), 1);
  else
    unsetenv("TAVRIN_HOME");
  if (had_old_units_)
    setenv("TAVRIN_SYSTEMD_UNIT_DIR", old_units_.c_str(), 1);
  else
    unsetenv("TAVRIN_SYSTEMD_UNIT_DIR");
  // TAVRIN_KEEP_TEST_HOME keeps the folder whatever its value, even an empty one.
  if (!path_.empty() && !getenv("TAVRIN_KEEP_TEST_HOME")) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

void WriteTestFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f.good()) << path;
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(f.good()) << path;
}

std::string ReadTestFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, which lets WaitForSignalReport poll before
  // the file exists.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string ReadOpenFile(int fd, long long at) {
  std::string out;
  char buf[8192];
  ssize_t n;
  // A short read only advances the offset; the loop stops at end of file or on an error, returning
  // what it has so far.
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(at))) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace tavrin_test
