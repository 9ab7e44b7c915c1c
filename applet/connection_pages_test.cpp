// The Connection, Exchange and Options pages in the running dialog on this
// machine: what they show of the stored settings, what Apply writes, the
// refusals with their messages, the keyword and task lists with their
// dialogs, and Clear Cache on this machine's disk.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "applet/exchange_page.h"
#include "guikit/input_dialogs.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"

namespace applet {
namespace {

using namespace applet_test;

// The dial-up phone book of the machine: a folder of peer files, named in
// TAVRIN_RAS_PEERS for the life of the object, with dial and hang-up
// commands that exist (the dial-up layer counts as missing without them).
class PhoneBook {
 public:
  PhoneBook(const tavrin_test::TempHome& home, const std::vector<std::string>& entries) {
    dir_ = home / "peers";
    platform::MakeDirs(dir_);
    for (const std::string& e : entries) tavrin_test::WriteTestFile(dir_ + "/" + e, "noauth\n");
    setenv("TAVRIN_RAS_PEERS", dir_.c_str(), 1);
    setenv("TAVRIN_RAS_DIAL", "/bin/true", 1);
    setenv("TAVRIN_RAS_HANGUP", "/bin/true", 1);
  }
  ~PhoneBook() {
    for (const char* name : {"TAVRIN_RAS_PEERS", "TAVRIN_RAS_DIAL", "TAVRIN_RAS_HANGUP"}) unsetenv(name);
  }

 private:
  std::string dir_;
};

class ConnectionPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteServerSettings(home_); }

  template <class Change>
  void Store(Change change) {
    ASSERT_TRUE(LoadGlobalSettings());
    ASSERT_TRUE(LoadSmtpSettings());
    ServerSettingsBlock g = *GetServerSettings();
    SmtpSettingsBlock s = *GetSmtpSettings();
    change(g, s);
    SetServerSettings(g);
    SetSmtpSettings(s);
    ASSERT_TRUE(SaveGlobalSettings());
    ASSERT_TRUE(SaveSmtpSettings());
  }
  static ServerSettingsBlock StoredGlobal() {
    EXPECT_TRUE(LoadGlobalSettings());
    return *GetServerSettings();
  }
  static SmtpSettingsBlock StoredSmtp() {
    EXPECT_TRUE(LoadSmtpSettings());
    return *GetSmtpSettings();
  }
  std::string LastBox() {
    return services_.boxes().shown.empty() ? std::string() : services_.boxes().shown.back().text;
  }
  static bool Enabled(TavrinDlg& dlg, int page, int id) { return PageControl<QWidget>(dlg, page, id)->isEnabled(); }
  static bool Checked(TavrinDlg& dlg, int page, int id) {
    return PageControl<QAbstractButton>(dlg, page, id)->isChecked();
  }

  tavrin_test::TempHome home_;
  guikit::TestServices services_;
};

TEST_F(ConnectionPagesTest, ConnectionPageWithoutDialUpEntries) {
  PhoneBook book(home_, {});
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    EXPECT_TRUE(Checked(dlg, kNetworkTab, 100));
    for (int id : {200, 201, 202, 210, 220, 230}) EXPECT_FALSE(Enabled(dlg, kNetworkTab, id)) << id;
    // The stored hang-up bit offers the idle time all the same.
    EXPECT_TRUE(Enabled(dlg, kNetworkTab, 330));
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kNetworkTab, 504)), "0");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kNetworkTab, 550)), "4");
  });
}

