// The Connect dialog driven through its real widgets, and the remembered
// login that fills it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "common/scramble.h"
#include "guikit/connect_dialog.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/remembered_login.h"
#include "guikit/test_services.h"
#include "guikit/text.h"
#include "guikit/tool_settings.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

// Plays the caller's side of the dialog. Member order matters, as the tests fill it by position:
// host, login, password, remembered password, port.
struct Buffers {
  std::string host, login, password, remember, port;
};

QLineEdit* Edit(QWidget* d, int id) { return FindControl<QLineEdit>(d, id); }
std::string Text(QWidget* d, int id) { return ToBytes(Edit(d, id)->text()); }
QCheckBox* Remember(QWidget* d) { return FindControl<QCheckBox>(d, kConnectRememberId); }
QPushButton* ConnectButton(QWidget* d) { return FindControl<QPushButton>(d, IDOK); }

// Sends key events, so textChanged fires as it does for a user. The old text is selected first and
// thus replaced; keyClicks() with an empty text would type nothing, so Backspace clears the
// selection.
void Type(QWidget* d, int id, const QString& text) {
  QLineEdit* e = Edit(d, id);
  e->setFocus();
  e->selectAll();
  if (text.isEmpty())
    QTest::keyClick(e, Qt::Key_Backspace);
  else
    QTest::keyClicks(e, text);
}

// Runs the dialog over `b`; `act` drives it while it is open.
int RunDialog(Buffers& b, std::function<void(QWidget*)> act) {
  // The dialog writes through references into b, which therefore carries the results after the
  // return. OnNextModal() comes before Execute(), which blocks until the dialog ends.
  TConnectDlg dialog(nullptr, kConnectDialogId, b.host, b.login, b.password, b.remember, b.port);
  OnNextModal(std::move(act));
  return dialog.Execute();
}

TEST(ConnectDialog, SetUpShowsTheBuffersAndThePortFallsBackTo32000) {
  struct {
    const char* port;
    const char* shown;
  } cases[] = {{"4000", "4000"}, {"0", "32000"}, {"-5", "32000"}, {"abc", "32000"}, {"", "32000"}};
  // "-5" reads as a number but not one above 0, and "abc" and "" read as 0, so they show the
  // default.
  for (const auto& c : cases) {
    Buffers b{"mail.example.test", "admin@example.test", "", "", c.port};
    std::string shown;
    RunDialog(b, [&](QWidget* d) { shown = Text(d, kConnectPortId); });
    EXPECT_EQ(shown, c.shown) << "port text '" << c.port << "'";
  }
}

TEST(ConnectDialog, ConnectNeedsAllFourTextsAndReturnsThemCut) {
  // Login and port are filled from the start, so host and password are what keeps the button
  // disabled.
  Buffers b{"", "admin", "", "", "32000"};
  int answer = RunDialog(b, [](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Connect to...");
    EXPECT_TRUE(Edit(d, kConnectPasswordId)->text().isEmpty());
    EXPECT_FALSE(Remember(d)->isChecked());
    EXPECT_FALSE(ConnectButton(d)->isEnabled());  // no host, no password
    Type(d, kConnectHostId, QString(200, 'h'));
    EXPECT_FALSE(ConnectButton(d)->isEnabled());
    Type(d, kConnectPasswordId, QStringLiteral("Secret"));
    EXPECT_TRUE(ConnectButton(d)->isEnabled());
    // Empties one field at a time and puts its text back, which shows that the button depends on
    // all four and recovers.
    for (int id : {kConnectHostId, kConnectPortId, kConnectLoginId, kConnectPasswordId}) {
      QString kept = Edit(d, id)->text();
      Type(d, id, QString());
      EXPECT_FALSE(ConnectButton(d)->isEnabled()) << "control " << id << " empty";
      Edit(d, id)->setText(kept);
      EXPECT_TRUE(ConnectButton(d)->isEnabled());
    }
    // The edits take more than the caller keeps; the cut comes on Connect, "1234567" to five
    // characters and the login of 60 to 49.
    Type(d, kConnectPortId, QStringLiteral("1234567"));
    Type(d, kConnectLoginId, QString(60, 'l'));
    SaveScreenshot(d, "connect_dialog");
    ConnectButton(d)->click();
  });
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(b.host, std::string(127, 'h'));
  EXPECT_EQ(b.port, "12345");
  EXPECT_EQ(b.login, std::string(49, 'l'));
  EXPECT_EQ(b.password, "Secret");
  EXPECT_EQ(b.remember, "");  // the box stayed unchecked
}

