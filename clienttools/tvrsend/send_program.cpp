/*
 * Starts the program and picks one of three modes from its arguments: dialog, help window or
 * command line. Switches that the platform layer answers end the run before any GUI set-up.
 * Otherwise the arguments are joined into one string, then Qt and the tray icon come up, and that
 * string alone decides the mode.
 */
#include "clienttools/tvrsend/send_program.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>

#include "clienttools/help/desktop.h"
#include "clienttools/tvrsend/command_line.h"
#include "clienttools/tvrsend/send_dialog.h"
#include "clienttools/tvrsend/send_help.h"
#include "platform/program_switches.h"

namespace tvrsend {

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    // The bounds between arguments are lost: "-sHi there" and "m.txt" become "-sHi there m.txt".
    line += argv[i];
  }
  return line;
}

int SendMain(int argc, char** argv) {
  static const char kUsage[] =
      "usage: tvrsend                     the send dialog\n"
      "       tvrsend [-hHOST] [-pPORT] [-nSERVERS] [-fFROM] [-tTO] [-wCC] [-sSUBJECT] [-aFILES] [-l] [-m] FILE\n"
      "  sends FILE as the text of a message (-h relay host, -p its port, -n name servers, -f sender,\n"
      "  -t and -w recipients, -s subject, -a attachments)\n";
  // A code of 0 or more is the exit code of an answered switch; a negative one lets the run go on.
  if (int code = platform::AnswerProgramSwitch("tvrsend", argc, argv, kUsage,
                                               {"-n*", "-h*", "-p*", "-f*", "-t*", "-w*", "-s*", "-a*", "-l*", "-m*"});
      code >= 0)
    return code;
  // Joined before QApplication exists, because its constructor removes the options it recognises
  // from argc and argv.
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
