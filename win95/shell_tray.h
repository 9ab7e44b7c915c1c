// The tray icon of a desktop-build mail program: its tip, the icon that
// shows whether sessions are open (idle / active), and its two-item menu
// ("&Properties", "&Stop ... server"). The object keeps what it shows, so
// tests read it directly; the system tray gets it only where there is one.
// Without a tray (no task bar yet, or a platform without one, such as the
// offscreen one) Add fails and the program retries it from its timers
// (RetryAdd) until a tray appears.
//
// Threads: the GUI thread.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;

// Menu command ids of the tray menu, as other parts of the system name them.
inline constexpr int kIdmProperties = 1126;
inline constexpr int kIdmStopServer = 1127;

class ShellTray : public QObject {
  Q_OBJECT

 public:
  // `tip`: "TAVRIN SMTP-Server for Windows 95"; `stopText`: "&Stop SMTP
  // server"; `id`: the icon's id (1001 SMTP, 1002 POP3 and IMAP4).
  ShellTray(const QString& tip, const QString& stopText, int id, QObject* parent = nullptr);
  ~ShellTray() override;

  // Shows the icon in the system tray; false (and nothing shown) when there
  // is no tray now. Counts the attempts.
  bool Add();
  // When the icon is not shown yet, tries Add again.
  void RetryAdd();
  // Removes the icon (at the end of the program).
  void Remove();

  // The idle icon (no session open) or the active one.
  void SetActive(bool active);

  // What the icon shows and offers.
  bool added() const { return added_; }
  int addAttempts() const { return attempts_; }
  bool active() const { return active_; }
  int id() const { return id_; }
  QString tip() const { return tip_; }
  QIcon icon() const;
  QMenu* menu() const { return menu_.get(); }

  // A menu command (kIdmProperties, kIdmStopServer) as the menu or a
  // double click on the icon (Properties) runs it.
  void Command(int id);
  // What the icon does when the user clicks it: a double click opens the
  // properties.
  void Activated(QSystemTrayIcon::ActivationReason why);

  // Properties opens the settings (OpenLauncher) unless replaced.
  std::function<void()> onProperties;
  std::function<void()> onStop;

 private:
  QString tip_;
  int id_;
  bool added_ = false;
  bool active_ = false;
  int attempts_ = 0;
  QIcon idleIcon_;
  QIcon activeIcon_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;
};

// The launcher of the settings ("&Properties", a double click on the
// icon): the configuration program tvrconfig beside the programs
// (platform::TavrinBin()). When this home's dialog is open already (its
// window channel answers, platform/window_channel.h) it is brought to the
// front, nothing is started and the result is 0; otherwise the program is
// started and the result is 1 (-1 when it cannot be).
int OpenLauncher();
