// tvrconfig [host;login]: the control panel applet on its own. It loads
// tavrin.cpl from its own directory, as the user manager and the monitor
// do, and opens the configuration dialog; with a host and a login it works
// on that server, the password asked in the connect dialog (never taken
// from a command line, where other users of the machine could read it).
// Without a host it is this home's dialog, open once per home and user.
#include <QApplication>
#include <QLibrary>
#include <cstdio>
#include <string>

#include "guikit/home_refusal.h"
#include "guikit/window_raiser.h"
#include "platform/program_switches.h"
#include "platform/window_channel.h"

int main(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch(
          "tvrconfig", argc, argv,
          "usage: tvrconfig [HOST;LOGIN]   the configuration of the mail server (a window), optionally of the\n"
          "                                server HOST, logged in as LOGIN\n");
      code >= 0)
    return code;
  QApplication app(argc, argv);
  std::string text;
  if (argc > 1) {
    text = argv[1];
    // A password on the command line is dropped: host and login only.
    size_t second = text.find(';');
    if (second != std::string::npos) second = text.find(';', second + 1);
    if (second != std::string::npos) text.resize(second);
  }
  // Another server's settings are that server's to judge; this home's are
  // refused when it still names another home's folders.
  if (text.empty() && guikit::RefuseOtherHome("tvrconfig")) return 1;
  // One local dialog per home and user: a second start (the tray's
  // Properties) brings the open one to the front instead.
  guikit::WindowRaiser raiser;
  if (text.empty() && raiser.Open(platform::WindowChannelPath("tvrconfig")) == platform::WindowChannel::Listen::Taken)
    return 0;
  QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/tavrin.cpl"));
  if (!library.load()) {
    std::fprintf(stderr, "Unable to load module %s\n", library.fileName().toLocal8Bit().constData());
    return 1;
  }
  using Entry = int (*)(void*, unsigned, intptr_t, intptr_t);
  auto entry = reinterpret_cast<Entry>(library.resolve("CPlApplet"));
  if (entry == nullptr) {
    std::fprintf(stderr, "tavrin.cpl has no CPlApplet\n");
    return 1;
  }
  entry(nullptr, 5, reinterpret_cast<intptr_t>(text.c_str()), 0);
  return 0;
}
