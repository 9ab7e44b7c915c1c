/*
 * Ties the menus, the context menu and the tool bar of the main window to one pair of methods:
 * RunCommand carries out a command and StateOf tells whether it is enabled or checked. Both handle
 * a few commands in the frame, let the tool bar answer for its styles and leave the rest to the
 * client. UpdateCommands copies the states onto the actions after commands, on signals from the
 * client, on focus changes and before menus open. Closing goes through closeEvent, which asks the
 * client before anything is torn down.
 */
#include "usermgr/frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <cstdio>

#include "guikit/control_id.h"
#include "guikit/launcher.h"
#include "guikit/string_table.h"
#include "guikit/tool_settings.h"
#include "guikit/toolbar_styles.h"
#include "usermgr/about.h"
#include "usermgr/client.h"
#include "usermgr/commands.h"
#include "usermgr/images.h"
#include "usermgr/toolbar.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

constexpr const char* kToolSection = "TVRUSER";

struct Accelerator {
  int id;
  QKeySequence keys;
};

}  // namespace

// The menus are built before the signals are connected, because the slots use contextMenu_ and the
// action list. As central widget, the client belongs to the window from then on. The tool bar does
// not exist yet; BuildToolBar makes it later, so code that uses toolBar_ tests it for null.
TSDIDecFrame::TSDIDecFrame(const QString& title, TUserClient* client)
    : client_(client ? client : new TUserClient) {
  setWindowTitle(title);
  setWindowIcon(RecordIcon(ImageServer, kLargeImageSize));
  setCentralWidget(client_);
  statusBar()->setSizeGripEnabled(true);
  BuildMenus();
  connect(client_, &TUserClient::CommandsChanged, this, &TSDIDecFrame::UpdateCommands);
  connect(client_, &TUserClient::ContextMenuRequested, this, [this](const QPoint& p) {
    UpdateCommands();
    // popup returns at once; the chosen command arrives later through the action's triggered
    // signal.
    contextMenu_->popup(p);
  });
  connect(qApp, &QApplication::focusChanged, this, &TSDIDecFrame::UpdateCommands);
  resize(760, 480);
}

TSDIDecFrame::~TSDIDecFrame() {
  // Focus moves while the windows go; nothing here may answer then.
  disconnect(qApp, nullptr, this, nullptr);
  // The client is a child widget and is deleted by the base class, after the action maps of this
  // class are gone. A signal it sent then would reach a half-destroyed frame.
  disconnect(client_, nullptr, this, nullptr);
}

// Adds one command to a menu. Context menu actions are named "ctx<N>" and stay out of actions_, so
// Action(id) finds the menu bar's action; both kinds go into allActions_ and are refreshed
// together. The text after a tab is only shown beside the item, while working keys are set in
// BuildMenus.
QAction* TSDIDecFrame::AddCommand(QMenu* menu, int id, const char* text, bool contextMenu) {
  auto* a = new QAction(QString::fromLatin1(text), this);
  a->setProperty("command", id);
  if (contextMenu)
    a->setObjectName(QStringLiteral("ctx%1").arg(id));
  else
    guikit::SetControlId(a, id);
  if (Strings().Has(id)) a->setStatusTip(Strings().QText(id));
  // triggered is sent when the user picks the item, not when setChecked changes the mark, so a
  // refresh in UpdateCommands runs no command.
  connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
  menu->addAction(a);
  if (!contextMenu) actions_[id] = a;
  allActions_.push_back(a);
  return a;
}

void TSDIDecFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* accounts = bar->addMenu(QStringLiteral("&Accounts"));
  AddCommand(accounts, CmOpen, "&Open");
  accounts->addSeparator();
  AddCommand(accounts, CmNewDomain, "New &Domain");
  QMenu* add = accounts->addMenu(QStringLiteral("&Add"));
  AddCommand(add, CmNewUser, "New &User");
  AddCommand(add, CmNewList, "New Mailing &List");
  AddCommand(add, CmNewAuto, "New &Auto Responder");
  AddCommand(add, CmNewExec, "New E&xecutable");
  AddCommand(add, CmNewAccount, "New Remote &Mail Account");
  AddCommand(add, CmNewRoute, "New Static &Route");
  accounts->addSeparator();
  AddCommand(accounts, CmDelete, "&Delete Record");
  AddCommand(accounts, CmProperties, "&Properties");
  accounts->addSeparator();
  AddCommand(accounts, CmImportExport, "&Import/Export");
  accounts->addSeparator();
  AddCommand(accounts, CmConnect, "Connect &to...");
  AddCommand(accounts, CmDisconnect, "D&isconnect");
  accounts->addSeparator();
  AddCommand(accounts, CmExit, "E&xit\tAlt+F4");

  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  AddCommand(edit, CmCut, "Cu&t\tShift+Del");
  AddCommand(edit, CmCopy, "&Copy\tCtrl+Ins");
  AddCommand(edit, CmPaste, "&Paste\tShift+Ins");
  edit->addSeparator();
  AddCommand(edit, CmUpdate, "&Update\tF5");

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  AddCommand(view, CmViewLargeIcons, "Lar&ge Icons");
  AddCommand(view, CmViewSmallIcons, "S&mall Icons");
  AddCommand(view, CmViewList, "&List");
  AddCommand(view, CmViewDetails, "&Details");

  QMenu* options = bar->addMenu(QStringLiteral("&Options"));
  AddCommand(options, CmDatabaseSettings, "&Database Settings");
  AddCommand(options, CmControlPanel, "TAVRIN &Control Panel");
  options->addSeparator();
  QMenu* toolbar = options->addMenu(QStringLiteral("&Toolbar"));
  // The style commands pass through AddCommand as well, so they run and are refreshed like the
  // other items.
  guikit::AddToolbarStyleCommands(toolbar, [this](QMenu* m, int id, const char* text) { AddCommand(m, id, text); });

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  AddCommand(help, CmHelpContents, "&Contents\tF1");
  AddCommand(help, CmHelpUsing, "&Using help");
  AddCommand(help, CmSupport, "&Support");
  help->addSeparator();
  AddCommand(help, CmAbout, "&About...");

  // Keys go to the menu bar's actions only: Qt treats a key shared by two enabled actions as
  // ambiguous and would trigger neither. Each id listed must have been added above, since
  // actions_[id] would otherwise yield a null action.
  for (const Accelerator& acc : {Accelerator{CmCut, QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
                                 Accelerator{CmCopy, QKeySequence(Qt::CTRL | Qt::Key_Insert)},
                                 Accelerator{CmPaste, QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
                                 Accelerator{CmUpdate, QKeySequence(Qt::Key_F5)},
                                 Accelerator{CmDelete, QKeySequence(Qt::Key_Delete)},
                                 Accelerator{CmHelpContents, QKeySequence(Qt::Key_F1)}})
    actions_[acc.id]->setShortcut(acc.keys);

  contextMenu_ = new QMenu(this);
  contextMenu_->setObjectName("menu200");
  AddCommand(contextMenu_, CmOpen, "&Open", true);
  contextMenu_->addSeparator();
  AddCommand(contextMenu_, CmNewDomain, "New &Domain", true);
  QMenu* ctxAdd = contextMenu_->addMenu(QStringLiteral("&Add"));
  AddCommand(ctxAdd, CmNewUser, "New &User", true);
  AddCommand(ctxAdd, CmNewList, "New Mailing &List", true);
  AddCommand(ctxAdd, CmNewAuto, "New &Auto Responder", true);
  AddCommand(ctxAdd, CmNewExec, "New E&xecutable", true);
  AddCommand(ctxAdd, CmNewAccount, "New Remote &Mail Account", true);
  AddCommand(ctxAdd, CmNewRoute, "New Static &Route", true);
  contextMenu_->addSeparator();
  AddCommand(contextMenu_, CmCut, "Cu&t\tShift+Del", true);
  AddCommand(contextMenu_, CmCopy, "&Copy\tCtrl+Ins", true);
  AddCommand(contextMenu_, CmDelete, "&Delete", true);
  contextMenu_->addSeparator();
  AddCommand(contextMenu_, CmProperties, "&Properties", true);

  // The search is recursive and covers submenus and the context menu, which is a child of the
  // frame. It must follow the last addMenu, or a later menu would open with stale states.
  for (QMenu* m : findChildren<QMenu*>()) connect(m, &QMenu::aboutToShow, this, &TSDIDecFrame::UpdateCommands);
  UpdateCommands();
}

QAction* TSDIDecFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// Exit, help and about are enabled whatever the client's state. The tool bar is asked next and
// fills in the state when it knows the id; the client answers for the rest.
CommandState TSDIDecFrame::StateOf(int id) const {
  CommandState s;
  if (id == CmExit || id == CmHelpContents || id == CmHelpUsing || id == CmAbout) {
    s.known = s.enabled = true;
    return s;
  }
  if (toolBar_ && toolBar_->StyleCommandState(id, s)) return s;
  return client_->CommandEnable(id);
}

void TSDIDecFrame::UpdateCommands() {
  for (QAction* a : allActions_) {
    int id = a->property("command").toInt();
    CommandState s = StateOf(id);
    a->setEnabled(s.enabled);
    // Checkable is set before the mark, because a mark shows only on a checkable action. Clicking
    // such an item flips its mark at once, and the next refresh sets it back to the real state.
    a->setCheckable(s.checkable);
    if (s.checkable) a->setChecked(s.checked);
  }
  if (toolBar_) toolBar_->CommandEnable();
}

// The object is made once and kept; a later call rebuilds its contents, so a pointer from
// ToolBar() stays valid.
void TSDIDecFrame::BuildToolBar() {
  if (!toolBar_) toolBar_ = std::make_unique<TMainToolBar>(this);
  toolBar_->BuildToolBar();
}

// Reports the command as handled whatever RunCommand did with it.
bool TSDIDecFrame::EvCommand(int id) {
  RunCommand(id);
  return true;
}

void TSDIDecFrame::EvCommandEnable(guikit::ACommandEnabler& enabler) {
  CommandState s = StateOf(enabler.GetId());
  enabler.Enable(s.enabled);
  if (s.checkable) enabler.SetCheck(s.checked ? guikit::ACommandEnabler::Checked : guikit::ACommandEnabler::Unchecked);
}

QString TSDIDecFrame::CommandHint(int id) { return Strings().Has(id) ? Strings().QText(id) : QString(); }

void TSDIDecFrame::RunCommand(int id) {
  // A command the tool bar takes ends here, after a refresh that moves the check mark to the new
  // style.
  if (toolBar_ && toolBar_->EvCommand(id)) {
    UpdateCommands();
    return;
  }
  const std::string& help = State().HelpFilePath;
  switch (id) {
    // close() leads to closeEvent, so the user can still cancel.
    case CmExit: close(); return;
    // The result is kept because closeEvent tells the help viewer to quit only when the last help
    // call returned true.
    case CmHelpContents: helpOpened_ = guikit::OpenHelp(help, guikit::HelpCommand::Contents); return;
    case CmHelpUsing: helpOpened_ = guikit::OpenHelp(help, guikit::HelpCommand::HelpOnHelp); return;
    case CmAbout: {
      TUserAboutDlg about(this);
      about.exec();
      return;
    }
    default: break;
  }
  // Commands of the client that the tree's context menu started use the
  // node it was opened on once.
  client_->EvCommand(id);
  // Cleared before the refresh, so the states are worked out without the context node. While the
  // menu is still visible the node is kept for it.
  if (client_->ContextNode() != nullptr && !contextMenu_->isVisible()) client_->ClearContextNode();
  UpdateCommands();
}

bool TSDIDecFrame::RestorePlace(bool& maximized) {
  std::string place = guikit::GetToolString(kToolSection, "Window");
  int x = 0, y = 0, w = 0, h = 0, show = 0;
  char rest = 0;
  // The final %c catches anything after the fifth number: "10 20 760 480 5" gives 5 conversions
  // and is accepted, "10 20 760 480 5 x" gives 6 and is refused. On refusal neither the window nor
  // `maximized` is touched.
  if (std::sscanf(place.c_str(), "%d %d %d %d %d %c", &x, &y, &w, &h, &show, &rest) != 5 || w <= 0 || h <= 0)
    return false;
  setGeometry(x, y, w, h);
  maximized = show == 3;
  return true;
}

void TSDIDecFrame::SavePlace() {
  // A maximised or minimised window keeps the place it had before: a
  // minimised window's place is off every screen.
  bool maximized = isMaximized();
  QRect r = (maximized || isMinimized()) ? normalGeometry() : geometry();
  char text[80];
  // Same order as RestorePlace reads. Only 3 means maximized there, so a window closed while
  // minimized is stored with 5 and opens at its normal place. Five ints of up to 11 characters
  // with separators need at most 60 bytes.
  std::snprintf(text, sizeof text, "%d %d %d %d %d", r.x(), r.y(), r.width(), r.height(), maximized ? 3 : 5);
  guikit::WriteToolString(kToolSection, "Window", text);
}

void TSDIDecFrame::closeEvent(QCloseEvent* e) {
  if (closed_) {
    e->accept();
    return;
  }
  // Asked while everything still stands: Cancel, or a save that failed,
  // keeps the program running with the pane and its changes.
  if (!client_->QueryClose()) {
    e->ignore();
    return;
  }
  // Set before the cleanup, so that a further close event is accepted above without asking or
  // cleaning up again.
  closed_ = true;
  if (helpOpened_) guikit::OpenHelp(State().HelpFilePath, guikit::HelpCommand::Quit);
  client_->CleanupWindow();
  SavePlace();
  e->accept();
}

}  // namespace usermgr
