/*
 * Shows and edits the server's names, its network adapter and the run state of its four services.
 * SetupWindow builds the controls and connects their signals, then SetData fills them from the
 * dialog's settings through a SystemModel; SaveData takes the same way back. States come from the
 * local service control or, in a remote session, from the STATE command. states_ holds what was
 * last read and shown_ what each row displays, so SetStateView redraws only rows where they
 * differ. loading_ keeps the filling of controls from counting as the user's edits.
 */
#include "applet/system_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "common/service_control.h"
#include "guikit/control_id.h"
#include "guikit/text.h"

namespace applet {

namespace {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

// The lamps: unlit, stopped (red) and running (green), by bitmap id.
constexpr int kLampOff = 1100;
constexpr int kLampRunning = 1110;
constexpr int kLampStopped = 1120;

// Draws the lamp instead of loading a bitmap; an id other than running or stopped gives the grey,
// unlit one.
QPixmap Lamp(int id) {
  QPixmap pm(14, 14);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QColor c = id == kLampRunning ? QColor(0, 200, 0) : id == kLampStopped ? QColor(220, 0, 0) : QColor(110, 110, 110);
  p.setBrush(c);
  p.setPen(Qt::black);
  p.drawEllipse(1, 1, 12, 12);
  return pm;
}

// The row number indexes these tables as well as rows_, states_ and shown_, so their order must
// agree. Row 3 is the control service, which has no entry in kServiceWords: no START or STOP is
// ever sent for it.
const char* const kServiceNames[kServiceRows] = {"SMTP", "POP3", "IMAP4", "Control"};
const char* const kServiceWords[3] = {"SMTP", "POP3", "IMAP4"};
// ControlSuiteService's codes by row.
const int32_t kServiceCodes[kServiceRows] = {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4,
                                             SuiteServiceControl};

}  // namespace

SystemDlg::SystemDlg(TavrinDlg* dlg) : TavrinPage(dlg, kSystemPageId) {}

SystemDlg::~SystemDlg() { timer_.stop(); }

void SystemDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto* where = new QHBoxLayout;
  location_ = SetControlId(new QLabel(QStringLiteral("  Standort:  <lokal>"), this), 100);
  connect_ = SetControlId(new QPushButton(QStringLiteral("&Connect"), this), 110);
  disconnect_ = SetControlId(new QPushButton(QStringLiteral("&Disconnect"), this), 120);
  connect_->setAutoDefault(false);
  disconnect_->setAutoDefault(false);
  where->addWidget(location_, 1);
  where->addWidget(connect_);
  where->addWidget(disconnect_);
  body->addLayout(where);

  auto* names = new QGridLayout;
  auto edit = [&](int id, const char* label, int row) {
    auto* e = SetControlId(new QLineEdit(this), id);
    e->setMaxLength(127);
    auto* l = new QLabel(QString::fromLatin1(label), this);
    l->setBuddy(e);
    names->addWidget(l, row, 0);
    names->addWidget(e, row, 1);
    return e;
  };
  host_ = edit(200, "Host&name:", 0);
  domain_ = edit(220, "&Domain:", 1);
  // Replaces the limit of 127 that `edit` has just set.
  domain_->setMaxLength(2999);
  nameServer_ = edit(210, "Name&server:", 2);
  body->addLayout(names);

  auto* adapterBox = new QGroupBox(QStringLiteral("Network adapter"), this);
  auto* adapterGrid = new QGridLayout(adapterBox);
  anyAdapter_ = SetControlId(new QRadioButton(QStringLiteral("&Use any adapter"), adapterBox), 500);
  specialAdapter_ = SetControlId(new QRadioButton(QStringLiteral("Us&e special adapter"), adapterBox), 510);
  adapters_ = SetControlId(new QComboBox(adapterBox), 520);
  adapterGrid->addWidget(anyAdapter_, 0, 0);
  adapterGrid->addWidget(specialAdapter_, 1, 0);
  adapterGrid->addWidget(adapters_, 1, 1);
  body->addWidget(adapterBox);

