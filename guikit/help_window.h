// The help of the graphical tools: HTML pages shipped in a "help" folder
// next to the programs (build tree and installed bin directory) or, for an
// installation under a prefix, in <prefix>/share/tavrin/help.
//
// HelpPath finds a page by its file name; when no copy exists it still
// answers the first place looked at, so the message about a missing file
// names where the file belongs.
//
// The help window is one non-modal window per process with a text browser:
// ShowHelpPage opens it (or brings it forward) at a page and an anchor,
// CloseHelpWindow closes it. The desktop launcher (launcher.h) uses these.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QTextBrowser;

namespace guikit {

std::string HelpPath(const std::string& fileName);

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  QTextBrowser* Browser() const { return browser_; }
  // Shows `path` scrolled to `anchor` (the top when empty).
  void Open(const QString& path, const QString& anchor);

 private:
  QTextBrowser* browser_;
};

// The help window of the process, null when none is open.
HelpWindow* CurrentHelpWindow();
// False when `path` does not exist (nothing is shown then).
bool ShowHelpPage(const std::string& path, const std::string& anchor);
void CloseHelpWindow();

}  // namespace guikit
