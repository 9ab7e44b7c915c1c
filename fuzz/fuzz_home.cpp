/*
 * Gives fuzz targets a scratch home directory with server settings that point into it, and aborts
 * the process when a check fails. The first MakeFuzzHome call, direct or through
 * FuzzServerSettings, creates the folders, exports TAVRIN_HOME and sets the clock; later calls
 * return the same home through g_home. The two helpers ending in Below clear files but keep the
 * directory tree.
 */
#include "fuzz/fuzz_home.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/home.h"

namespace fuzz_support {
namespace {

namespace fs = std::filesystem;

FuzzHome* g_home = nullptr;

void RemoveHome() {
  if (!g_home) return;
  std::error_code ec;
  fs::remove_all(g_home->path, ec);
}

std::string ScratchBase() {
  std::error_code ec;
  if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path().string();
}

}  // namespace

const FuzzHome& MakeFuzzHome() {
  if (g_home) return *g_home;
  std::string tmpl = ScratchBase() + "/tavrin-fuzz-XXXXXX";
  // mkdtemp overwrites the X's inside tmpl itself, so the folder paths can only be built after it.
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    abort();
  }
  g_home = new FuzzHome{tmpl, tmpl + "/mail", tmpl + "/temp", tmpl + "/log", tmpl + "/config"};
  setenv("TAVRIN_HOME", g_home->path.c_str(), 1);
  for (const std::string* d : {&g_home->mail, &g_home->temp, &g_home->log, &g_home->config})
    if (!platform::MakeDirs(*d)) abort();
  // abort skips atexit handlers, so a run ended by Fail leaves its home on disk.
  atexit(RemoveHome);
  platform::SetClock(1797176000);
  return *g_home;
}

ServerSettingsBlock FuzzServerSettings() {
  const FuzzHome& h = MakeFuzzHome();
  ServerSettingsBlock s;
  s.HostName = "mail.test";
  s.InstallPath = h.path;
  s.MailPath = h.mail;
  s.TempPath = h.temp;
  s.LogPath = h.log;
  s.ConfigPath = h.config;
  s.LogLevel = 5;
  s.AdministratorName = "postmaster";
  s.AdministratorMailBox = "postmaster";
  s.LocalAddressList = "10.0.0.5";
  return s;
}

void RemoveFilesBelow(const std::string& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory(ec)) fs::remove(it->path(), ec);
}

void TruncateFilesBelow(const std::string& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) fs::resize_file(it->path(), 0, ec);
}

void Fail(const char* what, std::string_view first, std::string_view second) {
  // The explicit lengths are needed because a string_view need not end in NUL; printing still
  // stops at an embedded NUL.
  fprintf(stderr, "FUZZ CHECK FAILED: %s\n  first:  \"%.*s\"\n  second: \"%.*s\"\n", what,
          static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()), second.data());
  abort();
}

}  // namespace fuzz_support
