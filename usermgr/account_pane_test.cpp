// The remote mail account pane in the running user manager, offscreen on a
// flat-file database: new accounts and the Flags each choice stores, the
// password masks, the refusals with their texts, a schedule too long for
// its field, and "Execute now" locally (a stand-in service started and
// signalled) and over a control connection (sent, and cut). Records are
// read back through the user database library, as the services read them.
#include "usermgr/account_pane.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <csignal>
#include <filesystem>
#include <thread>

#include "common/service_control.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "guikit/control_id.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "tests/support/wait_until.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using usermgr_test::Put;

// The schedule text of a task every `minutes` on every day.
std::string EveryTask(int minutes) {
  // The expected text is built with the library's own formatter, so a change of the schedule
  // format needs no change in the tests that compare with it.
  SCHEDULESTRUCT e;
  e.periodic = 1;
  e.interval = minutes;
  e.days = ScheduleAllDays;
  std::string text;
  FormatSchedule(e, text);
  return text;
}

// Puts two domains, one user and the account acc1 into the database, but leaves Start to each
// test. A test can therefore add records or files of its own before the window is built.
class AccountPaneTest : public usermgr_test::PaneFixture<TAccountPaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    RegisterAccountPane();
    Domain("example.test");
    Domain("other.test");
    User("alice", "example.test", "Alice Archer");
    Account("acc1", "example.test", false);
  }

  void Click(int id) {
    Ctl<QAbstractButton>(id)->click();
    Settle();
  }
  // Leaves a new, unsaved account pane open. The tree focus is set before the command because the
  // new account takes its domain from there. A failed ASSERT in this helper ends the helper and
  // not the test that called it.
  void NewAccountIn(const char* domain) {
    Expand(Node({domain}));
    FocusTreeOn(Node({domain, "Remote Mail Accounts"}));
    Command(CmNewAccount);
    ASSERT_NE(Pane(), nullptr);
  }
  // Both levels above the account are expanded before its node is looked up. As in NewAccountIn, a
  // failed ASSERT returns to the test, which then goes on.
  void OpenAccount(const char* name, const char* domain) {
    Expand(Node({domain}));
    Expand(Node({domain, "Remote Mail Accounts"}));
    Select(Node({domain, "Remote Mail Accounts", name}));
    ASSERT_NE(Pane(), nullptr);
  }
  // Adds a task through the task dialog: every day, every `minutes`.
  void AddTask(int minutes) {
    // The handler has to be set before the click, because the modal dialog opens and closes within
    // it. The ids 300 and 310 belong to the task dialog here; the pane uses the same numbers for
    // other controls.
    guikit::OnNextModal([minutes](QWidget* d) {
      FindControl<QAbstractButton>(d, 300)->click();
      auto* interval = FindControl<QLineEdit>(d, 310);
      interval->setText(QString::number(minutes));
      FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(kAccountAddTask);
    // A handler still pending means that no dialog opened, so no task was added.
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  bool Stored(const char* name, const char* domain, ACCOUNTSTRUCT& out) {
    // The lookup gets a local, writable copy of the domain, cut at 127 characters, and an empty
    // domain asks for a global account. The record is cleared first, so nothing of an earlier read
    // remains in it when a test reuses the variable.
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    out = ACCOUNTSTRUCT{};
    return TVR_DB_GetAccount(1, name, d, &out);
  }
};

TEST_F(AccountPaneTest, NewAccountsStoreTheFlagsOfTheirChoices) {
  Start();
  struct Case {
    const char* name;
    int loginChoice;               // 300, 301 or 302
    bool imap4;
    bool shared;
    bool uncheckFieldChecks;       // all five of 541 to 545
    bool keepDelete;
    int32_t flags;
  };
  // The login choice decides two bits: 300 stores AccountFlagUserLogin, 301 adds
  // AccountFlagUserAlias, and 302 stores neither. The five field checks are stored inverted:
  // 0x3E00 has five bits set, and the "shared" case expects them after unchecking all five boxes.
  const Case cases[] = {
      {"login", 300, false, false, false, true, AccountFlagUserLogin | AccountFlagDelete},
      {"alias", 301, true, false, false, true,
       AccountFlagUserLogin | AccountFlagUserAlias | AccountFlagImap4 | AccountFlagDelete},
      {"shared", 302, false, true, true, false, AccountFlagShared | 0x3E00},
  };
  for (const Case& c : cases) {
    NewAccountIn("example.test");
    // A new account: its domain, "Delete mail" checked, no Execute now.
    EXPECT_TRUE(Checked(250)) << c.name;
    EXPECT_EQ(Ctl<QComboBox>(260)->currentText().toStdString(), "example.test") << c.name;
    EXPECT_TRUE(Checked(550)) << c.name;
    EXPECT_TRUE(Checked(302)) << c.name;
    EXPECT_FALSE(Enabled(kAccountExecuteNow)) << c.name;
    EXPECT_FALSE(Enabled(541)) << c.name;
    Type(200, c.name);
    Type(210, "pop.remote.test");
    // Without a task (and not synchronized) there is nothing to collect by.
    EXPECT_FALSE(Pane()->SaveButton()->isEnabled()) << c.name;
    // The switch 570 makes the pane valid without a task. The second click takes it back, so that
    // the task alone makes the pane valid afterwards and AccountFlagSyncOutbasket is missing from
    // the expected flags.
    Click(570);
    EXPECT_TRUE(Pane()->SaveButton()->isEnabled()) << c.name;
    Click(570);
    AddTask(45);
    EXPECT_TRUE(Pane()->SaveButton()->isEnabled()) << c.name;
    Click(c.loginChoice);
    // The login field 310 is open for typing only with choice 302.
    EXPECT_EQ(Enabled(310), c.loginChoice == 302) << c.name;
    if (c.imap4) Click(230);
    // This has to come before the clicks on 541 to 545: they are disabled until 540 is checked,
    // and a click on a disabled button does nothing.
    if (c.shared) Click(540);
    if (c.uncheckFieldChecks)
      for (int id = 541; id <= 545; ++id) Click(id);
    if (!c.keepDelete) Click(550);
    ASSERT_TRUE(SavePane()) << c.name;

    ACCOUNTSTRUCT a;
    ASSERT_TRUE(Stored(c.name, "example.test", a)) << c.name;
    EXPECT_EQ(a.Flags, c.flags) << c.name;
    EXPECT_STREQ(a.Domain, "example.test") << c.name;
    EXPECT_STREQ(a.Host, "pop.remote.test") << c.name;
    EXPECT_EQ(std::string(a.Schedule), EveryTask(45)) << c.name;
    // Once stored, the account can no longer be renamed in the pane, and "Execute now" becomes
    // available because there is a record to collect for.
    EXPECT_FALSE(Enabled(200)) << c.name;
    EXPECT_TRUE(Enabled(kAccountExecuteNow)) << c.name;
    EXPECT_NE(Node({"example.test", "Remote Mail Accounts", c.name}), nullptr) << c.name;
  }
  // Read back, the alias login shows its choice again.
  OpenAccount("alias", "example.test");
  EXPECT_TRUE(Checked(301));
  EXPECT_TRUE(Checked(230));
  OpenAccount("shared", "example.test");
  for (int id = 541; id <= 545; ++id) EXPECT_FALSE(Checked(id)) << id;
  EXPECT_TRUE(Enabled(541));
}

// Follows one account from global to a domain. While it is global its Domain is empty and
// AccountFlagGlobal is set; after the move the flag is gone and the domain is filled.
TEST_F(AccountPaneTest, AGlobalAccountStandsUnderTheServer) {
  Start();
  NewAccountIn("example.test");
  Click(240);
  EXPECT_FALSE(Enabled(260));
  Type(200, "everyone");
  Type(210, "imap.remote.test");
  // No task is added, so synchronizing is what makes this account valid. That is why Schedule
  // stays empty and AccountFlagSyncOutbasket is expected both times.
  Click(570);
  ASSERT_TRUE(SavePane());
  ACCOUNTSTRUCT a;
  ASSERT_TRUE(Stored("everyone", "", a));
  EXPECT_EQ(a.Flags, AccountFlagGlobal | AccountFlagDelete | AccountFlagSyncOutbasket);
  EXPECT_STREQ(a.Domain, "");
  EXPECT_STREQ(a.Schedule, "");
  Expand(Node({"Remote Mail Accounts"}));
  EXPECT_NE(Node({"Remote Mail Accounts", "everyone"}), nullptr);
  // Moved into a domain, it stands there only.
  Click(250);
  ChooseText(Ctl<QComboBox>(260), "other.test");
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("everyone", "other.test", a));
  EXPECT_EQ(a.Flags, AccountFlagDelete | AccountFlagSyncOutbasket);
  EXPECT_EQ(Node({"Remote Mail Accounts", "everyone"}), nullptr);
  Expand(Node({"other.test"}));
  Expand(Node({"other.test", "Remote Mail Accounts"}));
  EXPECT_NE(Node({"other.test", "Remote Mail Accounts", "everyone"}), nullptr);
}

TEST_F(AccountPaneTest, PasswordsShowAsMasksAndOnlyTypedOnesAreStored) {
  Start();
  OpenAccount("acc1", "example.test");
  ACCOUNTSTRUCT before;
  ASSERT_TRUE(Stored("acc1", "example.test", before));
  ASSERT_GT(std::strlen(before.Password), 0u);
  // The mask has one '#' for each stored character, so the field shows the length of the password
  // but not its text.
  EXPECT_EQ(Ctl<QLineEdit>(320)->text().toStdString(), std::string(std::strlen(before.Password), '#'));
  EXPECT_EQ(Ctl<QLineEdit>(530)->text().toStdString(), std::string(std::strlen(before.RasPassword), '#'));
  EXPECT_EQ(Ctl<QLineEdit>(320)->echoMode(), QLineEdit::Password);
  Click(570);  // a task or synchronizing, to be valid
  Type(210, "pop3.moved.test");
  // The first save changes the host only. If the pane wrote back what its fields show, the stored
  // password would now be a row of '#'.
  ASSERT_TRUE(SavePane());
  ACCOUNTSTRUCT a;
  ASSERT_TRUE(Stored("acc1", "example.test", a));
  EXPECT_STREQ(a.Password, before.Password);
  EXPECT_STREQ(a.RasPassword, before.RasPassword);
  EXPECT_STREQ(a.Host, "pop3.moved.test");
  Click(302);
  // The new password contains a '#' itself, which shows that typed text is stored as it is and a
  // single mask character in it is not taken for an untouched mask.
  Type(320, "n3w#pw");
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("acc1", "example.test", a));
  EXPECT_STREQ(a.Password, "n3w#pw");
  EXPECT_STREQ(a.RasPassword, before.RasPassword);
}

