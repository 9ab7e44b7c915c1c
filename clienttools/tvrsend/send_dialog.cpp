/*
 * Runs the send utility's windows: RunSendDialog turns the stored settings into a SendJob,
 * SendDialog adds what the user enters, and Send writes the text and the attachment list to
 * temporary files before it hands the job to BuildMimeMessage. The two dialogs meet mainly in the
 * stored settings: OptionsDialog::Save writes them, and Send reads relay, name server and port
 * from there again instead of from the job. The MIME choice is the exception: Send takes it from
 * the job, which OptionsDialog changes through a reference.
 */
#include "clienttools/tvrsend/send_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <unistd.h>

#include "clienttools/help/help_window.h"
#include "clienttools/tvrsend/mail_text.h"
#include "clienttools/tvrsend/message_builder.h"
#include "clienttools/tvrsend/send_help.h"
#include "clienttools/tvrsend/send_log.h"
#include "clienttools/tvrsend/send_settings.h"
#include "clienttools/tvrsend/send_strings.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/message_box.h"
#include "platform/files.h"

namespace tvrsend {

namespace {

using guikit::SetControlId;

// Latin-1 takes one byte per character, so the character limits of the edit fields are also the
// byte limits of the job's fields. Characters outside Latin-1 do not survive the conversion.
std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }
QString FromLatin1(const std::string& text) { return QString::fromLatin1(text.c_str()); }

QLineEdit* Edit(int id, QWidget* parent) { return SetControlId(new QLineEdit(parent), id); }

QPushButton* Button(int id, const char* text, QWidget* parent) {
  return SetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
}

// The text box as the text file holds it: each line (up to 599
// characters) followed by CR LF.
std::string TextFileData(const QString& text, bool mime) {
  // "a\nb" becomes "a\r\nb\r\n". A text that ends in a line feed gets a blank line at its end,
  // since split() returns an empty last piece.
  std::string out;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // The cut comes before the encoding, so 599 counts typed characters; a quoted-printable line
    // may come out longer.
    std::string l = Latin1(line.left(599));
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out += (mime ? EncodeQuotedPrintable(l) : l) + "\r\n";
  }
  return out;
}

// What a window manager's title bar and borders take around the dialog.
QSize FrameAllowance(const QWidget* w) {
  const int border = 4;
  return QSize(2 * border, w->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, w) + 2 * border);
}

}  // namespace

// On an 800 x 500 screen with a frame of 8 x 32 the room is 792 x 468, so a wanted 560 x 520 opens
// as 560 x 468. `least` is applied last and therefore wins over the screen: with a least height of
// 480 the result is 480. A frame larger than the screen counts as no room, not as a negative size.
QSize OpeningSize(QSize wanted, QSize least, QSize screen, QSize frame) {
  const QSize room = (screen - frame).expandedTo(QSize(0, 0));
  return wanted.boundedTo(room).expandedTo(least);
}

