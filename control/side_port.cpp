#include "control/side_port.h"

#include <chrono>
#include <string>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "control/listener.h"
#include "control/login_guard.h"

bool SidePortRetry::Wait(int32_t seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = wakes_;
  changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return stopped_ || wakes_ != seen; });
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

SidePort::~SidePort() {
  if (loop_.joinable()) loop_.join();
}

void SidePort::Listen(int32_t configured) {
  configured_ = configured;
  listening_ = ListenOnPort(*server, portFile_, what_, configured, nullptr);
  if (!listening_) {
    const std::string text = std::string("The ") + what_ + " port " + std::to_string(configured) +
                             " is tried again every " + std::to_string(kSidePortRetrySeconds) +
                             " seconds and at each reload; the control port serves meanwhile\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr, false);
  }
}

void SidePort::Serve(SidePortRetry& retry) {
  loop_ = std::thread([this, &retry] { Loop(retry); });
}

void SidePort::Loop(SidePortRetry& retry) {
  while (!listening_) {
    if (!retry.Wait(kSidePortRetrySeconds)) return;
    listening_ = ListenOnPort(*server, portFile_, what_, configured_, nullptr, false);
    if (listening_) {
      const std::string text = std::string("Listening on the ") + what_ + " port " + std::to_string(server->port()) +
                               " now; it could not be bound at the start\r\n";
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr, false);
    }
  }
  server->RunAcceptLoop();
}

void SidePort::Stop() {
  server->StopAccepting();
  if (loop_.joinable()) loop_.join();
}