TEST_F(AccountPaneTest, RefusalsSayWhyAndStoreNothing) {
  Start();
  NewAccountIn("example.test");
  Type(200, "acc1");
  Type(210, "pop.x.test");
  Click(570);
  // The name is already taken by the account from SetUp. The result of SavePane is not looked at
  // here, since the message box and the pane's modified state show the refusal.
  SavePane();
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_TRUE(Pane()->IsModified());
  // The same pane is used again: the refusal left it open and modified, so correcting the name is
  // enough to reach the host check.
  Type(200, "acc2");
  Type(210, "bad host!");
  SavePane();
  EXPECT_EQ(LastBox(), "The hostname 'bad host!' is not valid ! | Error");
  EXPECT_TRUE(Pane()->IsModified());
  ACCOUNTSTRUCT a;
  EXPECT_FALSE(Stored("acc2", "example.test", a));
}

TEST_F(AccountPaneTest, AScheduleTooLongForItsFieldIsRefusedNotCut) {
  // 46 tasks fill 505 of the field's 511 characters.
  ACCOUNTSTRUCT full = usermgr_test::SampleRecord<ACCOUNTSTRUCT>("full", "example.test");
  Put(full.Host, "pop.full.test");
  std::string schedule;
  // The separator goes before each task but the first: 46 times 10 characters and 45 semicolons
  // make 505. One more task of that length with its semicolon would need 516.
  for (int i = 0; i < 46; ++i) schedule += (i ? ";" : "") + std::string("0000001271");
  Put(full.Schedule, schedule);
  full.Flags = 0;
  ASSERT_GE(TVR_DB_SaveAccount(1, &full), 0);
  Start();
  OpenAccount("full", "example.test");
  EXPECT_EQ(Ctl<QTreeWidget>(kAccountTasks)->topLevelItemCount(), 46);
  AddTask(30);
  SavePane();
  EXPECT_EQ(LastBox(), "The tasks do not fit into the schedule of the record. Remove some tasks and save again. | Error");
  EXPECT_TRUE(Pane()->IsModified());
  ACCOUNTSTRUCT a;
  ASSERT_TRUE(Stored("full", "example.test", a));
  // The stored schedule is compared as a whole, so a save that cut the last task or wrote a part
  // of the list would be noticed.
  EXPECT_EQ(std::string(a.Schedule), schedule);
  // One task fewer fits: every task is stored.
  auto* tasks = Ctl<QTreeWidget>(kAccountTasks);
  tasks->setCurrentItem(tasks->topLevelItem(0));
  Settle();
  Click(kAccountRemoveTask);
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("full", "example.test", a));
  // Dropping 11 characters removes the first task and its semicolon, which leaves 494. The new
  // task goes to the end of the list, and the order of the others is kept.
  EXPECT_EQ(std::string(a.Schedule), schedule.substr(11) + ";" + EveryTask(30));
}

