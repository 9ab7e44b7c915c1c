/*
 * Runs the monitor's window area: commands come in through EvCommand, which opens, closes or
 * arranges views, while a timer refreshes the fixed ones. Fixed views are found through one table
 * and tracked by command in fixed_; other views are opened and then left to themselves. Every new
 * view passes through OpenView, which gives it its place and reports the change through
 * ViewsChanged. Factories, print hooks and the applet library live in one process-wide Hooks
 * object. SetLogMenus has to come before SetupWindow, which fills the menus and starts the timer.
 */
#include "monitor/mdi_client.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStyle>
#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <strings.h>

#include "common/eventlog.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/help_window.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "monitor/log_view.h"
#include "monitor/images.h"
#include "monitor/mdi_child.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_strings.h"
#include "monitor/options_dialog.h"
#include "platform/clock.h"

namespace monitor {

namespace {

// The applet's configuration dialog, found among the top-level windows by
// the start of its title.
constexpr const char* kAppletTitle = "TAVRIN SMTP/POP3/IMAP4 Server --";

// Shared by all clients in the process, so a factory registered once serves each of them and the
// applet library outlives any single client.
struct Hooks {
  std::map<ViewKind, ViewFactory> factories;
  PrintCommands print;
  std::string appletPath;
  QLibrary* applet = nullptr;  // loaded once, kept to the end of the process
  std::string appletLoadedFrom;
};
// The object is built on the first call, so hooks can be registered even before main runs,
// whatever the order of static initialisation.
Hooks& TheHooks() {
  static Hooks hooks;
  return hooks;
}

struct FixedViewInfo {
  int command;
  int titleId;
  int icon;
  char logPrefix;  // 0: a view made by a factory
  ViewKind kind;
};
// The order of the rows is also the order in which RefreshViews works. In the three log rows the
// kind is a filler: a nonzero logPrefix makes MakeFixedView build the log view itself, without
// looking for a factory.
constexpr FixedViewInfo kFixedViews[] = {
    {CmSmtpLogView, 16024, 100, 's', ViewKind::Outgoing},
    {CmPop3LogView, 16025, 100, 'p', ViewKind::Outgoing},
    {CmImap4LogView, 16026, 100, 'i', ViewKind::Outgoing},
    {CmOutgoingView, 16030, 110, 0, ViewKind::Outgoing},
    {CmStatisticView, 16032, 130, 0, ViewKind::Statistic},
    {CmDialUpView, 16031, 120, 0, ViewKind::DialUp},
};
const FixedViewInfo* FindFixedView(int command) {
  for (const FixedViewInfo& v : kFixedViews)
    if (v.command == command) return &v;
  return nullptr;
}

struct DatedService {
  int first;
  char prefix;
  int titleId;
};
constexpr DatedService kDatedServices[] = {{CmSmtpLogAtFirst, 's', 16027},
                                           {CmPop3LogAtFirst, 'p', 16028},
                                           {CmImap4LogAtFirst, 'i', 16029}};
// Relies on the three command ranges lying 100 apart in table order: CmSmtpLogAtFirst + 205 gives
// index 2, the IMAP4 row. The index is not checked, so the command must be a dated log command.
const DatedService& DatedServiceOf(int command) { return kDatedServices[(command - CmSmtpLogAtFirst) / 100]; }

LogDate Today() {
  SystemTime t = CurrentLocalTime();
  return {t.Year, t.Month, t.Day};
}

// The names of the folder's files in the order the folder lists them.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, which BuildLogMenus treats like a folder
  // without logs.
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

}  // namespace

void RegisterViewFactory(ViewKind kind, ViewFactory factory) {
  // An empty factory removes the entry instead of storing it, so HasViewFactory can answer from
  // the map's count alone.
  if (factory)
    TheHooks().factories[kind] = std::move(factory);
  else
    TheHooks().factories.erase(kind);
}
bool HasViewFactory(ViewKind kind) { return TheHooks().factories.count(kind) != 0; }
void SetPrintCommands(PrintCommands commands) { TheHooks().print = std::move(commands); }
void SetAppletPath(const std::string& path) { TheHooks().appletPath = path; }
std::string AppletPath() {
  if (!TheHooks().appletPath.empty()) return TheHooks().appletPath;
  return guikit::ToBytes(QCoreApplication::applicationDirPath()) + "/tavrin.cpl";
}

TMonitorMDIClient::TMonitorMDIClient(QWidget* parent) : QMdiArea(parent) {
  InitNetworkInfo();
  LoadGlobalSettings();
  // Paths and flags are copied into members here, so this client goes on using the values read at
  // its construction.
  auto settings = GetServerSettings();
  logPath_ = settings->LogPath;
  mailPath_ = settings->MailPath;
  flags_ = settings->Flags;
  helpFile_ = guikit::HelpPath("monitor.html");
  names_ = DateNames::FromTexts(Strings().Get(16023), Strings().Get(16022));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &TMonitorMDIClient::EvTimer);
}

