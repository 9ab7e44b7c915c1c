/*
 * Drives the notifier and its settings dialog against a scripted mail server on loopback. Each
 * test writes settings, queues one script per expected connection and calls CheckNow or clicks
 * through the dialog; the fixture counts beeps and collects started programs, and the test
 * services record message boxes. Settings are written to the real settings store, so the fixture
 * clears it before each test. A script has to be queued before the check that uses it.
 */
#include "clienttools/tvrspy/spy_app.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "clienttools/tvrspy/spy_dialog.h"
#include "clienttools/tvrspy/spy_settings.h"
#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_home.h"

namespace tvrspy {
namespace {

using guikit::FindControl;

// A mail server on loopback that serves each connection one script: the
// greeting and one answer per line it reads.
class ScriptedServer {
 public:
  // The thread starts in the body, not in the initializer list, because it uses mutex_ and
  // scripts_, which are declared after thread_ and would not exist yet. Connections are served one
  // after another, so scripts are used in the order they were added. A connection without a script
  // is closed at once.
  ScriptedServer() : socket_(tavrin_test::LoopbackSocket::Listening()) {
    thread_ = std::thread([this] {
      for (;;) {
        int fd = accept(socket_.fd(), nullptr, nullptr);
        if (fd < 0) return;
        std::vector<std::string> script;
        {
          // The lock ends before Serve, which takes the same mutex; holding it across the call
          // would deadlock.
          std::lock_guard<std::mutex> lock(mutex_);
          if (!scripts_.empty()) {
            script = scripts_.front();
            scripts_.pop_front();
          }
        }
        Serve(fd, script);
        close(fd);
        ++served_;
      }
    });
  }
  // The shutdown makes the blocked accept fail, which ends the loop; without it join would wait
  // for ever.
  ~ScriptedServer() {
    shutdown(socket_.fd(), SHUT_RDWR);
    thread_.join();
  }
  void Add(std::vector<std::string> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  uint16_t port() const { return socket_.port(); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  // Entry 0 goes out unasked, and each later entry waits for one line. The line is stored before
  // its answer is sent, so a client that has the answer can count on finding the line in lines().
  void Serve(int fd, const std::vector<std::string>& script) {
    if (script.empty()) return;
    (void)send(fd, script[0].data(), script[0].size(), MSG_NOSIGNAL);
    for (size_t i = 1; i < script.size(); ++i) {
      std::string line;
      char c;
      while (recv(fd, &c, 1, 0) == 1 && c != '\n')
        if (c != '\r') line += c;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
      (void)send(fd, script[i].data(), script[i].size(), MSG_NOSIGNAL);
    }
  }
  tavrin_test::LoopbackSocket socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::vector<std::string>> scripts_;
  std::vector<std::string> lines_;
  std::atomic<int> served_{0};
};

// After the greeting come the answers to USER, PASS, STAT and QUIT, in that order.
std::vector<std::string> Pop3(int count) {
  return {"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK " + std::to_string(count) + " 999\r\n", "+OK bye\r\n"};
}

// Suits a check of one mailbox only. The 9 messages under EXISTS differ from the recent count, so
// a check that took the wrong figure would show up.
std::vector<std::string> Imap4(int recent) {
  return {"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\n1 OK CAPABILITY completed\r\n", "2 OK LOGIN completed\r\n",
          "* 9 EXISTS\r\n* " + std::to_string(recent) + " RECENT\r\n3 OK EXAMINE completed\r\n", "4 OK LOGOUT\r\n"};
}

class SpyAppTest : public ::testing::Test {
 protected:
  // With the settings file and the autostart entry gone, each test begins as a first start.
  void SetUp() override {
    unlink(guikit::ToolSettingsPath().c_str());
    RemoveAutostart();
  }
  // An app whose notifications are counted instead of heard or started.
  std::unique_ptr<SpyApp> MakeApp() {
    auto app = std::make_unique<SpyApp>();
    app->beep = [this] { ++beeps_; };
    app->startProgram = [this](const std::vector<std::string>& argv) {
      started_.push_back(argv);
      return true;
    };
    // The constructor has already loaded the settings, so this wait reaches the account at the
    // next CheckNow.
    app->waitMs = 30000;
    return app;
  }
  void Account(uint16_t port, bool pop3) {
    WriteSpySetting("POP3/IMAP4 Server", "127.0.0.1");
    WriteSpySetting("User", "joe");
    WriteSpySetting("PassUser", ScrambleSpyPassword("secret"));
    WriteSpySetting("Pop3", pop3 ? "TRUE" : "FALSE");
    WriteSpySetting(pop3 ? "POP3Port" : "IMAP4Port", std::to_string(port));
    // Keeps Notify from opening its window and waiting there for some seconds.
    WriteSpySetting("Information", "0");
  }
  guikit::TestServices services_;
  int beeps_ = 0;
  std::vector<std::vector<std::string>> started_;
};

// The constructor in MakeApp writes these defaults. There is none for server or user, so no check
// is possible yet.
TEST_F(SpyAppTest, FirstStartWritesTheDefaults) {
  auto app = MakeApp();
  for (auto [key, value] : {std::pair{"Pop3", "TRUE"}, {"POP3Port", "110"}, {"IMAP4Port", "143"}, {"Mailinfo", "1"},
                            {"Information", "1"}, {"InformationTimer", "3"}})
    EXPECT_EQ(SpySetting(key), value) << key;
  EXPECT_EQ(SpyMailboxes(), std::vector<std::string>{"INBOX"});
  EXPECT_EQ(app->timerMinutes(), 15);
  EXPECT_FALSE(app->canCheck());
}

// The two beeps come from the first 4 and from the 3: the second 4 is no change, and 0 is no mail.
// With IMAP4 the same count of 2 beeps twice.
TEST_F(SpyAppTest, Pop3NotifiesWhenTheCountChangesImap4Always) {
  ScriptedServer server;
  Account(server.port(), true);
  auto app = MakeApp();
  for (int count : {4, 4, 3, 0}) server.Add(Pop3(count));
  for (int expected : {4, 4, 3, 0}) EXPECT_EQ(app->CheckNow(), expected);
  EXPECT_EQ(beeps_, 2);
  std::vector<std::string> lines = server.lines();
  ASSERT_GE(lines.size(), 4u);
  // Connections are served in turn, so the first four lines belong to the first check.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"USER joe", "PASS secret", "STAT", "QUIT"}));

  // The same app goes on with the other protocol, because CheckNow reads the settings again.
  Account(server.port(), false);
  beeps_ = 0;
  for (int i = 0; i < 2; ++i) server.Add(Imap4(2));
  EXPECT_EQ(app->CheckNow(), 2);
  EXPECT_EQ(app->CheckNow(), 2);
  EXPECT_EQ(beeps_, 2);
  EXPECT_TRUE(services_.boxes().shown.empty());
}

// The first check has no mail client to start and gives a warning. The next two ask first; the No
// starts nothing and the Yes starts the client once, which makes three boxes and one start. The
// quoted path stays one argument despite its space.
TEST_F(SpyAppTest, MailClientNotification) {
  ScriptedServer server;
  Account(server.port(), false);
  WriteSpySetting("Mailinfo", "3");
  auto app = MakeApp();
  server.Add(Imap4(1));
  app->CheckNow();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "No client application is given");
  EXPECT_TRUE(started_.empty());

  WriteSpySetting("Mailer", "\"/opt/mail client/bin/mua\" -compose");
  WriteSpySetting("Mailerstart", "TRUE");
  services_.boxes().answers = {guikit::IDNO, guikit::IDYES};
  server.Add(Imap4(1));
  server.Add(Imap4(1));
  app->CheckNow();
  app->CheckNow();
  EXPECT_EQ(services_.boxes().shown.size(), 3u);
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{"/opt/mail client/bin/mua", "-compose"}}));
}

