// The connection server that every TCP service of the suite runs on (SMTP,
// POP3, IMAP4, control): one listening socket, a pool of worker threads
// that run asio event loops - one loop all of them share, or a loop of its
// own per worker, as the service's skeleton says (ConnServerOptions::
// loopPerWorker; common/service_skeleton.h) - and per connection a small
// record that moves bytes between the socket and a protocol core that
// knows nothing of sockets.
//
// The protocol core (a ConnSession per connection, made by the server's
// ConnProtocol) is called with complete command lines and raw data blocks
// and answers with a reply and what to do once the reply has been written:
// read the next command, read data, or close. The server
// assembles lines, caps them, keeps exactly one read or write outstanding per
// connection, and closes connections gracefully (FIN after the last reply)
// or abortively (RST, for I/O errors, caps and time-outs). A client that
// shuts its sending side has every line it sent answered, the one under
// way too however long its pause or work lasts, and is then closed
// gracefully: the end of its input is no hang-up.
//
// I/O states of a connection (ConnectionContext::ioState):
//   0 reading a command    1 reply being written    2 the reply that opens
//   a data phase being written    3 reading data    4 the reply that ends a
//   data phase being written    5 a reply file being sent
//
// Memory: an idle connection holds no receive buffer. Reads wait for the
// socket to become readable and then read into a buffer of the worker
// thread; only text still waiting for its CRLF is kept per connection.
//
// Threads: every call of a session's methods runs on its connection's
// strand, so one thread at a time touches a connection and its session;
// different connections run concurrently on different workers. What may
// wait (a user database another program holds locked, a file not in
// memory) a session hands back as its reply's work (ConnReply::work), which
// runs where its waiting holds up no other connection; a session's Close
// runs there too. The server's methods may be called from any thread
// unless they say otherwise.
// An exception escaping a session method is logged and closes that
// connection only (abortively); the server runs on.
//
// Time-outs: each connection arms its own timer for every wait (a read, a
// write the client does not take); a connection silent for longer than its
// limit is closed abortively. No thread scans the connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

enum ConnectionIoState : int32_t {
  ConnIoReadCommand = 0,
  ConnIoWriteReply = 1,
  ConnIoWriteDataStart = 2,
  ConnIoReadData = 3,
  ConnIoWriteDataReply = 4,
  ConnIoSendFile = 5,
};

struct ConnectionContext;

// What the server does once a reply has been written.
enum ConnNext : int32_t {
  ConnNextCommand = 0,  // read (or take from what is buffered) the next command line
  ConnNextData = 1,     // hand the following bytes to ConnProtocol::Data
  ConnNextClose = 2,    // close gracefully
  ConnNextAbort = 3,    // close abortively (RST)
};

struct ConnReply {
  std::string text;        // written as it is; may be empty
  ConnNext next = ConnNextCommand;
  // A file streamed after `text` (POP3 RETR, control file answers); the
  // server owns it from here on and closes it when the file has been sent
  // or the connection ends. Empty: none.
  platform::UniqueFd file;
  int64_t fileOffset = 0;
  int64_t fileLength = -1;  // -1: up to the end of the file
  // Written after the file (a stream's end marker); with no file, right
  // after `text`.
  std::string trailer;
  // The reply is written only after this pause, in milliseconds (a failed
  // login, so that passwords cannot be guessed at full speed). Nothing is
  // read meanwhile; no worker thread waits for it. A client that resets
  // its connection meanwhile, once the pause has lasted a while (over a
  // second), has it closed then, the reply dropped; one that shut its
  // sending side (or closed, which cannot be told apart) is answered.
  int32_t delayMs = 0;
  // Work that may wait: a user database another program holds locked, a
  // long listing, a file not yet in memory. When set, nothing is written
  // yet: the server runs `work` where its waiting holds up no other
  // connection (see ConnServerOptions::waitingWork) and then writes the
  // reply as `work` left it (it gets this reply with `work` cleared, and may
  // set a further `work`). The connection reads and writes nothing
  // meanwhile, its idle limit does not run, and its session is entered
  // from nowhere else (a client that resets its connection meanwhile, once
  // the work has lasted a while, has it closed then, with a loop per
  // worker, and its session ended once the work has; one that shut its
  // sending side is answered); `work` may use the session and the context
  // as the session's methods do. A pause (delayMs) follows the work. The
  // shutdown waits for work under way to end.
  std::function<void(ConnectionContext& c, ConnReply& reply)> work;
  // The work starts only after this pause, in milliseconds, during which
  // no thread waits for it (a write that waits for something another
  // writer holds, tried again later).
  int32_t workDelayMs = 0;
};