TEST_F(ConnectionPagesTest, ConnectionPageDialUpPortsAndRefusals) {
  PhoneBook book(home_, {"isp", "office"});
  Store([](ServerSettingsBlock& g, SmtpSettingsBlock& s) {
    g.RASEntry = "office";
    g.RASUser = "dialer";
    g.RASPassword = "8-chars!";
    g.ClosingTime = 7200;
    s.PortEx = 2525;
  });
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kNetworkTab, 230)), "########");
    EXPECT_EQ(guikit::ToBytes(PageControl<QComboBox>(dlg, kNetworkTab, 210)->currentText()), "office");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kNetworkTab, 330)), "2");
    EXPECT_EQ(PageControl<QComboBox>(dlg, kNetworkTab, 340)->currentText(), QStringLiteral("Hours"));
    EXPECT_FALSE(Enabled(dlg, kNetworkTab, 220));

    Click(dlg, kNetworkTab, 200);
    for (int id : {201, 202, 210, 220, 230, 330, 340}) EXPECT_TRUE(Enabled(dlg, kNetworkTab, id)) << id;
    EXPECT_TRUE(Enabled(dlg, kNetworkTab, kIdApply));

    // A number its setting's rule refuses (the rule the settings loader
    // and the tools apply) refuses the save, naming the field and the rule.
    Type(dlg, kNetworkTab, 511, "0");
    Click(dlg, kNetworkTab, kIdApply);
    EXPECT_EQ(LastBox(), "The field 'SMTP External' is refused: a port is a whole number from 1 to 65535 !");
    EXPECT_FALSE(StoredGlobal().Flags & SysFlagDialUp);
    Type(dlg, kNetworkTab, 511, "587");
    Type(dlg, kNetworkTab, 504, "70000");
    Click(dlg, kNetworkTab, kIdApply);
    EXPECT_EQ(LastBox(), "The field 'Configuration' is refused: a port to listen on is a whole number from 0 to 65535 "
                         "(0: a free port the system picks) !");
    Type(dlg, kNetworkTab, 504, "");
    Type(dlg, kNetworkTab, 550, "1000");
    Type(dlg, kNetworkTab, 330, "90");
    PageControl<QComboBox>(dlg, kNetworkTab, 340)->setCurrentIndex(0);
    Click(dlg, kNetworkTab, kIdOk);
    EXPECT_EQ(LastBox(),
              "The field 'Max. number of threads' is refused: a thread count is a whole number from 1 to 999 !");
    EXPECT_TRUE(dlg.running());
    Type(dlg, kNetworkTab, 550, "12");
    Click(dlg, kNetworkTab, kIdOk);
    EXPECT_FALSE(dlg.running());
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(services_.boxes().shown.size(), 3u);
  ServerSettingsBlock g = StoredGlobal();
  SmtpSettingsBlock s = StoredSmtp();
  // The placeholder never reaches the setting.
  EXPECT_EQ(g.RASPassword, "8-chars!");
  EXPECT_EQ(g.RASEntry, "office");
  EXPECT_TRUE(g.Flags & SysFlagDialUp);
  EXPECT_EQ(g.Port, kDefaultControlPort);  // cleared: the default
  EXPECT_EQ(g.PasswordPort, 0);            // untouched: as stored
  EXPECT_EQ(s.PortEx, 587);
  EXPECT_EQ(s.MaxThreads, 12);
  EXPECT_EQ(g.ClosingTime, 90);
}

