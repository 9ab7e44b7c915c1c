/*
 * Builds the controls of the Connection page and moves values between them and the settings
 * through NetworkModel. SetupWindow has to run first, as it creates the controls that SetData and
 * SaveData use; it ends by calling SetData. Qt reports text and index changes made by code as well
 * as by the user, so SetData raises loading_ during the fill and the handlers ignore what arrives
 * then. SaveData calls Saved only once NetworkToSettings has accepted the values.
 */
#include "applet/network_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// Where each port edit sits in the grid of the Ports box, by kNetworkPorts
// index: the three mail services as Internal/External pairs, then the rest.
struct PortPlace {
  const char* label;
  int row;
  // Column of the label; the edit goes into the next one, so pairs start at 0 and 2.
  int column;
};
// Row i must describe the same port as kNetworkPorts[i], since SetupWindow takes the label from
// here and the control id from there.
constexpr PortPlace kPortPlaces[kPortFields] = {
    {"&SMTP Internal", 0, 0},  {"S&MTP External", 0, 2}, {"&POP3 Internal", 1, 0},
    {"POP&3 External", 1, 2},  {"&IMAP4 Internal", 2, 0}, {"IMAP&4 External", 2, 2},
    {"Passwor&d", 3, 0},       {"Con&figuration", 3, 2},  {"&DNS", 4, 0},
};

}  // namespace

NetworkDlg::NetworkDlg(TavrinDlg* dlg) : TavrinPage(dlg, kNetworkPageId) {}

void NetworkDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto edit = [this](int id, QWidget* parent, int width) {
    auto* e = SetControlId(new QLineEdit(parent), id);
    e->setMaxLength(127);
    if (width > 0) e->setMaximumWidth(width);
    return e;
  };

  auto* line = new QGroupBox(QStringLiteral("Connection to the Internet"), this);
  auto* lg = new QGridLayout(line);
  network_ = SetControlId(new QRadioButton(QStringLiteral("&Network-Connection"), line), 100);
  dialUp_ = SetControlId(new QRadioButton(QStringLiteral("&Remote-Access Connection"), line), 200);
  auto* radios = new QButtonGroup(line);
  radios->addButton(network_);
  radios->addButton(dialUp_);
  entries_ = SetControlId(new QComboBox(line), 210);
  user_ = edit(220, line, 0);
  password_ = edit(230, line, 0);
  password_->setEchoMode(QLineEdit::Password);
  userLabel_ = SetControlId(new QLabel(QStringLiteral("&Login name:"), line), 201);
  passwordLabel_ = SetControlId(new QLabel(QStringLiteral("&Password:"), line), 202);
  userLabel_->setBuddy(user_);
  passwordLabel_->setBuddy(password_);
  idle_ = edit(330, line, 80);
  // Replaces the 127 set by the helper; NetworkToSettings cuts the idle time at the same 31
  // characters.
  idle_->setMaxLength(31);
  idleUnit_ = SetControlId(new QComboBox(line), 340);
  auto* idleLabel = new QLabel(QStringLiteral("&Disconnect after max. idle time of"), line);
  idleLabel->setBuddy(idle_);
  lg->addWidget(network_, 0, 0, 1, 3);
  lg->addWidget(dialUp_, 1, 0);
  lg->addWidget(entries_, 1, 1, 1, 2);
  lg->addWidget(userLabel_, 2, 0);
  lg->addWidget(user_, 2, 1, 1, 2);
  lg->addWidget(passwordLabel_, 3, 0);
  lg->addWidget(password_, 3, 1, 1, 2);
  lg->addWidget(idleLabel, 4, 0);
  lg->addWidget(idle_, 4, 1);
  lg->addWidget(idleUnit_, 4, 2);
  body->addWidget(line);

  auto* portBox = new QGroupBox(QStringLiteral("Ports"), this);
  auto* pg = new QGridLayout(portBox);
  for (int i = 0; i < kPortFields; ++i) {
    const PortPlace& place = kPortPlaces[i];
    QLineEdit* e = edit(kNetworkPorts[static_cast<size_t>(i)].id, portBox, 80);
    auto* l = new QLabel(QString::fromLatin1(place.label), portBox);
    l->setBuddy(e);
    pg->addWidget(l, place.row, place.column);
    pg->addWidget(e, place.row, place.column + 1);
    ports_[static_cast<size_t>(i)] = e;
  }
  body->addWidget(portBox);

  auto* threads = new QHBoxLayout;
  maxThreads_ = edit(550, this, 80);
  auto* tl = new QLabel(QStringLiteral("Max. &number of threads for external SMTP connections:"), this);
  tl->setBuddy(maxThreads_);
  threads->addWidget(tl);
  threads->addWidget(maxThreads_);
  threads->addStretch(1);
  body->addLayout(threads);
  BuildPage(body);

  // The order must follow IdleUnit, because the index of the chosen item becomes the unit in the
  // model. Filling before the signals are connected keeps the first item from counting as a
  // change.
  for (int id : {StrSeconds, StrMinutes, StrHours}) idleUnit_->addItem(Latin1(Text(id)));

  // setChecked does not emit clicked, so this handler needs no loading_ test. Choosing the network
  // disables the idle fields too, even where SetData had enabled them for SysFlagHangUpIdle.
  for (QRadioButton* b : {network_, dialUp_})
    connect(b, &QRadioButton::clicked, this, [this] {
      const bool on = dialUp_->isChecked();
      EnableDialUp(on);
      idle_->setEnabled(on);
      idleUnit_->setEnabled(on);
      Changed();
    });
  for (QComboBox* c : {entries_, idleUnit_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] {
      if (!loading_) Changed();
    });
  std::vector<QLineEdit*> edits(ports_.begin(), ports_.end());
  edits.insert(edits.end(), {user_, idle_, maxThreads_});
  for (QLineEdit* e : edits)
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!loading_) Changed();
    });
  connect(password_, &QLineEdit::textChanged, this, [this] {
    if (loading_) return;
    passwordChanged_ = true;
    Changed();
  });
  SetData();
}

