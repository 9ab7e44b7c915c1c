/*
 * Owns a mail program's one port server and passes its session count to the tray icon.
 */
#include <string>

#include "common/connserver.h"
#include "win95/mail_shells.h"
#include "win95/shell_server.h"

MailShell::~MailShell() = default;

int MailShell::OpenPort(const ConnServerOptions& options, ConnProtocol& protocol, size_t sessionSlots,
                        int32_t configuredPort) {
  server_ = std::make_unique<ShellConnServer>(options, protocol, sessionSlots, this);
  server_->onSessionCountChanged = [this] { SetSessionCount(server_->SessionCount()); };
  return Listen(*server_, std::string(spec().service->serviceName) + ".port", configuredPort);
}

void MailShell::ClosePorts() {
  // Shutdown goes first: each session it closes calls back through server_, which reset() sets to
  // null before the server is destroyed.
  if (server_) server_->Shutdown();
  server_.reset();
}