// Creates the controls first, then connects the signals, then loads the settings. UpdateButtons
// reads both buttons, the fields and the list, so they must all exist before a connected field can
// change. The numbers given to SetControlId are how the tests find the controls; keep them stable.
SendDialog::SendDialog(SendJob job, QWidget* parent) : QDialog(parent), job_(std::move(job)) {
  setWindowTitle(QStringLiteral("TVRSEND - Send a message"));
  auto* layout = new QVBoxLayout(this);

  auto* address = SetControlId(new QGroupBox(QStringLiteral("Address"), this), 701);
  auto* grid = new QGridLayout(address);
  from_ = Edit(109, address);
  to_ = Edit(101, address);
  cc_ = Edit(102, address);
  subject_ = Edit(103, address);
  int row = 0;
  for (auto [label, edit] : {std::pair{"From:", from_}, {"To:", to_}, {"Cc:", cc_}, {"Subject:", subject_}}) {
    grid->addWidget(new QLabel(QString::fromLatin1(label), address), row, 0);
    grid->addWidget(edit, row++, 1);
  }
  from_->setMaxLength(static_cast<int>(kFieldLimit));
  to_->setMaxLength(static_cast<int>(kFieldLimit));
  cc_->setMaxLength(static_cast<int>(kCcLimit));
  subject_->setMaxLength(static_cast<int>(kFieldLimit));
  layout->addWidget(address);

  auto* textBox = SetControlId(new QGroupBox(QStringLiteral("Text"), this), 702);
  auto* textLayout = new QVBoxLayout(textBox);
  text_ = SetControlId(new QPlainTextEdit(textBox), 104);
  textLayout->addWidget(text_);
  // With stretch 3 here and 1 for the attachments, the text box gets the larger part of spare
  // height.
  layout->addWidget(textBox, 3);

  auto* attachBox = SetControlId(new QGroupBox(QStringLiteral("Attachments"), this), 703);
  auto* attachLayout = new QHBoxLayout(attachBox);
  files_ = SetControlId(new QListWidget(attachBox), 105);
  files_->setViewMode(QListView::IconMode);
  files_->setFlow(QListView::LeftToRight);
  files_->setWrapping(false);
  files_->setGridSize(QSize(70, fontMetrics().height() + 36));
  files_->setMovement(QListView::Static);
  QPalette pal = files_->palette();
  pal.setColor(QPalette::Text, QColor(60, 60, 200));
  files_->setPalette(pal);
  files_->setMinimumHeight(fontMetrics().height() + 48);
  attachLayout->addWidget(files_, 1);
  auto* fileButtons = new QVBoxLayout;
  auto* add = Button(106, "Add File", attachBox);
  delete_ = Button(107, "Delete File", attachBox);
  fileButtons->addWidget(add);
  fileButtons->addWidget(delete_);
  fileButtons->addStretch(1);
  attachLayout->addLayout(fileButtons);
  layout->addWidget(attachBox, 1);

  auto* buttons = new QHBoxLayout;
  auto* options = Button(108, "Options", this);
  auto* help = Button(110, "Help", this);
  send_ = Button(800, "Send", this);
  auto* cancel = Button(2, "Cancel", this);
  buttons->addWidget(options);
  buttons->addWidget(help);
  buttons->addStretch(1);
  buttons->addWidget(send_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  send_->setDefault(true);

  connect(add, &QPushButton::clicked, this, &SendDialog::ChooseAttachment);
  connect(delete_, &QPushButton::clicked, this, &SendDialog::DeleteAttachment);
  connect(options, &QPushButton::clicked, this, &SendDialog::ShowOptions);
  connect(help, &QPushButton::clicked, this, &SendDialog::ShowHelp);
  connect(send_, &QPushButton::clicked, this, &SendDialog::Send);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Cc and Subject are not connected because Send may go out without them.
  for (QLineEdit* e : {from_, to_}) connect(e, &QLineEdit::textChanged, this, &SendDialog::UpdateButtons);
  connect(text_, &QPlainTextEdit::textChanged, this, &SendDialog::UpdateButtons);
  connect(files_, &QListWidget::itemSelectionChanged, this, &SendDialog::UpdateButtons);

  // Setting the text already fires textChanged, and so UpdateButtons, if a sender is stored.
  from_->setText(FromLatin1(SendSetting("Von")));
  job_.mime = SendSwitch("MIMEENCODED");
  // The text box and the list give up height first; a few lines of each
  // stay, and the buttons below them stay on the screen.
  text_->setMinimumHeight(4 * text_->fontMetrics().lineSpacing() + 2 * text_->frameWidth() + 8);
  // Must be taken after the text box got its minimum height, as the hint includes it.
  const QSize least = minimumSizeHint();
  QSize opening(560, 520);
  if (QScreen* s = screen()) opening = OpeningSize(opening, least, s->availableGeometry().size(), FrameAllowance(this));
  resize(opening);
  // Without a screen the opening size is not raised to `least`, so the minimum is capped to keep
  // it from exceeding the size just set.
  setMinimumSize(least.boundedTo(opening));
  clienttools::CenterOnLargeScreen(this);
  UpdateButtons();
  clienttools::AddHelpKey(this, &SendHelpPage);
}

void SendDialog::UpdateButtons() {
  send_->setEnabled(!from_->text().isEmpty() && !to_->text().isEmpty() && !text_->toPlainText().isEmpty());
  // A list can keep a current row while nothing is selected, so both are checked.
  delete_->setEnabled(files_->currentRow() >= 0 && !files_->selectedItems().isEmpty());
}

void SendDialog::AddAttachment(const std::string& path) {
  // Paths of kAttachmentRecord characters or more are ignored without a message.
  if (path.empty() || path.size() >= kAttachmentRecord) return;
  QFileIconProvider icons;
  QFileInfo info(FromLatin1(path));
  auto* item = new QListWidgetItem(icons.icon(info), info.fileName(), files_);
  // The item shows only the file name; the full path kept here is what Send puts in the attachment
  // list.
  item->setData(Qt::UserRole, FromLatin1(path));
  item->setToolTip(FromLatin1(path));
  UpdateButtons();
}

void SendDialog::ChooseAttachment() {
  guikit::FileDialogRequest request;
  // The pairs of label and pattern become Qt's form, "All Files (*);;Text Files (*.txt)".
  request.filter = guikit::QtFileFilter("All Files (*.*)|*.*|Text Files (*.txt)|*.txt");
  request.flags = guikit::OFN_FILEMUSTEXIST | guikit::OFN_PATHMUSTEXIST | guikit::OFN_HIDEREADONLY;
  std::string chosen;
  if (guikit::FileChoosers().ChooseOpenFile(this, request, chosen)) AddAttachment(chosen);
}

void SendDialog::DeleteAttachment() {
  int row = files_->currentRow();
  // takeItem only detaches the item and passes ownership to the caller, hence the delete.
  if (row >= 0) delete files_->takeItem(row);
  UpdateButtons();
}

void SendDialog::ShowOptions() {
  // The options dialog keeps a reference to job_; exec() blocks until it closes, so the reference
  // cannot outlive the job.
  OptionsDialog options(job_, this);
  options.exec();
}

void SendDialog::ShowHelp() { clienttools::ShowHelpWindow(SendHelpPage()); }


// Copies the fields into the job, checks sender, recipients and route, writes the temporary files
// and sends. Each failed check shows a box and returns with the dialog still open. It is a public
// slot and can be called while the button is disabled, so it checks sender and recipients itself.
void SendDialog::Send() {
  SetLimited(job_.originator, Latin1(from_->text()), kFieldLimit);
  SetLimited(job_.toList, Latin1(to_->text()), kFieldLimit);
  SetLimited(job_.ccList, Latin1(cc_->text()), kCcLimit);
  SetLimited(job_.subject, Latin1(subject_->text()), kFieldLimit);
  job_.dateText.clear();
  job_.extraHeaders.clear();
  constexpr uint32_t kErrorBox = guikit::MB_OK | guikit::MB_ICONSTOP;
  if (job_.originator.empty()) {
    ShowSendBox(SendText(806), 802, kErrorBox);
    return;
  }
  if (job_.toList.empty()) {
    ShowSendBox(SendText(807), 802, kErrorBox);
    return;
  }
  // A server counts only while its switch is on; a stored name with the switch off leaves the
  // field empty. One of the two routes must remain, or the send stops below.
  job_.relayHost = SendSwitch("CSV") ? SendSetting("CServer").substr(0, kFieldLimit) : std::string();
  job_.nameServers = SendSwitch("DNS") ? SendSetting("NameServer").substr(0, kFieldLimit) : std::string();
  if (job_.relayHost.empty() && job_.nameServers.empty()) {
    ShowSendBox(SendText(808), 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    return;
  }
  job_.textFile = WriteTempFile(job_.tempFolder, TextFileData(text_->toPlainText(), job_.mime));
  std::vector<std::string> paths;
  for (int i = 0; i < files_->count() && i < kDialogAttachmentLimit; ++i)
    paths.push_back(Latin1(files_->item(i)->data(Qt::UserRole).toString()));
  job_.attachmentCount = static_cast<int>(paths.size());
  job_.attachmentFile = paths.empty() ? std::string() : WriteAttachmentList(job_.tempFolder, paths);
  // No attachments means no list file, so an empty list name is an error only if there were paths.
  // If the list fails after the text was written, the text file is removed here.
  if (job_.textFile.empty() || (!paths.empty() && job_.attachmentFile.empty())) {
    if (!job_.textFile.empty()) unlink(job_.textFile.c_str());
    job_.textFile.clear();
    ShowSendBox(FormatSendText(823, job_.tempFolder), 801, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    return;
  }
  long port = std::strtol(SendSetting("Port", "25").c_str(), nullptr, 10);
  // Anything outside 1 to 65535 falls back to 25: "0", "70000" and text without leading digits
  // (strtol gives 0) all do.
  job_.port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 25;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The message is built from a copy, so job_ keeps the values as entered if the send fails and
  // the user tries again.
  SendJob sent = job_;
  int result = BuildMimeMessage(sent);
  // The file names are dropped whatever the result, as the next Send writes new files.
  job_.textFile.clear();
  job_.attachmentFile.clear();
  QApplication::restoreOverrideCursor();
  // Only 1 is success. The sender is remembered then and the dialog closes; any other result
  // leaves it open for another try.
  if (result == 1) {
    WriteSendSetting("Von", job_.originator);
    accept();
  }
}

// Loads the controls from the stored settings, not from the job. A switch shows as checked only if
// its server field also holds text.
OptionsDialog::OptionsDialog(SendJob& job, QWidget* parent) : QDialog(parent), job_(job) {
  setWindowTitle(QStringLiteral("Optionen"));
  auto* grid = new QGridLayout(this);
  useRelay_ = SetControlId(new QCheckBox(QStringLiteral("Forward to Exchange-Server:"), this), 101);
  relay_ = Edit(102, this);
  useDns_ = SetControlId(new QCheckBox(QStringLiteral("Use DNS-Lookup"), this), 103);
  nameServer_ = Edit(105, this);
  port_ = Edit(106, this);
  protocol_ = SetControlId(new QCheckBox(QStringLiteral("Protocol"), this), 107);
  mime_ = SetControlId(new QCheckBox(QStringLiteral("Send messagetext MIME encoded"), this), 104);
  relay_->setMaxLength(static_cast<int>(kFieldLimit));
  nameServer_->setMaxLength(static_cast<int>(kFieldLimit));
  // Digits only, five at most; an empty field is allowed because Save stores it as 25.
  port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
  grid->addWidget(useRelay_, 0, 0, 1, 2);
  grid->addWidget(relay_, 1, 0, 1, 2);
  grid->addWidget(useDns_, 2, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Nameserver:"), this), 3, 0);
  grid->addWidget(nameServer_, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 4, 0);
  grid->addWidget(port_, 4, 1);
  grid->addWidget(protocol_, 5, 0, 1, 2);
  grid->addWidget(mime_, 6, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  auto* ok = Button(1, "OK", this);
  auto* cancel = Button(2, "Cancel", this);
  ok->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 7, 0, 1, 2);
  connect(ok, &QPushButton::clicked, this, &OptionsDialog::Save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  std::string relay = SendSetting("CServer");
  relay_->setText(FromLatin1(relay));
  useRelay_->setChecked(SendSetting("CSV") == "TRUE" && !relay.empty());
  std::string nameServer = SendSetting("NameServer");
  nameServer_->setText(FromLatin1(nameServer));
  useDns_->setChecked(SendSetting("DNS") == "TRUE" && !nameServer.empty());
  port_->setText(FromLatin1(SendSetting("Port", "25")));
  protocol_->setChecked(SendSetting("Protokoll") == "TRUE");
  job_.mime = SendSetting("MIMEENCODED") == "TRUE";
  mime_->setChecked(job_.mime);
  clienttools::CenterOnLargeScreen(this);
}

// Writes the settings one by one and updates the job alongside. The port question comes near the
// end, so the relay, name server and log settings are already stored when it is asked.
void OptionsDialog::Save() {
  WriteSendSetting("Protokoll", protocol_->isChecked() ? "TRUE" : "FALSE");
  SetSendLogging(protocol_->isChecked());
  std::string relay = Latin1(relay_->text()).substr(0, kFieldLimit);
  WriteSendSetting("CServer", relay);
  job_.relayHost = relay;
  WriteSendSetting("CSV", useRelay_->isChecked() ? "TRUE" : "FALSE");
  std::string nameServer = Latin1(nameServer_->text()).substr(0, kFieldLimit);
  WriteSendSetting("NameServer", nameServer);
  job_.nameServers = nameServer;
  WriteSendSetting("DNS", useDns_->isChecked() ? "TRUE" : "FALSE");
  const bool relayInUse = !relay.empty() && useRelay_->isChecked();
  // With no relay in use, a name server is the only route left, so DNS is switched on even if its
  // box is unchecked.
  if (!relayInUse && !nameServer.empty()) WriteSendSetting("DNS", "TRUE");
  // Neither route was given, so the system's name server is looked up and stored; DNS goes on only
  // if one was found.
  if (nameServer.empty() && !relayInUse) {
    std::string found = ReadTcpipSettings(true).nameServer;
    WriteSendSetting("NameServer", found);
    WriteSendSetting("DNS", found.empty() ? "FALSE" : "TRUE");
    job_.nameServers = found;
  }
  // Every digit counts: "2525" is port 2525.
  std::string port = Latin1(port_->text());
  if (port.empty()) {
    WriteSendSetting("Port", "25");
  } else if (port == "25") {
    WriteSendSetting("Port", port);
  } else {
    // A port other than 25 has to be confirmed. Any answer but Yes keeps the dialog open, with the
    // stored port and MIME setting unchanged.
    int answer = ShowSendBox(SendText(805), 802, guikit::MB_YESNO | guikit::MB_ICONEXCLAMATION);
    if (answer != guikit::IDYES) return;
    WriteSendSetting("Port", port);
  }
  WriteSendSetting("MIMEENCODED", mime_->isChecked() ? "TRUE" : "FALSE");
  job_.mime = mime_->isChecked();
  accept();
}

// Fills in missing settings as it reads them: the log switch becomes "FALSE" and the port "25".
// The result of the dialog does not affect the exit code.
int RunSendDialog() {
  SendJob job;
  job.tempFolder = SystemTempFolder();
  std::string logSetting = SendSetting("Protokoll");
  if (logSetting.empty()) WriteSendSetting("Protokoll", "FALSE");
  SetSendLogging(logSetting.find("TRUE") != std::string::npos);
  std::string nameServer = SendSetting("NameServer");
  SetLimited(job.relayHost, SendSetting("CServer"), kFieldLimit);
  std::string port = SendSetting("Port");
  if (port.empty()) {
    port = "25";
    WriteSendSetting("Port", port);
  }
  long p = std::strtol(port.c_str(), nullptr, 10);
  job.port = p >= 1 && p <= 65535 ? static_cast<uint16_t>(p) : 25;
  // The argument is true only when no name server is stored; the local host name is taken from the
  // result in either case.
  TcpipSettings tcpip = ReadTcpipSettings(nameServer.empty());
  job.nameServers = nameServer.empty() ? tcpip.nameServer : nameServer;
  std::string_view rest;
  // Only the first word is kept. It is copied into a string of its own before the assignment
  // replaces the text it was cut from.
  job.nameServers = std::string(CutFirstWord(job.nameServers, rest));
  job.localHost = tcpip.localHost;
  // A name server found on the system is stored and DNS switched on, because Send looks only at
  // the settings. A stored one leaves the DNS switch as the user set it.
  if (nameServer.empty() && !job.nameServers.empty()) {
    WriteSendSetting("NameServer", job.nameServers);
    WriteSendSetting("DNS", "TRUE");
  }
  SendDialog dialog(job);
  dialog.exec();
  return 0;
}

}  // namespace tvrsend
