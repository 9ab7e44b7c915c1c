// The support message dialog over a temporary installation: when its
// buttons enable, the preview file, a local Send leaving a queue file, a
// remote Send whose description of several lines with "|" arrives whole
// through the control service's own request reader, and the messages when
// the report cannot be written or the server does not answer.
#include "guikit/support_dialog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <thread>

#include "common/settings.h"
#include "control/support_report.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

// With the error code overload a missing folder gives an empty list instead of an exception. The
// order of the files is not defined.
std::vector<std::string> QueueFiles(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".out") out.push_back(e.path().string());
  return out;
}

// The tests share one pattern: fill the dialog, click its real buttons without running exec(),
// then look at the files, boxes and launcher calls left behind.
class SupportDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.LogPath = home_ / "log";
    g.MailPath = home_ / "mail";
    g.TempPath = home_ / "temp";
    g.AdministratorName = "admin";
    g.Domain = "example.test;other.test";
    // The forward folder is where the tests look for queued mail. A failed ASSERT leaves SetUp,
    // and the test body is then not run.
    for (const std::string& d : {g.LogPath, g.MailPath + "/forward", g.TempPath}) ASSERT_TRUE(platform::MakeDirs(d));
    SetServerSettings(g);
  }
  // The settings belong to the process, so a later test would otherwise still see this one's
  // folders.
  void TearDown() override { SetServerSettings(ServerSettingsBlock()); }
  // Setting the texts emits textChanged as typing does, so the buttons are up to date on return.
  // The support address stays as the constructor filled it in.
  void Fill(SupportDlg& d, const char* originator, const char* text) {
    FindControl<QLineEdit>(&d, kSupportOriginator)->setText(originator);
    FindControl<QPlainTextEdit>(&d, kSupportDescription)->setPlainText(text);
  }
  // isEnabled does not depend on the window being visible, so the dialog need not be shown.
  bool Enabled(QWidget* d, int id) { return FindControl<QWidget>(d, id)->isEnabled(); }

  // Installed before a test body builds its dialog, so message boxes are recorded and none waits
  // for a user.
  TestServices services_;
  tavrin_test::TempHome home_;
};

TEST_F(SupportDialogTest, AddressesDesksAndButtons) {
  EXPECT_STREQ(SupportDeskFor(-180), kSupportDeskWest);
  EXPECT_STREQ(SupportDeskFor(-120), kSupportDesk);
  EXPECT_EQ(SupportOriginator("admin", "example.test;other.test"), "admin@example.test");
  EXPECT_EQ(SupportOriginator("admin", "example.test"), "admin@example.test");

  SupportDlg d(nullptr, "admin@example.test");
  EXPECT_EQ(FindControl<QLineEdit>(&d, kSupportOriginator)->text().toStdString(), "admin@example.test");
  struct Case {
    const char* originator;
    const char* text;
    bool enabled;
  };
  // One dialog goes through all rows, so the buttons must switch on and off again. Each false row
  // breaks one condition only: "abcdef" is long enough and lacks just the "@", and the last row
  // has a usable originator.
  const Case cases[] = {
      {"a@b.c", "help", false},  // 5 characters
      {"ab@c.d", "help", true},
      {"abcdef", "help", false},  // no "@"
      {"ab@c.d", "", false},
  };
  for (const Case& c : cases) {
    Fill(d, c.originator, c.text);
    EXPECT_EQ(Enabled(&d, kSupportShow), c.enabled) << c.originator << " " << c.text;
    EXPECT_EQ(Enabled(&d, kSupportSend), c.enabled) << c.originator << " " << c.text;
  }
  // Day counts follow their boxes.
  EXPECT_FALSE(Enabled(&d, kSupportSmtpDays));
  // click() emits clicked, which UpdateDays hangs on; setChecked() would leave the day field
  // disabled.
  FindControl<QCheckBox>(&d, 304)->click();
  EXPECT_TRUE(Enabled(&d, kSupportSmtpDays));
  // 325 is the "Days" label of box 305, which is still unticked: one box must not enable another's
  // row.
  EXPECT_FALSE(Enabled(&d, 325));
  EXPECT_TRUE(SaveScreenshot(&d, "support_dialog"));
}

TEST_F(SupportDialogTest, ShowWritesThePreviewAndALocalSendQueuesIt) {
  SupportDlg d(nullptr, "admin@example.test");
  Fill(d, "admin@example.test", "Mail stops\nafter | a while");
  // click() on a disabled button does nothing, so this needs the Fill before it. The handler has
  // finished when click() returns.
  FindControl<QPushButton>(&d, kSupportShow)->click();
  std::string preview;
  ASSERT_TRUE(platform::ReadFile(home_ / "log/_support.txt", preview));
  // The preview holds the line break and the bar as typed, because Show does not go through
  // SupportRequestLine.
  EXPECT_NE(preview.find("Mail stops\nafter | a while"), std::string::npos);
  ASSERT_EQ(services_.launcher().opened.size(), 1u);
  EXPECT_EQ(services_.launcher().opened[0], home_ / "log/_support.txt");
  EXPECT_TRUE(services_.boxes().shown.empty());

  FindControl<QPushButton>(&d, kSupportSend)->click();
  // Exactly one file also proves that the Show before it queued nothing.
  ASSERT_EQ(QueueFiles(home_ / "mail/forward").size(), 1u);
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].caption, "Support messages");
  // accept() sets the result even though exec() never ran. The box was answered with the default
  // IDCANCEL, which Send ignores.
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(SupportDialogTest, AReportThatCannotBeWrittenIsReported) {
  // Starts from a copy of the current settings, so only the log and mail folders differ from the
  // other tests.
  ServerSettingsBlock g = *GetServerSettings();
  g.LogPath = home_ / "no-such-folder";
  // A folder that cannot be made: a file stands where it would be.
  ASSERT_TRUE(platform::WriteFileAtomic(home_ / "blocker", "x"));
  g.MailPath = home_ / "blocker/mail";
  SetServerSettings(g);
  SupportDlg d(nullptr, "admin@example.test");
  Fill(d, "admin@example.test", "help");
  FindControl<QPushButton>(&d, kSupportShow)->click();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  // Compares the whole text, so the temporary path must be short enough for the message to stay
  // within the 259 characters the dialog keeps.
  EXPECT_EQ(services_.boxes().shown[0].text,
            "The support report could not be written to '" + (home_ / "no-such-folder/_support.txt") + "'.");
  EXPECT_TRUE(services_.launcher().opened.empty());
  FindControl<QPushButton>(&d, kSupportSend)->click();
  ASSERT_EQ(services_.boxes().shown.size(), 2u);
  EXPECT_EQ(services_.boxes().shown[1].text, "The support message could not be queued. Nothing was sent.");
  // 0 is QDialog::Rejected and also the value before any outcome; accept() would have made it 1.
  EXPECT_EQ(d.result(), 0);  // still open
}