  auto* services = new QGroupBox(QStringLiteral("Services"), this);
  auto* grid = new QGridLayout(services);
  for (int r = 0; r < kServiceRows; ++r) {
    Row& row = rows_[static_cast<size_t>(r)];
    // Ids step by 10 per row, and the NT buttons lie 100 above the Windows 95 ones: row 2 has base
    // 320, so its Start buttons are 322 and 422.
    const int base = 300 + 10 * r;
    grid->addWidget(new QLabel(QString::fromLatin1(kServiceNames[r]), services), r, 0);
    row.text = SetControlId(new QLabel(services), base + 1);
    row.left = SetControlId(new QLabel(services), base + 4);
    row.right = SetControlId(new QLabel(services), base + 6);
    row.left->setPixmap(Lamp(kLampOff));
    row.right->setPixmap(Lamp(kLampOff));
    row.start95 = SetControlId(new QRadioButton(QStringLiteral("Start"), services), base + 2);
    row.stop95 = SetControlId(new QRadioButton(QStringLiteral("Stop"), services), base + 3);
    row.startNt = SetControlId(new QRadioButton(QStringLiteral("Start"), services), base + 102);
    row.stopNt = SetControlId(new QRadioButton(QStringLiteral("Stop"), services), base + 103);
    row.autostart = SetControlId(new QCheckBox(QStringLiteral("Autostart"), services), base + 5);
    // All these radio buttons share one parent and would otherwise exclude each other across the
    // rows; a group of its own limits that to each Start/Stop pair.
    for (QRadioButton* pair : {row.start95, row.startNt}) {
      auto* g = new QButtonGroup(services);
      g->addButton(pair);
      g->addButton(pair == row.start95 ? row.stop95 : row.stopNt);
    }
    grid->addWidget(row.text, r, 1);
    grid->addWidget(row.left, r, 2);
    grid->addWidget(row.right, r, 3);
    grid->addWidget(row.start95, r, 4);
    grid->addWidget(row.stop95, r, 5);
    // The NT pair takes the same cells as the Windows 95 pair; SetData makes just one of them
    // visible.
    grid->addWidget(row.startNt, r, 4);
    grid->addWidget(row.stopNt, r, 5);
    grid->addWidget(row.autostart, r, 6);
    // `clicked` comes from the user, not from setChecked, so ShowState can set the buttons without
    // starting or stopping a service.
    for (QRadioButton* b : {row.start95, row.stop95, row.startNt, row.stopNt})
      connect(b, &QRadioButton::clicked, this, [this, r] { StartStop(r); });
    connect(row.autostart, &QCheckBox::clicked, this, [this] { Changed(); });
  }
  grid->setColumnStretch(1, 1);
  body->addWidget(services);
  BuildPage(body);

  connect(connect_, &QPushButton::clicked, this, [this] { dlg()->ConnectWithDialog(); });
  connect(disconnect_, &QPushButton::clicked, this, [this] { dlg()->Disconnect(); });
  connect(host_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (loading_) return;
    // The name goes into the settings with each keystroke, but an emptied box leaves the last
    // non-empty name there. SaveData later passes on the box's text as it stands.
    if (!t.isEmpty()) dlg()->settings().g.HostName = ToBytes(t);
    Changed();
  });
  connect(nameServer_, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (loading_) return;
    if (!t.isEmpty()) dlg()->settings().g.NameServer = ToBytes(t);
    Changed();
  });
  // Unlike the two names above, the domain reaches the settings only through SaveData.
  connect(domain_, &QLineEdit::textChanged, this, [this] {
    if (!loading_) Changed();
  });
  for (QRadioButton* b : {anyAdapter_, specialAdapter_}) {
    connect(b, &QRadioButton::clicked, this, [this] {
      adapters_->setEnabled(specialAdapter_->isChecked());
      Changed();
      dlg()->SetRestartServices();
    });
  }
  connect(adapters_, &QComboBox::currentIndexChanged, this, [this] {
    // Clearing and refilling the list in SetData moves the current index too; without this test,
    // merely showing a server would request a restart of the services.
    if (loading_) return;
    Changed();
    dlg()->SetRestartServices();
  });

  // Locally the display follows the services by itself.
  timer_.setInterval(IsWindowsNt ? 2000 : 60000);
  timer_.setObjectName(QStringLiteral("timer%1").arg(kStateTimerId));
  // In a remote session a tick does nothing; the page then reads the states again in SetData and
  // after a click in StartStop.
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!dlg()->remote()) SetStateView();
  });
  timer_.start();

  // Everything is built and connected by now, which SetData relies on, as it touches every
  // control. Connecting comes last, on a filled page.
  SetData();
  dlg()->ConnectFromText();
}