TMonitorMDIClient::~TMonitorMDIClient() {
  // The views go after this class's part of the object: their end must not
  // call back into it.
  for (QMdiSubWindow* w : subWindowList()) disconnect(w, nullptr, this, nullptr);
}

void TMonitorMDIClient::SetLogMenus(QMenu* smtp, QMenu* pop3, QMenu* imap4) {
  logMenus_[0] = smtp;
  logMenus_[1] = pop3;
  logMenus_[2] = imap4;
}

bool TMonitorMDIClient::OdbcLog() const { return (flags_ & SysFlagOdbcLog) != 0; }

void TMonitorMDIClient::StartTimer() {
  timer_.stop();
  // The interval is in seconds and QTimer wants milliseconds: 30 becomes 30000. Zero or less
  // leaves the timer stopped, and views are then refreshed only on command.
  int interval = RefreshInterval();
  if (interval > 0) timer_.start(interval * 1000);
}

void TMonitorMDIClient::SetupWindow() {
  StartTimer();
  bufferKB_ = BufferKilobytes();
  BuildLogMenus();
}

void TMonitorMDIClient::CleanupWindow() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  timer_.stop();
  // The applet's dialog can only be open in this process if Configuration has loaded the library,
  // so otherwise the search is skipped.
  if (TheHooks().applet != nullptr) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && strncasecmp(guikit::ToBytes(w->windowTitle()).c_str(), kAppletTitle, 32) == 0) {
        w->close();
        break;
      }
  }
  for (QMdiSubWindow* w : subWindowList())
    if (auto* view = qobject_cast<TMonitorMDIChild*>(w)) view->CleanupWindow();
}

// Lists the folder once for all three menus, then handles each service on its own, so a service
// without logs does not stop the others from being rebuilt.
void TMonitorMDIClient::BuildLogMenus() {
  const std::vector<std::string> files = FolderNames(logPath_);
  const LogDate today = Today();
  for (int s = 0; s < 3; ++s) {
    QMenu* menu = logMenus_[s];
    if (menu == nullptr) continue;
    const DatedService& service = kDatedServices[s];
    bool found = false;
    for (const std::string& f : files) {
      LogDate d;
      if (ParseLogFileName(f, service.prefix, d)) {
        found = true;
        break;
      }
    }
    // Without any log the menu keeps what it holds.
    if (!found) continue;
    // Clearing deletes the actions the menu owns, so no pointer to an item may be kept across a
    // rebuild; DatedLogAction searches afresh for that reason.
    menu->clear();
    for (const LogMenuItem& item : BuildLogMenuItems(files, service.prefix, service.first, today, names_)) {
      QAction* a = menu->addAction(guikit::Latin1(item.label));
      guikit::SetControlId(a, item.command);
      // DatedLogAction finds the item again by this property, so it must hold the same number that
      // the triggered handler passes to EvCommand.
      a->setProperty("command", item.command);
      connect(a, &QAction::triggered, this, [this, id = item.command] { EvCommand(id); });
    }
    if (menu->actions().isEmpty()) {
      // Only today's log so far: the menu says so instead of standing empty.
      QAction* none = menu->addAction(QStringLiteral("<No log available>"));
      guikit::SetControlId(none, CmNoLogAvailable);
      none->setEnabled(false);
    }
  }
  emit ViewsChanged();
}

void TMonitorMDIClient::EvTimer() {
  SystemTime now = CurrentLocalTime();
  // The minute is tested at each tick, so an interval of 20 seconds rebuilds the menus about three
  // times within that minute.
  if (now.Minute == 0) BuildLogMenus();
  RefreshViews();
}

// Only views in the fixed table are refreshed here; dated logs and mailbox views are not reached.
void TMonitorMDIClient::RefreshViews() {
  emit Activity(true);
  for (const FixedViewInfo& v : kFixedViews)
    if (TMonitorMDIChild* view = FixedView(v.command)) view->Refresh();
  emit Activity(false);
}

