/*
 * Builds a settings page of check boxes and text fields for SMTP relay limits, time-outs and the
 * watchdog, and moves their values to and from the settings held by the dialog. SetupWindow
 * creates the controls, connects them and ends by filling them through SetData. Edits stay in the
 * controls until SaveData gathers them into a SecurityModel and hands that to SecurityToSettings,
 * which may refuse them. Conversion between model and settings lies outside the page, so the page
 * itself checks no value.
 */
#include "applet/security_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

// Creates no controls. SetupWindow has to run before SetData, SaveData or Enabling, since these
// use the control pointers unchecked.
SecurityDlg::SecurityDlg(TavrinDlg* dlg) : TavrinPage(dlg, kSecurityPageId) {}

// The numbers given to check and edit are control ids, by which a control can be looked up, so
// changing one affects whoever searches for it. Qt parents own the widgets; the page keeps plain
// pointers and deletes none.
void SecurityDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto check = [this](int id, const char* text, QWidget* parent) {
    return SetControlId(new QCheckBox(QString::fromLatin1(text), parent), id);
  };
  auto edit = [this](int id, QWidget* parent) {
    auto* e = SetControlId(new QLineEdit(parent), id);
    e->setMaxLength(127);
    e->setMaximumWidth(80);
    return e;
  };

  auto* relay = new QGroupBox(QStringLiteral("SMTP"), this);
  auto* rg = new QGridLayout(relay);
  checkHelo_ = check(205, "Check name of sending host", relay);
  rejectNoMx_ = check(200, "Reject mail, if originator domain has no M&X record", relay);
  noRelayAddress_ = check(210, "Do &not relay, if the originator address is not local", relay);
  noRelayDomain_ = check(215, "Do not relay, if the originator do&main is not local", relay);
  maxExtOn_ = check(220, "&Reject incoming mail, if number of external recipients exceeds", relay);
  maxExt_ = edit(230, relay);
  infoExtOn_ = check(240, "Info to administrator, if n&umber of external recipients exceeds", relay);
  infoExt_ = edit(250, relay);
  rg->addWidget(checkHelo_, 0, 0, 1, 2);
  rg->addWidget(rejectNoMx_, 1, 0, 1, 2);
  rg->addWidget(noRelayAddress_, 2, 0, 1, 2);
  rg->addWidget(noRelayDomain_, 3, 0, 1, 2);
  rg->addWidget(maxExtOn_, 4, 0);
  rg->addWidget(maxExt_, 4, 1);
  rg->addWidget(infoExtOn_, 5, 0);
  rg->addWidget(infoExt_, 5, 1);
  body->addWidget(relay);

  auto* times = new QGroupBox(QStringLiteral("Time-outs (seconds)"), this);
  auto* tg = new QGridLayout(times);
  const char* labels[4] = {"...for client connection&s:", "...opening connections", "...in command mode",
                           "...for nameser&ver requests:"};
  // Two label and field pairs to a row: i = 3 gets id 330, its label at row 1, column 2 and its
  // field at row 1, column 3.
  for (int i = 0; i < 4; ++i) {
    timeouts_[static_cast<size_t>(i)] = edit(300 + 10 * i, times);
    auto* l = new QLabel(QString::fromLatin1(labels[i]), times);
    l->setBuddy(timeouts_[static_cast<size_t>(i)]);
    tg->addWidget(l, i / 2, (i % 2) * 2);
    tg->addWidget(timeouts_[static_cast<size_t>(i)], i / 2, (i % 2) * 2 + 1);
  }
  body->addWidget(times);

  auto* watch = new QGroupBox(QStringLiteral("Enable Watchdog:"), this);
  auto* wg = new QHBoxLayout(watch);
  watchSmtp_ = check(400, "SM&TP", watch);
  watchPop3_ = check(410, "POP&3", watch);
  watchImap4_ = check(420, "IMAP&4", watch);
  interval_ = edit(430, watch);
  auto* il = new QLabel(QStringLiteral("In&terval:"), watch);
  il->setBuddy(interval_);
  wg->addWidget(watchSmtp_);
  wg->addWidget(watchPop3_);
  wg->addWidget(watchImap4_);
  wg->addStretch(1);
  wg->addWidget(il);
  wg->addWidget(interval_);
  wg->addWidget(new QLabel(QStringLiteral("minutes"), watch));
  body->addWidget(watch);
  BuildPage(body);

  // The clicked signal comes from the user's action and not from setChecked, so these handlers
  // need no loading_ test.
  for (QCheckBox* c : {checkHelo_, rejectNoMx_, noRelayAddress_, noRelayDomain_, maxExtOn_, infoExtOn_, watchSmtp_,
                       watchPop3_, watchImap4_})
    connect(c, &QCheckBox::clicked, this, [this] {
      Enabling();
      Changed();
    });
  // Unlike clicked, textChanged is also emitted by setText, so without the loading_ test filling
  // the fields would count as an edit.
  for (QLineEdit* e : {maxExt_, infoExt_, timeouts_[0], timeouts_[1], timeouts_[2], timeouts_[3], interval_})
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!loading_) Changed();
    });
  // Comes last because it needs every control to exist.
  SetData();
}