// The part of a connection record that protocol cores see.
struct ConnectionContext {
  int32_t number = 0;            // connection number for the event log
  std::string clientAddress;     // dotted IPv4 address of the client
  std::string listenAddress;     // "0.0.0.0" or the address the server is bound to
  int32_t ioState = ConnIoReadCommand;
  uint32_t received = 0;         // bytes of the last read
  // With ConnServerOptions::speakFirstWaitMs: whether the client sent
  // something before Open was called.
  bool spokeFirst = false;
  // Set by the session once its client has logged in: from then on the
  // idle limit is idleTimeoutSeconds instead of loginIdleTimeoutSeconds.
  bool loggedIn = false;
};

// One connection's protocol side: made by ConnProtocol::Open, owned by the
// connection, destroyed right after Close. Its methods run on the
// connection's strand (see above) and must not block for long: what may
// wait goes into ConnReply::work. Close may (it may deliver mail): it runs
// where work runs.
class ConnSession {
 public:
  virtual ~ConnSession() = default;
  // One command: the line with its CRLF (with the deny-telnet option: the
  // bytes of one read as they came). An empty reply with ConnNextCommand
  // writes nothing and reads on.
  virtual void Command(ConnectionContext& c, std::string_view line, ConnReply& reply) = 0;
  // Data phase: consume a block. Returns false while more data is wanted
  // (all of it consumed); true when the phase ended, with `consumed` the
  // bytes that belonged to it and `reply` the answer. Bytes after `consumed`
  // are command input.
  virtual bool Data(ConnectionContext& c, const char* data, size_t length, size_t& consumed,
                    ConnReply& reply) = 0;
  // The connection has been closed (socket already shut); end the session.
  // Called exactly once, also when the server shuts down, where a reply's
  // work runs (not on the strand; nothing else enters the session then).
  virtual void Close(ConnectionContext& c, bool graceful) = 0;
};

// A protocol: one object per server, making a session per connection.
class ConnProtocol {
 public:
  virtual ~ConnProtocol() = default;
  // A client was accepted; `allowed` is the firewall's verdict. Fill the
  // greeting and return the connection's session; null closes the
  // connection abortively without a greeting. A refused client is closed
  // gracefully after its greeting whatever `next` says.
  virtual std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed,
                                            ConnReply& greeting) = 0;
};

struct ConnServerOptions {
  std::string logPrefix = "s";         // event log of the service ("s", "p", "i", ...)
  std::string bindAddress = "0.0.0.0"; // dotted IPv4
  int32_t port = 0;                    // 0: any free port (tests)
  // Pending connections the listening socket queues; 0 or less: the
  // system's maximum (net.core.somaxconn), so a burst of clients is
  // queued instead of waiting for a retried SYN. A short queue loses more
  // than time: a client whose handshake completed while the queue was
  // full believes it is connected, and one that waits for a greeting
  // (POP3, IMAP4) waits for ever.
  int32_t backlog = 0;
  int32_t firewallService = 0;         // FwSmtp ... (common/firewall.h); 0: no check
  int32_t workers = 0;                 // 0: two per processor
  // How the workers share the connections. False: one event loop that
  // every worker runs, so a session that blocks (a long search, a slow
  // database) holds one worker while the others serve everybody else.
  // True: each worker runs a loop of its own; the first takes the
  // accepts, the others each serve the connections they are given (a new
  // one goes to the loop with the fewest). A client waiting for each
  // answer is then woken by the thread that serves it, without the hand
  // over between workers that costs a request more than its work; a
  // session that blocks holds up the others on its loop.
  bool loopPerWorker = false;
  // Replies' work (ConnReply::work) under way at once, at most; more waits
  // its turn in order. 0: half the workers (at least one). With one shared
  // loop the work runs on the workers, at most all of them but one, so the
  // others always serve the loop (a single worker is all there is); with a
  // loop per worker it runs on threads of its own, so no loop waits for it.
  int32_t waitingWork = 0;
  size_t maxLine = 12288;              // command text without CRLF beyond this: abortive close
  size_t maxCommandRead = 0;           // a command read of this many bytes or more: abortive close (0: no cap)
  bool honourDenyTelnet = false;       // with control Flags SysFlagDenyTelnet each read is one command
  // Silence allowed while the server waits for the client (0: none): a
  // command, or a write the client does not take; and while reading data.
  // Each connection keeps its own timer.
  int32_t idleTimeoutSeconds = 0;
  int32_t dataTimeoutSeconds = 0;
  // Silence allowed before the client has logged in (ConnectionContext::
  // loggedIn), when shorter than the idle limit; 0: the idle limit only.
  // A stranger cannot hold a connection open for long without a password.
  int32_t loginIdleTimeoutSeconds = 0;
  // Connections one client address may hold at once; a further one is
  // given busyGreeting and closed right after the accept (0: no cap). Keeps
  // one host from taking every descriptor of the service. A connection
  // stops counting as soon as its client has been told it ends (the reply
  // before the close is written) or it closed, before its session's Close
  // has run; one whose client only shut its sending side counts while
  // anything it sent is unread, under way or being answered.
  int32_t maxPerClient = 0;
  // What a client over maxPerClient is told before it is closed (SMTP's
  // "421 ..."), so that it comes back later rather than taking silence for
  // a broken server. Empty: closed abortively without a word.
  std::string busyGreeting;
  // What a client is told before it is closed when the service cannot take
  // it now, for want of descriptors (SMTP's "421 ..."), so that it comes
  // back later rather than waiting for a greeting that never comes. Empty:
  // closed without a word. Such failures are logged once in a while, with
  // their count, not once per client.
  std::string overloadGreeting;
  // Called after every completed read or write (the service's idle counter).
  std::function<void()> onActivity;
  // Before Open, wait up to this many milliseconds for the client to send
  // something; ConnectionContext::spokeFirst tells Open whether it did (a
  // port that serves a protocol whose clients wait for a banner and one
  // whose clients speak first). The wait runs on the connection's own
  // strand: other clients are accepted meanwhile. 0: no wait.
  int32_t speakFirstWaitMs = 0;
  // How a request is cut from the bytes received: the length of the
  // complete request at the start of `pending`, or 0 while more bytes are
  // needed. Unset: one line up to and including its CRLF. A request longer
  // than maxLine (or that many bytes without a complete one) closes the
  // connection abortively.
  std::function<size_t(std::string_view pending)> frameRequest;
};

