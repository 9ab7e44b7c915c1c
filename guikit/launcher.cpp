/*
 * Keeps one replaceable launcher and routes help and file requests through it. OpenHelp reaches
 * the launcher in force, whose desktop version turns the command into an anchor for the help
 * window and reports a page that cannot be shown; OpenFileForUser goes the same way to the
 * desktop's handler.
 */
#include "guikit/launcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <utility>

#include "guikit/help_window.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace guikit {

namespace {

class DesktopLauncher : public Launcher {
 public:
  // Contents leaves the anchor empty, which means the top; context 42 gives the anchor "42". Quit
  // returns before the page is looked up, so it succeeds even when the help file is missing.
  bool Help(const std::string& helpFile, HelpCommand command, int context) override {
    std::string anchor;
    switch (command) {
      case HelpCommand::Quit: CloseHelpWindow(); return true;
      case HelpCommand::HelpOnHelp: anchor = "using-help"; break;
      case HelpCommand::Contents: break;
      case HelpCommand::Context: anchor = std::to_string(context); break;
    }
    if (ShowHelpPage(helpFile, anchor)) return true;
    // A help command that shows nothing looks broken; say why instead.
    MessageBoxes().Show(QApplication::activeWindow(),
                        "The help file " + helpFile + " is missing, so the help cannot be shown.", "Help",
                        MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  bool OpenFile(const std::string& path) override {
    if (!QFileInfo::exists(Latin1(path))) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Latin1(path)));
  }
};

std::shared_ptr<Launcher>& Current() {
  static std::shared_ptr<Launcher> launcher = std::make_shared<DesktopLauncher>();
  return launcher;
}

}  // namespace

Launcher& Launchers() { return *Current(); }

void SetLauncher(std::shared_ptr<Launcher> launcher) {
  Current() = launcher ? std::move(launcher) : std::make_shared<DesktopLauncher>();
}

bool OpenHelp(const std::string& helpFile, HelpCommand command, int context) {
  // This copy keeps the launcher alive until the call returns, even if SetLauncher replaces it
  // meanwhile.
  std::shared_ptr<Launcher> l = Current();
  return l->Help(helpFile, command, context);
}

bool OpenFileForUser(const std::string& path) {
  std::shared_ptr<Launcher> l = Current();
  return l->OpenFile(path);
}

}  // namespace guikit