TEST_F(ConnectionPagesTest, OptionsPageTimesAndKeywordLists) {
  Store([](ServerSettingsBlock& g, SmtpSettingsBlock& s) {
    s.ReturnTimer = 5400;
    s.WarnTimer = 3600;
    s.Flags |= SmtpFlagInfoOriginatorDelay;
    g.PriorityHigh = "urgent; asap";
    g.PriorityLow = "bulk";
  });
  auto addKeyword = [](const std::string& keyword) {
    guikit::OnNextModal([keyword](QWidget* d) {
      EXPECT_EQ(d->windowTitle(), QStringLiteral("New keyword"));
      guikit::FindControl<QLineEdit>(d, guikit::kInputEditId)->setText(guikit::Latin1(keyword));
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
  };
  auto keywords = [&](TavrinDlg& dlg) {
    std::vector<std::string> words;
    auto* list = PageControl<QListWidget>(dlg, kOptionsTab, 230);
    for (int i = 0; i < list->count(); ++i) words.push_back(guikit::ToBytes(list->item(i)->text()));
    return words;
  };
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOptionsTab, 340)), "1");
    EXPECT_EQ(PageControl<QComboBox>(dlg, kOptionsTab, 350)->currentText(), QStringLiteral("Hours"));
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOptionsTab, 370)), "60");
    EXPECT_TRUE(Enabled(dlg, kOptionsTab, 370));
    EXPECT_FALSE(Enabled(dlg, kOptionsTab, 330));  // attach: only with info to the administrator
    EXPECT_EQ(keywords(dlg), (std::vector<std::string>{"urgent", "asap"}));

    // Low and back: the edits of both lists stay; switching is no change.
    Click(dlg, kOptionsTab, 220);
    EXPECT_EQ(keywords(dlg), std::vector<std::string>{"bulk"});
    EXPECT_FALSE(Enabled(dlg, kOptionsTab, kIdApply));
    addKeyword("cheap");
    Click(dlg, kOptionsTab, 240);
    EXPECT_FALSE(guikit::ModalActionPending());
    Click(dlg, kOptionsTab, 210);
    EXPECT_EQ(keywords(dlg), (std::vector<std::string>{"urgent", "asap"}));
    EXPECT_FALSE(Enabled(dlg, kOptionsTab, 250));
    Click(dlg, kOptionsTab, 250);  // nothing selected: nothing removed
    EXPECT_EQ(keywords(dlg).size(), 2u);
    PageControl<QListWidget>(dlg, kOptionsTab, 230)->item(1)->setSelected(true);
    EXPECT_TRUE(Enabled(dlg, kOptionsTab, 250));
    Click(dlg, kOptionsTab, 250);
    EXPECT_EQ(keywords(dlg), std::vector<std::string>{"urgent"});

    // A keyword the list cannot hold is refused with a message.
    addKeyword(std::string(127, 'k'));
    Click(dlg, kOptionsTab, 240);
    for (int i = 0; i < 3; ++i) {
      addKeyword(std::string(127, static_cast<char>('a' + i)));
      Click(dlg, kOptionsTab, 240);
    }
    EXPECT_EQ(LastBox(), "The keyword list cannot hold more than 511 characters.");
    EXPECT_EQ(keywords(dlg).size(), 4u);

    Click(dlg, kOptionsTab, kIdApply);
    // The times were not touched: the stored seconds stay, not 1 Hours.
    EXPECT_EQ(StoredSmtp().ReturnTimer, 5400);
    EXPECT_EQ(StoredSmtp().WarnTimer, 3600);
    ServerSettingsBlock g = StoredGlobal();
    EXPECT_EQ(g.PriorityHigh, "urgent;" + std::string(127, 'k') + ";" + std::string(127, 'a') + ";" +
                                  std::string(127, 'b'));
    EXPECT_EQ(g.PriorityLow, "bulk;cheap");

    // Edited, a time is what the page shows.
    Type(dlg, kOptionsTab, 340, "3");
    PageControl<QComboBox>(dlg, kOptionsTab, 350)->setCurrentIndex(2);
    PageControl<QComboBox>(dlg, kOptionsTab, 380)->setCurrentIndex(3);
    // A negative free-space limit is no size: refused, naming the field, and
    // nothing of the page is stored.
    Type(dlg, kOptionsTab, 610, "-1");
    Click(dlg, kOptionsTab, kIdApply);
    EXPECT_EQ(LastBox(), "The field 'Info to administrator, if free disk space less than' is refused: a size in MB "
                         "(0: 10) is a whole number from 0 to 2147483647 !");
    EXPECT_EQ(StoredSmtp().ReturnTimer, 5400);
    Type(dlg, kOptionsTab, 610, "");
    Click(dlg, kOptionsTab, kIdApply);
  });
  SmtpSettingsBlock s = StoredSmtp();
  EXPECT_EQ(s.ReturnTimer, 259200);
  EXPECT_EQ(s.WarnTimer, 60);
  EXPECT_TRUE(s.Flags & SmtpFlagWarnInAttempts);
  EXPECT_FALSE(s.Flags & SmtpFlagReturnInAttempts);
  EXPECT_EQ(StoredGlobal().MinDiskSpace, 10);
}

SCHEDULESTRUCT Task(const std::string& node) {
  SCHEDULESTRUCT e;
  e.days = ScheduleAllDays;
  e.text = node;
  return e;
}

std::string TextOf(const SCHEDULESTRUCT& e) {
  std::string t;
  FormatSchedule(e, t);
  return t;
}

