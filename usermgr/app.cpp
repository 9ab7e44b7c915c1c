/*
 * Starts the user manager and builds its main window. UserManagerMain first deals with command
 * line switches and a refused home, then registers the record panes and dialog hooks, and only
 * then lets TUserApp create the frame. InitMainWindow installs the command handlers before the
 * client is filled, and Run builds the window if nobody has done so and enters the event loop.
 */
#include "usermgr/app.h"

#include <QApplication>

#include "common/settings.h"
#include "guikit/db_settings_dialog.h"
#include "guikit/home_refusal.h"
#include "guikit/message_box.h"
#include "platform/program_switches.h"
#include "usermgr/client.h"
#include "usermgr/frame.h"
#include "usermgr/account_pane.h"
#include "usermgr/auto_pane.h"
#include "usermgr/exec_pane.h"
#include "usermgr/import_export_dialog.h"
#include "usermgr/support_wizard.h"
#include "usermgr/list_pane.h"
#include "usermgr/route_pane.h"
#include "usermgr/record_commands.h"
#include "usermgr/remote_connection.h"
#include "usermgr/session.h"
#include "usermgr/user_pane.h"

namespace usermgr {

TUserApp::TUserApp() { IsWindowsNt = true; }

TUserApp::~TUserApp() = default;

TSDIDecFrame* TUserApp::InitMainWindow(bool show) {
  frame_ = std::make_unique<TSDIDecFrame>(QStringLiteral("TAVRIN Usermanager -- <local>"));
  frame_->BuildToolBar();
  bool maximized = false;
  frame_->RestorePlace(maximized);
  InstallRecordCommands(*frame_->Client());
  InstallRemoteConnection(*frame_->Client());
  frame_->Client()->SetupWindow();
  frame_->UpdateCommands();
  if (show) {
    if (maximized)
      frame_->showMaximized();
    else
      frame_->show();
  }
  return frame_.get();
}

int TUserApp::Run() {
  // A window built earlier is used as it is, so one made with show false stays hidden here.
  if (!frame_) InitMainWindow();
  return QApplication::exec();
}

int UserManagerMain(int argc, char** argv) {
  // A code of 0 or more ends the program before any QApplication exists; a negative one means to
  // go on.
  if (int code = platform::AnswerProgramSwitch("tvusrmgr", argc, argv,
                                               "usage: tvusrmgr   the user manager of the mail server (a window)\n");
      code >= 0)
    return code;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvusrmgr"));
  if (guikit::RefuseOtherHome("tvusrmgr")) return 1;
  RegisterUserPane();
  RegisterListPane();
  RegisterAccountPane();
  RegisterRoutePane();
  RegisterAutoPane();
  RegisterExecPane();
  SetImportExportDialog(RunImportExport);
  SetSupportWizard(SupportWizard);
  SetDatabaseSettingsDialog([](QWidget* parent) {
    guikit::TSettingsDlg dialog(parent);
    return dialog.Execute() == guikit::IDOK;
  });
  // Declared after app and so destroyed before it, since Qt needs the application to outlive its
  // widgets.
  TUserApp userApp;
  return userApp.Run();
}

}  // namespace usermgr
