/*
 * Builds the rule editor out of Qt widgets and moves values between them and a FirewallEditModel,
 * which holds the rule's logic. On opening, the caller's rule becomes a model and the model fills
 * the widgets. After that a change in a radio button or an edit leads to EnableControls, which
 * reads the widgets back through Model() and decides which fields and whether the OK button are
 * usable. CmOk turns a last reading into the rule. Widgets are found by numeric control ids, so
 * those numbers must stay as they are for code that looks them up.
 */
#include "applet/firewall_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

// The dialog keeps a reference to the rule, not a copy, so the caller's object must outlive the
// dialog.
FirewallDlg::FirewallDlg(QWidget* parent, FIREWALLSTRUCT& rule) : QDialog(parent), rule_(rule) {
  setWindowTitle(QStringLiteral("Edit Firewall Entry..."));
  setProperty("resourceId", kFirewallDlgId);
  SetupWindow();
}

// Closing the window or pressing Escape rejects the dialog as the Cancel button does, so both give
// IDCANCEL.
int FirewallDlg::Execute() { return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL; }

void FirewallDlg::SetupWindow() {
  // The parent matters: Qt makes radio buttons exclusive among siblings, so each set must sit in
  // its own group box or a choice in one would clear another.
  auto radio = [](int id, const char* text, QWidget* parent) {
    return SetControlId(new QRadioButton(QString::fromLatin1(text), parent), id);
  };
  auto* top = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout;

  auto* permission = new QGroupBox(QStringLiteral("Permission"), this);
  auto* pl = new QVBoxLayout(permission);
  grant_ = radio(200, "Gra&nt access", permission);
  deny_ = radio(210, "Den&y access", permission);
  pl->addWidget(grant_);
  pl->addWidget(deny_);
  pl->addStretch(1);
  upper->addWidget(permission);

  auto* services = new QGroupBox(QStringLiteral("Services"), this);
  auto* sl = new QVBoxLayout(services);
  // The order must match FirewallListBit: box i stands for services[i] in the model. The ids come
  // out as 400, 410, 420 and 430.
  const char* serviceTexts[4] = {"&SMTP", "POP&3", "IMAP&4", "Config&uration"};
  for (int i = 0; i < 4; ++i) {
    services_[static_cast<size_t>(i)] =
        SetControlId(new QCheckBox(QString::fromLatin1(serviceTexts[i]), services), 400 + 10 * i);
    sl->addWidget(services_[static_cast<size_t>(i)]);
  }
  upper->addWidget(services);
  top->addLayout(upper);

  auto* range = new QGroupBox(QStringLiteral("Range of validity"), this);
  auto* rl = new QGridLayout(range);
  individual_ = radio(100, "Indi&vidual address", range);
  area_ = radio(110, "A&ddress area", range);
  all_ = radio(115, "A&ll addresses", range);
  rl->addWidget(individual_, 0, 0, 1, 5);
  rl->addWidget(area_, 1, 0, 1, 5);
  rl->addWidget(all_, 2, 0, 1, 5);
  ipLabel_ = SetControlId(new QLabel(QStringLiteral("IP-Address:"), range), 150);
  maskLabel_ = SetControlId(new QLabel(QStringLiteral("Subnet-Mask:"), range), 140);
  rl->addWidget(ipLabel_, 3, 0);
  rl->addWidget(maskLabel_, 4, 0);
  // The validator keeps out typed letters but not values such as 300; OctetEdited deals with
  // those.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 4; ++col) {
      auto* e = SetControlId(new QLineEdit(range), (row == 0 ? 120 : 130) + col);
      e->setValidator(digits);
      e->setMaxLength(3);
      e->setMaximumWidth(44);
      octets_[static_cast<size_t>(row)][static_cast<size_t>(col)] = e;
      rl->addWidget(e, 3 + row, 1 + col);
      // textEdited fires for typing only, so filling the edits from code neither beeps nor moves
      // the focus. textChanged fires for both and keeps the OK button up to date.
      connect(e, &QLineEdit::textEdited, this, [this, row, col] { OctetEdited(row, col); });
      connect(e, &QLineEdit::textChanged, this, [this] { EnableControls(); });
    }
  }
  top->addWidget(range);

  auto* sender = new QGroupBox(QStringLiteral("Originator address/domain"), this);
  auto* ol = new QGridLayout(sender);
  allSenders_ = radio(300, "All addresses/do&mains", sender);
  onlyDomain_ = radio(310, "Only doma&in", sender);
  onlyAddress_ = radio(320, "Only addr&ess", sender);
  domain_ = SetControlId(new QLineEdit(sender), 315);
  address_ = SetControlId(new QLineEdit(sender), 325);
  domain_->setMaxLength(127);
  address_->setMaxLength(127);
  ol->addWidget(allSenders_, 0, 0, 1, 2);
  ol->addWidget(onlyDomain_, 1, 0);
  ol->addWidget(domain_, 1, 1);
  ol->addWidget(onlyAddress_, 2, 0);
  ol->addWidget(address_, 2, 1);
  top->addWidget(sender);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok_ = SetControlId(new QPushButton(QStringLiteral("&OK"), this), 1);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("&Cancel"), this), 2);
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  top->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { CmOk(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // The rule as it stands.
  FirewallEditModel m = EditModelFromRule(rule_);
  (m.deny ? deny_ : grant_)->setChecked(true);
  if (m.range == FwRange::Individual) individual_->setChecked(true);
  if (m.range == FwRange::Area) area_->setChecked(true);
  if (m.range == FwRange::All) all_->setChecked(true);
  (m.sender == FwSender::Domain ? onlyDomain_ : m.sender == FwSender::Address ? onlyAddress_ : allSenders_)
      ->setChecked(true);
  // Setting an octet's text already runs EnableControls, which reads widgets from every group. The
  // filling therefore has to come after the last widget is created.
  for (size_t i = 0; i < 4; ++i) {
    services_[i]->setChecked(m.services[i]);
    octets_[0][i]->setText(Latin1(m.ip[i]));
    octets_[1][i]->setText(Latin1(m.mask[i]));
  }
  if (m.sender == FwSender::Domain) domain_->setText(Latin1(m.domain));
  if (m.sender == FwSender::Address) address_->setText(Latin1(m.address));

  // clicked does not fire for setChecked, so the choices made above have not updated the controls;
  // the direct call to EnableControls below settles the opening state.
  for (QRadioButton* r : {individual_, area_, all_, allSenders_, onlyDomain_, onlyAddress_, grant_, deny_})
    connect(r, &QRadioButton::clicked, this, [this] { EnableControls(); });
  for (QLineEdit* e : {domain_, address_}) connect(e, &QLineEdit::textChanged, this, [this] { EnableControls(); });
  EnableControls();
  // The size must be final before the centring, which takes half of it off the screen's centre.
  adjustSize();
  if (QScreen* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

// Reads disabled fields too. That does no harm, because EditModelToRule and EditModelComplete look
// only at the fields that the chosen range and sender use.
FirewallEditModel FirewallDlg::Model() const {
  FirewallEditModel m;
  m.deny = deny_->isChecked();
  m.range = individual_->isChecked() ? FwRange::Individual
            : area_->isChecked()     ? FwRange::Area
            : all_->isChecked()      ? FwRange::All
                                     : FwRange::None;
  m.sender = onlyDomain_->isChecked() ? FwSender::Domain : onlyAddress_->isChecked() ? FwSender::Address : FwSender::All;
  for (size_t i = 0; i < 4; ++i) {
    m.ip[i] = ToBytes(octets_[0][i]->text()).substr(0, 4);
    m.mask[i] = ToBytes(octets_[1][i]->text()).substr(0, 4);
    m.services[i] = services_[i]->isChecked();
  }
  m.domain = ToBytes(domain_->text());
  m.address = ToBytes(address_->text());
  return m;
}

// One address needs the address row, an area needs both rows, all addresses need neither. Disabled
// edits keep their text, so switching back brings the earlier entry up again.
void FirewallDlg::EnableControls() {
  bool addressOn = !all_->isChecked();
  bool maskOn = area_->isChecked();
  ipLabel_->setEnabled(addressOn);
  maskLabel_->setEnabled(maskOn);
  for (size_t i = 0; i < 4; ++i) {
    octets_[0][i]->setEnabled(addressOn);
    octets_[1][i]->setEnabled(maskOn);
  }
  domain_->setEnabled(onlyDomain_->isChecked());
  address_->setEnabled(onlyAddress_->isChecked());
  ok_->setEnabled(EditModelComplete(Model()));
}

void FirewallDlg::OctetEdited(int row, int column) {
  QLineEdit* e = octets_[static_cast<size_t>(row)][static_cast<size_t>(column)];
  bool refused = false;
  std::string text = FilterOctetText(ToBytes(e->text()), &refused);
  // Typing 300 arrives here as "300" and is cut to "30". The cut text has two digits, so the focus
  // stays for another try. setText does not emit textEdited, so this does not call itself again.
  if (refused) {
    QApplication::beep();
    e->setText(Latin1(text));
  }
  // A full octet moves on to the next one of its row.
  if (text.size() >= 3 && column < 3) {
    QLineEdit* next = octets_[static_cast<size_t>(row)][static_cast<size_t>(column + 1)];
    next->setFocus();
    next->selectAll();
  }
}

void FirewallDlg::CmOk() {
  // Model() takes no account of completeness; the disabled OK button is what keeps an incomplete
  // entry from getting here.
  EditModelToRule(Model(), rule_);
  accept();
}

}  // namespace applet
