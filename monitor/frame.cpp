/*
 * Builds the monitor's main window and routes its commands. Menu actions and tool-bar buttons both
 * end in RunCommand, while StateOf works out whether a command may run and UpdateCommands writes
 * the answers to the actions and the bar. The tool bar does not exist until the first
 * SetupToolbar, so code that can run earlier has to allow for a null toolBar_. Closing does its
 * work once, guarded by closed_, which also stops further updates.
 */
#include "monitor/frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <QStatusBar>
#include <string>

#include "guikit/control_id.h"
#include "guikit/dockable_bar.h"
#include "guikit/harbor.h"
#include "guikit/launcher.h"
#include "guikit/text.h"
#include "guikit/toolbar_gadgets.h"
#include "guikit/toolbar_styles.h"
#include "monitor/about.h"
#include "monitor/images.h"
#include "monitor/led_gadget.h"
#include "monitor/mdi_child.h"
#include "monitor/mdi_client.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_strings.h"

namespace monitor {

// The rows stand in tool-bar order. A new row needs kToolButtonCount raised; with fewer rows than
// the count, the rest would be zero-filled and give buttons with command 0.
const ToolButton kToolButtons[kToolButtonCount] = {
    {16040, 0, CmSaveAs, true},         {16041, 1, CmCopy, false},          {16042, 2, CmFind, false},
    {16050, 3, CmFindNext, true},       {16044, 4, CmSmtpLogView, false},   {16045, 5, CmPop3LogView, false},
    {16046, 6, CmImap4LogView, true},   {16047, 7, CmOutgoingView, false},  {16048, 8, CmStatisticView, false},
    {16049, 9, CmDialUpView, false},
};

TMonitorFrame::TMonitorFrame(TMonitorMDIClient* client) : client_(client) {
  setWindowTitle(QString::fromLatin1(kApplicationName));
  setWindowIcon(MonitorIcon(1));
  // The main window takes ownership of the client here.
  setCentralWidget(client_);
  BuildMenus();
  // Has to follow BuildMenus, which creates the three log menus; before it the pointers are null.
  client_->SetLogMenus(logMenus_[0], logMenus_[1], logMenus_[2]);

  QStatusBar* bar = statusBar();
  bar->setContentsMargins(1, 2, 0, 0);
  lamp_ = new TLedGadget;
  bar->addPermanentWidget(lamp_);

  connect(client_, &TMonitorMDIClient::Activity, this, &TMonitorFrame::ShowActivity);
  connect(client_, &TMonitorMDIClient::ViewsChanged, this, &TMonitorFrame::UpdateCommands);
  connect(client_, &QMdiArea::subWindowActivated, this, &TMonitorFrame::UpdateCommands);
  connect(qApp, &QApplication::focusChanged, this, &TMonitorFrame::UpdateCommands);

  // F1 anywhere: the help contents. Help opened so stays open after the
  // monitor ends (only the Help menu's help is closed).
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  f1->setContext(Qt::ApplicationShortcut);
  connect(f1, &QShortcut::activated, this,
          [this] { guikit::OpenHelp(client_->HelpFile(), guikit::HelpCommand::Contents); });
  resize(800, 560);
}

TMonitorFrame::~TMonitorFrame() {
  // The client is a child widget, destroyed by the base class after this class's members are gone.
  // Without these disconnects, a signal sent during that time could reach a slot that uses them.
  disconnect(qApp, nullptr, this, nullptr);
  disconnect(client_, nullptr, this, nullptr);
}

QAction* TMonitorFrame::AddCommand(QMenu* menu, int id, const char* text) {
  auto* a = new QAction(QString::fromLatin1(text), this);
  a->setProperty("command", id);
  guikit::SetControlId(a, id);
  if (Strings().Has(id)) a->setStatusTip(Strings().QText(id));
  connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
  menu->addAction(a);
  // One action per id: a second one with the same id would replace the first here, and
  // UpdateCommands would no longer reach the first.
  actions_[id] = a;
  return a;
}

void TMonitorFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->menuAction()->setStatusTip(Strings().QText(65535));
  AddCommand(file, CmClose, "&Close");
  AddCommand(file, CmSaveAs, "Save &As...");
  file->addSeparator();
  AddCommand(file, CmPrint, "&Print...");
  AddCommand(file, CmPrintPreview, "Print Pre&view...");
  AddCommand(file, CmPrintSetup, "P&rint Setup...");
  file->addSeparator();
  AddCommand(file, CmExit, "E&xit\tAlt+F4");

  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  edit->menuAction()->setStatusTip(Strings().QText(24322));
  AddCommand(edit, CmCopy, "&Copy\tCtrl+Ins");
  edit->addSeparator();
  AddCommand(edit, CmFind, "&Find...");
  AddCommand(edit, CmFindNext, "&Next\tF3");
  edit->addSeparator();
  AddCommand(edit, CmUpdate, "&Update\tF5");

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  struct LogEntry {
    int command;
    const char* text;
    const char* atText;
  };
  const LogEntry logs[] = {{CmSmtpLogView, "&SMTP Log", "S&MTP Log at"},
                           {CmPop3LogView, "&POP3 Log", "P&OP3 Log at"},
                           {CmImap4LogView, "&IMAP4 Log", "IM&AP4 Log at"}};
  for (int i = 0; i < 3; ++i) {
    AddCommand(view, logs[i].command, logs[i].text);
    logMenus_[i] = view->addMenu(QString::fromLatin1(logs[i].atText));
    // The names carry the first id of each log's range: logAt26000, logAt26100 and logAt26200.
    logMenus_[i]->setObjectName(QStringLiteral("logAt%1").arg(CmSmtpLogAtFirst + 100 * i));
    // The placeholder is not entered in actions_, and its id lies outside the dated range 26000 to
    // 26299, so UpdateCommands leaves it disabled.
    QAction* none = logMenus_[i]->addAction(QStringLiteral("<No log available>"));
    guikit::SetControlId(none, CmNoLogAvailable);
    none->setEnabled(false);
    if (i < 2) view->addSeparator();
  }
  AddCommand(view, CmOutgoingView, "Out&going messages");
  AddCommand(view, CmStatisticView, "Mailbox s&tatistic");
  AddCommand(view, CmDialUpView, "&Dial-Up Connections");

