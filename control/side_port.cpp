/*
 * Binds an additional port and serves it on a thread of its own, trying again while the bind
 * fails. Listen makes the first attempt on the caller's thread; Serve starts a loop that waits on
 * the SidePortRetry, retries until bound and only then accepts connections. In the run directory a
 * port file tells of a bound port, an .unbound note of a failed first attempt.
 */
#include "control/side_port.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "control/login_guard.h"
#include "platform/files.h"
#include "platform/home.h"

bool SidePortRetry::Wait(int32_t seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A count rather than a flag lets one Wake release every waiting thread with nothing to clear
  // afterwards.
  const uint64_t seen = wakes_;
  changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopped_ || wakes_ != seen; });
  // A timeout and a wake both give true, meaning try again; a stop gives false until Reset.
  return !stopped_;
}

void SidePortRetry::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakes_;
  }
  changed_.notify_all();
}

void SidePortRetry::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void SidePortRetry::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
}

std::string UnboundNoteFile(const char* portFile) {
  std::string name = portFile;
  // "web.port" gives "web.unbound"; a bare ".port" is too short to be cut.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".port") == 0) name.erase(name.size() - 5);
  return platform::JoinPath(platform::TavrinRunDir(), name + ".unbound");
}

namespace {

void Log(const std::string& text) {
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr, false);
}

}  // namespace

bool SidePortBinding::Bound(const SidePortServer& server) {
  bound_ = true;
  // The note goes before the port file comes: whoever waits for the port
  // file never finds both.
  std::remove(UnboundNoteFile(portFile_).c_str());
  const std::string run = platform::TavrinRunDir();
  if (platform::MakeDirs(run))
    platform::WriteFileAtomic(platform::JoinPath(run, portFile_), std::to_string(server.port()) + "\n");
  return true;
}

bool SidePortBinding::Start(const SidePortServer& server, int32_t configured) {
  std::string err;
  if (server.listen(&err, nullptr)) return Bound(server);
  Log(std::string("Cannot listen on the ") + what_ + " port " + std::to_string(configured) + "; " + err + "\r\n");
  // A port an earlier run bound is not this run's.
  const std::string run = platform::TavrinRunDir();
  std::remove(platform::JoinPath(run, portFile_).c_str());
  if (platform::MakeDirs(run))
    platform::WriteFileAtomic(UnboundNoteFile(portFile_), std::to_string(configured) + " " + err + "\n");
  Log(std::string("The ") + what_ + " port " + std::to_string(configured) + " is tried again every " +
      std::to_string(kSidePortRetrySeconds) + " seconds" + (reloads_ ? " and at each reload" : "") +
      "; the control port serves meanwhile\r\n");
  return false;
}

bool SidePortBinding::Retry(const SidePortServer& server) {
  if (bound_) return true;
  // Failed retries ask for no error text and log nothing here, so the log is not filled with a
  // line per attempt.
  if (!server.listen(nullptr, nullptr)) return false;
  // Said before the port file is written: whoever waits for the file finds
  // the line in the log.
  Log(std::string("Listening on the ") + what_ + " port " + std::to_string(server.port()) +
      " now; it could not be bound at the start\r\n");
  return Bound(server);
}

SidePort::~SidePort() {
  // Destroying a joinable std::thread would terminate the process.
  if (loop_.joinable()) loop_.join();
}

SidePortServer SidePort::Server() {
  return SidePortServer{[this](std::string* err, int* code) { return server->Listen(err, code); },
                        [this] { return server->port(); }};
}

void SidePort::Listen(int32_t configured) { binding_.Start(Server(), configured); }

void SidePort::Serve(SidePortRetry& retry) {
  // The thread keeps a reference to retry, which must outlive it.
  loop_ = std::thread([this, &retry] { Loop(retry); });
}

void SidePort::Loop(SidePortRetry& retry) {
  while (!binding_.bound()) {
    if (!retry.Wait(kSidePortRetrySeconds)) return;
    binding_.Retry(Server());
  }
  server->RunAcceptLoop();
}

void SidePort::Stop() {
  // This does not wake a loop still waiting to bind: SidePortRetry::Stop has to come first, or the
  // join below waits on that loop.
  server->StopAccepting();
  if (loop_.joinable()) loop_.join();
}