TMonitorMDIChild* TMonitorMDIClient::FixedView(int command) const {
  auto it = fixed_.find(command);
  // An entry may outlast its view: when the view is deleted its QPointer turns null, so a stale
  // entry reads the same as a missing one.
  return it == fixed_.end() ? nullptr : it->second.data();
}

TMonitorMDIChild* TMonitorMDIClient::ActiveView() const {
  return qobject_cast<TMonitorMDIChild*>(activeSubWindow());
}

// With a step of 24, an area of 800 by 600 and a view of 600 by 450, the smaller spare room is
// 150, giving 6 steps and so 7 places. Eight views already open give 8 % 7 = 1, and the new one
// goes to (24, 24). A view with less than one step to spare goes to the top left.
QPoint TMonitorMDIClient::CascadePlace(const QSize& size, const QMdiSubWindow* view) const {
  int open = 0;
  for (QMdiSubWindow* w : subWindowList())
    if (w != view && w->isVisible() && !w->isMinimized()) ++open;
  const int step = std::max(8, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
  const QSize area = viewport()->size();
  const int steps = std::min(area.width() - size.width(), area.height() - size.height()) / step;
  const int k = steps > 0 ? open % (steps + 1) : 0;
  return {k * step, k * step};
}

void TMonitorMDIClient::OpenView(TMonitorMDIChild* view, int icon) {
  view->setWindowIcon(MonitorIcon(icon));
  // Read before the new view joins the area, so that the maximised state is taken from the view
  // the user was working in.
  TMonitorMDIChild* active = ActiveView();
  const bool maximized = active != nullptr && active->isMaximized();
  addSubWindow(view);
  // The cut at 127 characters must match the one in TMonitorMDIChild::CleanupWindow, or a long
  // title would never find its stored place.
  const std::string place = GetMonitorString(view->Title().substr(0, 127));
  WindowPlace p = ParseWindowPlace(place);
  const QSize area = viewport()->size();
  if (p.fields >= 4 && p.width > 0 && p.height > 0) {
    // A kept place, moved back into sight when the area has become smaller.
    const QSize size = QSize(p.width, p.height).boundedTo(area);
    // In an area 800 wide, a kept view 300 wide at left 700 is moved to 500, so its right edge
    // meets the area's edge.
    const int x = std::clamp(p.left, 0, std::max(0, area.width() - size.width()));
    const int y = std::clamp(p.top, 0, std::max(0, area.height() - size.height()));
    view->setGeometry(x, y, size.width(), size.height());
  } else {
    // No place kept yet: a size a log can be read in, as a frame gives its
    // new document windows, cascaded below the views already open so that
    // its title and frame are in sight.
    const QSize size(std::min(area.width(), std::max(320, area.width() * 3 / 4)),
                     std::min(area.height(), std::max(200, area.height() * 3 / 4)));
    // The size is three quarters of the area, at least 320 by 200 but never more than the area: a
    // width of 800 gives 600, 400 gives 320 and 300 gives 300.
    view->setGeometry(QRect(CascadePlace(size, view), size));
  }
  // A view closed by its own title-bar button reaches no command of the client, so its destruction
  // is what reports the change.
  connect(view, &QObject::destroyed, this, [this] { emit ViewsChanged(); });
  if (maximized)
    view->showMaximized();
  else
    view->show();
  setActiveSubWindow(view);
  emit ViewsChanged();
}

TMonitorMDIChild* TMonitorMDIClient::OpenFileView(const std::string& path, const std::string& title) {
  auto* view = new TLogMDIChild(this, title, path);
  OpenView(view, 100);
  return view;
}

TMonitorMDIChild* TMonitorMDIClient::OpenMailboxView(const std::string& folder, const std::string& title) {
  auto it = TheHooks().factories.find(ViewKind::Mailbox);
  if (it == TheHooks().factories.end()) return nullptr;
  // The factory may answer null, in which case nothing is opened and the caller gets the null.
  TMonitorMDIChild* view = it->second(*this, title, folder);
  if (view != nullptr) OpenView(view, 130);
  return view;
}

TMonitorMDIChild* TMonitorMDIClient::MakeFixedView(int command) {
  // The lookup result is used unchecked, so the command must be one of the six in kFixedViews;
  // EvCommand passes no others.
  const FixedViewInfo* info = FindFixedView(command);
  const std::string title = Strings().Get(info->titleId);
  if (info->logPrefix != 0) {
    // The view keeps today's file: after midnight it goes on showing the
    // day before until it is opened again.
    const char prefix[2] = {info->logPrefix, 0};
    auto* view = new TLogMDIChild(this, title, LogFilePath(prefix, platform::Now()));
    OpenView(view, info->icon);
    return view;
  }
  auto it = TheHooks().factories.find(info->kind);
  if (it == TheHooks().factories.end()) return nullptr;
  std::string source = info->kind == ViewKind::DialUp ? std::string() : mailPath_ + "/forward";
  TMonitorMDIChild* view = it->second(*this, title, source);
  if (view != nullptr) OpenView(view, info->icon);
  return view;
}

void TMonitorMDIClient::ToggleFixedView(int command) {
  if (TMonitorMDIChild* open = FixedView(command)) {
    open->close();
    // Closing only schedules the deletion, so the QPointer is still set at this point. Without the
    // erase, FixedView would go on returning the closing view and the command would still show as
    // checked.
    fixed_.erase(command);
    emit ViewsChanged();
    return;
  }
  TMonitorMDIChild* view = MakeFixedView(command);
  if (view != nullptr) fixed_[command] = view;
  emit ViewsChanged();
}

QAction* TMonitorMDIClient::DatedLogAction(int command) const {
  for (QMenu* menu : logMenus_)
    if (menu != nullptr)
      for (QAction* a : menu->actions())
        if (a->property("command").toInt() == command) return a;
  return nullptr;
}

// Works backwards from the menu: the item's label is parsed into a file name, using the same date
// names the label was built with. Both outputs are written only on success.
bool TMonitorMDIClient::DatedLogPath(int command, std::string& path, std::string& title) const {
  QAction* a = DatedLogAction(command);
  if (a == nullptr) return false;
  // Only the first 127 characters of an item's text are read.
  const std::string label = guikit::ToBytes(a->text()).substr(0, 127);
  const DatedService& service = DatedServiceOf(command);
  std::string name;
  if (!LogFileNameOfLabel(label, service.prefix, names_, name)) return false;
  path = logPath_ + "/" + name;
  title = FormatString(service.titleId, label);
  return true;
}

void TMonitorMDIClient::OpenDatedLog(int command) {
  std::string path, title;
  if (DatedLogPath(command, path, title)) OpenFileView(path, title);
}

void TMonitorMDIClient::Configuration() {
  Hooks& h = TheHooks();
  const std::string path = AppletPath();
  // Another library set (tests) is loaded beside the first; a library once
  // loaded stays, as its windows and classes may outlive the call.
  if (h.applet == nullptr || h.appletLoadedFrom != path) {
    // The unique_ptr frees the library object when loading fails; once loaded it is released to
    // the hooks, which never delete it.
    auto lib = std::make_unique<QLibrary>(guikit::Latin1(path));
    if (!lib->load()) {
      const std::string name = guikit::ToBytes(QFileInfo(guikit::Latin1(path)).fileName());
      guikit::ShowMessageBox(this, "Unable to load module " + name, kApplicationName,
                             guikit::MB_OK | guikit::MB_ICONSTOP);
      return;
    }
    h.applet = lib.release();
    h.appletLoadedFrom = path;
  }
  using CplApplet = int (*)(void*, unsigned, intptr_t, intptr_t);
  auto entry = reinterpret_cast<CplApplet>(h.applet->resolve("CPlApplet"));
  // A library without this entry point stays loaded and the command ends without a message.
  if (entry == nullptr) return;
  entry(window(), 5 /* CPL_DBLCLK */, 0, 0);
}

void TMonitorMDIClient::Settings() {
  TOptionsDlg dialog(this);
  // A cancelled dialog leaves the timer, buffer size and fonts as they are; an accepted one has
  // its values read back from the settings and applied at once.
  if (dialog.exec() != QDialog::Accepted) return;
  StartTimer();
  bufferKB_ = BufferKilobytes();
  // A closed log gives a null FixedView, which the cast passes on as null, so only open current
  // logs take the new font.
  for (int command : {CmSmtpLogView, CmPop3LogView, CmImap4LogView})
    if (auto* view = qobject_cast<TLogMDIChild*>(FixedView(command))) view->Log()->SetLogFont();
}

// Divides the area evenly among the visible views that are not minimised. Three views side by side
// in a width of 1000 start at 0, 333 and 666 and are each 333 wide; multiplying before dividing
// keeps rounding errors from adding up.
void TMonitorMDIClient::TileViews(bool vertical) {
  QList<QMdiSubWindow*> views;
  for (QMdiSubWindow* w : subWindowList())
    if (!w->isMinimized() && w->isVisible()) views.push_back(w);
  if (views.isEmpty()) return;
  const QRect area = viewport()->rect();
  const int n = static_cast<int>(views.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* w = views[i];
    // A maximised view has to leave that state first, so that it takes its share of the area
    // instead of covering the others.
    if (w->isMaximized()) w->showNormal();
    if (vertical)  // side by side
      w->setGeometry(area.x() + area.width() * i / n, area.y(), area.width() / n, area.height());
    else  // one above the other
      w->setGeometry(area.x(), area.y() + area.height() * i / n, area.width(), area.height() / n);
  }
}

// Lines the minimised views up along the bottom edge, each starting where the one before it ends;
// the others are not moved.
void TMonitorMDIClient::ArrangeIcons() {
  int x = 0;
  const int bottom = viewport()->height();
  for (QMdiSubWindow* w : subWindowList())
    if (w->isMinimized()) {
      w->move(x, bottom - w->height());
      x += w->width();
    }
}

// True means that the command belongs to the client, not that something happened: with the ODBC
// log flag set, the log commands are accepted and do nothing.
bool TMonitorMDIClient::EvCommand(int id) {
  if (IsDatedLogCommand(id)) {
    if (!OdbcLog()) OpenDatedLog(id);
    return true;
  }
  switch (id) {
    case CmSmtpLogView:
    case CmPop3LogView:
    case CmImap4LogView:
      if (!OdbcLog()) ToggleFixedView(id);
      return true;
    case CmOutgoingView:
    case CmStatisticView:
    case CmDialUpView:
      ToggleFixedView(id);
      return true;
    case CmUpdate:
      RefreshViews();
      return true;
    case CmConfiguration:
      Configuration();
      return true;
    case CmSettings:
      Settings();
      return true;
    case CmClose:
      if (QMdiSubWindow* w = activeSubWindow()) w->close();
      return true;
    case CmCascade:
      cascadeSubWindows();
      return true;
    case CmTileVertical:
      TileViews(true);
      return true;
    case CmTileHorizontal:
      TileViews(false);
      return true;
    case CmArrangeIcons:
      ArrangeIcons();
      return true;
    case CmCloseAll:
      // Entries in fixed_ are not erased here; their pointers turn null as the views are deleted.
      closeAllSubWindows();
      return true;
    case CmPrint:
    case CmPrintSetup:
    case CmPrintPreview:
      // Without a run hook the print commands still count as handled.
      if (TheHooks().print.run) TheHooks().print.run(*this, id);
      return true;
    default:
      return false;
  }
}

// Mirrors EvCommand: the flag that makes a log command do nothing there disables it here. The
// fixed views also show a check mark while they are open, since the same command closes them.
CommandState TMonitorMDIClient::CommandEnable(int id) const {
  if (IsDatedLogCommand(id)) return CommandState::Enabled(!OdbcLog());
  switch (id) {
    case CmSmtpLogView:
    case CmPop3LogView:
    case CmImap4LogView:
      return CommandState::Checked(!OdbcLog(), FixedView(id) != nullptr);
    case CmOutgoingView:
      return CommandState::Checked(HasViewFactory(ViewKind::Outgoing), FixedView(id) != nullptr);
    case CmStatisticView:
      return CommandState::Checked(HasViewFactory(ViewKind::Statistic), FixedView(id) != nullptr);
    case CmDialUpView:
      return CommandState::Checked(HasViewFactory(ViewKind::DialUp), FixedView(id) != nullptr);
    case CmUpdate:
    case CmConfiguration:
    case CmSettings:
      return CommandState::Enabled();
    case CmClose:
    case CmCascade:
    case CmTileVertical:
    case CmTileHorizontal:
    case CmArrangeIcons:
    case CmCloseAll:
      // Counts every sub-window, hidden and minimised ones included.
      return CommandState::Enabled(!subWindowList().isEmpty());
    case CmPrint:
    case CmPrintSetup:
    case CmPrintPreview:
      // The state depends on the enable hook alone, so setting only run leaves the print commands
      // disabled.
      if (TheHooks().print.enable) return TheHooks().print.enable(*this, id);
      return CommandState::Enabled(false);
    default:
      return {};
  }
}

}  // namespace monitor
