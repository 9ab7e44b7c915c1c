// The Control page on this machine: the old access lists and firewall.dat
// shown per service and written back once each, rules that make the real
// tvrsmtp turn a client away, and a rule file that cannot be written.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "applet/applet_testkit_test.h"
#include "applet/control_page.h"
#include "applet/dialog_testkit_test.h"
#include "common/firewall.h"
#include "guikit/test_services.h"
#include "platform/registry.h"
#include "tests/support/line_client.h"

namespace applet {
namespace {

using namespace applet_test;
using platform::Hive;

FIREWALLSTRUCT Rule(int32_t flags, const std::string& ip, const std::string& mask, const std::string& address = "") {
  FIREWALLSTRUCT r;
  r.flags = flags;
  r.ip = ip;
  r.mask = mask;
  r.address = address;
  return r;
}

// firewall.dat as its 168-byte records, checked whole.
std::vector<FIREWALLSTRUCT> StoredRules(const tavrin_test::TempHome& home) {
  std::string bytes;
  platform::ReadFile(home / "config/firewall.dat", bytes);
  EXPECT_EQ(bytes.size() % kFirewallRecordSize, 0u);
  std::vector<FIREWALLSTRUCT> rules;
  // Steps over whole records, so a cut-off tail is not decoded; the check above reports it.
  for (size_t at = 0; at + kFirewallRecordSize <= bytes.size(); at += kFirewallRecordSize)
    rules.push_back(DecodeFirewallRecord(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
  return rules;
}

std::string Describe(const std::vector<FIREWALLSTRUCT>& rules) {
  std::string out;
  for (const auto& r : rules) out += std::to_string(r.index) + "/" + std::to_string(r.flags) + "/" + r.ip + " ";
  return out;
}

// Writes the first two columns of each row, ip and mask, in list order. A hidden list can be read
// too, and an empty one gives an empty string.
std::string Items(TavrinDlg& dlg, int list) {
  auto* v = PageControl<QTreeWidget>(dlg, kControlTab, list);
  std::string out;
  for (int i = 0; v && i < v->topLevelItemCount(); ++i)
    out += guikit::ToBytes(v->topLevelItem(i)->text(0)) + "," + guikit::ToBytes(v->topLevelItem(i)->text(1)) + " ";
  return out;
}

void SelectItem(TavrinDlg& dlg, int list, int row) {
  auto* v = PageControl<QTreeWidget>(dlg, kControlTab, list);
  v->setCurrentItem(v->topLevelItem(row));
}

// Answers the next rule editor: fills it through `fill`, then OK.
void AnswerRuleEditor(std::function<void(QWidget*)> fill) {
  // The editor opens after this function has returned, so fill is captured by value; a reference
  // to the parameter would dangle by then.
  guikit::OnNextModal([fill](QWidget* d) {
    fill(d);
    guikit::FindControl<QPushButton>(d, 1)->click();
  });
}

void TypeIn(QWidget* d, int id, const char* text) { guikit::FindControl<QLineEdit>(d, id)->setText(text); }

// The settings are stored before each test body, and so before a dialog reads them. home_ is
// declared first and therefore outlives services_.
class ControlPageTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteServerSettings(home_); }
  tavrin_test::TempHome home_;
  guikit::TestServices services_;
};

TEST_F(ControlPageTest, OldListsAndTheFileAreShownAndWrittenOnceEach) {
  ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kSmtpParametersKey, "GrantedAccess", "10.0.0.1;10.*.*.*"));
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "Flags", SmtpFlagEsmtp | SmtpFlagDenyList));
  // One rule shared by two services, one for a single service and one with no service bit, to see
  // how each is listed and stored.
  ASSERT_TRUE(WriteFirewallRules({Rule(FwSmtp | FwPop3, "192.168.0.0", "255.255.0.0"),
                                  Rule(FwImap4 | FwDeny, "0.0.0.0", "255.255.255.255", "spam.test"),
                                  Rule(0, "10.9.9.9", "255.255.255.255")}));  // for no service
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kControlTab);
    EXPECT_EQ(Items(dlg, 161), "10.0.0.1,255.255.255.255 10.0.0.0,255.0.0.0 192.168.0.0,255.255.0.0 ");
    EXPECT_TRUE(PageControl<QWidget>(dlg, kControlTab, 161)->isVisibleTo(&dlg));
    EXPECT_FALSE(PageControl<QWidget>(dlg, kControlTab, 171)->isVisibleTo(&dlg));
    EXPECT_FALSE(PageControl<QWidget>(dlg, kControlTab, 135)->isEnabled());
    // Edit and Remove without a chosen rule do nothing.
    Click(dlg, kControlTab, 140);
    EXPECT_FALSE(PageControl<QWidget>(dlg, kControlTab, 1111)->isEnabled());
    Click(dlg, kControlTab, 170);
    EXPECT_TRUE(PageControl<QWidget>(dlg, kControlTab, 171)->isVisibleTo(&dlg));
    EXPECT_EQ(Items(dlg, 171), "192.168.0.0,255.255.0.0 ");
    EXPECT_EQ(Items(dlg, 181), "0.0.0.0,255.255.255.255 ");
    // The rule with flags 0 shows in none of the four lists, which is why the save below drops it.
    EXPECT_EQ(Items(dlg, 191), "");
    Click(dlg, kControlTab, 160);
    SelectItem(dlg, 161, 1);
    EXPECT_TRUE(PageControl<QWidget>(dlg, kControlTab, 135)->isEnabled());
    QApplication::processEvents();
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_control_page_rules"));
    Click(dlg, kControlTab, kIdOk);  // no other change: the converted lists are written all the same
  });
  EXPECT_EQ(result, 1);
  // Loads the stored settings again, so the checks below see what was saved and not what was left
  // in memory.
  EXPECT_TRUE(LoadGlobalSettings());
  EXPECT_TRUE(LoadSmtpSettings());
  EXPECT_EQ(GetServerSettings()->Flags & (SysFlagScrambleMessages | SysFlagDenyTelnet), 0);
  EXPECT_EQ(GetSmtpSettings()->Flags & (SmtpFlagDenyVrfy | SmtpFlagDenyList), SmtpFlagDenyList);
  EXPECT_EQ(Describe(StoredRules(home_)), "0/17/10.0.0.1 1/17/10.0.0.0 2/3/192.168.0.0 3/20/0.0.0.0 ");
  std::string old;
  // The old value must end up empty, since its addresses now live in firewall.dat and would
  // otherwise be there twice.
  EXPECT_TRUE(platform::RegReadString(Hive::LocalMachine, kSmtpParametersKey, "GrantedAccess", 512, old));
  EXPECT_EQ(old, "");
}