// Checks only that each page can be saved as a picture; the pictures are not compared with
// anything.
TEST_F(AccountPaneTest, ScreenshotsOfThePages) {
  // Two dial-up entries to choose from.
  std::filesystem::create_directories(home_ / "peers");
  // The entries are empty files, as their names are all this test needs, and they must exist
  // before Start and the opening of the pane.
  for (const char* entry : {"isp", "office"}) platform::WriteFileAtomic(home_ / (std::string("peers/") + entry), "");
  TSDIDecFrame* frame = Start();
  OpenAccount("acc1", "example.test");
  AddTask(120);
  const char* names[] = {"usermgr_account_pane_account", "usermgr_account_pane_scheduling",
                         "usermgr_account_pane_options"};
  for (int page = 0; page < 3; ++page) {
    Page(page);
    EXPECT_TRUE(guikit::SaveScreenshot(frame, names[page])) << page;
  }
}

// "Execute now" on this machine, with a stand-in for the POP3 service (the
// test service program under the POP3 service's program name).
class AccountExecuteNowTest : public AccountPaneTest {
 protected:
  void SetUp() override {
    AccountPaneTest::SetUp();
    // Read before TAVRIN_BIN is changed, because the test program is copied from this directory
    // and TearDown sets the variable back to it.
    realBin_ = platform::TavrinBin();
    bin_ = home_ / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(platform::JoinPath(realBin_, "tavrin_testsvc"), platform::JoinPath(bin_, "tvrpop3"));
    setenv("TAVRIN_BIN", bin_.c_str(), 1);
    setenv("TESTSVC_NAME", "TavrinPop3", 1);
  }
  void TearDown() override {
    // The pid stays 0 unless the query reports a process, so nothing is killed when the service
    // never started. This runs before the base TearDown, while the service's home still exists.
    int pid = 0;
    platform::ServiceQueryState("TavrinPop3", &pid);
    if (pid > 0) platform::KillProcess(pid, SIGKILL);
    setenv("TAVRIN_BIN", realBin_.c_str(), 1);
    unsetenv("TESTSVC_NAME");
    AccountPaneTest::TearDown();
  }
  static std::string ServiceLog() {
    std::string s;
    // The result is not checked: the log may not be there yet when the waiting test asks for the
    // first time.
    platform::ReadFile(platform::JoinPath(platform::TavrinHome(), "testsvc.log"), s);
    return s;
  }
  std::string realBin_, bin_;
};