// A refused connection gives a count of 0 and a single message box, and no notification follows.
TEST_F(SpyAppTest, AnUnreachableServerIsNamedOnce) {
  tavrin_test::LoopbackSocket closed = tavrin_test::LoopbackSocket::Refusing();
  ASSERT_TRUE(closed.ok());
  WriteSpySetting("POP3/IMAP4 Server", "127.0.0.1");
  WriteSpySetting("User", "joe");
  // A POP3 account of its own: without "Pop3" the first start's defaults
  // would put the standard port back, where this machine may run a server.
  WriteSpySetting("Pop3", "TRUE");
  WriteSpySetting("POP3Port", std::to_string(closed.port()));
  auto app = MakeApp();
  EXPECT_EQ(app->CheckNow(), 0);
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "Unknwon server:\n 127.0.0.1");
  EXPECT_EQ(services_.boxes().shown[0].caption, "Error !");
}

TEST_F(SpyAppTest, InformationWindowShowsTheCount) {
  auto app = MakeApp();
  std::unique_ptr<QWidget> window(app->MakeInformationWindow(5));
  window->show();
  EXPECT_EQ(FindControl<QLabel>(window.get(), 100)->text(), "You have 5 new incomming mail(s)!");
  guikit::SaveScreenshot(window.get(), "tvrspy_information");
}

