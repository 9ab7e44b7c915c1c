// The configuration dialog on this machine, driven through its widgets:
// what each page shows, the refusals, Cancel's question, help, support, the
// tab row's keys, and what a save writes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <map>

#include "applet/admin_page.h"
#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "applet/info_page.h"
#include "applet/security_page.h"
#include "applet/services.h"
#include "applet/system_page.h"
#include "guikit/connect_dialog.h"
#include "guikit/help_window.h"
#include "guikit/message_box.h"
#include "guikit/remembered_login.h"
#include "guikit/support_dialog.h"
#include "guikit/test_services.h"
#include "platform/registry.h"

namespace applet {
namespace {

using namespace applet_test;

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteServerSettings(home_); }
  void TearDown() override { SetSupportDialog(nullptr); }

  static ServerSettingsBlock StoredGlobal() {
    EXPECT_TRUE(LoadGlobalSettings());
    return *GetServerSettings();
  }
  static SmtpSettingsBlock StoredSmtp() {
    EXPECT_TRUE(LoadSmtpSettings());
    return *GetSmtpSettings();
  }

  tavrin_test::TempHome home_;
  guikit::TestServices services_;
};

TEST_F(DialogTest, PagesShowTheLocalServer) {
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    EXPECT_EQ(guikit::ToBytes(dlg.windowTitle()), "TAVRIN SMTP/POP3/IMAP4 Server -- <local>");
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 100)), "   <Local system>");
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 120)->isEnabled());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "mail.a.test");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kAdminTab, 100)), "postmaster");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSecurityTab, 310)), "90");
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kInfoTab, 900)), "Version 3.10");
    // The tools run as on Windows NT: the NT radio set, no Autostart boxes.
    EXPECT_TRUE(PageControl<QWidget>(dlg, kSystemTab, 402)->isVisibleTo(&dlg));
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 302)->isVisibleTo(&dlg));
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 305)->isVisibleTo(&dlg));
    // The dialog keeps the size of its cards: made smaller or larger, the
    // tab control with its card frame stays whole inside it.
    const QSize sized = dlg.size();
    for (QSize other : {sized - QSize(40, 120), sized + QSize(40, 120)}) {
      dlg.resize(other);
      QApplication::processEvents();
      EXPECT_EQ(dlg.size(), sized);
      EXPECT_TRUE(dlg.rect().contains(dlg.tab()->geometry()));
    }
    // Every Apply button clean after set-up.
    EXPECT_FALSE(PageControl<QWidget>(dlg, kAdminTab, 1111)->isEnabled());
    const std::pair<int, const char*> shots[] = {{kSystemTab, "applet_system_page"},
                                                 {kAdminTab, "applet_admin_page"},
                                                 {kNetworkTab, "applet_connection_page"},
                                                 {kExchangeTab, "applet_exchange_page"},
                                                 {kOptionsTab, "applet_options_page"},
                                                 {kSecurityTab, "applet_security_page"},
                                                 {kInfoTab, "applet_info_page"}};
    for (auto [page, name] : shots) {
      dlg.tab()->SelectTab(page);
      QApplication::processEvents();
      EXPECT_TRUE(guikit::SaveScreenshot(&dlg, name)) << page;
    }
  });
  EXPECT_TRUE(services_.boxes().shown.empty());
}

