/*
 * Lets the user write a support message, choose which system data and logfiles go with it, and
 * view or send the result. SupportWizard opens the dialog with an originator made from the server
 * settings. Show and Send both take their input from Collect, which reads the widgets into a
 * SupportRequest. Show writes the report to a file and opens it; Send passes the request to the
 * server over the control socket, or calls WriteSupportReport in this process when no session is
 * open. Widgets that have no member of their own are found by control id, so the ids tie the
 * methods together.
 */
#include "usermgr/support_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "common/settings.h"
#include "common/sockline.h"
#include "common/stream_fields.h"
#include "control/support_report.h"
#include "guikit/control_id.h"
#include "guikit/launcher.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "guikit/wait_cursor.h"
#include "platform/clock.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// What the server keeps of a description.
constexpr size_t kDescriptionKept = 1023;

// `id` is the check box's control id. From 304 up the row also has a days box at id + 10 and its
// label at id + 20, so 304 goes with 314 and 324.
struct Section {
  int id;
  const char* text;
};
constexpr Section kSections[] = {
    {301, "Operating system"},          {302, "TAVRIN Configuration"},
    {303, "TAVRIN User Confguration"},  {304, "SMTP Logfiles of the last"},
    {305, "POP3 Logfiles of the last"}, {306, "IMAP4 Logfiles of the last"},
};
// Bit 6, just above the six section bits 0 to 5 that Collect sets, so the two cannot collide.
constexpr int32_t kSendFlag = 0x40;

// atoi reads the leading number: "7 days" gives 7, while an empty box or plain words give 0.
int32_t DayCount(const QLineEdit* e) { return std::atoi(ToBytes(e->text()).substr(0, 31).c_str()); }

}  // namespace

// The offset is positive east of UTC, hence the negated bias in the constructor. -300 picks the
// western desk; -120 itself still picks the other.
const char* SupportDeskFor(int32_t offsetMinutes) { return offsetMinutes < -120 ? kSupportDeskWest : kSupportDesk; }

// Takes the first domain of the ";"-separated list: "root" with "one;two" gives "root@one".
// Without a ";" find() returns npos and the whole text is used.
std::string SupportOriginator(const std::string& administrator, const std::string& domains) {
  return administrator + "@" + domains.substr(0, domains.find(';'));
}

// A rough test that switches the buttons, not a syntax check: an "@" and at least six characters
// within the first 254.
bool SupportAddressUsable(const std::string& address) {
  std::string a = address.substr(0, 254);
  return a.size() > 5 && a.find('@') != std::string::npos;
}

// The description is cut before it is encoded, so the cut cannot split an encoded sequence; the
// encoded text may be longer than kDescriptionKept.
std::string SupportRequestLine(const SupportRequest& r) {
  // Large enough for the extreme values: four numbers of up to 11 characters, four bars, CR LF and
  // the terminator make 51.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "|%d|%d|%d|%d\r\n", r.sections, r.smtpDays, r.pop3Days, r.imap4Days);
  return "PUTSTREAM SUPPORT " + r.originator + "|" + r.recipient + "|" +
         EncodeFieldText(r.description.substr(0, kDescriptionKept)) + numbers;
}

