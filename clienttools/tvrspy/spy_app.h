// The tvrspy program: a tray icon (or, without a tray, a small window with
// the same four commands) that checks the user's POP3 or IMAP4 mailbox
// every `Timer` minutes and tells of new mail: an information window for a
// few seconds, then a beep, a sound or the start of the mail client.
//
// POP3 notifies when the message count is above 0 and differs from the
// last check's; IMAP4 whenever recent messages were found.
//
// The mail client and the sound player run with an argument vector, never
// through a shell. Tests replace `startProgram`, `playSound` and `beep`.
//
// GUI thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clienttools/tvrspy/mail_checks.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace tvrspy {

class SpyApp : public QObject {
  Q_OBJECT
 public:
  SpyApp();
  ~SpyApp() override;

  // Shows the tray icon (or the command window) and starts the timer.
  void Start();

  // Reads server, user, password, port, protocol and notification from the
  // settings (the password unscrambled).
  void LoadSettings();
  // (Re)starts the check timer with the current `Timer` minutes.
  void ArmTimer();
  int timerMinutes() const { return timerMinutes_; }

  // One check now, with its notification. Returns the count found.
  int CheckNow();
  // The information window, then NotifyNewMail.
  void Notify(int count);
  void NotifyNewMail();
  void StartMailClient();
  void OpenSettings();
  void Exit();

  // The information window for `count` (owned by the caller).
  QWidget* MakeInformationWindow(int count) const;
  // The commands window shown where there is no tray.
  QWidget* commandWindow() const { return commands_.get(); }
  QMenu* menu() const { return menu_.get(); }

  bool canCheck() const { return !account_.server.empty() && !account_.user.empty() && account_.port > 0; }
  int lastCount() const { return lastCount_; }
  const MailAccount& account() const { return account_; }
  bool pop3() const { return pop3_; }

  std::function<bool(const std::vector<std::string>& argv)> startProgram;
  std::function<void(const std::string& file)> playSound;
  std::function<void()> beep;
  int waitMs = 60000;  // for each server reply

 signals:
  void exitRequested();

 private:
  void OnTrayActivated(int reason);
  MailAccount account_;
  bool pop3_ = true;
  int timerMinutes_ = 15;
  int lastCount_ = 0;
  QTimer timer_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QWidget> commands_;
  QAction* startAction_ = nullptr;
};

// The program: the tray notifier; "-check" runs one check with the saved
// settings and prints the count, "-list" prints the IMAP4 server's
// top-level mailboxes (exit code 1 when the server refused).
int SpyMain(int argc, char** argv);

}  // namespace tvrspy