void SystemDlg::SetData() {
  loading_ = true;
  AppletSettings& s = dlg()->settings();
  if (dlg()->remote()) {
    dlg()->setWindowTitle(Latin1(FormatText(StrTitleRemote, s.g.RemoteServer)));
    location_->setText(Latin1(FormatText(StrConnectedTo, s.g.RemoteServer)));
    disconnect_->setEnabled(true);
  } else {
    // Locally the system bit follows this machine and is put right before the model is made from
    // the settings; a remote server's bit is left as received.
    if (IsWindowsNt)
      s.g.Flags |= SysFlagWindowsNt;
    else
      s.g.Flags &= ~SysFlagWindowsNt;
    dlg()->setWindowTitle(Latin1(Text(StrTitleLocal)));
    location_->setText(Latin1(Text(StrLocalSystem)));
    disconnect_->setEnabled(false);
  }
  SystemModel m = SystemFromSettings(s);
  windows95_ = m.windows95Layout;
  for (int r = 0; r < kServiceRows; ++r) {
    Row& row = rows_[static_cast<size_t>(r)];
    row.start95->setVisible(windows95_);
    row.stop95->setVisible(windows95_);
    row.autostart->setVisible(windows95_);
    row.startNt->setVisible(!windows95_);
    row.stopNt->setVisible(!windows95_);
    row.autostart->setChecked(m.autostart[static_cast<size_t>(r)]);
  }
  adapters_->clear();
  QStringList list;
  for (const std::string& a : m.adapters) list << Latin1(a);
  list.sort();
  adapters_->addItems(list);
  host_->setText(Latin1(m.hostName));
  nameServer_->setText(Latin1(m.nameServer));
  domain_->setText(Latin1(m.domain));
  anyAdapter_->setChecked(!m.specialAdapter);
  specialAdapter_->setChecked(m.specialAdapter);
  // The list was sorted after leaving the model, so the adapter is found by its text, not by
  // position. If it is missing, the first entry stays selected.
  int at = adapters_->findText(Latin1(m.adapter));
  if (at >= 0) adapters_->setCurrentIndex(at);
  anyAdapter_->setEnabled(m.adapterRadiosEnabled);
  specialAdapter_->setEnabled(m.adapterRadiosEnabled);
  adapters_->setEnabled(m.adapterListEnabled);
  // A new server (or this machine again): every row is shown afresh, from
  // states of this server only. A remote server answers "<unknown>" for a
  // service it does not have, which keeps the state read before: cleared
  // here, that is "not installed", never another machine's state.
  shown_.fill(0);
  // ShowState draws nothing for 0, and -1 differs from it, so a row that stays at "not installed"
  // is drawn as well.
  states_.fill(-1);
  loading_ = false;
  SetStateView();
  dirty_ = false;
}

// Gathers what the user can edit, plus the layout from the last SetData. The adapter list and the
// enabled switches only travel towards the controls and keep the model's defaults here.
SystemModel SystemDlg::ModelFromControls() const {
  SystemModel m;
  m.hostName = ToBytes(host_->text());
  m.domain = ToBytes(domain_->text());
  m.nameServer = ToBytes(nameServer_->text());
  m.specialAdapter = specialAdapter_->isChecked();
  // With the switch off the list is disabled and its first address merely
  // shown: the server's choice stays as it is.
  m.adapter = m.specialAdapter ? ToBytes(adapters_->currentText()) : dlg()->settings().g.UseSpecialIP;
  m.windows95Layout = windows95_;
  for (int r = 0; r < kServiceRows; ++r) m.autostart[static_cast<size_t>(r)] = rows_[static_cast<size_t>(r)].autostart->isChecked();
  return m;
}

