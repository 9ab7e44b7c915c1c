// tvctrl95: the desktop build of the service, a program with a hidden window.
#include <QApplication>

#include "win95/control_shell.h"

int main(int argc, char** argv) {
  if (int code = DesktopProgramSwitches("tvctrl95", argc, argv); code >= 0) return code;
  PrepareShellProcess();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  ControlShell shell;
  return shell.Run();
}
