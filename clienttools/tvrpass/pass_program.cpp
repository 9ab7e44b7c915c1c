/*
 * Chooses between the help window, the dialog and a run from the command line. PassMain answers
 * the common switches first, then sets up Qt and passes any words to RunPassCommandLine. That run
 * takes server and port from the saved settings where no option gave them, and ends in the same
 * ChangePasswordRemote call as the dialog. It returns 0 when the password was changed, 2 for a
 * refused port and 1 for other failures.
 */
#include "clienttools/tvrpass/pass_program.h"

#include <QApplication>

#include "clienttools/help/desktop.h"
#include "clienttools/tvrpass/pass_dialog.h"
#include "clienttools/tvrpass/pass_strings.h"
#include "clienttools/tvrpass/password_client.h"
#include "common/value_rules.h"
#include "guikit/message_box.h"
#include "guikit/tool_settings.h"
#include "platform/program_switches.h"

namespace tvrpass {

namespace {
constexpr uint32_t kWarning = guikit::MB_OK | guikit::MB_ICONEXCLAMATION;
}

// Lines appear in the order they are added, not by id: 941 stands before 940.
clienttools::HelpPage PassHelpPage() {
  clienttools::HelpPage page;
  page.title = PassText(942);
  page.width = 600;
  page.height = 550;
  using L = clienttools::HelpLine;
  auto add = [&page](L::Kind kind, int id) { page.lines.push_back({kind, PassText(id), 0}); };
  add(L::Title, 901);
  add(L::Text, 902);
  add(L::Section, 911);
  for (int id = 912; id <= 915; ++id) add(L::Text, id);
  add(L::Section, 921);
  add(L::Text, 922);
  add(L::Text, 923);
  add(L::Section, 931);
  for (int id = 932; id <= 935; ++id) add(L::Text, id);
  add(L::Text, 941);
  add(L::Text, 940);
  return page;
}

int RunPassCommandLine(const std::vector<std::string>& words) {
  bool messages = true;
  PasswordChange change;
  bool portGiven = false, serverGiven = false;
  std::string confirmation;
  // Plain words fill these by position. "bob old new" leaves `confirmation` empty, and the
  // comparison below is then skipped.
  std::string* plain[] = {&change.account, &change.oldPassword, &change.newPassword, &confirmation};
  size_t plainCount = 0;
  for (const std::string& word : words) {
    // Everything after the fourth plain word is ignored, options included.
    if (plainCount == 4) break;
    if (word.starts_with("-")) {
      if (word == "-m") {
        messages = false;
      } else if (word.starts_with("-h") && word.size() > 2) {
        // The value is joined to the option: -hmail gives "mail". A bare -h fails the size test
        // and ends in the unknown-option branch.
        change.server = word.substr(2, 127);
        serverGiven = true;
      } else if (word.starts_with("-p") && word.size() > 2) {
        // The port by the rule every tool takes a port by; a refusal names
        // the option and the reason, even in quiet mode (nothing is tried).
        int32_t port = 0;
        if (std::string why = ReadNumber(std::string_view(word).substr(2), kPortRule, &port); !why.empty()) {
          ShowPassBox(word + ": " + why, 803, kWarning);
          return 2;
        }
        change.port = static_cast<uint16_t>(port);
        portGiven = true;
      } else {
        // Shown even after -m, like a refused port.
        ShowPassBox(PassText(807), 803, kWarning);
        return 1;
      }
      continue;
    }
    plain[plainCount++]->assign(word.substr(0, 127));
  }
  if (change.account.empty()) {
    if (messages) ShowPassBox(PassText(808), 803, kWarning);
    return 1;
  }
  if (!change.newPassword.empty() && !confirmation.empty() && change.newPassword != confirmation) {
    if (messages) ShowPassBox(PassText(809), 803, kWarning);
    return 1;
  }
  // Saved settings are consulted only after all words are read, so an option wins wherever it
  // stands.
  if (!portGiven) {
    long port = guikit::GetToolInt(kPassSection, "PWPort", kDefaultPasswordPort);
    change.port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultPasswordPort;
  }
  if (!serverGiven) change.server = guikit::GetToolString(kPassSection, "PWHost").substr(0, 127);
  std::string error;
  bool changed = ChangePasswordRemote(change, error);
  if (messages) {
    if (changed)
      ShowPassBox(PassText(805), 806, guikit::MB_OK | guikit::MB_ICONINFORMATION);
    else
      ShowPassBox(PassText(804) + "\n" + error, 803, kWarning);
  }
  // With -m this code is the only report of the outcome.
  return changed ? 0 : 1;
}

int PassMain(int argc, char** argv) {
  static const char kUsage[] =
      "usage: tvrpass                     the password dialog\n"
      "       tvrpass [-m] [-hHOST] [-pPORT] ACCOUNT OLDPASSWORD NEWPASSWORD [NEWPASSWORD]\n"
      "  -m      no message boxes: the exit code says whether the password was changed\n"
      "  -hHOST  the server (default: the one the dialog saved)\n"
      "  -pPORT  its password port (default: the one the dialog saved, else 106)\n";
  // A code of 0 or more ends the program before any Qt setup.
  if (int code = platform::AnswerProgramSwitch("tvrpass", argc, argv, kUsage, {"-m", "-h*", "-p*"}); code >= 0)
    return code;
  // Copied before QApplication is built, because Qt removes the options it recognises from argc
  // and argv.
  std::vector<std::string> words(argv + 1, argv + argc);
  // Must come before QApplication, which picks its platform plugin while it is constructed.
  clienttools::PrepareDisplay();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvrpass"));
  clienttools::UseConsoleBoxesOffscreen();
  if (!words.empty() && words[0].starts_with("-?")) {
    clienttools::ShowHelpWindow(PassHelpPage());
    return 0;
  }
  if (words.empty()) {
    PassDialog dialog;
    dialog.exec();
    // The dialog run exits with 0 whether or not the password was changed.
    return 0;
  }
  return RunPassCommandLine(words);
}

}  // namespace tvrpass
