// The rule editor driven through its widgets: typing octets, what OK
// requires, and the rule it hands back.
#include "applet/firewall_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/text.h"

namespace applet {
namespace {

// EXPECT_NE does not end the test: an absent id is logged with its number, and the null still goes
// back to the caller.
template <class T>
T* Control(QWidget* dlg, int id) {
  T* found = guikit::FindControl<T>(dlg, id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

std::string TextOf(QWidget* dlg, int id) { return guikit::ToBytes(Control<QLineEdit>(dlg, id)->text()); }

// Looks controls up by id and works on a real, shown dialog, so the signal connections are tested
// along with the model.
class FirewallDlgTest : public ::testing::Test {
 protected:
  void Show(FirewallDlg& d) {
    d.show();
    d.activateWindow();
    // A widget reports hasFocus only while its window is active, so the focus checks depend on
    // this wait. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  }
  QPushButton* Ok(FirewallDlg& d) { return Control<QPushButton>(&d, 1); }
};

TEST_F(FirewallDlgTest, TypingOctets) {
  FIREWALLSTRUCT rule;
  rule.flags = FwSmtp;
  FirewallDlg d(nullptr, rule);
  Show(d);
  // A new rule opens on an address area with the mask edits at 255.
  EXPECT_TRUE(Control<QRadioButton>(&d, 110)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(&d, 400)->isChecked());
  EXPECT_EQ(TextOf(&d, 130), "255");
  // The address octets are still empty, and an area needs both rows filled.
  EXPECT_FALSE(Ok(d)->isEnabled());

  auto* first = Control<QLineEdit>(&d, 120);
  first->setFocus();
  QTest::keyClicks(first, "300");
  EXPECT_EQ(TextOf(&d, 120), "30");  // refused with a beep, the last digit dropped
  EXPECT_TRUE(first->hasFocus());
  // clear() emits textChanged but not textEdited, so it does not move the focus. The third digit
  // of "192" then does.
  first->clear();
  QTest::keyClicks(first, "192");
  EXPECT_TRUE(Control<QLineEdit>(&d, 121)->hasFocus());
  QTest::keyClicks(Control<QLineEdit>(&d, 121), "168");
  QTest::keyClicks(Control<QLineEdit>(&d, 122), "1");
  EXPECT_TRUE(Control<QLineEdit>(&d, 122)->hasFocus());  // short octet: no move
  auto* last = Control<QLineEdit>(&d, 123);
  // The one-digit octet before it left the focus where it was, so the test has to move it by hand.
  last->setFocus();
  QTest::keyClicks(last, "254");
  EXPECT_TRUE(last->hasFocus());  // the last of its row keeps the focus
  QTest::keyClicks(last, "x");  // digits only
  EXPECT_EQ(TextOf(&d, 123), "254");
  EXPECT_TRUE(Ok(d)->isEnabled());
  EXPECT_TRUE(guikit::SaveScreenshot(&d, "applet_firewall_dlg"));
  Ok(d)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(rule.ip, "192.168.1.254");
  // The range is still an area here; the mask comes from its four edits, which were left at 255.
  EXPECT_EQ(rule.mask, "255.255.255.255");
  EXPECT_EQ(rule.flags, FwSmtp);
}

// Starts from a deny rule for an area and a domain, then changes sender, range and services in
// turn. The end result shows that the flags are rebuilt from the widgets while the index is kept.
TEST_F(FirewallDlgTest, TheChoicesDecideTheRule) {
  FIREWALLSTRUCT rule;
  rule.index = 7;
  rule.flags = FwPop3 | FwDomain | FwDeny;
  rule.ip = "10.0.0.0";
  rule.mask = "255.0.0.0";
  rule.address = "a.test";
  FirewallDlg d(nullptr, rule);
  Show(d);
  EXPECT_TRUE(Control<QRadioButton>(&d, 210)->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(&d, 310)->isChecked());
  EXPECT_EQ(TextOf(&d, 315), "a.test");
  EXPECT_EQ(TextOf(&d, 131), "0");
  EXPECT_TRUE(Control<QLineEdit>(&d, 315)->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(&d, 325)->isEnabled());

  // "Only address" with its edit empty: OK is disabled.
  Control<QRadioButton>(&d, 320)->click();
  EXPECT_FALSE(Ok(d)->isEnabled());
  Control<QLineEdit>(&d, 325)->setText("x@a.test");
  EXPECT_TRUE(Ok(d)->isEnabled());

  // From an area to one address: the mask stays typed, OK writes all ones.
  Control<QRadioButton>(&d, 100)->click();
  EXPECT_FALSE(Control<QLineEdit>(&d, 131)->isEnabled());
  EXPECT_EQ(TextOf(&d, 131), "0");
  // 430 is the Configuration box; POP3 stays checked from the rule, so both service flags are
  // expected below.
  Control<QCheckBox>(&d, 430)->click();
  Ok(d)->click();
  EXPECT_EQ(rule.index, 7);
  EXPECT_EQ(rule.ip, "10.0.0.0");
  EXPECT_EQ(rule.mask, "255.255.255.255");
  // FwAddress has replaced FwDomain, since the two senders exclude each other.
  EXPECT_EQ(rule.flags, FwPop3 | FwConfig | FwAddress | FwDeny);
  EXPECT_EQ(rule.address, "x@a.test");
}

TEST_F(FirewallDlgTest, AllAddressesOfADomainAndCancel) {
  FIREWALLSTRUCT rule;
  rule.flags = FwSmtp | FwDomain;
  rule.ip = "0.0.0.0";
  rule.mask = "255.255.255.255";
  rule.address = "b.test";
  {
    // OK works on a copy, so the outer rule stays as the reference for the Cancel half.
    FIREWALLSTRUCT copy = rule;
    FirewallDlg d(nullptr, copy);
    Show(d);
    EXPECT_TRUE(Control<QRadioButton>(&d, 115)->isChecked());
    EXPECT_FALSE(Control<QLineEdit>(&d, 120)->isEnabled());
    EXPECT_EQ(TextOf(&d, 120), "");
    Ok(d)->click();
    EXPECT_EQ(copy.ip, "0.0.0.0");
    EXPECT_EQ(copy.mask, "255.255.255.255");
    EXPECT_EQ(copy.flags, FwSmtp | FwDomain);
    EXPECT_EQ(copy.address, "b.test");
  }
  FIREWALLSTRUCT untouched = rule;
  FirewallDlg d(nullptr, untouched);
  Show(d);
  // Changes a widget first, so that Cancel has something to discard.
  Control<QRadioButton>(&d, 210)->click();
  Control<QPushButton>(&d, 2)->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(untouched.flags, rule.flags);
  EXPECT_EQ(untouched.address, rule.address);
}

}  // namespace
}  // namespace applet
