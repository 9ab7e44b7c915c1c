// The three mail programs of the desktop builds, each the service of its
// directory (smtp/, pop3/, imap4/) run through the one life cycle
// (mailproc/service_run.h) by the shell frame: the same settings, user
// database, event log, bounds, routes, sessions, queue, timers and
// collections as the service program, with the listening port and every
// client on the GUI thread's event loop.
//
//   tvsmtp95  TavrinSmtp   25 sessions; the service's timers (queue
//             schedules, housekeeping with the idle hang-up, the daily
//             mailbox expiry); a reload takes the run-now request (a queue
//             pass). Mail accepted before a crash is delivered at the next
//             start; at the stop every session ends as in the service
//             (accepted mail delivered).
//   tvpop395  TavrinPop3   5 sessions; the remote POP3 accounts collected
//             by their schedules and by run-now requests.
//   tvimap95  TavrinImap4  5 sessions; the remote IMAP4 accounts likewise.
//
// Threads: the GUI thread; the service's timers, queue passes, route
// releases, deliveries and collections run on threads of the service code.
#pragma once

#include <memory>

#include "win95/shell_frame.h"

class ShellConnServer;
struct ConnServerOptions;
class ConnProtocol;

// What the mail shells share: one port, its sessions shown by the tray icon.
class MailShell : public ShellFrame {
 public:
  using ShellFrame::ShellFrame;
  ~MailShell() override;

  // The sessions end while the server is still there for what they tell it
  // (the tray icon's session count).
  void ClosePorts() override;

 protected:
  // Makes the port's server with `sessionSlots` sessions and binds it (the bound
  // port into run/<service name>.port): 0 or the error.
  int OpenPort(const ConnServerOptions& options, ConnProtocol& protocol, size_t sessionSlots,
               int32_t configuredPort);

 private:
  std::unique_ptr<ShellConnServer> server_;
};

class SmtpShell : public MailShell {
 public:
  SmtpShell();

  // After Run: the stop left a delivery of what the start took up at work
  // (smtp/restart_recovery.h); the program must end without tearing down
  // what it uses.
  bool leftWork() const;

  int OpenPorts() override;

 protected:
  ServiceRunSteps Steps() override;
  void Reload() override;
};

// The POP3 shell (imap4 false) and the IMAP4 shell (imap4 true).
class CollectingShell : public MailShell {
 public:
  explicit CollectingShell(bool imap4);

  int OpenPorts() override;

 protected:
  ServiceRunSteps Steps() override;
  void Reload() override;

 private:
  bool imap4_;
};
