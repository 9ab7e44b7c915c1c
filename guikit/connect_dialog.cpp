/*
 * Builds and runs the modal login form over five strings that the caller owns. The constructor
 * makes the controls, wires their signals and then fills them from those strings; from there a
 * change in an edit decides anew whether the default button is enabled. Pressing it writes the
 * texts back, cut to length, and ends the dialog, while Cancel leaves the strings alone. Port
 * texts go through one small number parser, both to choose what the form shows and to give callers
 * a port.
 */
#include "guikit/connect_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdlib>

#include "guikit/control_id.h"
#include "guikit/dialog_units.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace guikit {

namespace {

// atoi's reading: blanks, a sign, then digits; anything else ends it.
long LeadingNumber(const std::string& text) {
  // Gives 0 when no digit follows: "80x" reads 80, " -5" reads -5, "abc" and "" read 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000) break;  // far beyond any port; no overflow
  }
  return negative ? -value : value;
}

// The limit counts bytes after the conversion; a longer text loses its end and a shorter one is
// not padded.
std::string Cut(const QString& text, size_t max) {
  std::string bytes = ToBytes(text);
  if (bytes.size() > max) bytes.resize(max);
  return bytes;
}

}  // namespace

// "99999" gives the default port, as do "0" and "-5".
int ConnectPortOf(const std::string& portText) {
  long n = LeadingNumber(portText);
  // A number beyond the port range would wrap to some other port.
  return n > 0 && n <= 65535 ? static_cast<int>(n) : kDefaultConnectPort;
}

TConnectDlg::TConnectDlg(QWidget* parent, int resourceId, std::string& hostBuffer, std::string& loginBuffer,
                         std::string& passwordBuffer, std::string& rememberBuffer, std::string& portBuffer)
    : QDialog(parent),
      host_(hostBuffer),
      login_(loginBuffer),
      password_(passwordBuffer),
      remember_(rememberBuffer),
      port_(portBuffer) {
  SetControlId(this, resourceId);
  setWindowTitle(QStringLiteral("Connect to..."));
  auto* group = new QGroupBox(QStringLiteral("Remote login"), this);
  hostEdit_ = SetControlId(new QLineEdit(group), kConnectHostId);
  portEdit_ = SetControlId(new QLineEdit(group), kConnectPortId);
  loginEdit_ = SetControlId(new QLineEdit(group), kConnectLoginId);
  passwordEdit_ = SetControlId(new QLineEdit(group), kConnectPasswordId);
  passwordEdit_->setEchoMode(QLineEdit::Password);
  rememberBox_ = SetControlId(new QCheckBox(QStringLiteral("Remember password"), group), kConnectRememberId);
  auto label = [group](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromLatin1(text), group);
    l->setBuddy(buddy);
    return l;
  };
  auto* grid = new QGridLayout(group);
  grid->addWidget(label("Remote host:", hostEdit_), 0, 0);
  grid->addWidget(hostEdit_, 0, 1);
  grid->addWidget(label("Port:", portEdit_), 0, 2);
  grid->addWidget(portEdit_, 0, 3);
  grid->addWidget(label("Login name:", loginEdit_), 1, 0);
  grid->addWidget(loginEdit_, 1, 1, 1, 3);
  grid->addWidget(label("Password:", passwordEdit_), 2, 0);
  grid->addWidget(passwordEdit_, 2, 1, 1, 3);
  grid->addWidget(rememberBox_, 3, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  portEdit_->setFixedWidth(DialogUnitsToPixels(this, 36, 0).width());

  connect_ = SetControlId(new QPushButton(QStringLiteral("Connect"), this), IDOK);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL);
  connect_->setDefault(true);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(connect_);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* box = new QHBoxLayout(this);
  box->addWidget(group, 1);
  box->addLayout(buttons);

  for (QLineEdit* e : {hostEdit_, portEdit_, loginEdit_, passwordEdit_})
    QObject::connect(e, &QLineEdit::textChanged, this, &TConnectDlg::EnableConnect);
  QObject::connect(rememberBox_, &QCheckBox::toggled, this, &TConnectDlg::EnableConnect);
  QObject::connect(connect_, &QPushButton::clicked, this, &TConnectDlg::Connect);
  QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Runs last, since it fills the edits and calls EnableConnect(), which needs the four edits and
  // connect_ to exist.
  SetupWindow();
}

void TConnectDlg::SetupWindow() {
  // 237 by 108 dialog units is the least size; a larger size hint wins in either direction.
  resize(DialogUnitsToPixels(this, 237, 108).expandedTo(sizeHint()));
  if (QScreen* s = screen()) {
    QRect area = s->geometry();
    move((area.width() - width()) / 2, (area.height() - height()) / 2);
  }
  hostEdit_->setText(Latin1(host_));
  // Text such as "80x" has a number above 0 and is shown unchanged; "abc" reads 0 and shows the
  // default.
  portEdit_->setText(LeadingNumber(port_) > 0 ? Latin1(port_) : QString::number(kDefaultConnectPort));
  loginEdit_->setText(Latin1(login_));
  // The edit is filled from the remembered password; what password_ held on entry is not used.
  passwordEdit_->setText(Latin1(remember_));
  rememberBox_->setChecked(!remember_.empty());
  // setText() emits no textChanged for equal text, so the button's state is also set directly.
  EnableConnect();
}

void TConnectDlg::EnableConnect() {
  bool filled = true;
  // A single blank counts as filled.
  for (QLineEdit* e : {hostEdit_, portEdit_, loginEdit_, passwordEdit_}) filled = filled && !e->text().isEmpty();
  connect_->setEnabled(filled);
}

void TConnectDlg::Connect() {
  if (!connect_->isEnabled()) return;
  host_ = Cut(hostEdit_->text(), kConnectHostMax);
  port_ = Cut(portEdit_->text(), kConnectPortMax);
  login_ = Cut(loginEdit_->text(), kConnectLoginMax);
  password_ = Cut(passwordEdit_->text(), kConnectPasswordMax);
  // Copies password_ after the cut, so both strings hold the same bytes; this must follow the line
  // that sets it.
  remember_ = rememberBox_->isChecked() ? password_ : std::string();
  accept();
}

// Escape and closing the window also end up as IDCANCEL.
int TConnectDlg::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

}  // namespace guikit
