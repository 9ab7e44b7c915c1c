// tvpop395: the desktop build of the service, a program with a hidden window.
#include <QApplication>

#include "win95/mail_shells.h"

int main(int argc, char** argv) {
  if (int code = DesktopProgramSwitches("tvpop395", argc, argv); code >= 0) return code;
  PrepareShellProcess();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  CollectingShell shell(false);
  return shell.Run();
}
