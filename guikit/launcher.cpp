#include "guikit/launcher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <utility>

#include "guikit/text.h"

namespace guikit {

namespace {

class DesktopLauncher : public Launcher {
 public:
  bool Help(const std::string& helpFile, HelpCommand command, int context) override {
    switch (command) {
      case HelpCommand::Quit: return true;  // the viewer is the desktop's; nothing of ours to close
      case HelpCommand::HelpOnHelp: return false;
      case HelpCommand::Contents:
      case HelpCommand::Context: {
        if (!QFileInfo::exists(Latin1(helpFile))) return false;
        QUrl url = QUrl::fromLocalFile(Latin1(helpFile));
        if (command == HelpCommand::Context) url.setFragment(QString::number(context));
        return QDesktopServices::openUrl(url);
      }
    }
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
  std::shared_ptr<Launcher> l = Current();
  return l->Help(helpFile, command, context);
}

bool OpenFileForUser(const std::string& path) {
  std::shared_ptr<Launcher> l = Current();
  return l->OpenFile(path);
}

}  // namespace guikit