TEST_F(SpyAppTest, SettingsDialogStoresThePasswordScrambledAndTheAutostartEntry) {
  ScriptedServer server;
  Account(server.port(), false);
  auto app = MakeApp();
  SpySettingsDialog dialog(*app);
  dialog.show();
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, 202)->text(), "secret");
  // Filling the fields in the constructor must not count as a change, so Apply starts out
  // disabled.
  EXPECT_FALSE(FindControl<QPushButton>(&dialog, 112)->isEnabled());
  EXPECT_TRUE(FindControl<QListWidget>(&dialog, 401)->isEnabled());
  // The accented letter is a single Latin-1 byte and must come back from the settings as the same
  // byte.
  FindControl<QLineEdit>(&dialog, 202)->setText(QString::fromLatin1("n\xe9w pw"));
  // Save turns 0 minutes into 15, as checked below.
  FindControl<QLineEdit>(&dialog, 205)->setText("0");
  FindControl<QCheckBox>(&dialog, 308)->setChecked(true);
  EXPECT_TRUE(FindControl<QPushButton>(&dialog, 112)->isEnabled());

  // The chooser lists the server's top-level mailboxes.
  server.Add({"* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\n0 OK done\r\n", "1 OK LOGIN completed\r\n",
              "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Sent\r\n* LIST () \"/\" Archive\r\n2 OK LIST completed\r\n",
              "4 OK LOGOUT\r\n"});
  // The handler has to be set before the click on 503, because that click does not return until
  // the chooser is closed.
  guikit::OnNextModal([](QWidget* chooser) {
    auto* list = FindControl<QListWidget>(chooser, 101);
    ASSERT_EQ(list->count(), 3);
    guikit::SaveScreenshot(chooser, "tvrspy_mailbox_chooser");
    // The chooser allows several selections, so INBOX and Sent are both chosen and only Archive is
    // left out.
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->text() != "Archive") list->item(i)->setSelected(true);
    FindControl<QPushButton>(chooser, 1)->click();
  });
  FindControl<QPushButton>(&dialog, 503)->click();
  auto* boxes = FindControl<QListWidget>(&dialog, 401);
  ASSERT_EQ(boxes->count(), 2);  // INBOX was there already
  EXPECT_EQ(boxes->item(1)->text(), "Sent");
  guikit::SaveScreenshot(&dialog, "tvrspy_settings_dialog");

  FindControl<QPushButton>(&dialog, 112)->click();
  std::string stored = SpySetting("PassUser");
  EXPECT_EQ(stored.find("n\xe9w"), std::string::npos);
  EXPECT_EQ(UnscrambleSpyPassword(stored), "n\xe9w pw");
  EXPECT_EQ(SpySetting("Timer"), "15");
  EXPECT_EQ(SpyMailboxes(), (std::vector<std::string>{"INBOX", "Sent"}));
  EXPECT_EQ(SpySetting("Autostart"), "TRUE");
  std::string entry = tavrin_test::ReadTestFile(AutostartPath());
  EXPECT_NE(entry.find("\nExec=\""), std::string::npos) << entry;
  // Save makes the app reload its account, so the new password is in use without a restart.
  EXPECT_EQ(app->account().password, "n\xe9w pw");

  FindControl<QCheckBox>(&dialog, 308)->setChecked(false);
  FindControl<QPushButton>(&dialog, 112)->click();
  // Clearing the box removes the entry file itself, not only the setting.
  EXPECT_EQ(access(AutostartPath().c_str(), F_OK), -1);
  EXPECT_EQ(SpySetting("Autostart"), "FALSE");
}

TEST(SpyHelp, TheHelpWindow) {
  clienttools::HelpWindow window(SpyHelpPage());
  window.show();
  EXPECT_EQ(window.windowTitle(), "Tavrin Spy");
  guikit::SaveScreenshot(&window, "tvrspy_help");
}

// Double quotes group words and are dropped, a run of blanks separates only once, and single
// quotes and $( ) pass through as plain text.
TEST(SpySettings, CommandLinesSplitWithoutAShell) {
  EXPECT_EQ(SplitCommandLine("\"/a b/c\" -x  'y' $(z)"),
            (std::vector<std::string>{"/a b/c", "-x", "'y'", "$(z)"}));
}

}  // namespace
}  // namespace tvrspy