SupportDlg::SupportDlg(QWidget* parent, const std::string& originator) : QDialog(parent) {
  SetControlId(this, 2100);
  setWindowTitle(QStringLiteral("Message to VORNAK Support"));
  auto* box = new QVBoxLayout(this);

  auto* addresses = new QGroupBox;
  auto* a = new QGridLayout(addresses);
  originator_ = SetControlId(new QLineEdit, kSupportOriginator);
  address_ = SetControlId(new QLineEdit, kSupportAddress);
  a->addWidget(new QLabel(QStringLiteral("Use this feature to send a support message to VORNAK SOFTWARE.")), 0, 0, 1, 2);
  a->addWidget(new QLabel(QStringLiteral("Originator-Address: ")), 1, 0);
  a->addWidget(originator_, 1, 1);
  a->addWidget(new QLabel(QStringLiteral("VORNAK Support:")), 2, 0);
  a->addWidget(address_, 2, 1);
  box->addWidget(addresses);

  auto* problem = new QGroupBox(QStringLiteral("Problem description"));
  auto* p = new QVBoxLayout(problem);
  description_ = SetControlId(new QPlainTextEdit, kSupportDescription);
  p->addWidget(description_);
  box->addWidget(problem, 1);

  auto* attached = new QGroupBox(QStringLiteral("Attached informations"));
  auto* t = new QGridLayout(attached);
  int row = 0;
  for (const Section& s : kSections) {
    auto* check = SetControlId(new QCheckBox(QString::fromLatin1(s.text)), s.id);
    t->addWidget(check, row, 0);
    connect(check, &QCheckBox::clicked, this, [this] { UpdateDays(); });
    // The logfile rows alone take a number of days, preset to 1.
    if (s.id >= 304) {
      auto* days = SetControlId(new QLineEdit(QStringLiteral("1")), s.id + 10);
      days->setMaximumWidth(60);
      t->addWidget(days, row, 1);
      t->addWidget(SetControlId(new QLabel(QStringLiteral("Days")), s.id + 20), row, 2);
    }
    ++row;
  }
  t->setColumnStretch(3, 1);
  box->addWidget(attached);

  auto* buttons = new QHBoxLayout;
  auto* show = SetControlId(new QPushButton(QStringLiteral("&Show")), kSupportShow);
  auto* send = SetControlId(new QPushButton(QStringLiteral("&Send")), kSupportSend);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel")), guikit::IDCANCEL);
  for (QPushButton* b : {show, send, cancel}) {
    // Otherwise Enter in one of the line fields would press a button, as QDialog gives
    // auto-default buttons that key.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  // The stretch goes in front of the buttons and pushes them to the right.
  buttons->insertStretch(0);
  box->addLayout(buttons);

  originator_->setText(Latin1(originator));
  int64_t now = platform::Now();
  address_->setText(QString::fromLatin1(SupportDeskFor(-platform::TimeZoneBias(now))));
  connect(originator_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(address_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(show, &QPushButton::clicked, this, [this] { Show(); });
  connect(send, &QPushButton::clicked, this, [this] { Send(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The fields were filled before their signals were connected, so the first state is set by hand.
  // The description is still empty here, which leaves Show and Send disabled. Both calls look
  // controls up by id and need the finished layout.
  UpdateButtons();
  UpdateDays();
}

int SupportDlg::Execute() { return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL; }

// Runs at each change of the three inputs. Show and Send share one condition: two usable addresses
// and a description that is not empty (blanks count as text).
void SupportDlg::UpdateButtons() {
  bool ready = SupportAddressUsable(ToBytes(originator_->text())) && SupportAddressUsable(ToBytes(address_->text())) &&
               !description_->toPlainText().isEmpty();
  for (int id : {int{kSupportShow}, int{kSupportSend}}) guikit::FindControl<QWidget>(this, id)->setEnabled(ready);
}

// A days box follows its check box. Disabling keeps the number, so it is back when the section is
// ticked again.
void SupportDlg::UpdateDays() {
  for (int id = 304; id <= 306; ++id) {
    bool on = guikit::FindControl<QCheckBox>(this, id)->isChecked();
    guikit::FindControl<QWidget>(this, id + 10)->setEnabled(on);
    guikit::FindControl<QWidget>(this, id + 20)->setEnabled(on);
  }
}

// Section i sets bit i: the first and fourth boxes give 0x01 | 0x08 = 0x09, and 0x49 with the send
// flag. The day counts are read even for sections that are not ticked.
SupportRequest SupportDlg::Collect(bool send) const {
  SupportRequest r;
  for (int i = 0; i < 6; ++i)
    if (guikit::FindControl<QCheckBox>(this, kSupportFirstSection + i)->isChecked()) r.sections |= 1 << i;
  if (send) r.sections |= kSendFlag;
  r.originator = ToBytes(originator_->text()).substr(0, 127);
  r.recipient = ToBytes(address_->text()).substr(0, 127);
  // This limit serves the local report; SupportRequestLine shortens the text further for the
  // remote server.
  r.description = ToBytes(description_->toPlainText()).substr(0, 4095);
  r.smtpDays = DayCount(guikit::FindControl<QLineEdit>(this, kSupportSmtpDays));
  r.pop3Days = DayCount(guikit::FindControl<QLineEdit>(this, kSupportPop3Days));
  r.imap4Days = DayCount(guikit::FindControl<QLineEdit>(this, kSupportImap4Days));
  return r;
}

// Uses the same request as Send but without the send flag, so the user can read the report first.
void SupportDlg::Show() {
  std::string file = GetServerSettings()->LogPath + "/_support.txt";
  bool written;
  {
    // The inner block ends the wait cursor before a message box or the viewer opens.
    guikit::WaitCursor wait;
    written = WriteSupportReport(file, Collect(false));
  }
  if (!written) {
    guikit::ShowMessageBox(this, FormatString(MsgSupportNotWritten, file), Strings().Load(CapSupport, 128),
                           guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    return;
  }
  guikit::OpenFileForUser(file);
}

// `text` starts as success, and a failing branch replaces it with its own message. The test below
// it therefore covers the remote and the local way alike.
void SupportDlg::Send() {
  SupportRequest r = Collect(true);
  int text = MsgSupportSent;
  {
    guikit::WaitCursor wait;
    int sock = State().ControlSocket;
    if (sock > 0) {
      std::string line = SupportRequestLine(r);
      char reply[256] = {};
      // Sent only once the server said so: it queues the report itself.
      if (SendAll(sock, line.data(), static_cast<int32_t>(line.size())) != 1 ||
          RecvLine(sock, reply, sizeof reply, true) <= 0)
        text = MsgSupportNoAnswer;
    } else if (!WriteSupportReport(std::string(), r)) {
      text = MsgSupportNotQueued;
    }
  }
  if (text != MsgSupportSent) {
    guikit::ShowMessageBox(this, Strings().Get(text), Strings().Load(CapSupport, 128),
                           guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    // The dialog stays open with its input, so the user can try again; success alone reaches
    // accept().
    return;
  }
  guikit::ShowMessageBox(this, Strings().Get(MsgSupportSent), Strings().Load(CapSupport, 128),
                         guikit::MB_OK | guikit::MB_ICONINFORMATION);
  accept();
}

void SupportWizard(QWidget* parent) {
  auto s = GetServerSettings();
  SupportDlg dialog(parent, SupportOriginator(s->AdministratorName, s->Domain));
  dialog.Execute();
}

}  // namespace usermgr