  QMenu* options = bar->addMenu(QStringLiteral("&Options"));
  AddCommand(options, CmConfiguration, "TAVRIN &Configuration");
  AddCommand(options, CmSettings, "Monitor &Settings");
  options->addSeparator();
  QMenu* toolbar = options->addMenu(QStringLiteral("&Toolbar"));
  guikit::AddToolbarStyleCommands(toolbar, [this](QMenu* m, int id, const char* text) { AddCommand(m, id, text); });

  windowMenu_ = bar->addMenu(QStringLiteral("&Window"));
  windowMenu_->menuAction()->setStatusTip(Strings().QText(24360));
  AddCommand(windowMenu_, CmCascade, "&Cascade");
  AddCommand(windowMenu_, CmTileVertical, "&Tile vertically");
  AddCommand(windowMenu_, CmTileHorizontal, "&Tile horizontally");
  AddCommand(windowMenu_, CmArrangeIcons, "Arrange &Icons");
  AddCommand(windowMenu_, CmCloseAll, "C&lose All");
  connect(windowMenu_, &QMenu::aboutToShow, this, &TMonitorFrame::FillWindowMenu);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  AddCommand(help, CmHelpContents, "&Contents");
  AddCommand(help, CmHelpUsing, "&Using help");
  help->addSeparator();
  AddCommand(help, CmAbout, "&About...");

  // The text after the tab in a caption only displays the keys; these calls make them work. The
  // ids must have been added above, as operator[] yields a null action for a missing one.
  actions_[CmCopy]->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  actions_[CmFindNext]->setShortcut(QKeySequence(Qt::Key_F3));
  actions_[CmUpdate]->setShortcut(QKeySequence(Qt::Key_F5));

  // The search is recursive, so the log and tool-bar submenus refresh their states on opening too.
  // It has to come after all menus are built.
  for (QMenu* m : findChildren<QMenu*>()) connect(m, &QMenu::aboutToShow, this, &TMonitorFrame::UpdateCommands);
  UpdateCommands();
}