// A greyed field keeps its text, and SaveData still reads it.
void SecurityDlg::Enabling() {
  maxExt_->setEnabled(maxExtOn_->isChecked());
  infoExt_->setEnabled(infoExtOn_->isChecked());
  interval_->setEnabled(watchSmtp_->isChecked() || watchPop3_->isChecked() || watchImap4_->isChecked());
}

void SecurityDlg::SetData() {
  loading_ = true;
  SecurityModel m = SecurityFromSettings(dlg()->settings());
  checkHelo_->setChecked(m.checkHelo);
  rejectNoMx_->setChecked(m.rejectNoMx);
  noRelayAddress_->setChecked(m.noRelayAddress);
  noRelayDomain_->setChecked(m.noRelayDomain);
  maxExtOn_->setChecked(m.maxExtOn);
  maxExt_->setText(Latin1(m.maxExt));
  infoExtOn_->setChecked(m.infoExtOn);
  infoExt_->setText(Latin1(m.infoExt));
  for (size_t i = 0; i < 4; ++i) timeouts_[i]->setText(Latin1(m.timeouts[i]));
  watchSmtp_->setChecked(m.watchSmtp);
  watchPop3_->setChecked(m.watchPop3);
  watchImap4_->setChecked(m.watchImap4);
  interval_->setText(Latin1(m.interval));
  // Called by hand, as setChecked does not trigger the clicked handlers.
  Enabling();
  loading_ = false;
  // The fields now match the settings; edits not saved before the reload are gone.
  dirty_ = false;
}

bool SecurityDlg::SaveData() {
  SecurityModel m;
  m.checkHelo = checkHelo_->isChecked();
  m.rejectNoMx = rejectNoMx_->isChecked();
  m.noRelayAddress = noRelayAddress_->isChecked();
  m.noRelayDomain = noRelayDomain_->isChecked();
  m.maxExtOn = maxExtOn_->isChecked();
  m.maxExt = ToBytes(maxExt_->text());
  m.infoExtOn = infoExtOn_->isChecked();
  m.infoExt = ToBytes(infoExt_->text());
  for (size_t i = 0; i < 4; ++i) m.timeouts[i] = ToBytes(timeouts_[i]->text());
  m.watchSmtp = watchSmtp_->isChecked();
  m.watchPop3 = watchPop3_->isChecked();
  m.watchImap4 = watchImap4_->isChecked();
  m.interval = ToBytes(interval_->text());
  std::string refusal = SecurityToSettings(m, dlg()->settings());
  // An empty string means accepted. On a refusal its text is shown, Saved is not called and the
  // fields keep what was typed, so the user can correct it.
  if (!refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

}  // namespace applet
