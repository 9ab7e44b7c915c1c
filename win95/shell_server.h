// The connection server of the desktop builds: one listening port served
// on the GUI thread's event loop. QSocketNotifier stands for the socket
// notifications (accept, read, write), QTimer for the time-outs and the
// paused replies. It drives the very protocol cores the services' own
// connection server drives (common/connserver.h: a ConnProtocol makes a
// ConnSession per client) with the same ConnServerOptions, so a desktop
// build speaks exactly as its service does.
//
// Sessions live in a fixed table of slots; a client accepted while every
// slot is taken is closed at once (logged), as is one whose address holds
// maxPerClient sessions already. Before a login the idle limit is
// loginIdleTimeoutSeconds when that is shorter. Each read takes at most
// kShellReceiveBuffer bytes; each connection has at most one reply being
// written, and no input is handed to its session meanwhile. Partial sends
// are kept: the next write notification goes on from the byte not yet
// taken, and a reply file is read further only once its previous piece is
// out. An accept that fails is logged (once in a while, not per try) and
// listening goes on; no client's notifications are touched. Out of
// descriptors, the clients waiting are told to come back later
// (common/listen_reserve.h) and listening pauses for a second only when
// none could be told; a client whose firewall rules cannot be read for want
// of them is told the same, as on the services (AdmitClient).
//
// Threads: everything runs on the thread that owns the object (the GUI
// thread); the sessions' Close runs there as well (an SMTP session delivers
// its accepted mail in it).
#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/connserver.h"
#include "common/listen_reserve.h"
#include "common/log_throttle.h"

class QSocketNotifier;

// Bytes read per read notification.
inline constexpr size_t kShellReceiveBuffer = 1024;

class ShellConnServer : public QObject {
  Q_OBJECT

 public:
  // `sessionSlots`: sessions served at once. `protocol` must outlive the server.
  ShellConnServer(const ConnServerOptions& options, ConnProtocol& protocol, size_t sessionSlots,
                  QObject* parent = nullptr);
  ~ShellConnServer() override;  // Shutdown()

  // Binds and listens (the options' address and port; port 0 lets the
  // system choose) and starts taking clients. With `portFile` the bound port
  // is written to run/<portFile> below the home. False with the reason (and
  // errno in `code`) when the address cannot be bound.
  bool Listen(const std::string& portFile, std::string* err = nullptr, int* code = nullptr);
  int32_t port() const { return port_; }

  // Closes the listening socket and every connection (each session's Close
  // runs). Idempotent.
  void Shutdown();

  // Sessions open now.
  size_t SessionCount() const { return conns_.size(); }

  // Called after every change of SessionCount (the tray icon follows it).
  std::function<void()> onSessionCountChanged;

 private:
  struct Conn;

  void OnAccept();
  void Open(uint64_t id);
  void OnReadable(uint64_t id);
  void OnWritable(uint64_t id);
  bool Pump(Conn& c);                      // false: the connection was closed
  bool PumpLoop(Conn& c);
  bool RunCommand(Conn& c, std::string_view cmd);
  void StartReply(Conn& c, ConnReply&& reply);
  bool SendReply(Conn& c);                 // false: closed
  bool Flush(Conn& c);                     // false: closed
  void ReplyDone(Conn& c);
  // Sessions of client `address` open now.
  size_t HeldBy(const std::string& address) const;
  // The silence allowed while a command is awaited (shorter before a login).
  int32_t IdleSeconds(const Conn& c) const;
  void ArmIdle(Conn& c);
  void CloseConn(uint64_t id, bool graceful);
  Conn* Find(uint64_t id);
  void Log(int32_t level, const std::string& text);

  ConnServerOptions options_;
  ConnProtocol& protocol_;
  size_t slots_;
  int listenFd_ = -1;
  int32_t port_ = 0;
  QSocketNotifier* acceptNotifier_ = nullptr;
  uint64_t nextId_ = 1;
  int32_t nextNumber_ = 1;
  std::map<uint64_t, std::unique_ptr<Conn>> conns_;
  // Out of descriptors, waiting clients are told to come back
  // (options.overloadGreeting); the failures are logged once in a while.
  ListenReserve reserve_;
  LogThrottle acceptFailures_;
};