TEST_F(DialogTest, ARefusalKeepsTheDialogOpenAndWritesNothing) {
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    Type(dlg, kAdminTab, 100, "chief");
    EXPECT_TRUE(PageControl<QWidget>(dlg, kSystemTab, 1111)->isEnabled());  // one change marks every page
    Click(dlg, kAdminTab, 230);
    PageControl<QComboBox>(dlg, kAdminTab, 235)->setCurrentIndex(1);
    Type(dlg, kAdminTab, 240, "other..test");
    Click(dlg, kAdminTab, 1111);
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    EXPECT_EQ(services_.boxes().shown[0].text, "The domain name 'other..test' is not valid !");
    EXPECT_EQ(services_.boxes().shown[0].caption, "Error");
    EXPECT_TRUE(dlg.running());
    EXPECT_EQ(StoredGlobal().AdministratorName, "postmaster");
    // In memory the bits of the pages behind the refusing one are cleared
    // (they did not run), the ones no page owns are as loaded.
    EXPECT_EQ(dlg.settings().smtp.Flags & (SmtpFlagNoRelayAddress | SmtpFlagEsmtp), 0);
    EXPECT_TRUE(dlg.settings().g.Flags & SysFlagHangUpIdle);

    Type(dlg, kAdminTab, 240, "other.test");
    Click(dlg, kAdminTab, 1);
    EXPECT_FALSE(dlg.running());
  });
  EXPECT_EQ(result, 1);
  ServerSettingsBlock g = StoredGlobal();
  SmtpSettingsBlock s = StoredSmtp();
  EXPECT_EQ(g.AdministratorName, "chief");
  EXPECT_EQ(s.ForwardUnknown, "other.test");
  EXPECT_EQ(s.ForwardType, 1);
  // The whole word rebuilt: the pages' bits again, and the bits no page
  // edits (the hang-up flag) kept as loaded.
  EXPECT_EQ(s.Flags, SmtpFlagEsmtp | SmtpFlagNoRelayAddress | SmtpFlagForwardUnknown);
  EXPECT_TRUE(g.Flags & SysFlagHangUpIdle);
}

// A key's values by name, each as "type:value".
std::map<std::string, std::string> KeyValuesOf(const char* key) {
  std::vector<platform::RegValue> values;
  EXPECT_TRUE(platform::RegReadKey(platform::Hive::LocalMachine, key, values)) << key;
  std::map<std::string, std::string> out;
  for (const platform::RegValue& v : values)
    out[v.name] = v.type == platform::RegType::Dword ? "dword:" + std::to_string(v.dword) : "text:" + v.text;
  return out;
}

TEST_F(DialogTest, ApplyWritesOnlyWhatWasChanged) {
  // Keys as an installation leaves them: values whose default the server
  // takes are not there.
  const auto lm = platform::Hive::LocalMachine;
  for (const char* name : {"MinDiskSpace", "IpCacheSize", "UseSpecialIP", "WatchInterval"})
    ASSERT_TRUE(platform::RegDeleteValue(lm, kControlParametersKey, name)) << name;
  ASSERT_TRUE(platform::RegDeleteValue(lm, kSmtpParametersKey, "MaxThreads"));
  ASSERT_TRUE(platform::RegDeleteValue(lm, kImap4ParametersKey, "IdleTimeout"));
  const char* const keys[] = {kControlParametersKey, kSmtpParametersKey, kPop3ParametersKey, kImap4ParametersKey};
  std::map<std::string, std::string> before[4];
  for (int k = 0; k < 4; ++k) before[k] = KeyValuesOf(keys[k]);

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    // Two addresses: the adapter list shows one while its switch is off.
    dlg.settings().g.LocalAddressList = "127.0.0.1;127.0.0.2";
    dlg.tab()->card(kSystemTab)->SetData();
    EXPECT_EQ(guikit::ToBytes(PageControl<QComboBox>(dlg, kSystemTab, 520)->currentText()), "127.0.0.1");
    Type(dlg, kAdminTab, 100, "chief");
    Click(dlg, kAdminTab, 1111);
    EXPECT_FALSE(PageControl<QWidget>(dlg, kAdminTab, 1111)->isEnabled());
  });
  EXPECT_TRUE(services_.boxes().shown.empty());
  before[0]["AdministratorName"] = "text:chief";
  for (int k = 0; k < 4; ++k) EXPECT_EQ(KeyValuesOf(keys[k]), before[k]) << keys[k];
}

TEST_F(DialogTest, CancelAsksBeforeLosingChanges) {
  struct Row {
    int answer;
    int result;
    std::string stored;
  };
  for (const Row& r : {Row{guikit::IDNO, 2, "mail.a.test"}, Row{guikit::IDYES, 1, "smtp.a.test"}}) {
    SCOPED_TRACE(r.answer);
    services_.boxes().shown.clear();
    services_.boxes().answers = {r.answer};
    TavrinDlg dlg(nullptr, "");
    dlg.AddPages();
    int result = RunDialog(dlg, [&] {
      Type(dlg, kSystemTab, 200, "smtp.a.test");
      dlg.tab()->SelectTab(kInfoTab);
      // The Info page is never dirty; the dialog is, through the System page.
      EXPECT_FALSE(dlg.tab()->card(kInfoTab)->IsDirty());
      Click(dlg, kInfoTab, 2);
    });
    EXPECT_EQ(result, r.result);
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    EXPECT_EQ(services_.boxes().shown[0].text, "Save your changes ?");
    EXPECT_EQ(services_.boxes().shown[0].caption, "Save ?");
    EXPECT_EQ(StoredGlobal().HostName, r.stored);
  }
}