TEST_F(ConnectionPagesTest, ExchangePageTaskLists) {
  SCHEDULESTRUCT periodic = Task("");
  periodic.periodic = 1;
  periodic.interval = 30;
  const std::string normal = TextOf(periodic) + ";" + TextOf(Task("node1#relay.test"));
  const std::string low = TextOf(Task(std::string(100, 'n'))) + ";" + TextOf(Task(std::string(100, 'm'))) + ";" +
                          TextOf(Task(std::string(100, 'o'))) + ";" + TextOf(Task(std::string(100, 'p')));
  Store([&](ServerSettingsBlock&, SmtpSettingsBlock& s) {
    s.SMTPSchedule = normal;
    s.SMTPScheduleLow = low;
    s.Flags |= SmtpFlagMaxSize | SmtpFlagSendEsmtp | SmtpFlagSendSize;
  });
  TavrinDlg dlg(nullptr, "");
  auto tree = [&] { return PageControl<QTreeWidget>(dlg, kExchangeTab, 200); };
  auto images = [&] {
    std::vector<int> shown;
    for (int i = 0; i < tree()->topLevelItemCount(); ++i)
      shown.push_back(tree()->topLevelItem(i)->data(0, kScheduleImageRole).toInt());
    return shown;
  };
  // The schedule dialog answered: OK as it opens (a task on arrival), or
  // with the outbasket count, or with an ETRN node.
  auto addTask = [&](std::function<void(QWidget*)> fill) {
    guikit::OnNextModal([fill](QWidget* d) {
      if (fill) fill(d);
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kExchangeTab, 210);
    EXPECT_FALSE(guikit::ModalActionPending());
  };
  dlg.AddPages();
  RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kExchangeTab);
    EXPECT_TRUE(Checked(dlg, kExchangeTab, 240));
    EXPECT_EQ(images(), (std::vector<int>{0, 7}));
    EXPECT_NE(guikit::ToBytes(tree()->topLevelItem(0)->text(0)).find("30"), std::string::npos);
    EXPECT_FALSE(Enabled(dlg, kExchangeTab, 220));
    EXPECT_FALSE(Enabled(dlg, kExchangeTab, 160));  // no cache file here

    // High: empty; two tasks added; Edit and Remove without a selection do
    // nothing.
    Click(dlg, kExchangeTab, 250);
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    addTask(nullptr);
    addTask([](QWidget* d) { guikit::FindControl<QAbstractButton>(d, 410)->click(); });
    EXPECT_EQ(images(), (std::vector<int>{4, 3}));
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_exchange_page_tasks"));
    Click(dlg, kExchangeTab, 220);
    Click(dlg, kExchangeTab, 230);
    EXPECT_EQ(tree()->topLevelItemCount(), 2);

    // Low is full: a fifth long task is refused with a message.
    Click(dlg, kExchangeTab, 260);
    EXPECT_EQ(tree()->topLevelItemCount(), 4);
    addTask([](QWidget* d) {
      guikit::FindControl<QAbstractButton>(d, 700)->click();
      guikit::FindControl<QLineEdit>(d, 710)->setText(QString(100, 'q'));
    });
    EXPECT_EQ(LastBox(), "The schedule list cannot hold more than 511 characters.");
    EXPECT_EQ(tree()->topLevelItemCount(), 4);
    // Its first task removed, the last one changed into a count.
    tree()->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(Enabled(dlg, kExchangeTab, 230));
    Click(dlg, kExchangeTab, 230);
    EXPECT_FALSE(Enabled(dlg, kExchangeTab, 230));
    tree()->topLevelItem(2)->setSelected(true);
    guikit::OnNextModal([](QWidget* d) {
      guikit::FindControl<QAbstractButton>(d, 700)->click();
      guikit::FindControl<QAbstractButton>(d, 410)->click();
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kExchangeTab, 220);
    EXPECT_EQ(images(), (std::vector<int>{7, 7, 3}));

    // Without ESMTP the size and send bits go, whatever their boxes show.
    Click(dlg, kExchangeTab, 400);
    EXPECT_FALSE(Enabled(dlg, kExchangeTab, 440));
    EXPECT_TRUE(Checked(dlg, kExchangeTab, 440));
    Click(dlg, kExchangeTab, 120);
    Type(dlg, kExchangeTab, 130, "bad host");
    Click(dlg, kExchangeTab, kIdApply);
    EXPECT_EQ(LastBox(), "The hostname 'bad host' is not valid !");
    Type(dlg, kExchangeTab, 130, "relay.a.test");
    Click(dlg, kExchangeTab, kIdApply);
  });
  SmtpSettingsBlock s = StoredSmtp();
  EXPECT_EQ(s.SMTPSchedule, normal);  // shown, untouched: byte for byte
  std::vector<std::string> high = guikit::SplitNonEmpty(s.SMTPScheduleHigh, ';');
  ASSERT_EQ(high.size(), 2u);
  SCHEDULESTRUCT e;
  EXPECT_EQ(ParseSchedule(e, high[1].c_str()).limit, 10);
  std::vector<std::string> lows = guikit::SplitNonEmpty(s.SMTPScheduleLow, ';');
  ASSERT_EQ(lows.size(), 3u);
  EXPECT_EQ(lows[0], TextOf(Task(std::string(100, 'm'))));
  EXPECT_EQ(s.Flags & (SmtpFlagEsmtp | SmtpFlagMaxSize | SmtpFlagSendEsmtp | SmtpFlagSendSize), 0);
  EXPECT_EQ(s.ExchangeHost, "relay.a.test");
  EXPECT_TRUE(s.Flags & SmtpFlagExchangeHost);
}

TEST_F(ConnectionPagesTest, ClearCacheDeletesThisMachinesCacheFile) {
  const std::string cache = home_ / "cache/ipcache.dat";
  for (bool holdsData : {false, true}) {
    SCOPED_TRACE(holdsData);
    tavrin_test::WriteTestFile(cache, holdsData ? "mx.a.test 10.0.0.1\r\n" : "");
    TavrinDlg dlg(nullptr, "");
    dlg.AddPages();
    RunDialog(dlg, [&] {
      EXPECT_EQ(Enabled(dlg, kExchangeTab, 160), holdsData);
      if (!holdsData) return;
      Click(dlg, kExchangeTab, 160);
      EXPECT_FALSE(std::filesystem::exists(cache));
      EXPECT_FALSE(Enabled(dlg, kExchangeTab, 160));
    });
  }
}

}  // namespace
}  // namespace applet