TEST_F(AccountExecuteNowTest, TheStoppedServiceIsStartedAndSignalled) {
  // The service is registered but not started, so the click has to do both steps itself: start it
  // and then signal it.
  ControlSuiteService(SuiteServicePop3, ServiceCreate);
  ASSERT_EQ(ControlSuiteService(SuiteServicePop3, ServiceQuery), SuiteStateStopped);
  Start();
  OpenAccount("acc1", "example.test");
  Page(1);
  ASSERT_TRUE(Enabled(kAccountExecuteNow));
  Click(kAccountExecuteNow);
  std::string update;
  // The account name reaches the service through the registry value Update; the control signal
  // itself carries no name.
  EXPECT_TRUE(platform::RegReadString(platform::Hive::LocalMachine, kPop3ParametersKey, "Update", 256, update));
  EXPECT_EQ(update, "acc1");
  EXPECT_EQ(ControlSuiteService(SuiteServicePop3, ServiceQuery), SuiteStateRunning);
  // The service writes its log in a process of its own, so the test waits for the line. The space
  // after the 4 keeps a number such as 40 from matching.
  EXPECT_TRUE(tavrin_test::WaitUntil([] { return ServiceLog().find("control 4 ") != std::string::npos; }))
      << ServiceLog();
}

TEST_F(AccountPaneTest, ExecuteNowOnARemoteServerAndACutConnection) {
  Start();
  OpenAccount("acc1", "example.test");
  Click(230);  // IMAP4, not saved: the command follows the pane
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A ControlSocket other than 0 makes the user manager treat the session as a remote one. One end
  // of the pair goes to the pane, and the test plays the server on the other.
  State().ControlSocket = pair[0];
  std::string received;
  // The reply comes from a second thread because the click keeps this one busy until it is
  // answered.
  std::thread server([&] {
    char line[256];
    if (RecvLine(pair[1], line, sizeof line, true) > 0) received = line;
    // One less than the array size is sent, which leaves out the terminating zero.
    const char reply[] = "+OK\r\n";
    SendAll(pair[1], reply, sizeof reply - 1);
  });
  Click(kAccountExecuteNow);
  // The thread must have ended before received is read, since both threads use that string.
  server.join();
  EXPECT_EQ(received, "EXEC IMAP4 acc1\r\n");
  EXPECT_EQ(State().ControlSocket, pair[0]);

  // The server is gone: the session ends as Disconnect ends it.
  ::close(pair[1]);
  // Counted before the click, so that the check below proves exactly one message for the lost
  // connection.
  size_t boxes = Boxes().size();
  Click(kAccountExecuteNow);
  Settle();
  EXPECT_EQ(State().ControlSocket, 0);
  ASSERT_EQ(Boxes().size(), boxes + 1);
  EXPECT_EQ(LastBox(), "The connection to the remote server is lost. The user manager works on this machine's "
                       "user database again. | Error");
  // The pane showed a record of the remote session, so it is closed, while the tree is filled
  // again from the local database.
  EXPECT_EQ(Pane(), nullptr);
  EXPECT_NE(Node({"example.test"}), nullptr);
}

}  // namespace
}  // namespace usermgr