// Rebuilds the list of open windows each time the Window menu opens, below the fixed commands.
// With no window open the separator is left out as well.
void TMonitorFrame::FillWindowMenu() {
  for (QAction* a : windowListActions_) {
    // removeAction only takes the action out of the menu; without deleteLater the old entries
    // would pile up with each opening.
    windowMenu_->removeAction(a);
    a->deleteLater();
  }
  windowListActions_.clear();
  const QList<QMdiSubWindow*> views = client_->subWindowList();
  if (views.isEmpty()) return;
  windowListActions_.push_back(windowMenu_->addSeparator());
  int n = 0;
  for (QMdiSubWindow* w : views) {
    QAction* a = windowMenu_->addAction(QStringLiteral("&%1 %2").arg(++n).arg(w->windowTitle()));
    a->setCheckable(true);
    a->setChecked(w == client_->activeSubWindow());
    // The entry can outlive its window until the menu is next opened. The QPointer turns null when
    // the window is deleted, and the entry then does nothing.
    QPointer<QMdiSubWindow> target(w);
    connect(a, &QAction::triggered, this, [this, target] {
      if (target) client_->setActiveSubWindow(target);
    });
    windowListActions_.push_back(a);
  }
}

QAction* TMonitorFrame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// The first one that knows the command decides. A view that knows a command but has it disabled
// ends the search, so the client is not asked; a command nobody knows comes out disabled.
CommandState TMonitorFrame::StateOf(int id) const {
  switch (id) {
    case CmExit:
    case CmHelpContents:
    case CmHelpUsing:
    case CmAbout:
      return CommandState::Enabled();
    default:
      break;
  }
  if (const int style = guikit::ToolbarStyleOf(id)) return CommandState::Checked(true, toolbarStyle_ == style);
  if (TMonitorMDIChild* view = client_->ActiveView()) {
    CommandState st = view->CommandEnable(id);
    if (st.known) return st;
  }
  CommandState st = client_->CommandEnable(id);
  if (st.known) return st;
  return CommandState::Enabled(false);
}

void TMonitorFrame::UpdateCommands() {
  // closeEvent sets closed_ before it cleans up the client, so signals sent from then on no longer
  // ask the views for their state.
  if (closed_) return;
  for (auto& [id, a] : actions_) {
    CommandState s = StateOf(id);
    a->setEnabled(s.enabled);
    // A check mark shows only on a checkable action, so this comes before setChecked.
    a->setCheckable(s.checkable);
    if (s.checkable) a->setChecked(s.checked);
  }
  // The dated-log items come and go with the client's rebuilds.
  for (QMenu* menu : logMenus_)
    for (QAction* a : menu->actions()) {
      const int id = a->property("command").toInt();
      if (IsDatedLogCommand(id)) a->setEnabled(StateOf(id).enabled);
    }
  // Still null when BuildMenus calls this from the constructor.
  if (toolBar_ != nullptr) toolBar_->CommandEnable();
}

void TMonitorFrame::RunCommand(int id) {
  if (const int style = guikit::ToolbarStyleOf(id)) {
    // Stored first, because SetupToolbar reads the style back from the settings.
    WriteMonitorString("ToolbarStyle", std::to_string(style));
    SetupToolbar();
  } else {
    switch (id) {
      case CmExit:
        close();
        return;
      case CmHelpContents:
        helpUsed_ = guikit::OpenHelp(client_->HelpFile(), guikit::HelpCommand::Contents);
        break;
      case CmHelpUsing:
        helpUsed_ = guikit::OpenHelp(client_->HelpFile(), guikit::HelpCommand::HelpOnHelp);
        break;
      case CmAbout: {
        TMonitorAboutDlg about(this);
        about.exec();
        break;
      }
      default: {
        TMonitorMDIChild* view = client_->ActiveView();
        // The client gets the command when there is no active view, when the view does not know
        // it, or when the view's EvCommand returns false. In that last case the view had answered
        // for the command in StateOf, yet the client runs it.
        if (view == nullptr || !view->CommandEnable(id).known || !view->EvCommand(id)) client_->EvCommand(id);
        break;
      }
    }
  }
  // The command may have changed the views or the selection. If Exit ran meanwhile, as it can
  // while the Configuration dialog is open, closed_ makes this do nothing.
  UpdateCommands();
}

// Returns true even when neither view nor client handled the command, as RunCommand reports no
// result.
bool TMonitorFrame::EvCommand(int id) {
  RunCommand(id);
  return true;
}

void TMonitorFrame::EvCommandEnable(guikit::ACommandEnabler& enabler) {
  CommandState s = StateOf(enabler.GetId());
  enabler.Enable(s.enabled);
  if (s.checkable)
    enabler.SetCheck(s.checked ? guikit::ACommandEnabler::Checked : guikit::ACommandEnabler::Unchecked);
}

