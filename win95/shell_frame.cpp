#include "win95/shell_frame.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "platform/program_switches.h"
#include "platform/service.h"
#include "platform/service_host.h"
#include "platform/shell_window.h"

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
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShellFrame::ShellFrame(const ShellSpec& spec) : spec_(spec) {}

ShellFrame::~ShellFrame() {
  if (windowFd_ >= 0) platform::DestroyShellWindow(spec_.className, windowFd_);
}

void ShellFrame::Log(int level, const std::string& text) const {
  WriteLogLine(level, 0, "SYSTEM", "SYSTEM", "***", text.c_str(), -1, spec_.logPrefix, nullptr, false);
}

void ShellFrame::Report(int state, uint32_t exitCode) {
  platform::ServiceWriteState(spec_.className, state, exitCode, 0);
}

int ShellFrame::Run() {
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
  windowFd_ = platform::CreateShellWindow(spec_.className);
  if (windowFd_ < 0) {
    fprintf(stderr, "%s: the program runs already (or run/ cannot be written)\n", spec_.className);
    return 1;
  }
  window_ = std::make_unique<QWidget>();
  window_->setWindowTitle(QString::fromLatin1(spec_.className));
  window_->setObjectName(QString::fromLatin1(spec_.className));
  messages_ = new QSocketNotifier(windowFd_, QSocketNotifier::Read, this);
  connect(messages_, &QSocketNotifier::activated, this, [this] { OnWindowMessage(); });
  Report(platform::kServiceStartPending);

  if (!Start()) {
    Report(platform::kServiceStopped, 1);
    return 1;
  }
  if (spec_.trayTip) {
    tray_ = std::make_unique<ShellTray>(QString::fromLatin1(spec_.trayTip), QString::fromLatin1(spec_.stopText),
                                        spec_.trayId);
    tray_->onStop = [this] { DestroyWindow(); };
    // Without a task bar yet the icon comes at a later timer tick.
    tray_->Add();
  }
  window_->hide();
  RegisterService95();
  Report(platform::kServiceRunning);
  // A stop asked for during the start-up is answered now.
  if (!stopping_) QCoreApplication::exec();

  Report(platform::kServiceStopPending);
  Stop();
  if (tray_) tray_->Remove();
  Report(platform::kServiceStopped);
  return 0;
}

void ShellFrame::DestroyWindow() {
  if (stopping_) return;
  stopping_ = true;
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

void ShellFrame::StartTimer(int ms, std::function<void()> tick, bool trayRetry) {
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this, tick = std::move(tick), trayRetry] {
    if (stopping_) return;
    if (tick) tick();
    if (trayRetry && tray_) tray_->RetryAdd();
  });
  timer->start(ms);
}