TEST(ConnectDialog, ARememberedPasswordIsShownAndForgottenWhenTheBoxIsCleared) {
  Buffers b{"10.0.0.1", "admin", "", "Kept", "32001"};
  int answer = RunDialog(b, [](QWidget* d) {
    EXPECT_EQ(Text(d, kConnectPasswordId), "Kept");
    EXPECT_TRUE(Remember(d)->isChecked());
    EXPECT_TRUE(ConnectButton(d)->isEnabled());
    Remember(d)->click();
    ConnectButton(d)->click();
  });
  EXPECT_EQ(answer, IDOK);
  // Clearing the box drops the remembered copy; the password for this login is still returned.
  EXPECT_EQ(b.password, "Kept");
  EXPECT_EQ(b.remember, "");

  // Checked: the typed password is also the one to remember.
  b = Buffers{"10.0.0.1", "admin", "", "", "32001"};
  RunDialog(b, [](QWidget* d) {
    Type(d, kConnectPasswordId, QStringLiteral("New one"));
    Remember(d)->click();
    ConnectButton(d)->click();
  });
  EXPECT_EQ(b.password, "New one");
  EXPECT_EQ(b.remember, "New one");
}

TEST(ConnectDialog, CancelWritesNothing) {
  // Each buffer starts with its own value, so a write to any of them would show. Port "0" appears
  // as 32000 in the edit, yet the buffer must keep "0".
  Buffers b{"host", "login", "in", "remembered", "0"};
  int answer = RunDialog(b, [](QWidget* d) {
    Type(d, kConnectHostId, QStringLiteral("other"));
    Type(d, kConnectPasswordId, QStringLiteral("typed"));
    FindControl<QPushButton>(d, IDCANCEL)->click();
  });
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(b.host, "host");
  EXPECT_EQ(b.login, "login");
  EXPECT_EQ(b.password, "in");
  EXPECT_EQ(b.remember, "remembered");
  EXPECT_EQ(b.port, "0");
}

// 65535 is the last valid port. 65536 and 99999 are read in full and then replaced by the default,
// and "80x" stops at the letter.
TEST(ConnectDialog, ThePortNumberOfAPortText) {
  struct {
    const char* text;
    int port;
  } cases[] = {{"25", 25},       {" 4000", 4000}, {"+110", 110},     {"80x", 80},     {"0", 32000},
               {"-5", 32000},    {"abc", 32000},  {"", 32000},       {"65535", 65535}, {"65536", 32000},
               {"99999", 32000}};
  for (const auto& c : cases) EXPECT_EQ(ConnectPortOf(c.text), c.port) << "'" << c.text << "'";
}

// Points XDG_CONFIG_HOME into a temporary home before a test loads or saves, so settings and
// password file are written there and not in the user's own configuration.
class RememberedLoginTest : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
  }
  void TearDown() override { setenv("XDG_CONFIG_HOME", old_.c_str(), 1); }
  tavrin_test::TempHome home_;
  std::string old_;
};

TEST_F(RememberedLoginTest, TheToolKeepsItsOwnLoginAndAnOwnerOnlyScrambledPassword) {
  // Before anything is saved, the texts are empty and the port is 0, not the default 32000.
  RememberedLogin none = LoadRememberedLogin("TVRUSER");
  EXPECT_EQ(none.host, "");
  EXPECT_EQ(none.port, 0);
  EXPECT_EQ(none.password, "");

  ASSERT_TRUE(SaveRememberedLogin("TVRUSER", {"mail.example.test", "admin@example.test", "Pa55 word", 4100}));
  EXPECT_EQ(GetToolString("TVRUSER", "RemoteServer"), "mail.example.test");
  EXPECT_EQ(GetToolString("TVRUSER", "RemoteLogin"), "admin@example.test");
  EXPECT_EQ(GetToolString("TVRUSER", "RemotePort"), "4100");
  const std::string path = RememberedPasswordPath("TVRUSER");
  EXPECT_EQ(path, home_ / "xdg/tavrin/tvruser.pwd");
  std::string stored;
  ASSERT_TRUE(platform::ReadFile(path, stored));
  // The file must hold exactly what ScrambleText() gives, and the readable start must not occur in
  // it.
  EXPECT_EQ(stored, ScrambleText("Pa55 word", false));
  EXPECT_EQ(stored.find("Pa55"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // find() returning 0 means that the settings path begins with the test's directory.
  EXPECT_EQ(ToolSettingsPath().find(home_ / "xdg/"), 0u);

  RememberedLogin back = LoadRememberedLogin("TVRUSER");
  EXPECT_EQ(back.host, "mail.example.test");
  EXPECT_EQ(back.login, "admin@example.test");
  EXPECT_EQ(back.password, "Pa55 word");
  EXPECT_EQ(back.port, 4100);

  // Not to be remembered any more: the file goes.
  ASSERT_TRUE(SaveRememberedLogin("TVRUSER", {"mail.example.test", "admin@example.test", "", 4100}));
  // Saving an empty password deletes the file, so reading it must fail.
  EXPECT_FALSE(platform::ReadFile(path, stored));
  EXPECT_EQ(LoadRememberedLogin("TVRUSER").password, "");
}

}  // namespace
}  // namespace guikit