TEST_F(DialogTest, HelpAndSupport) {
  std::vector<std::string> originators;
  SetSupportDialog([&](QWidget*, const std::string& originator) { originators.push_back(originator); });
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    Click(dlg, kAdminTab, 9);
    dlg.tab()->SelectTab(kInfoTab);
    TIndexCard* info = dlg.tab()->card(kInfoTab);
    QTest::keyClick(PageControl<QWidget>(dlg, kInfoTab, 980), Qt::Key_F1);
    // Support saves first: the changed name is the originator and is stored.
    Type(dlg, kAdminTab, 100, "chief");
    Click(dlg, kSecurityTab, 980);
    EXPECT_EQ(StoredGlobal().AdministratorName, "chief");
    EXPECT_FALSE(info->IsDirty());
    // Without a stand-in the tools' own support dialog opens, a window of
    // its own, with the stored originator; nothing is sent on Cancel.
    SetSupportDialog(nullptr);
    std::string shownOriginator;
    QTimer::singleShot(0, [&] {
      QWidget* support = OpenSupportDialog();
      ASSERT_NE(support, nullptr);
      shownOriginator = TextOf(guikit::FindControl<QLineEdit>(support, guikit::kSupportOriginator));
      EXPECT_TRUE(guikit::SaveScreenshot(support, "applet_support_dialog"));
      guikit::FindControl<QAbstractButton>(support, guikit::IDCANCEL)->click();
    });
    Click(dlg, kInfoTab, 980);
    EXPECT_EQ(shownOriginator, "chief@a.test");
    EXPECT_EQ(OpenSupportDialog(), nullptr);
    EXPECT_TRUE(services_.boxes().shown.empty());
  });
  ASSERT_EQ(services_.launcher().help.size(), 2u);
  EXPECT_EQ(services_.launcher().help[0].context, 1060);
  EXPECT_EQ(services_.launcher().help[1].context, 1040);
  EXPECT_EQ(services_.launcher().help[1].file, guikit::HelpPath("tvrconfig.html"));
  EXPECT_EQ(originators, std::vector<std::string>{"chief@a.test"});
}