// A non-empty text from SystemToSettings is the reason for refusing; it is shown, and false is
// returned without reaching Saved().
bool SystemDlg::SaveData() {
  std::string refusal = SystemToSettings(ModelFromControls(), dlg()->remote(), dlg()->settings());
  if (!refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

void SystemDlg::SetStateView() {
  if (dlg()->remote()) {
    std::string answer;
    if (!dlg()->session().Ask("STATE\r\n", ConfigSession::Answer::Prompt, answer)) {
      dlg()->EndSession();
      return;
    }
    // Seeded with the states read before, so a service the answer leaves open keeps its state.
    int mail[3] = {states_[0], states_[1], states_[2]};
    ParseStateAnswer(answer, mail);
    for (int r = 0; r < 3; ++r) states_[static_cast<size_t>(r)] = mail[r];
    // STATE covers the three mail services only. The control service is the one answering, so it
    // counts as running.
    states_[3] = 4;
  } else {
    for (int r = 0; r < kServiceRows; ++r) states_[static_cast<size_t>(r)] = local_.Query(kServiceCodes[r]);
  }
  for (int r = 0; r < kServiceRows; ++r) {
    int st = states_[static_cast<size_t>(r)];
    if (st != shown_[static_cast<size_t>(r)]) ShowState(r, st);
  }
}

// Turns a state code into text, lamps and buttons. The checked button names the present state, not
// the possible action: 4 lights the green lamp and checks Start, while 1 and 7 light the red one
// and check Stop.
void SystemDlg::ShowState(int r, int st) {
  int text, left, right;
  bool start, stop, enabled = true;
  switch (st) {
    case -1:
      text = StrNotInstalled, left = kLampOff, right = kLampOff, start = false, stop = false, enabled = false;
      break;
    case 1:
      text = StrNotStarted, left = kLampStopped, right = kLampOff, start = false, stop = true;
      break;
    case 7:
      text = StrPaused, left = kLampStopped, right = kLampOff, start = false, stop = true;
      break;
    case 4:
      text = StrStarted, left = kLampOff, right = kLampRunning, start = true, stop = false;
      break;
    default:
      // shown_ is not updated on this way out, so the row still differs and the next SetStateView
      // tries again.
      return;  // pending: the display waits for the outcome
  }
  // The control service is started and stopped only on this machine.
  if (r == 3 && dlg()->remote()) enabled = false;
  Row& row = rows_[static_cast<size_t>(r)];
  row.text->setText(Latin1(Text(text)));
  row.left->setPixmap(Lamp(left));
  row.right->setPixmap(Lamp(right));
  // The id is kept beside the picture, so that the lamp's state can be read back as a number.
  row.left->setProperty("lamp", left);
  row.right->setProperty("lamp", right);
  // The set the page shows is the one the server's system uses.
  QRadioButton* startButton = windows95_ ? row.start95 : row.startNt;
  QRadioButton* stopButton = windows95_ ? row.stop95 : row.stopNt;
  for (QRadioButton* b : {startButton, stopButton}) {
    // An exclusive group does not let its checked button be unchecked, yet for -1 both must end up
    // clear. Exclusivity returns once both are set.
    b->group()->setExclusive(false);
    b->setEnabled(enabled);
  }
  startButton->setChecked(start);
  stopButton->setChecked(stop);
  startButton->group()->setExclusive(true);
  shown_[static_cast<size_t>(r)] = st;
}

// Runs after the click has already moved the check mark, so the buttons give the wish and states_
// the last known state. Only a real change leads to a command: Start from 1 or 7, Stop from 4.
// Start on a running service, or either button in a pending state, just leads to a fresh reading.
void SystemDlg::StartStop(int r) {
  const Row& row = rows_[static_cast<size_t>(r)];
  const bool start = windows95_ ? row.start95->isChecked() : row.startNt->isChecked();
  const bool stop = windows95_ ? row.stop95->isChecked() : row.stopNt->isChecked();
  const int st = states_[static_cast<size_t>(r)];
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool broken = false;
    if (r == 3) {
      if (dlg()->remote()) {
      } else if (start && (st == 1 || st == 7)) {
        // Only a start of the control service saves the dialog first; the mail services are
        // started without it.
        dlg()->SaveData();
        local_.Start(SuiteServiceControl);
      } else if (stop && st == 4) {
        local_.Stop(SuiteServiceControl);
      }
    } else if (dlg()->remote()) {
      // Start on row 1 in state 1 sends "START POP3"; an empty word means that nothing is sent.
      std::string word = (start && (st == 1 || st == 7)) ? "START " : (stop && st == 4) ? "STOP " : "";
      std::string answer;
      if (!word.empty() && !dlg()->session().Ask(word + kServiceWords[r] + "\r\n", ConfigSession::Answer::Prompt, answer))
        broken = true;
    } else if (start && (st == 1 || st == 7)) {
      local_.Start(kServiceCodes[r]);
    } else if (stop && st == 4) {
      local_.Stop(kServiceCodes[r]);
    }
    QApplication::restoreOverrideCursor();
    // The failure is only noted above, so that the wait cursor is gone before the session is
    // ended.
    if (broken) {
      dlg()->EndSession();
      return;
    }
  }
  // The buttons show the state read, not the click.
  shown_[static_cast<size_t>(r)] = 0;
  // With shown_ at 0 even an unchanged state is redrawn: if Stop was clicked and the service still
  // reports 4, the check mark goes back to Start.
  SetStateView();
}

}  // namespace applet
