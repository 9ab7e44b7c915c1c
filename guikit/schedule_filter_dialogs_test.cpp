// The task and filter dialogs driven as a user drives them: what a new and
// a stored entry show, the spins, OK held back by an incomplete entry or a
// text the route matcher would misread, and the entry or term handed back.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "guikit/control_id.h"
#include "guikit/filter_dialog.h"
#include "guikit/message_box.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/test_services.h"

namespace guikit {
namespace {

// A missing control is reported by its id before the caller uses the pointer, since EXPECT does
// not end the test.
template <typename T = QWidget>
T* C(QWidget* d, int id) {
  T* w = FindControl<T>(d, id);
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

bool Checked(QWidget* d, int id) { return C<QAbstractButton>(d, id)->isChecked(); }
bool Enabled(QWidget* d, int id) { return C(d, id)->isEnabled(); }
std::string Text(QWidget* d, int id) { return C<QLineEdit>(d, id)->text().toStdString(); }
// The keys go in one by one, so the dialog also sees the texts in between: "100" passes through
// "1" and "10", each with its own update.
void Type(QWidget* d, int id, const char* text) {
  QLineEdit* e = C<QLineEdit>(d, id);
  e->selectAll();
  e->del();
  QTest::keyClicks(e, text);
}
// The days must be set, because an entry without a weekday never enables OK.
SCHEDULESTRUCT NewTask() {
  SCHEDULESTRUCT e;
  e.days = ScheduleAllDays;
  return e;
}

// One dialog is led through a whole session; each step builds on the controls and the entry the
// step before left behind.
TEST(ScheduleDialogs, ANewAccountTaskAndItsControls) {
  SCHEDULESTRUCT e = NewTask();
  TScheduleDlg d(nullptr, e);
  d.show();
  EXPECT_TRUE(Checked(&d, 200));
  EXPECT_TRUE(Checked(&d, 210));
  EXPECT_TRUE(Checked(&d, 400));
  EXPECT_EQ(Text(&d, 310), "30");
  EXPECT_EQ(C<QComboBox>(&d, 320)->currentText().toStdString(), "Minutes");
  EXPECT_TRUE(Enabled(&d, IDOK));
  EXPECT_FALSE(Enabled(&d, 230));  // no time for a start-up task
  EXPECT_FALSE(Enabled(&d, 310));
  EXPECT_FALSE(Enabled(&d, 420));
  EXPECT_TRUE(SaveScreenshot(&d, "guikit_schedule_dialog_2000"));

  // Every two hours between 18:00 and 6:00 is refused; 6:00 to 18:00 not.
  C<QAbstractButton>(&d, 300)->click();
  Type(&d, 310, "2");
  C<QComboBox>(&d, 320)->setCurrentIndex(1);
  C<QAbstractButton>(&d, 340)->click();
  EXPECT_TRUE(Enabled(&d, IDOK));
  // 2 with the unit Hours is 2 * 60 minutes. The window was not typed: 360 and 1080 are the
  // proposed 6:00 and 18:00 in minutes.
  EXPECT_EQ(e.interval, 120);
  EXPECT_EQ(e.from, 360);
  EXPECT_EQ(e.to, 1080);
  EXPECT_NE(C<QLabel>(&d, 100)->text().toStdString().find("2 Hours"), std::string::npos)
      << C<QLabel>(&d, 100)->text().toStdString();
  Type(&d, 350, "18:00");
  Type(&d, 360, "6:00");
  // The start is now 1080 and the end 360; a window across midnight is not accepted.
  EXPECT_FALSE(Enabled(&d, IDOK));
  // The spin of the window's end: 6:00 up to 24:00 and beyond.
  Type(&d, 360, "23:30");
  C<QScrollBar>(&d, 365)->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(Text(&d, 360), "24:00");
  EXPECT_TRUE(Enabled(&d, IDOK));
  C<QScrollBar>(&d, 365)->triggerAction(QAbstractSlider::SliderSingleStepSub);
  // Past 24:00 the spin wraps to 00:30, which lies before the start of 18:00, so OK goes off
  // again.
  EXPECT_EQ(Text(&d, 360), "00:30");
  EXPECT_FALSE(Enabled(&d, IDOK));
  // No weekday: no OK, whatever else holds.
  Type(&d, 360, "20:00");
  EXPECT_TRUE(Enabled(&d, IDOK));
  // All seven days were checked, so each click clears one.
  for (int id = 101; id <= 107; ++id) C<QAbstractButton>(&d, id)->click();
  EXPECT_FALSE(Enabled(&d, IDOK));
  // 103 is the third day box, Wednesday; 410 is the size limit on this form.
  C<QAbstractButton>(&d, 103)->click();
  C<QAbstractButton>(&d, 410)->click();
  Type(&d, 420, "100");
  ASSERT_TRUE(Enabled(&d, IDOK));
  C<QPushButton>(&d, IDOK)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(e.days, ScheduleWednesday);
  EXPECT_EQ(e.limit, 100);
  // 1200 is the 20:00 typed above. It reached the caller's entry through the reference the dialog
  // holds.
  EXPECT_EQ(e.to, 1200);
}

// The constructor already rewrites the entry from the controls, so the unchanged interval shows
// that 120 minutes survive the way through "2" and Hours and back.
TEST(ScheduleDialogs, AStoredAccountTaskShowsItsInterval) {
  SCHEDULESTRUCT e = NewTask();
  e.periodic = 1;
  e.interval = 120;
  TScheduleDlg d(nullptr, e);
  EXPECT_TRUE(Checked(&d, 300));
  EXPECT_EQ(Text(&d, 310), "2");
  EXPECT_EQ(C<QComboBox>(&d, 320)->currentText().toStdString(), "Hours");
  EXPECT_TRUE(Checked(&d, 330));
  EXPECT_EQ(e.interval, 120);
  // Spin down from 00:00 gives 24:00 (the time box of a single run).
  C<QAbstractButton>(&d, 200)->click();
  C<QAbstractButton>(&d, 220)->click();
  Type(&d, 230, "00:00");
  // Add is the lower arrow. Stepping back from midnight gives 24:00, not 23:30.
  C<QScrollBar>(&d, 235)->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(Text(&d, 230), "24:00");
}

TEST(ScheduleDialogs, RouteAndExchangeTasks) {
  {
    SCHEDULESTRUCT e = NewTask();
    TScheduleDlg2 d(nullptr, 2010, e);
    d.show();
    EXPECT_TRUE(Checked(&d, 400));
    EXPECT_TRUE(Enabled(&d, IDOK));
    // FindControl is called directly, because C would fail the test on the null expected here.
    EXPECT_EQ(FindControl<QWidget>(&d, 600), nullptr);
    EXPECT_TRUE(SaveScreenshot(&d, "guikit_schedule_dialog_2010"));
    C<QAbstractButton>(&d, 410)->click();
    // With no count in the entry the form proposes 10.
    EXPECT_EQ(Text(&d, 420), "10");
    Type(&d, 420, "0");
    EXPECT_FALSE(Enabled(&d, IDOK));
    Type(&d, 420, "25");
    C<QPushButton>(&d, IDOK)->click();
    EXPECT_EQ(e.limit, 25);
    // The route form has no box for this flag and sets it to 1.
    EXPECT_EQ(e.flag, 1);
    EXPECT_EQ(e.text, "");
  }
  {
    SCHEDULESTRUCT e = NewTask();
    TScheduleDlg2 d(nullptr, 1200, e);
    d.show();
    EXPECT_TRUE(Checked(&d, 600));
    EXPECT_FALSE(Enabled(&d, 710));
    C<QAbstractButton>(&d, 700)->click();
    Type(&d, 710, "node1");
    C<QAbstractButton>(&d, 730)->click();
    Type(&d, 740, "relay.test");
    EXPECT_TRUE(Enabled(&d, 740));
    EXPECT_TRUE(SaveScreenshot(&d, "guikit_schedule_dialog_1200"));
    // The outbasket count takes the box of "connect only if waiting" away
    // but keeps its state.
    C<QAbstractButton>(&d, 410)->click();
    EXPECT_FALSE(Enabled(&d, 600));
    C<QPushButton>(&d, IDOK)->click();
    // The node and the host are joined by "#", and they stay in the entry although the outbasket
    // count is now the chosen frequency.
    EXPECT_EQ(e.text, "node1#relay.test");
    // 0 stands for the checked box 600, which is read although it is disabled.
    EXPECT_EQ(e.flag, 0);
    EXPECT_EQ(e.limit, 10);
  }
}

TEST(FilterDialog, TermsTypedAndReadBack) {
  struct Case {
    const char* what;
    std::string term;
    bool first;
    std::function<void(QWidget*)> act;
    std::string result;
  };
  // In the first case entry 6 of both lists means Subject and "contains", which puts an asterisk
  // on each side of the text. The size case types no number, so 2048 is the dialog's own proposal.
  const Case cases[] = {
      {"first term contains", "", true,
       [](QWidget* d) {
         C<QComboBox>(d, 210)->setCurrentIndex(6);
         C<QComboBox>(d, 220)->setCurrentIndex(6);
         Type(d, 230, "urgent");
       },
       "OR Subject:='*urgent*'"},
      {"host", "", false,
       [](QWidget* d) {
         C<QAbstractButton>(d, 300)->click();
         Type(d, 310, "relay1");
       },
       "AND HOST='relay1'"},
      {"size", "", false,
       [](QWidget* d) {
         C<QAbstractButton>(d, 400)->click();
         C<QComboBox>(d, 410)->setCurrentIndex(1);
       },
       "AND SIZE>2048"},
      {"OR kept, then AND chosen", "OR Subject:='x'", false,
       [](QWidget* d) {
         EXPECT_TRUE(Checked(d, 110));
         C<QAbstractButton>(d, 100)->click();
       },
       "AND Subject:='x'"},
      {"host read back", "AND HOST='relay1'", false,
       [](QWidget* d) {
         EXPECT_EQ(Text(d, 310), "relay1");
         EXPECT_TRUE(Enabled(d, 310));
         EXPECT_FALSE(Enabled(d, 210));
       },
       "AND HOST='relay1'"},
  };
  for (const Case& c : cases) {
    // The dialog writes through a reference, so each case works on a copy of its term.
    std::string term = c.term;
    TFilterDlg d(nullptr, term, c.first);
    d.show();
    // The choice of AND is closed for a first term, which is written with OR.
    EXPECT_EQ(Enabled(&d, 100), !c.first) << c.what;
    c.act(&d);
    // A disabled button ignores click(), and the comparison below would then fail for a misleading
    // reason.
    ASSERT_TRUE(Enabled(&d, IDOK)) << c.what;
    C<QPushButton>(&d, IDOK)->click();
    EXPECT_EQ(term, c.result) << c.what;
  }
}

TEST(FilterDialog, OkHeldBackForTextsTheMatcherWouldMisread) {
  std::string term;
  TFilterDlg d(nullptr, term, true);
  d.show();
  // A new first term: header, first field, "is", no text yet.
  EXPECT_TRUE(Checked(&d, 200));
  EXPECT_EQ(C<QComboBox>(&d, 210)->currentText().toStdString(), "Recipient address");
  EXPECT_FALSE(Enabled(&d, 100));
  EXPECT_FALSE(Enabled(&d, IDOK));
  // Each text holds something the matcher takes for syntax: capital OR or AND even inside a word,
  // a quote, a semicolon or "!=". The tooltip must be filled while OK is held back.
  for (const char* bad : {"ORDER", "it's", "a;b", "x!=y", "BAND"}) {
    Type(&d, 230, bad);
    EXPECT_FALSE(Enabled(&d, IDOK)) << bad;
    EXPECT_FALSE(C<QLineEdit>(&d, 230)->toolTip().isEmpty()) << bad;
  }
  Type(&d, 230, "order");
  EXPECT_TRUE(Enabled(&d, IDOK));
  C<QAbstractButton>(&d, 400)->click();
  Type(&d, 420, "2k");
  EXPECT_FALSE(Enabled(&d, IDOK));
  Type(&d, 420, "20");
  EXPECT_TRUE(Enabled(&d, IDOK));
  // Switching to the host term makes its still empty box the one that counts, so OK goes off
  // although the size was fine.
  C<QAbstractButton>(&d, 300)->click();
  EXPECT_FALSE(Enabled(&d, IDOK));
  EXPECT_TRUE(SaveScreenshot(&d, "guikit_filter_dialog"));
  // Cancel leaves the term alone.
  C<QPushButton>(&d, IDCANCEL)->click();
  EXPECT_EQ(term, "");
}

}  // namespace
}  // namespace guikit