// The idle fields are left to the callers: SetData can enable them without dial-up.
void NetworkDlg::EnableDialUp(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{userLabel_, passwordLabel_, entries_, user_, password_})
    w->setEnabled(on);
}

void NetworkDlg::SetData() {
  loading_ = true;
  NetworkModel m = NetworkFromSettings(dlg()->settings());
  for (int i = 0; i < kPortFields; ++i) ports_[static_cast<size_t>(i)]->setText(Latin1(m.ports[static_cast<size_t>(i)]));
  maxThreads_->setText(Latin1(m.maxThreads));
  idleUnit_->setCurrentIndex(m.idleUnit);
  idle_->setText(Latin1(m.idleTime));
  entries_->clear();
  for (const std::string& e : m.rasEntries) entries_->addItem(Latin1(e));
  // The button can be checked and disabled at once, when the dial-up flag is set but the machine
  // lists no entries.
  dialUp_->setEnabled(m.dialUpChoice);
  network_->setChecked(!m.dialUp);
  dialUp_->setChecked(m.dialUp);
  user_->setText(Latin1(m.rasUser));
  password_->setText(Latin1(m.rasPassword));
  // NetworkFromSettings puts a stored entry into the list, so findText returns -1 (nothing
  // selected) just when there are no entries.
  entries_->setCurrentIndex(entries_->findText(Latin1(m.rasEntry)));
  EnableDialUp(m.dialUpFields);
  idle_->setEnabled(m.idleFields);
  idleUnit_->setEnabled(m.idleFields);
  // Reset after the fill: the text now shown is the placeholder, which must not be saved as the
  // password.
  passwordChanged_ = false;
  loading_ = false;
  dirty_ = false;
}

bool NetworkDlg::SaveData() {
  // Disabled fields are read as well, so the dial-up login survives a save with the network
  // chosen. The list of entries and the enabling flags keep their defaults, as NetworkToSettings
  // does not use them.
  NetworkModel m;
  for (int i = 0; i < kPortFields; ++i) m.ports[static_cast<size_t>(i)] = ToBytes(ports_[static_cast<size_t>(i)]->text());
  m.maxThreads = ToBytes(maxThreads_->text());
  m.rasEntry = ToBytes(entries_->currentText());
  m.rasUser = ToBytes(user_->text());
  m.passwordChanged = passwordChanged_;
  m.rasPassword = ToBytes(password_->text());
  m.dialUp = dialUp_->isChecked();
  m.idleTime = ToBytes(idle_->text());
  m.idleUnit = idleUnit_->currentIndex();
  std::string refusal = NetworkToSettings(m, dlg()->settings());
  // The settings are still as they were, and the edits stay in the controls to be corrected.
  if (!refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

}  // namespace applet