// How a listener takes a new client from `address` under
// options.firewallService (none: every client is allowed).
enum class ClientAdmission {
  Allowed,
  Refused,  // the protocol's Open greets it with its refusal
  // The rules could not be read for want of descriptors or memory: that
  // refuses nobody (a refused SMTP client would give up on its mail). The
  // client is told options.overloadGreeting and closed, as the listener
  // tells one it cannot take.
  ComeBackLater,
};
ClientAdmission AdmitClient(const ConnServerOptions& options, const std::string& address);

// The server. Owns its io_context, its workers, the listening socket and
// every connection; the destructor shuts it down (closing every connection,
// so accepted mail is delivered) and joins the workers.
class ConnServer;
// The thread routine of each worker: runs the server's completions until
// the server shuts down. An exception that escapes a handler is logged and
// the worker goes on.
void CompletionWorker(ConnServer& server);

class ConnServer {
 public:
  ConnServer(const ConnServerOptions& options, ConnProtocol& protocol);
  ~ConnServer();
  ConnServer(const ConnServer&) = delete;
  ConnServer& operator=(const ConnServer&) = delete;

  // Starts the workers, each running `worker` (CompletionWorker, or a
  // service's routine that runs it). False when a worker thread cannot be
  // started (none is left running then). Call once.
  bool StartWorkers(void (*worker)(ConnServer& server) = CompletionWorker);

  // Binds and listens. False (with `err`, and the errno value in `code`)
  // when the address cannot be bound.
  bool Listen(std::string* err = nullptr, int* code = nullptr);
  // The bound port (after Listen), else 0.
  int32_t port() const;

  // The accept loop: accepts until StopAccepting or a listening socket that
  // fails, on the calling thread's behalf (the accepts themselves run on the
  // workers). Returns 0 then. Call once, after Listen. An accept that fails
  // for a passing reason does not end it: out of descriptors, the clients
  // waiting are told ConnServerOptions::overloadGreeting and closed
  // (common/listen_reserve.h) and the next client is waited for.
  int RunAcceptLoop();

  // Closes the listening socket; RunAcceptLoop returns. Any thread.
  void StopAccepting();

  // Stops accepting, closes every connection (its session's Close runs),
  // waits until all are closed, then stops and joins the workers.
  // Idempotent. Must not be called from a worker.
  void Shutdown();

  // Connections currently open.
  size_t ConnectionCount() const;

  struct Impl;

 private:
  friend void CompletionWorker(ConnServer& server);
  std::unique_ptr<Impl> impl_;
};

// Runs a reply's work (ConnReply::work) on the calling thread until none is
// left, pausing in place before work that asks for a pause (workDelayMs):
// for a server that serves its connections on one thread of its own (the
// desktop build's), where waiting in place is what it always did.
void RunWorkInPlace(ConnectionContext& c, ConnReply& reply);

// Raises the process's limit of open descriptors to its hard limit, so a
// service is not cut off at the default of 1024 connections. Once per
// process (the server's constructor calls it); false when it could not.
bool RaiseOpenFileLimit();

// The control key's limits for a port that takes logins: the connections
// one client address may hold (MaxClientConnections) and the silence
// allowed before a login (LoginTimeout).
void ApplyClientLimits(ConnServerOptions& options);

