// The three mail programs of the desktop builds, each the service of its
// directory (smtp/, pop3/, imap4/) served by the shell frame: the same
// settings, user database, routes, sessions, queue and collections, with
// the listening port and every client on the GUI thread's event loop.
//
//   tvsmtp95  TavrinSmtp   25 sessions; timers: queue schedules (each
//             minute), housekeeping with the idle hang-up (15 s), the
//             daily mailbox expiry (looked at every 6 minutes, run once a
//             day); a reload takes the run-now request (a queue pass).
//             Mail accepted before a crash is delivered at the next start;
//             at the stop every session ends as in the service (accepted
//             mail delivered).
//   tvpop395  TavrinPop3   5 sessions; the remote POP3 accounts collected
//             by their schedules and by run-now requests.
//   tvimap95  TavrinImap4  5 sessions; the remote IMAP4 accounts likewise.
//
// Threads: the GUI thread; queue passes, route releases, deliveries and
// collections run on threads of the service code.
#pragma once

#include <memory>

#include "win95/shell_frame.h"

class AccountScheduler;
class ShellConnServer;

class SmtpShell : public ShellFrame {
 public:
  SmtpShell();
  ~SmtpShell() override;

  // After Run: the stop left a delivery of what the start took up at work
  // (smtp/restart_recovery.h); the program must end without tearing down
  // what it uses.
  bool leftWork() const { return leftWork_; }

 protected:
  bool Start() override;
  void Stop() override;
  void Reload() override;

 private:
  std::unique_ptr<ShellConnServer> server_;
  bool leftWork_ = false;
};

// The POP3 shell (imap4 false) and the IMAP4 shell (imap4 true).
class CollectingShell : public ShellFrame {
 public:
  explicit CollectingShell(bool imap4);
  ~CollectingShell() override;

 protected:
  bool Start() override;
  void Stop() override;
  void Reload() override;

 private:
  bool imap4_;
  std::unique_ptr<ShellConnServer> server_;
  std::unique_ptr<AccountScheduler> scheduler_;
};