TEST_F(ControlPageTest, SavedRulesTurnAClientOfTheRealSmtpServiceAway) {
  ManagedServices services;
  ASSERT_TRUE(services.Start(SuiteServiceSmtp));
  int port = 0;
  // The service starts on its own time, so its port is polled until it is above 0.
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return (port = ReadPort(home_, "TavrinSmtp")) > 0; }));
  // Opens a new connection on each call, so the service judges the client afresh against the rules
  // of that moment.
  auto greeting = [&] {
    tavrin_test::LineClient c(port);
    return c.ReadUntil("\r\n");
  };
  EXPECT_EQ(greeting().rfind("220 ", 0), 0u);

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kControlTab);
    Click(dlg, kControlTab, 510);  // deny Telnet
    Click(dlg, kControlTab, 520);  // deny VRFY
    // Has to be set up before the click on 130, because that click opens the editor and goes on
    // only when it has closed.
    AnswerRuleEditor([](QWidget* d) {
      guikit::FindControl<QRadioButton>(d, 210)->click();  // deny
      guikit::FindControl<QRadioButton>(d, 100)->click();  // one address
      TypeIn(d, 120, "127");
      TypeIn(d, 121, "0");
      TypeIn(d, 122, "0");
      TypeIn(d, 123, "1");
      guikit::FindControl<QCheckBox>(d, 410)->click();  // POP3 as well
    });
    Click(dlg, kControlTab, 130);
    // Shows that the editor did open and used up the prepared answer.
    EXPECT_FALSE(guikit::ModalActionPending());
    EXPECT_EQ(Items(dlg, 161), "127.0.0.1,255.255.255.255 ");
    EXPECT_EQ(Items(dlg, 171), "127.0.0.1,255.255.255.255 ");
    Click(dlg, kControlTab, 1111);
    std::vector<FIREWALLSTRUCT> stored = StoredRules(home_);
    // One record serves both lists: SMTP 1, POP3 2 and deny 16 make 19.
    EXPECT_EQ(Describe(stored), "0/19/127.0.0.1 ");
    // The service was not restarted, so it has to take up the new file while running.
    EXPECT_EQ(greeting(), "550 Permission denied\r\n");

    // Removed from both lists: the file is emptied and the client welcome.
    SelectItem(dlg, 161, 0);
    // Remove takes the rule out of the list being shown only, so the POP3 list needs its own
    // switch, choice and removal.
    Click(dlg, kControlTab, 140);
    EXPECT_FALSE(PageControl<QWidget>(dlg, kControlTab, 140)->isEnabled());
    Click(dlg, kControlTab, 170);
    SelectItem(dlg, 171, 0);
    Click(dlg, kControlTab, 140);
    EXPECT_EQ(Items(dlg, 171), "");
    Click(dlg, kControlTab, 1111);
    // Starts non-empty, so the comparison below proves that the read replaced it with an empty
    // file's content.
    std::string bytes = "x";
    EXPECT_TRUE(platform::ReadFile(home_ / "config/firewall.dat", bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(greeting().rfind("220 ", 0), 0u);
  });
  EXPECT_TRUE(LoadGlobalSettings());
  EXPECT_TRUE(LoadSmtpSettings());
  EXPECT_EQ(GetServerSettings()->Flags & (SysFlagScrambleMessages | SysFlagDenyTelnet), SysFlagDenyTelnet);
  EXPECT_NE(GetSmtpSettings()->Flags & SmtpFlagDenyVrfy, 0);
}

