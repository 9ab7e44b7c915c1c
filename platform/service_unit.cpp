/*
 * Builds the text of a systemd unit for a service and writes it to a unit folder, looks it up
 * there or removes it. The lower-cased service name gives the file name that the unit and its boot
 * link share, so writing, asking and removing all meet on the same two paths. Nothing is
 * remembered between calls: the state is the files themselves.
 */
#include "platform/service_unit.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/spawn.h"

namespace platform {

namespace {

constexpr const char* kSystemUnitDir = "/etc/systemd/system";
constexpr const char* kWantsDir = "multi-user.target.wants";

// One word of a unit's command line or assignment, quoted the way systemd
// reads it back: "\" and the double quote escaped, "%" (a specifier)
// doubled, and on a command line "$" (a variable) too.
std::string UnitWord(const std::string& text, bool commandLine) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    // The character is put out twice here and below: a%$b becomes a%%$$b on a command line, but
    // a%%$b in an assignment, where "$" stays single.
    if (c == '%' || (commandLine && c == '$')) out += c;
    out += c;
  }
  return out + "\"";
}

// systemd reads units again: only for the system's own folder. Waited
// for as long as it takes (systemctl bounds its own wait for systemd).
void ReloadSystemd(const std::string& dir) {
  if (dir != kSystemUnitDir) return;
  Command reload;
  reload.args = {"systemctl", "daemon-reload"};
  RunCommand(reload, std::chrono::hours(24 * 365));
}

}  // namespace

std::string ServiceUnitFileName(const std::string& serviceName) {
  std::string name;
  for (char c : serviceName) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name + ".service";
}

std::string ServiceUnitText(const ServiceUnit& u) {
  // The program's path also stands unescaped in the leading "#" line, where a line break would end
  // the comment; WriteServiceUnit therefore asks ServiceUnitRefusal before it calls this.
  return "# Written by \"" + u.program + " -install\" (or -autoinst); \"" + u.program +
         " -remove\" removes it.\n"
         "[Unit]\n"
         "Description=" + u.description + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "Environment=" + UnitWord("TAVRIN_HOME=" + u.home, false) + "\n"
         "ExecStart=" + UnitWord(u.program, true) + " -noservice\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string ServiceUnitRefusal(const ServiceUnit& u) {
  const std::pair<const char*, const std::string*> paths[] = {{"TAVRIN_HOME", &u.home}, {"the program's path", &u.program}};
  for (const auto& [what, text] : paths) {
    for (char c : *text) {
      // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
      // the cast makes it 195, so non-ASCII paths pass.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return std::string(what) + " holds a line break or another control character, which a systemd unit cannot carry";
    }
  }
  return std::string();
}

std::string ServiceUnitDir() {
  // A variable set to the empty string counts as unset and falls through to the check for a
  // running systemd.
  if (const char* dir = getenv("TAVRIN_SYSTEMD_UNIT_DIR"); dir && *dir)
    return std::string(dir) == "none" ? std::string() : std::string(dir);
  struct stat st {};
  if (::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)) return kSystemUnitDir;
  return std::string();
}

bool WriteServiceUnit(const std::string& dir, const ServiceUnit& unit, bool enable, std::string& path,
                      std::string& err) {
  const std::string file = ServiceUnitFileName(unit.serviceName);
  path = JoinPath(dir, file);
  // The assignment also clears an old message in `err` when the unit passes. `path` is already set
  // by now, even for a refused unit.
  if (err = ServiceUnitRefusal(unit); !err.empty()) return false;
  if (!MakeDirs(dir, 0755) || !WriteFileAtomic(path, ServiceUnitText(unit), 0644)) {
    err = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  // The old link goes in either case: without `enable` none may stay, and with it symlink() would
  // fail with EEXIST on an existing one.
  const std::string wants = JoinPath(dir, kWantsDir), link = JoinPath(wants, file);
  ::unlink(link.c_str());
  if (enable && (!MakeDirs(wants, 0755) || ::symlink(path.c_str(), link.c_str()) != 0)) {
    err = "cannot enable " + path + " (" + link + "): " + strerror(errno);
    return false;
  }
  // Comes last, so that systemd reads the unit and its link in their final state.
  ReloadSystemd(dir);
  return true;
}

bool ServiceUnitEnabled(const std::string& dir, const std::string& serviceName) {
  const std::string file = ServiceUnitFileName(serviceName);
  struct stat st {};
  // stat follows the link: a link whose unit is gone starts nothing.
  return ::stat(JoinPath(JoinPath(dir, kWantsDir), file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveServiceUnit(const std::string& dir, const std::string& serviceName, bool& removed, std::string& err) {
  const std::string file = ServiceUnitFileName(serviceName);
  const std::string path = JoinPath(dir, file), link = JoinPath(JoinPath(dir, kWantsDir), file);
  removed = false;
  // The link goes first, so a failure on the unit file leaves a unit that is not enabled rather
  // than a link to nothing. A missing file is no error.
  for (const std::string& p : {link, path}) {
    if (::unlink(p.c_str()) == 0) {
      // A stray link without its unit is deleted too, but does not count as removed and causes no
      // reload.
      removed = removed || p == path;
    } else if (errno != ENOENT) {
      err = "cannot remove " + p + ": " + strerror(errno);
      return false;
    }
  }
  if (removed) ReloadSystemd(dir);
  return true;
}

}  // namespace platform
