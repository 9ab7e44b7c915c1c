// What the tools hand to the desktop: the help file (contents, help on help,
// a context, closing it) and files for the user to look at (a report
// preview, a log). One replaceable service, so tests see what was asked for
// and no outside program starts.
//
// The desktop launcher opens files through the desktop's default handler
// (QDesktopServices) and help files (HTML) in the help window of
// help_window.h: a context opens the page at the anchor "<context>", help on
// help at "using-help", the contents at the top. A missing help file is
// reported in a message box.
//
// GUI thread only.
#pragma once

#include <memory>
#include <string>

namespace guikit {

enum class HelpCommand { Contents, HelpOnHelp, Context, Quit };

class Launcher {
 public:
  virtual ~Launcher() = default;
  // True when the help was shown (Quit: when it was closed).
  virtual bool Help(const std::string& helpFile, HelpCommand command, int context) = 0;
  // True when the file was handed to a viewer.
  virtual bool OpenFile(const std::string& path) = 0;
};

// The launcher in force (the desktop one until another is set); null
// restores the desktop one.
Launcher& Launchers();
void SetLauncher(std::shared_ptr<Launcher> launcher);

bool OpenHelp(const std::string& helpFile, HelpCommand command, int context = 0);
bool OpenFileForUser(const std::string& path);

}  // namespace guikit
