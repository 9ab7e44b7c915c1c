// tvsmtp95: the desktop build of the service, a program with a hidden window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "win95/mail_shells.h"

int main(int argc, char** argv) {
  if (int code = DesktopProgramSwitches("tvsmtp95", argc, argv); code >= 0) return code;
  PrepareShellProcess();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  SmtpShell shell;
  const int code = shell.Run();
  if (shell.leftWork()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