TEST_F(DialogTest, EveryPageHasItsTopicInTheShippedHelp) {
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  // The file the pages' help opens (HelpAndSupport).
  QFile file(QString::fromStdString(guikit::HelpPath("tvrconfig.html")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  const QString html = QString::fromUtf8(file.readAll());
  ASSERT_EQ(dlg.tab()->count(), 10);
  for (int i = 0; i < dlg.tab()->count(); ++i) {
    const int id = dlg.tab()->card(i)->resourceId();
    EXPECT_TRUE(html.contains(QStringLiteral("<a name=\"%1\">").arg(id))) << id;
  }
}

TEST_F(DialogTest, ConnectShowsTheConnectDialogWithTheRememberedConnection) {
  ASSERT_TRUE(guikit::SaveRememberedLogin(kRememberedSection, {"srv.test", "admin@a.test", "", 32001}));
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  std::string host, port, login;
  RunDialog(dlg, [&] {
    QTimer::singleShot(0, [&] {
      QWidget* connect = QApplication::activeModalWidget();
      ASSERT_NE(connect, nullptr);
      EXPECT_EQ(guikit::ControlId(connect), guikit::kConnectDialogId);
      host = TextOf(guikit::FindControl<QLineEdit>(connect, guikit::kConnectHostId));
      port = TextOf(guikit::FindControl<QLineEdit>(connect, guikit::kConnectPortId));
      login = TextOf(guikit::FindControl<QLineEdit>(connect, guikit::kConnectLoginId));
      EXPECT_TRUE(guikit::SaveScreenshot(connect, "applet_connect_dialog"));
      static_cast<QDialog*>(connect)->reject();
    });
    Click(dlg, kSystemTab, 110);
    EXPECT_FALSE(dlg.remote());
  });
  EXPECT_EQ(host, "srv.test");
  EXPECT_EQ(port, "32001");
  EXPECT_EQ(login, "admin@a.test");
  EXPECT_TRUE(services_.boxes().shown.empty());
}

TEST_F(DialogTest, TabRowKeysAndFocus) {
  TavrinDlg dlg(nullptr, "");
  // Four pages in two rows of two, however many pages the build has.
  dlg.Add("System", new SystemDlg(&dlg), true);
  dlg.Add("Administrator", new AdminDlg(&dlg), true);
  dlg.Add("Security", new SecurityDlg(&dlg), true);
  dlg.Add("Info", new InfoDlg(&dlg), true);
  RunDialog(dlg, [&] {
    TIndexTab* tab = dlg.tab();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    tab->setFocus();
    QTest::keyClick(tab, Qt::Key_PageDown);
    EXPECT_EQ(tab->model().current(), 1);
    QTest::keyClick(tab, Qt::Key_Right);  // the last column: around to column 0
    EXPECT_EQ(tab->model().current(), 0);
    QTest::keyClick(tab, Qt::Key_Up);  // the other row, same column
    EXPECT_EQ(tab->model().current(), 2);
    EXPECT_EQ(tab->model().frontRow(), 1);
    QTest::keyClick(tab, Qt::Key_PageUp);
    EXPECT_EQ(tab->model().current(), 1);
    EXPECT_TRUE(dlg.tab()->card(1)->isVisible());
    EXPECT_FALSE(dlg.tab()->card(2)->isVisible());

    // Clicking a tab selects it; a disabled one, or the band beside the tabs, does not.
    TabRect r;
    tab->model().GetTabRect(3, r);
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(r.left + 5, r.top + 5));
    EXPECT_EQ(tab->model().current(), 3);
    tab->EnableTab(0, false);
    tab->model().GetTabRect(0, r);
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(r.left + 5, r.top + 5));
    EXPECT_EQ(tab->model().current(), 3);

    // Tab on the tab row enters the card (its OK the default button);
    // Shift+Tab from the card's first stop goes back to the row.
    tab->SelectTab(1);
    tab->setFocus();
    QTest::keyClick(tab, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(dlg.tab()->card(1)->isAncestorOf(focus));
    EXPECT_TRUE(PageControl<QPushButton>(dlg, 1, 1)->isDefault());
    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), tab);
  });
}

TEST_F(DialogTest, CtrlTabTurnsThePagesAndReturnOnTheTabRowPressesOk) {
  TavrinDlg dlg(nullptr, "");
  dlg.Add("System", new SystemDlg(&dlg), true);
  dlg.Add("Administrator", new AdminDlg(&dlg), true);
  dlg.Add("Security", new SecurityDlg(&dlg), true);
  dlg.Add("Info", new InfoDlg(&dlg), true);
  int result = RunDialog(dlg, [&] {
    TIndexTab* tab = dlg.tab();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // From a control of the card and from the tab row alike; around at
    // either end.
    QWidget* host = PageControl<QWidget>(dlg, 0, 200);
    host->setFocus();
    QTest::keyClick(host, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tab->model().current(), 1);
    QTest::keyClick(tab, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(tab->model().current(), 2);
    QTest::keyClick(tab, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tab->model().current(), 1);
    QTest::keyClick(tab, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(tab, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(tab->model().current(), 3);
    EXPECT_TRUE(dlg.tab()->card(3)->isVisible());
    // The page shown has the default button, drawn as such.
    EXPECT_TRUE(PageControl<QPushButton>(dlg, 3, 1)->isDefault());
    EXPECT_FALSE(PageControl<QPushButton>(dlg, 0, 1)->isDefault());
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_ctrl_tab_info_page"));

    // Return with the focus on the tab row: OK.
    tab->SelectTab(1);
    EXPECT_EQ(QApplication::focusWidget(), tab);
    Type(dlg, 1, 100, "chief");
    QTest::keyClick(tab, Qt::Key_Return);
    EXPECT_FALSE(dlg.running());
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(StoredGlobal().AdministratorName, "chief");
}

}  // namespace
}  // namespace applet
