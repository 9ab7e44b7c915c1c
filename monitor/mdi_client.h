// TMonitorMDIClient: the client area of the monitor's main window and the
// owner of everything it shows. It loads the server's global settings when
// it is made, opens and closes the views, keeps the six fixed views
// (current SMTP, POP3 and IMAP4 log, outgoing queue, mailbox statistics,
// dial-up connections), refreshes them on the timer and on Update (F5),
// fills the three "Log at" menus with the dated logs, opens the
// configuration applet and the settings dialog, and answers which of its
// commands are enabled and checked.
//
// The views of the queue, the statistics, the dial-up connections and the
// mailboxes, and printing, come from other parts of the program through the
// hooks below (RegisterViewFactory, SetPrintCommands); until one is set its
// commands stay disabled.
//
// GUI thread only, except BufferKB (read by the log views' passes).
#pragma once

#include <QMdiArea>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "monitor/commands.h"
#include "monitor/log_menus.h"

class QMenu;
class QLibrary;

namespace monitor {

class TMonitorMDIChild;

inline constexpr int kRefreshTimerId = 28000;

// The views that other parts of the program make. A factory builds the view
// (not yet shown) for `client` with its title and source ("%s/forward" of
// MailPath for the queue and the statistics, nothing for dial-up, the
// mailbox folder for a mailbox view); null when it cannot.
enum class ViewKind { Outgoing, Statistic, DialUp, Mailbox };
using ViewFactory =
    std::function<TMonitorMDIChild*(class TMonitorMDIClient& client, const std::string& title, const std::string& source)>;
void RegisterViewFactory(ViewKind kind, ViewFactory factory);
bool HasViewFactory(ViewKind kind);

// Print (24337), Print Setup (24338) and Print Preview (24340): `run` runs
// one of them, `enable` answers its state. Unset: all three disabled.
struct PrintCommands {
  std::function<void(TMonitorMDIClient& client, int id)> run;
  std::function<CommandState(const TMonitorMDIClient& client, int id)> enable;
};
void SetPrintCommands(PrintCommands commands);

// The configuration applet's library: "tavrin.cpl" beside the program
// unless set otherwise (tests). Loaded by the Configuration command on first
// use and kept to the end of the process.
void SetAppletPath(const std::string& path);
std::string AppletPath();

class TMonitorMDIClient : public QMdiArea {
  Q_OBJECT

 public:
  // Loads the global settings (LogPath, MailPath, InstallPath, Flags).
  explicit TMonitorMDIClient(QWidget* parent = nullptr);
  ~TMonitorMDIClient() override;

  // The frame's "Log at" popups, in the order SMTP, POP3, IMAP4.
  void SetLogMenus(QMenu* smtp, QMenu* pop3, QMenu* imap4);
  // Starts the timer (Interval above 0), reads BufferSize, builds the menus.
  void SetupWindow();
  // At close: every view writes its place, the applet's dialog is closed,
  // MainWindow is written by the frame.
  void CleanupWindow();

  void BuildLogMenus();
  void RefreshViews();
  // The timer's tick: the menus at minute 0 of the hour, then RefreshViews.
  void EvTimer();

  // A log view of any text file (a dated log, a queued message).
  TMonitorMDIChild* OpenFileView(const std::string& path, const std::string& title);
  // A mailbox view (through the Mailbox factory); null without one.
  TMonitorMDIChild* OpenMailboxView(const std::string& folder, const std::string& title);
  // Places and shows a view made by a factory or by OpenFileView: its icon,
  // maximised when the active view is, at its remembered place (moved into
  // sight) or, without one, cascaded inside the visible area.
  void OpenView(TMonitorMDIChild* view, int icon);

  bool EvCommand(int id);
  CommandState CommandEnable(int id) const;

  // The open fixed view of a view command (25004 ...), or null.
  TMonitorMDIChild* FixedView(int command) const;
  TMonitorMDIChild* ActiveView() const;

  int BufferKB() const { return bufferKB_.load(); }
  int TimerId() const { return timer_.isActive() ? kRefreshTimerId : 0; }
  int TimerInterval() const { return timer_.interval(); }
  bool OdbcLog() const;
  const DateNames& Names() const { return names_; }
  std::string LogPath() const { return logPath_; }
  std::string MailPath() const { return mailPath_; }
  std::string HelpFile() const { return helpFile_; }
  // The path of a dated log command's item; false when its text cannot be
  // read.
  bool DatedLogPath(int command, std::string& path, std::string& title) const;

 signals:
  // A view was opened or closed, or the menus rebuilt: command states may
  // have changed.
  void ViewsChanged();
  // The activity lamp: on before the views are refreshed, off after.
  void Activity(bool lit);

 private:
  // Where a new view of `size` goes: one title-bar step below and right of
  // the last of the views open besides `view`, starting again at the top
  // left where it would not fit.
  QPoint CascadePlace(const QSize& size, const QMdiSubWindow* view) const;
  void ToggleFixedView(int command);
  TMonitorMDIChild* MakeFixedView(int command);
  void OpenDatedLog(int command);
  void Configuration();
  void Settings();
  void StartTimer();
  void TileViews(bool vertical);
  void ArrangeIcons();
  QAction* DatedLogAction(int command) const;

  std::map<int, QPointer<TMonitorMDIChild>> fixed_;
  std::atomic<int> bufferKB_{12};
  QTimer timer_;
  DateNames names_;
  std::string logPath_, mailPath_, helpFile_;
  int flags_ = 0;
  QMenu* logMenus_[3] = {};
  bool cleanedUp_ = false;
};

}  // namespace monitor
