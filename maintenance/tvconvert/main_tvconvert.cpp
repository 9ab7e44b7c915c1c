// tvconvert: converts the previous version's data files. Without arguments
// it shows its dialog; with arguments it runs from the command line, showing
// its questions and results only with "-M" (without it, no display is
// needed: the program runs on a console or from a script). Where no display
// is, "-M" writes its boxes to standard error and takes each question's
// default answer, and the dialog, which nobody could answer, is not shown.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "common/home_folders.h"
#include "common/settings.h"
#include "guikit/display_fallback.h"
#include "guikit/home_refusal.h"
#include "guikit/message_box.h"
#include "maintenance/convert/converter_program.h"
#include "maintenance/tvconvert/box_prompter.h"
#include "maintenance/tvconvert/convert_dialog.h"
#include "platform/program_switches.h"
#include "platform/registry.h"
#include "userdb/flatfile_index.h"

int main(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch("tvconvert", argc, argv, convert::CommandLineUsage(), {"-M"});
      code >= 0)
    return code;
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool messages = false;
  for (const std::string& a : args) messages = messages || userdb::KeyEqual(a, "-M");
  const bool installed = platform::RegKeyExists(platform::Hive::LocalMachine, kControlParametersKey);
  TellHome("tvconvert");
  if (!args.empty() && !messages) {
    if (!installed) {
      std::fprintf(stderr, "tvconvert: The service is not installed\n");
      return convert::kExitNotInstalled;
    }
    if (const std::string why = OtherHomeRefusal(); !why.empty()) {
      std::fprintf(stderr, "tvconvert: Cannot start: %s\n", why.c_str());
      return convert::kExitFailed;
    }
    return convert::RunCommandLine(args, nullptr);
  }
  guikit::PrepareDisplay();
  QApplication app(argc, argv);
  guikit::UseConsoleBoxesOffscreen();
  if (!installed) {
    guikit::ShowMessageBox(nullptr, "The service is not installed", "Error", guikit::MB_OK | guikit::MB_ICONSTOP);
    return convert::kExitNotInstalled;
  }
  if (guikit::RefuseOtherHome("tvconvert")) return convert::kExitFailed;
  if (args.empty()) {
    if (guikit::WithoutDisplay()) {
      std::fprintf(stderr, "tvconvert: the dialog needs a display; give the folders on the command line\n");
      return convert::kExitFailed;
    }
    tvconvert::ConvertDialog dialog;
    dialog.exec();
    return convert::kExitDone;
  }
  tvconvert::BoxPrompter prompter(nullptr);
  return convert::RunCommandLine(args, &prompter);
}
