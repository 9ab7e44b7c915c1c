/*
 * Builds the support message form, gathers what was typed into one SupportRequest and either
 * writes it out as a preview or sends it. The constructor gives the controls numeric ids, and the
 * later methods look most of them up again by id, so the ids tie the layout to the code that reads
 * it. Edits and box clicks lead to UpdateButtons and UpdateDays, which only enable or disable
 * controls. Show and Send both start from Collect; Send then passes the request to the remote
 * sender when there is one and to WriteSupportReport otherwise.
 */
#include "guikit/support_dialog.h"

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
#include "guikit/text.h"
#include "guikit/wait_cursor.h"
#include "platform/clock.h"

namespace guikit {

namespace {

// The texts, the same in every tool that opens the dialog (their string
// ids in the comments).
constexpr const char* kCaption = "Support messages";  // 20061
// 20060
constexpr const char* kSent =
    "The support message to VORNAK SOFTWARE was create successfully and will be delivered during the next mail "
    "update. ";
// 16131
constexpr const char* kNotWritten = "The support report could not be written to '%s'.";
// 16132
constexpr const char* kNotQueued = "The support message could not be queued. Nothing was sent.";
// 16133
constexpr const char* kNoAnswer = "The server did not answer. The support message may not have been sent.";

// What the server keeps of a description.
constexpr size_t kDescriptionKept = 1023;

struct Section {
  int id;
  const char* text;
};
// The ids must run on from kSupportFirstSection without a gap, because Collect turns the distance
// from it into a bit number. Entries from 304 on also get a day count.
constexpr Section kSections[] = {
    {301, "Operating system"},          {302, "TAVRIN Configuration"},
    {303, "TAVRIN User Confguration"},  {304, "SMTP Logfiles of the last"},
    {305, "POP3 Logfiles of the last"}, {306, "IMAP4 Logfiles of the last"},
};
// The six sections take bits 0 to 5 (0x3F together), so this bit stays clear of them.
constexpr int32_t kSendFlag = 0x40;

// Looks at the first 31 characters at most. An empty field or one that does not start with a
// number counts as 0, and "12 days" as 12.
int32_t DayCount(const QLineEdit* e) { return std::atoi(ToBytes(e->text()).substr(0, 31).c_str()); }

// A message text with its "%s" filled, cut as the tools' message buffers
// cut it.
std::string Filled(const char* text, const std::string& arg) {
  std::string out = text;
  // Only the first "%s" is replaced, and the argument goes in as plain text, so a "%" inside a
  // path has no effect.
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, arg);
  return out.substr(0, 259);
}

}  // namespace

// The comparison is strict: an offset of -120 still gets the primary desk, -180 the western one.
const char* SupportDeskFor(int32_t offsetMinutes) { return offsetMinutes < -120 ? kSupportDeskWest : kSupportDesk; }

// Without a ";" find returns npos, and substr then takes the whole list as the one domain.
std::string SupportOriginator(const std::string& administrator, const std::string& domains) {
  return administrator + "@" + domains.substr(0, domains.find(';'));
}

bool SupportAddressUsable(const std::string& address) {
  std::string a = address.substr(0, 254);
  return a.size() > 5 && a.find('@') != std::string::npos;
}

std::string SupportRequestLine(const SupportRequest& r) {
  // Four ints of up to 11 characters, four bars, CR LF and the terminator come to 51 bytes, so the
  // line end is never cut off.
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "|%d|%d|%d|%d\r\n", r.sections, r.smtpDays, r.pop3Days, r.imap4Days);
  // The description is cut before it is encoded: the limit counts characters as typed, and the cut
  // cannot fall inside an escape.
  return "PUTSTREAM SUPPORT " + r.originator + "|" + r.recipient + "|" +
         EncodeFieldText(r.description.substr(0, kDescriptionKept)) + numbers;
}

// The returned function holds only the socket number and does not close it. It waits for a reply
// only after the whole line went out, and does not look at what the reply says.
SupportSender ControlSocketSupportSender(int socket) {
  return [socket](const std::string& line) {
    char reply[256] = {};
    return SendAll(socket, line.data(), static_cast<int32_t>(line.size())) == 1 &&
           RecvLine(socket, reply, sizeof reply, true) > 0;
  };
}

