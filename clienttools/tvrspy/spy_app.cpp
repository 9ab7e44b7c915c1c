/*
 * Keeps watch on one mailbox from the tray. The timer, the menu or the settings dialog calls
 * CheckNow, which reloads the settings, asks the server and hands a count worth telling to Notify;
 * that shows the information window and then beeps, plays a sound or starts the mail client. The
 * last count is kept between checks, to hold back repeated POP3 notices and to decide what a
 * double click opens. SpyMain either does a single check for a script or calls Start and enters
 * the event loop.
 */
#include "clienttools/tvrspy/spy_app.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QSystemTrayIcon>
#include <cstdio>

#include "clienttools/help/desktop.h"
#include "clienttools/help/help_window.h"
#include "clienttools/tvrspy/spy_dialog.h"
#include "clienttools/tvrspy/spy_settings.h"
#include "clienttools/tvrspy/spy_strings.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "platform/program_switches.h"

namespace tvrspy {

namespace {

QIcon SpyIcon(bool checking) {
  return QApplication::style()->standardIcon(checking ? QStyle::SP_BrowserReload : QStyle::SP_DriveNetIcon);
}

// Reads the leading decimal digits, so "12ab" gives 12. Text that is empty or does not start with
// a number gives the fallback, which is why end is compared with the start.
long Number(const std::string& text, long fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : v;
}

// The first sound player the machine has, with the file as its argument.
bool PlayWithPlayer(const std::string& file) {
  // Only the first player found is tried, even if it fails. QProcess::execute waits for it to
  // finish, so the call lasts as long as the sound.
  for (const char* player : {"paplay", "pw-play", "aplay"}) {
    QString path = QStandardPaths::findExecutable(QString::fromLatin1(player));
    if (!path.isEmpty()) return QProcess::execute(path, {QString::fromLocal8Bit(file.c_str())}) == 0;
  }
  return false;
}

// The first element is the program and the rest are its arguments, passed on unchanged; an empty
// vector starts nothing.
bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromLocal8Bit(argv[i].c_str());
  return QProcess::startDetached(QString::fromLocal8Bit(argv[0].c_str()), args);
}

}  // namespace

// The defaults must be written before LoadSettings, or a first start would read empty settings.
// The timer is only connected here; ArmTimer starts it, so a single check from the command line
// runs without it.
SpyApp::SpyApp() {
  startProgram = StartDetached;
  playSound = [](const std::string& file) { PlayWithPlayer(file); };
  beep = [] { QApplication::beep(); };
  timer_.setSingleShot(false);
  connect(&timer_, &QTimer::timeout, this, [this] { CheckNow(); });
  WriteFirstStartDefaults();
  LoadSettings();
}

SpyApp::~SpyApp() = default;

void SpyApp::LoadSettings() {
  account_.server = SpySetting("POP3/IMAP4 Server");
  account_.user = SpySetting("User");
  account_.password = UnscrambleSpyPassword(SpySetting("PassUser"));
  pop3_ = SpySetting("Pop3") == "TRUE";
  // The clamp comes before the cast, since 65646 would otherwise wrap round to 110. A port of 0 is
  // kept and makes canCheck false.
  account_.port = static_cast<uint16_t>(
      std::clamp(Number(SpySetting(pop3_ ? "POP3Port" : "IMAP4Port"), pop3_ ? 110 : 143), 0L, 65535L));
  // A new waitMs takes effect at the next LoadSettings, which CheckNow does itself.
  account_.waitMs = waitMs;
  // Three characters limit the interval to 999 minutes, so the milliseconds in ArmTimer fit an
  // int. Zero, negative and unreadable values become 15.
  timerMinutes_ = static_cast<int>(Number(SpySetting("Timer", "15").substr(0, 3), 15));
  if (timerMinutes_ < 1) timerMinutes_ = 15;
}

// Starting a running timer begins its interval again, so the next timed check comes a full
// interval after this call, 900000 ms for 15 minutes.
void SpyApp::ArmTimer() {
  LoadSettings();
  timer_.start(timerMinutes_ * 60000);
}

