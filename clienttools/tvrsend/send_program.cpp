#include "clienttools/tvrsend/send_program.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include "clienttools/help/desktop.h"
#include "clienttools/tvrsend/command_line.h"
#include "clienttools/tvrsend/send_dialog.h"
#include "clienttools/tvrsend/send_help.h"

namespace tvrsend {

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int SendMain(int argc, char** argv) {
  const std::string commandLine = JoinArguments(argc, argv);
  clienttools::PrepareDisplay();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvrsend"));
  clienttools::UseConsoleBoxesOffscreen();
  // The tray shows that a send is under way; it offers no commands.
  QSystemTrayIcon tray(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
  tray.setToolTip(QStringLiteral("Tvrsend tool"));
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray.show();
  if (commandLine == "-?") {
    clienttools::ShowHelpWindow(SendHelpPage());
    return 0;
  }
  if (commandLine.empty()) return RunSendDialog();
  return RunCommandLine(commandLine);
}

}  // namespace tvrsend
