#include "win95/shell_frame.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/eventlog.h"
#include "common/name_turns.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "platform/program_run.h"
#include "platform/program_switches.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "platform/shell_window.h"
#include "win95/shell_server.h"

int DesktopProgramSwitches(const char* program, int argc, char** argv) {
  if (argc < 2) return -1;
  const bool asked = platform::AsksForUsage(argv[1]);
  if (!asked) platform::NameUnknownSwitch(program, argv[1]);
  printf("%s -?           this information\n", program);
  printf("%s              run the service as a desktop program until it is stopped\n", program);
  fflush(stdout);
  return asked ? 0 : platform::kSwitchUsage;
}

void PrepareShellProcess() {
  // A server started without a desktop (at boot, over ssh) runs all the
  // same: without a display there is no tray, and the icon is retried.
  if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);  // Ctrl-C stops it as WM_DESTROY does
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Before the window system's threads and any socket: program runs fork
  // their keepers from it (platform/program_run.h).
  platform::StartProgramLauncher();
}

ShellFrame::ShellFrame(const ShellSpec& spec) : spec_(spec) {}

ShellFrame::~ShellFrame() {
  if (windowFd_ >= 0) platform::DestroyShellWindow(spec_.service->serviceName, windowFd_);
}

void ShellFrame::Report(int32_t state, uint32_t exitCode) {
  platform::ServiceWriteState(spec_.service->serviceName, state, exitCode, 0);
}

int ShellFrame::Listen(ShellConnServer& server, const std::string& portFile, int32_t configuredPort) {
  std::string err;
  int code = 0;
  if (server.Listen(portFile, &err, &code)) return 0;
  ReportCannotStart("cannot listen on port " + std::to_string(configuredPort) + ": " + err,
                    spec_.service->logPrefix);
  return code != 0 ? code : EIO;
}

int ShellFrame::Run() {
  const char* name = spec_.service->serviceName;
  // The shared settings routines take their desktop paths (the RunServices
  // autostart values) in these programs.
  IsWindowsNt = false;
  SetGreetingSystemName(spec_.greetingSystem);
  // The services' own refusal, before the window file or anything else is
  // written in the home.
  if (const std::string why = ServiceHomeRefusal(); !why.empty()) {
    printf("Cannot start: %s\n", why.c_str());
    fflush(stdout);
    return 1;
  }
  // Before any thread starts: the window's messages are signals that every
  // thread of the program must leave to the event loop.
  windowFd_ = platform::CreateShellWindow(name);
  if (windowFd_ < 0) {
    fprintf(stderr, "%s: the program runs already (or run/ cannot be written)\n", name);
    return 1;
  }
  window_ = std::make_unique<QWidget>();
  window_->setWindowTitle(QString::fromLatin1(name));
  window_->setObjectName(QString::fromLatin1(name));
  messages_ = new QSocketNotifier(windowFd_, QSocketNotifier::Read, this);
  connect(messages_, &QSocketNotifier::activated, this, [this] { OnWindowMessage(); });

  // Sessions are served here, all of them: no writer of a session holds
  // this thread for a flooded mailbox's names.
  name_turns::SetThreadMayWait(false);
  ServiceRunSteps steps = Steps();
  stopFlag_ = steps.stopping;
  stopFlag_->store(false);
  const uint32_t exitCode = RunSuiteService(*spec_.service, std::move(steps), *this);
  if (tray_) tray_->Remove();
  EndServiceRun(*spec_.service, exitCode);
  Report(platform::kServiceStopped, exitCode);
  return exitCode == 0 ? 0 : 1;
}

void ShellFrame::Serve() {
  if (spec_.trayTip) {
    tray_ = std::make_unique<ShellTray>(QString::fromLatin1(spec_.trayTip), QString::fromLatin1(spec_.stopText),
                                        spec_.trayId);
    tray_->onStop = [this] { DestroyWindow(); };
    // Without a task bar yet the icon comes at a later tick, once a minute.
    tray_->Add();
    auto* retry = new QTimer(this);
    connect(retry, &QTimer::timeout, this, [this] {
      if (!stopping_) tray_->RetryAdd();
    });
    retry->start(60000);
  }
  window_->hide();
  RegisterService95();
  // A stop asked for during the start-up is answered now.
  if (!stopping_) QCoreApplication::exec();
  Report(platform::kServiceStopPending);
}

void ShellFrame::DestroyWindow() {
  if (stopping_) return;
  stopping_ = true;
  if (stopFlag_) stopFlag_->store(true);
  QCoreApplication::quit();
}

void ShellFrame::OnWindowMessage() {
  for (;;) {
    platform::ShellMessage m = platform::ReadShellMessage(windowFd_);
    if (m == platform::ShellMessage::None) return;
    if (m == platform::ShellMessage::Destroy) {
      DestroyWindow();
    } else if (m == platform::ShellMessage::WinIniChange && !stopping_) {
      Reload();
    }
  }
}

void ShellFrame::SetSessionCount(size_t count) {
  if (tray_) tray_->SetActive(count > 0);
}