// The menu is built even without a tray, because the buttons of the command window trigger its
// actions.
void SpyApp::Start() {
  menu_ = std::make_unique<QMenu>();
  QAction* check = menu_->addAction(QString::fromLatin1(SpyText(301).c_str()));
  menu_->addSeparator();
  startAction_ = menu_->addAction(QString::fromLatin1(SpyText(302).c_str()));
  menu_->addSeparator();
  QAction* settings = menu_->addAction(QString::fromLatin1(SpyText(303).c_str()));
  menu_->addSeparator();
  QAction* exit = menu_->addAction(QString::fromLatin1(SpyText(304).c_str()));
  connect(check, &QAction::triggered, this, [this] { CheckNow(); });
  connect(startAction_, &QAction::triggered, this, &SpyApp::StartMailClient);
  connect(settings, &QAction::triggered, this, &SpyApp::OpenSettings);
  connect(exit, &QAction::triggered, this, &SpyApp::Exit);
  connect(menu_.get(), &QMenu::aboutToShow, this,
          [this] { startAction_->setEnabled(!account_.server.empty() && !account_.user.empty()); });

  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(SpyIcon(false));
    tray_->setToolTip(QString::fromLatin1(SpyText(401).c_str()));
    // The tray icon does not take ownership of the menu; menu_ has to live as long as tray_ does.
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { OnTrayActivated(static_cast<int>(r)); });
    tray_->show();
  } else {
    // No tray on this desktop: the four commands in a small window.
    commands_ = std::make_unique<QWidget>();
    commands_->setWindowTitle(QStringLiteral("Tavrinspy"));
    auto* row = new QHBoxLayout(commands_.get());
    int id = 1129;
    for (QAction* a : {check, startAction_, settings, exit}) {
      auto* b = guikit::SetControlId(new QPushButton(a->text(), commands_.get()), id);
      id = id == 1129 ? 1128 : id == 1128 ? 1126 : 1127;
      connect(b, &QPushButton::clicked, a, &QAction::trigger);
      row->addWidget(b);
    }
    commands_->show();
  }
  ArmTimer();
}

// A count below 1 means no new mail, no check yet or a failed check, and then the settings are the
// more useful thing to open.
void SpyApp::OnTrayActivated(int reason) {
  if (reason == QSystemTrayIcon::DoubleClick) {
    if (lastCount_ < 1) OpenSettings();
    else StartMailClient();
  }
}

int SpyApp::CheckNow() {
  LoadSettings();
  // An incomplete account leaves lastCount_ as it was.
  if (!canCheck()) return 0;
  if (tray_) tray_->setIcon(SpyIcon(true));
  int count = pop3_ ? CheckPop3Mail(account_) : CheckImap4Mail(account_, SpyMailboxes());
  if (tray_) tray_->setIcon(SpyIcon(false));
  // POP3 counts of 4, 4, 3 and 0 notify at the first 4 and at the 3. IMAP4 counts of 2 and 2
  // notify both times.
  if (pop3_ ? count > 0 && count != lastCount_ : count > 0) Notify(count);
  lastCount_ = count;
  return count;
}

QWidget* SpyApp::MakeInformationWindow(int count) const {
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
  window->setWindowTitle(QStringLiteral("Tavrinspy"));
  auto* row = new QHBoxLayout(window);
  auto* icon = new QLabel(window);
  icon->setPixmap(SpyIcon(false).pixmap(32, 32));
  auto* text = guikit::SetControlId(new QLabel(QString::fromLatin1(FormatSpyText(103, std::to_string(count)).c_str()), window), 100);
  QFont bold = text->font();
  bold.setWeight(QFont::Bold);
  text->setFont(bold);
  row->addWidget(icon);
  row->addWidget(text);
  // The window takes its final size first, because centring depends on it.
  window->adjustSize();
  clienttools::CenterWindow(window);
  return window;
}