// The server's end of a control connection: reads one request line and
// hands it to the control service's PUTSTREAM SUPPORT reader, then answers
// as the service does; or, with `answer` false, closes without a word.
class ServerEnd {
 public:
  explicit ServerEnd(bool answer) {
    // An ASSERT cannot be used in a constructor, because it returns a value-less return from the
    // function.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // The dialog's Send blocks the test's thread until a reply comes, so the other end has to run
    // on its own thread.
    thread_ = std::thread([this, answer] {
      std::string line;
      char c;
      while (::read(fds_[1], &c, 1) == 1) {
        line += c;
        // Only CR LF ends the request. A bare line feed from an unescaped description would stay
        // in `request`, where the test looks for it.
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) break;
      }
      request = line;
      const std::string prefix = "PUTSTREAM SUPPORT ";
      // Without an answer the thread goes straight to the shutdown, which ends the client's wait
      // for a reply.
      if (answer && line.rfind(prefix, 0) == 0) {
        // This queues the mail, and it runs before the answer is written, so a client that has its
        // answer can count on the file.
        ParseSupportRequest(line.substr(prefix.size()));
        if (::write(fds_[1], ">\r\n", 3) != 3) ADD_FAILURE() << "answer not written";
      }
      ::shutdown(fds_[1], SHUT_RDWR);
    });
  }
  ~ServerEnd() {
    // A test may have joined already, and a std::thread destroyed while joinable ends the program.
    // The sockets are closed after the join because the thread uses one of them.
    if (thread_.joinable()) thread_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int ClientSocket() const { return fds_[0]; }
  // Must come before `request` is read, since the thread writes it without a lock. A second call
  // would throw.
  void Join() { thread_.join(); }
  std::string request;

 private:
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(SupportDialogTest, ARemoteSendCarriesLinesAndBarsWhole) {
  // Holds what could break the framing: bars, line breaks, a percent sign and a last line that
  // itself looks like a request.
  const char* text = "First line | with a bar\nsecond line 100%\nPUTSTREAM SUPPORT x|y|z";
  {
    ServerEnd server(true);
    // The server is declared first and so outlives the dialog that uses its socket.
    SupportDlg d(nullptr, "admin@example.test", ControlSocketSupportSender(server.ClientSocket()));
    Fill(d, "admin@example.test", text);
    FindControl<QCheckBox>(&d, 301)->click();
    FindControl<QPushButton>(&d, kSupportSend)->click();
    server.Join();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // One line, the description escaped inside its field.
    EXPECT_EQ(server.request.find('\n'), server.request.size() - 1);
    // "PUTSTREAM SUPPORT " is 18 characters long; the parser gets what follows it.
    SupportRequest r = ParseSupportLine(server.request.substr(18));
    EXPECT_EQ(r.description, "First line | with a bar\nsecond line 100%\nPUTSTREAM SUPPORT x|y|z");
    // Box 301 gives 0x01 and sending adds 0x40. The SMTP count below is 1 although its box is
    // unticked.
    EXPECT_EQ(r.sections, 0x41);
    EXPECT_EQ(r.smtpDays, 1);
  }
  // The server end runs in this process with the same settings, so its mail lands in this folder;
  // a dialog with a remote sender queues nothing itself.
  std::vector<std::string> queued = QueueFiles(home_ / "mail/forward");
  ASSERT_EQ(queued.size(), 1u);
  std::string message;
  ASSERT_TRUE(platform::ReadFile(queued[0], message));
  EXPECT_NE(message.find("second line 100%"), std::string::npos);
  EXPECT_NE(message.find("PUTSTREAM SUPPORT x|y|z"), std::string::npos);

  // A server that does not answer: said so, the dialog stays.
  ServerEnd silent(false);
  SupportDlg d(nullptr, "admin@example.test", ControlSocketSupportSender(silent.ClientSocket()));
  Fill(d, "admin@example.test", "help");
  FindControl<QPushButton>(&d, kSupportSend)->click();
  ASSERT_FALSE(services_.boxes().shown.empty());
  // The box of the successful send above is in the list too, so only the last one is checked.
  EXPECT_EQ(services_.boxes().shown.back().text,
            "The server did not answer. The support message may not have been sent.");
  EXPECT_EQ(d.result(), 0);
}

}  // namespace
}  // namespace guikit