SupportDlg::SupportDlg(QWidget* parent, const std::string& originator, SupportSender remote)
    : QDialog(parent), remote_(std::move(remote)) {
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
    // clicked comes from a user's click or click(), not from setChecked(), so code that ticks a
    // box that way must call UpdateDays itself.
    connect(check, &QCheckBox::clicked, this, [this] { UpdateDays(); });
    if (s.id >= 304) {
      // Box 304 gets day field 314 and label 324, and so on up to 306, 316 and 326. UpdateDays and
      // the kSupport...Days ids rely on these distances.
      auto* days = SetControlId(new QLineEdit(QStringLiteral("1")), s.id + 10);
      days->setMaximumWidth(60);
      t->addWidget(days, row, 1);
      t->addWidget(SetControlId(new QLabel(QStringLiteral("Days")), s.id + 20), row, 2);
    }
    ++row;
  }
  // The empty fourth column takes the spare width, which keeps boxes, day fields and labels
  // together on the left.
  t->setColumnStretch(3, 1);
  box->addWidget(attached);

  auto* buttons = new QHBoxLayout;
  auto* show = SetControlId(new QPushButton(QStringLiteral("&Show")), kSupportShow);
  auto* send = SetControlId(new QPushButton(QStringLiteral("&Send")), kSupportSend);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel")), IDCANCEL);
  for (QPushButton* b : {show, send, cancel}) {
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an address field
    // would then press one of them.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->insertStretch(0);
  box->addLayout(buttons);

  originator_->setText(Latin1(originator));
  int64_t now = platform::Now();
  // The minus turns the bias into minutes east of UTC, as SupportDeskFor expects: a bias of 300
  // becomes -300 and picks the western desk.
  address_->setText(QString::fromLatin1(SupportDeskFor(-platform::TimeZoneBias(now))));
  connect(originator_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(address_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(show, &QPushButton::clicked, this, [this] { Show(); });
  connect(send, &QPushButton::clicked, this, [this] { Send(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Sets the starting state once all controls exist: the description is empty, so "&Show" and
  // "&Send" start disabled, and so do the day counts of the unticked boxes.
  UpdateButtons();
  UpdateDays();
}

int SupportDlg::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// Both buttons share one condition. A description of nothing but blanks or line breaks counts as
// filled in.
void SupportDlg::UpdateButtons() {
  bool ready = SupportAddressUsable(ToBytes(originator_->text())) && SupportAddressUsable(ToBytes(address_->text())) &&
               !description_->toPlainText().isEmpty();
  for (int id : {int{kSupportShow}, int{kSupportSend}}) FindControl<QWidget>(this, id)->setEnabled(ready);
}

void SupportDlg::UpdateDays() {
  for (int id = 304; id <= 306; ++id) {
    bool on = FindControl<QCheckBox>(this, id)->isChecked();
    FindControl<QWidget>(this, id + 10)->setEnabled(on);
    FindControl<QWidget>(this, id + 20)->setEnabled(on);
  }
}

SupportRequest SupportDlg::Collect(bool send) const {
  SupportRequest r;
  // Box 301 sets bit 0 and box 306 bit 5. With 301 and 304 ticked, a request to send carries 0x01
  // + 0x08 + 0x40 = 0x49.
  for (int i = 0; i < 6; ++i)
    if (FindControl<QCheckBox>(this, kSupportFirstSection + i)->isChecked()) r.sections |= 1 << i;
  if (send) r.sections |= kSendFlag;
  r.originator = ToBytes(originator_->text()).substr(0, 127);
  r.recipient = ToBytes(address_->text()).substr(0, 127);
  // This limit is wider than the one in SupportRequestLine, so a preview or a local send can carry
  // more of the text than a remote one.
  r.description = ToBytes(description_->toPlainText()).substr(0, 4095);
  // The counts are read whether or not their boxes are ticked; an unticked log still carries its
  // count, 1 unless edited.
  r.smtpDays = DayCount(FindControl<QLineEdit>(this, kSupportSmtpDays));
  r.pop3Days = DayCount(FindControl<QLineEdit>(this, kSupportPop3Days));
  r.imap4Days = DayCount(FindControl<QLineEdit>(this, kSupportImap4Days));
  return r;
}

void SupportDlg::Show() {
  std::string file = GetServerSettings()->LogPath + "/_support.txt";
  bool written;
  {
    // The block ends the wait cursor before a message box or the opened file appears.
    WaitCursor wait;
    written = WriteSupportReport(file, Collect(false));
  }
  if (!written) {
    ShowMessageBox(this, Filled(kNotWritten, file), kCaption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  OpenFileForUser(file);
}

void SupportDlg::Send() {
  SupportRequest r = Collect(true);
  // The text doubles as the outcome: it stays kSent unless one of the two ways of sending fails.
  const char* text = kSent;
  {
    WaitCursor wait;
    if (remote_) {
      // Sent only once the server said so: it queues the report itself.
      if (!remote_(SupportRequestLine(r))) text = kNoAnswer;
    } else if (!WriteSupportReport(std::string(), r)) {
      text = kNotQueued;
    }
  }
  // Compares pointers, not characters, which works because `text` is only ever set to one of the
  // constants above.
  bool sent = text == kSent;
  ShowMessageBox(this, text, kCaption, MB_OK | (sent ? MB_ICONINFORMATION : MB_ICONEXCLAMATION));
  // After a failure the dialog stays open with everything typed, so the user can try again.
  if (sent) accept();
}

}  // namespace guikit