void SpyApp::Notify(int count) {
  if (SpySetting("Information").starts_with("1")) {
    // The window is destroyed at the end of this block, before the beep, sound or mail client.
    std::unique_ptr<QWidget> window(MakeInformationWindow(count));
    window->show();
    long seconds = Number(SpySetting("InformationTimer", "3").substr(0, 4), 3);
    if (seconds > 0) {
      QEventLoop wait;
      QTimer::singleShot(static_cast<int>(seconds * 1000), &wait, &QEventLoop::quit);
      // Timers and repainting go on in this inner loop, while keys and clicks are held back until
      // it ends. Four characters limit the wait to 9999 seconds, which fits an int as
      // milliseconds.
      wait.exec(QEventLoop::ExcludeUserInputEvents);
    }
  }
  NotifyNewMail();
}

// An empty or unreadable setting counts as 1, the beep; 0 and unlisted numbers do nothing.
void SpyApp::NotifyNewMail() {
  switch (Number(SpySetting("Mailinfo", "1"), 1)) {
    case 1:
      beep();
      break;
    case 2:
      if (!SpySetting("Audio").empty()) playSound(SpySetting("Audio"));
      break;
    case 3: {
      // The mark is held over the message boxes below; if it cannot be taken, neither a box nor
      // the mail client appears.
      BusyMark mark;
      if (!mark.taken()) break;
      std::string mailer = SpySetting("Mailer");
      if (mailer.empty()) {
        guikit::ShowMessageBox(nullptr, SpyText(108), SpyText(202), guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
      } else if (SpySetting("Mailerstart") == "TRUE") {
        if (guikit::ShowMessageBox(nullptr, SpyText(107), SpyText(202), guikit::MB_YESNO | guikit::MB_ICONEXCLAMATION) ==
            guikit::IDYES)
          startProgram(SplitCommandLine(mailer));
      } else {
        startProgram(SplitCommandLine(mailer));
      }
      break;
    }
    default:
      break;
  }
}

// Unlike the notification, this asks for no confirmation and stays silent when no mail client is
// set.
void SpyApp::StartMailClient() {
  std::string mailer = SpySetting("Mailer");
  if (!mailer.empty()) startProgram(SplitCommandLine(mailer));
}

void SpyApp::OpenSettings() {
  SpySettingsDialog dialog(*this);
  // Apply has already armed the timer from inside the dialog, so a later Cancel does not undo it.
  if (dialog.exec() == QDialog::Accepted) ArmTimer();
}

void SpyApp::Exit() {
  timer_.stop();
  if (tray_) tray_->hide();
  emit exitRequested();
}

// "-check" and "-list": one check (or the server's mailbox names) with the
// saved settings, printed on standard output, for scripts.
int RunOnce(SpyApp& spy, const std::string& what) {
  if (!spy.canCheck()) {
    std::fprintf(stderr, "No server, user or port is set\n");
    return 1;
  }
  if (what == "-list") {
    std::vector<std::string> names;
    int n = ListImap4Mailboxes(spy.account(), names);
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    // An empty list counts as success; only a negative result gives exit code 1.
    return n < 0 ? 1 : 0;
  }
  int n = spy.pop3() ? CheckPop3Mail(spy.account()) : CheckImap4Mail(spy.account(), SpyMailboxes());
  if (n < 0) return 1;
  std::printf("%d\n", n);
  return 0;
}

int SpyMain(int argc, char** argv) {
  static const char kUsage[] =
      "usage: tvrspy          watch the mailbox from the tray\n"
      "       tvrspy -check   check the mailbox once with the saved settings, on standard output\n"
      "       tvrspy -list    list the server's mailbox names once, on standard output\n";
  // A code of 0 or more means the switch was answered, and the program ends before a QApplication
  // exists.
  if (int code = platform::AnswerProgramSwitch("tvrspy", argc, argv, kUsage, {"-check", "-list"}); code >= 0)
    return code;
  const std::string once = argc > 1 ? argv[1] : "";
  clienttools::PrepareDisplay();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvrspy"));
  // Without this, closing the settings dialog or the information window would end the tray
  // program.
  QApplication::setQuitOnLastWindowClosed(false);
  clienttools::UseConsoleBoxesOffscreen();
  SpyApp spy;
  if (once == "-check" || once == "-list") return RunOnce(spy, once);
  QObject::connect(&spy, &SpyApp::exitRequested, &app, &QApplication::quit);
  spy.Start();
  return QApplication::exec();
}

}  // namespace tvrspy