TEST_F(ControlPageTest, ARuleFileThatCannotBeWrittenKeepsTheDialogOpen) {
  ASSERT_TRUE(WriteFirewallRules({Rule(FwSmtp, "10.0.0.1", "255.255.255.255")}));
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kControlTab);
    SelectItem(dlg, 161, 0);
    Click(dlg, kControlTab, 140);
    // The fault covers just this one OK and is cleared right after, so the second try can write.
    platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, "firewall");
    Click(dlg, kControlTab, kIdOk);
    platform::ClearFileFaultForTest();
    EXPECT_TRUE(dlg.running());
    // Guards the access to shown[0]. A failed ASSERT leaves only this lambda, and RunDialog then
    // closes the dialog.
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    // Only the start of the message is compared; whatever follows it is free.
    EXPECT_EQ(services_.boxes().shown[0].text.rfind("The firewall rules could not be saved in '" + home_ / "config" + "' !", 0), 0u)
        << services_.boxes().shown[0].text;
    // A failed save must leave the earlier file whole: the rule removed on the page is still
    // stored.
    EXPECT_EQ(Describe(StoredRules(home_)), "0/1/10.0.0.1 ");
    // The change is still on the page; the next try writes it.
    Click(dlg, kControlTab, kIdOk);
    EXPECT_FALSE(dlg.running());
  });
  EXPECT_EQ(Describe(StoredRules(home_)), "");
}

}  // namespace
}  // namespace applet