QString TMonitorFrame::CommandHint(int id) { return Strings().Has(id) ? Strings().QText(id) : QString(); }

// The harbor and the bar are made once and kept; the buttons and their picture strip are rebuilt
// on each call, so this also serves to apply a changed style.
void TMonitorFrame::SetupToolbar() {
  const bool first = harbor_ == nullptr;
  if (first) {
    // No key: where the bar was docked is not kept.
    harbor_ = new guikit::AHarbor(this, nullptr);
    QFont font = QApplication::font();
    font.setPointSize(6);
    toolBar_ = new guikit::ADockableControlBar(0, "", this, guikit::AGadgetWindow::Horizontal, &font);
  }
  toolbarStyle_ = ToolbarStyleSetting();
  // A style no button knows would give buttons of no size: such a style
  // draws as icons only, and no Toolbar item is checked.
  const int buttonStyle = toolbarStyle_ > 4 ? 2 : toolbarStyle_;
  // The buttons draw from the strip: they go before it is replaced.
  toolBar_->DeleteGadgets();
  // Strip and buttons have to use the same size. A stored style of 7, for example, gives size 20
  // and buttonStyle 2, while toolbarStyle_ stays 7.
  const bool small = toolbarStyle_ == 1;
  const int size = small ? 16 : 20;
  // The frame owns the strip; the buttons get only a plain pointer, so it has to live as long as
  // they do.
  toolbarBitmap_ = std::make_unique<QImage>(ToolbarStrip(size));
  for (const ToolButton& b : kToolButtons) {
    toolBar_->Insert(new guikit::AButtonGadget(Strings().Get(b.captionId).c_str(), toolbarBitmap_.get(), b.glyph, size,
                                               guikit::kGlyphTransparent, b.command, buttonStyle));
    if (b.separatorAfter) toolBar_->Insert(new guikit::ASeparatorGadget(6));
  }
  // The new bar is docked once it has its buttons. Later calls find it in the harbor already, and
  // it needs only a new layout and a repaint.
  if (first) {
    harbor_->Insert(toolBar_, guikit::LocTop);
  } else {
    toolBar_->LayoutSession();
    toolBar_->update();
  }
  UpdateCommands();
}

void TMonitorFrame::ShowActivity(bool lit) { lamp_->SetLit(lit); }

// Applies as many fields as the stored text held. With two, only the position changes and the size
// stays as it was; a width or height of 0 or less is also passed over. With fewer than five,
// `show` keeps the caller's value, which is then normalised like a stored one.
void TMonitorFrame::RestorePlace(int& show) {
  const std::string place = GetMonitorString("MainWindow").substr(0, 127);
  if (!place.empty()) {
    WindowPlace p = ParseWindowPlace(place);
    QRect r = geometry();
    if (p.fields >= 1) r.moveLeft(p.left);
    if (p.fields >= 2) r.moveTop(p.top);
    if (p.fields >= 3 && p.width > 0) r.setWidth(p.width);
    if (p.fields >= 4 && p.height > 0) r.setHeight(p.height);
    setGeometry(r);
    if (p.fields >= 5) show = p.show;
  }
  // A stored 3 (maximised) opens the window normal: only hidden (0) and
  // minimised without activation (7) are kept.
  if (show != 0 && show != 7) show = 1;
}

void TMonitorFrame::SavePlace() {
  const bool maximized = isMaximized();
  // A maximised or minimised window's own geometry is not the one to reopen with, so its normal
  // geometry is stored instead.
  const QRect r = (maximized || isMinimized()) ? normalGeometry() : geometry();
  WriteMonitorString("MainWindow", FormatWindowPlace(r, maximized));
}

void TMonitorFrame::closeEvent(QCloseEvent* e) {
  // A further close event is accepted at once, without a second cleanup or a second write of the
  // place.
  if (closed_) {
    e->accept();
    return;
  }
  // Set before the cleanup, so that a close or an update triggered by it finds the flag already
  // up.
  closed_ = true;
  if (helpUsed_) guikit::OpenHelp(client_->HelpFile(), guikit::HelpCommand::Quit);
  client_->CleanupWindow();
  SavePlace();
  e->accept();
}

}  // namespace monitor
