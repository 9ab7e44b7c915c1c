/*
 * Turns protocol text into dated log lines while a process-wide flag is on. The flag starts off,
 * so nothing is written until a caller sets it. Each write works out the path again, builds its
 * lines in memory and adds them with one append call, so no file handle is kept between calls.
 */
#include "clienttools/tvrsend/send_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "clienttools/tvrsend/mail_text.h"
#include "platform/files.h"

namespace tvrsend {

namespace {
bool g_logging = false;
}

void SetSendLogging(bool on) { g_logging = on; }
bool SendLogging() { return g_logging; }

std::string SendLogPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  if (state != nullptr && *state == '/') {
    dir = state;
  } else {
    const char* home = std::getenv("HOME");
    dir = std::string(home != nullptr ? home : "") + "/.local/state";
  }
  return dir + "/tavrin/tvrsend.log";
}

void WriteSendLog(std::string_view marker, std::string_view text, bool reset) {
  if (!g_logging || text.empty()) return;
  std::string path = SendLogPath();
  if (reset) unlink(path.c_str());
  std::string date = FormatMailDate();
  std::string lines;
  while (!text.empty()) {
    size_t end = text.find_first_of("\r\n");
    std::string_view piece = text.substr(0, end);
    // Cutting after a single character splits "a\r\nb" into "a", "" and "b"; the empty piece is
    // dropped below.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (piece.empty()) continue;
    lines += date + "   " + std::string(marker) + " " + std::string(piece.substr(0, 255)) + "\r\n";
  }
  if (lines.empty()) return;
  std::string dir = path.substr(0, path.rfind('/'));
  std::string parent = dir.substr(0, dir.rfind('/'));
  // mkdir makes one level only, so the parent has to come first.
  mkdir(parent.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  platform::AppendToFile(path, lines, 0600);
}

}  // namespace tvrsend
