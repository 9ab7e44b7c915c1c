#include "win95/control_shell.h"

#include <string>

#include "common/connserver.h"
#include "common/firewall.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "control/listener.h"
#include "control/login_guard.h"
#include "control/service.h"
#include "control/web_admin.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "userdb/tvr_db.h"
#include "win95/desktop_watchdog.h"
#include "win95/password_shell.h"
#include "win95/shell_server.h"

namespace {

constexpr size_t kControlSessionSlots = 25;
constexpr size_t kPasswordSessionSlots = 5;

ShellSpec ControlSpec() {
  ShellSpec s;
  s.className = kControlSkeleton.serviceName;
  s.logPrefix = kControlSkeleton.logPrefix;
  return s;
}

}  // namespace

ControlShell::ControlShell() : ShellFrame(ControlSpec()) {}

ControlShell::~ControlShell() = default;

bool ControlShell::Start() {
  ControlState().ServiceStopping.store(false);
  SetLogCutoffLeapYears(true);
  std::string why;
  if (!LoadControlServiceSettings(&why)) {
    Log(1, "Cannot start; " + why + "\r\n");
    return false;
  }
  if (ServicePortInUse(GetServerSettings()->Port, kControlSkeleton.logPrefix)) return false;
  ShareLoginGuardWithHome(kControlSkeleton.logPrefix);
  // Without the database the program still runs: the tools can mend the
  // settings that keep it from opening.
  if (OpenServiceUserDatabase() == 0) Log(1, "Cannot initialize user database\r\n");

  // A browser on the control port gets the web administration, as from the
  // control service.
  InstallWebAdministration();
  control_ = std::make_unique<ShellConnServer>(ControlPortOptions(), ControlConnectionProtocol(),
                                               kControlSessionSlots, this);
  std::string err;
  if (!control_->Listen(kControlPortFile, &err)) {
    Log(1, "Cannot listen on the control port; " + err + "\r\n");
    control_.reset();
    TVR_DB_CloseDatabase(nullptr);
    return false;
  }
  // The password port is checked against the firewall as the control port
  // is: a refused address changes no password.
  ConnServerOptions passwordOptions = PasswordPortOptions();
  passwordOptions.firewallService = FwConfig;
  password_ = std::make_unique<ShellConnServer>(passwordOptions, PasswordShellProtocol(),
                                                kPasswordSessionSlots, this);
  if (!password_->Listen(kPasswordPortFile, &err)) {
    Log(1, "Cannot listen on the password port; " + err + "\r\n");
    password_.reset();
  }
  // The first pass at the start, then once a minute: old logs (hourly),
  // and the watchdog of the desktop mail programs (every WatchInterval
  // minutes).
  HousekeepingPass(clock_, platform::Now(), false);
  StartTimer(60000, [this] {
    HousekeepingPass(clock_, platform::Now(), false);
    DesktopWatchdogMinute(watchMinutes_);
  }, false);
  return true;
}

void ControlShell::Stop() {
  ControlState().ServiceStopping.store(true);
  if (password_) password_->Shutdown();
  if (control_) control_->Shutdown();
  TVR_DB_CloseDatabase(nullptr);
}
