/*
 * Edits the logging level, the age limit and the directories, and lists, shows and deletes the
 * dated logs of three services. SetData loads the fields from the dialog's settings block and
 * refills the lists; SaveData writes the fields back once the number has passed. Index 0 to 2
 * stands for the same service in the letters, boxes and buttons, and 1 << index is its bit for
 * UpdateLogList. In a remote session the log work goes through the session's socket, otherwise it
 * is done on local files. While loading_ is set, field changes made by code do not mark the page
 * changed.
 */
#include "applet/log_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "applet/browse_button.h"
#include "applet/server_snapshot.h"
#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "applet/viewer_dlg.h"
#include "common/settings.h"
#include "common/transfer.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/launcher.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "platform/registry.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

constexpr char kLetters[3] = {'s', 'p', 'i'};
// Show takes the box id plus 10 and Delete plus 20, so the SMTP row has 910, 920 and 930.
constexpr int kBoxIds[3] = {910, 940, 970};
constexpr const char* kBoxLabels[3] = {"SMTP log of:", "POP3 logs of:", "IMAP4 logs of:"};

// The destructor restores the cursor, so an early return from the scope also drops the override.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The default viewer is the desktop's handler for the file; any other
// program gets the log as its one argument, without a shell between.
bool StartLogViewer(const std::string& viewer, const std::string& path) {
  if (IsDefaultLogViewer(viewer)) return guikit::OpenFileForUser(path);
  return QProcess::startDetached(QString::fromLocal8Bit(viewer.c_str()), {QString::fromLocal8Bit(path.c_str())});
}

}  // namespace

TLogBox::TLogBox(QWidget* parent, int id, char letter) : QComboBox(parent), letter_(letter) {
  SetControlId(this, id);
  setMinimumContentsLength(24);
}

void TLogBox::Clear() {
  clear();
  entries_.clear();
}

bool TLogBox::AddLog(const std::string& fileName) {
  LogEntry entry;
  if (!LogEntryFromFileName(fileName, Text(StrMonthNames), Text(StrWeekdayNames), entry)) return false;
  // The one position serves both the entries and the combo rows; SelectedFile relies on the two
  // having equal indexes.
  int at = InsertLogEntry(entries_, entry);
  insertItem(at, Latin1(entry.text), entry.date);
  return true;
}

// Empty when nothing is chosen (index -1), which ShowLog and DeleteLog take as nothing to do.
std::string TLogBox::SelectedFile() const {
  int at = currentIndex();
  if (at < 0 || at >= static_cast<int>(entries_.size())) return std::string();
  return entries_[static_cast<size_t>(at)].fileName;
}

LogDlg::LogDlg(TavrinDlg* dlg) : TavrinPage(dlg, kLogPageId) {}

void LogDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto* top = new QGridLayout;
  level_ = SetControlId(new QComboBox(this), 900);
  for (int id = StrLogLevelFirst; id < StrLogLevelFirst + 6; ++id) level_->addItem(Latin1(Text(id)));
  maxLogTime_ = SetControlId(new QLineEdit(this), 995);
  maxLogTime_->setMaxLength(9);
  maxLogTime_->setMaximumWidth(60);
  maxLogTime_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
  top->addWidget(new QLabel(QStringLiteral("Logging level:"), this), 0, 0);
  top->addWidget(level_, 0, 1);
  auto* keep = new QHBoxLayout;
  keep->addWidget(new QLabel(QStringLiteral("Delete logs older"), this));
  keep->addWidget(maxLogTime_);
  keep->addWidget(new QLabel(QStringLiteral("days"), this));
  keep->addStretch(1);
  top->addLayout(keep, 1, 0, 1, 2);
  body->addLayout(top);

  auto* logs = new QGroupBox(QStringLiteral("Logs"), this);
  auto* lg = new QGridLayout(logs);
  for (int i = 0; i < 3; ++i) {
    logs_[i] = new TLogBox(logs, kBoxIds[i], kLetters[i]);
    // The IMAP4 Show button takes its id once the shared Support button
    // has left 980 for 981.
    show_[i] = SetControlId(new QPushButton(QStringLiteral("Show"), logs), i < 2 ? kBoxIds[i] + 10 : 0);
    delete_[i] = SetControlId(new QPushButton(QStringLiteral("Delete"), logs), kBoxIds[i] + 20);
    lg->addWidget(new QLabel(QString::fromLatin1(kBoxLabels[i]), logs), i, 0);
    lg->addWidget(logs_[i], i, 1);
    lg->addWidget(show_[i], i, 2);
    lg->addWidget(delete_[i], i, 3);
    for (QPushButton* b : {show_[i], delete_[i]}) b->setAutoDefault(false);
    connect(logs_[i], &QComboBox::currentIndexChanged, this, [this] { EnableButtons(); });
    connect(show_[i], &QPushButton::clicked, this, [this, i] { ShowLog(i); });
    connect(delete_[i], &QPushButton::clicked, this, [this, i] { DeleteLog(i); });
  }
  body->addWidget(logs);

  auto* dirs = new QGroupBox(QStringLiteral("Directories"), this);
  auto* dg = new QGridLayout(dirs);
  const char* labels[4] = {"&Temp files:", "&Mail directories:", "&Configuration:", "&HTML files:"};
  for (int i = 0; i < 4; ++i) {
    // Edit ids run 200, 220, 240, 260, and the browse button beside each has 10 more.
    paths_[i] = SetControlId(new QLineEdit(dirs), 200 + 20 * i);
    paths_[i]->setMaxLength(static_cast<int>(kPathWidth - 1));
    auto* label = new QLabel(QString::fromLatin1(labels[i]), dirs);
    label->setBuddy(paths_[i]);
    QPushButton* browse = BrowseButton(dirs, 210 + 20 * i, BrowseKind::Folder);
    dg->addWidget(label, i, 0);
    dg->addWidget(paths_[i], i, 1);
    dg->addWidget(browse, i, 2);
    QLineEdit* edit = paths_[i];
    connect(browse, &QPushButton::clicked, this, [this, edit] { ChooseDirectory(edit); });
  }
  body->addWidget(dirs);
  BuildPage(body);
  if (auto* support = guikit::FindControl<QPushButton>(this, kIdSupport)) SetControlId(support, 981);
  SetControlId(show_[2], 980);

  for (QLineEdit* e : {paths_[0], paths_[1], paths_[3], maxLogTime_})
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!loading_) Changed();
    });
  connect(paths_[2], &QLineEdit::textChanged, this, [this](const QString& text) {
    if (loading_) return;
    ShareConfigPath(dlg(), this, text);
    Changed();
  });
  connect(level_, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) Changed();
  });
  SetData();
}

void LogDlg::SetData() {
  loading_ = true;
  const ServerSettingsBlock& g = dlg()->settings().g;
  // A stored level outside 0 to 5 has no row, so the box shows no choice.
  level_->setCurrentIndex(g.LogLevel >= 0 && g.LogLevel <= 5 ? g.LogLevel : -1);
  paths_[0]->setText(Latin1(g.TempPath));
  paths_[1]->setText(Latin1(g.MailPath));
  paths_[2]->setText(Latin1(g.ConfigPath));
  paths_[3]->setText(Latin1(g.HTMLPath));
  maxLogTime_->setText(QString::number(g.MaxLogTime));
  // Forgets the cached viewer, so LocalViewer reads the registry again on the next remote use.
  remoteViewer_.clear();
  loading_ = false;
  // 7 is 1 + 2 + 4, the bits of all three lists.
  UpdateLogList(7);
  dirty_ = false;
}

// Takes a path from outside this field. Under loading_ the textChanged handler returns at once, so
// the path is not handed to ShareConfigPath again and the page is not marked changed.
void LogDlg::ShowConfigPath(const QString& path) {
  if (paths_[2] == nullptr || paths_[2]->text() == path) return;
  loading_ = true;
  paths_[2]->setText(path);
  loading_ = false;
}

// The number is checked before the first write to `g`, so a refused save leaves the settings block
// as it was.
bool LogDlg::SaveData() {
  ServerSettingsBlock& g = dlg()->settings().g;
  // The days by the rule of the setting (the field takes digits only, so
  // only a number too large is refused); empty: the default.
  const std::string days = ToBytes(maxLogTime_->text());
  int32_t maxLogTime = 7;
  if (!days.empty())
    if (std::string why = ReadNumber(days, *SettingRuleOf("g.MaxLogTime"), &maxLogTime);
        !why.empty()) {
      ErrorBox(this, FormatText(StrBadNumber, "Delete logs older", why), 0);
      return false;
    }
  // Cuts the converted bytes to kPathWidth - 1; the field's own limit counts characters, not
  // bytes.
  g.TempPath = ToBytes(paths_[0]->text()).substr(0, kPathWidth - 1);
  g.MailPath = ToBytes(paths_[1]->text()).substr(0, kPathWidth - 1);
  g.ConfigPath = ToBytes(paths_[2]->text()).substr(0, kPathWidth - 1);
  g.HTMLPath = ToBytes(paths_[3]->text()).substr(0, kPathWidth - 1);
  g.LogLevel = level_->currentIndex();
  g.MaxLogTime = maxLogTime;
  Saved();
  return true;
}

// 0 when the dialog works on this machine; DeleteLog and ChooseDirectory pass the result on in
// either case.
int LogDlg::RemoteSocket() const { return dlg()->remote() ? dlg()->session().fd() : 0; }

// Refills only the lists whose bit is set: 5 would refill SMTP and IMAP4. The lists are emptied
// before the listing is requested, so a failed remote request leaves them empty instead of showing
// old names.
void LogDlg::UpdateLogList(int bits) {
  for (int i = 0; i < 3; ++i) {
    if (!(bits & (1 << i))) continue;
    // Without the blocker, clearing could fire currentIndexChanged and run EnableButtons midway;
    // it is called once at the end instead.
    QSignalBlocker quiet(logs_[i]);
    logs_[i]->Clear();
  }
  std::string listing;
  const AppletSettings& s = dlg()->settings();
  if (dlg()->remote()) {
    if (!dlg()->session().Ask("GETSTREAM LOGS " + std::to_string(bits) + "\r\n", ConfigSession::Answer::Line,
                              listing)) {
      dlg()->EndSession();
      return;
    }
  } else {
    listing = WithServerSettings(s.g, [&] { return ListLogFiles(std::to_string(bits)); });
  }
  for (int i = 0; i < 3; ++i) {
    if (!(bits & (1 << i))) continue;
    QSignalBlocker quiet(logs_[i]);
    // AddLog refuses a name that is not a dated log, and its result is ignored, so such a name is
    // just not listed.
    for (const std::string& name : LogNamesOf(listing, kLetters[i])) logs_[i]->AddLog(name);
    // Row 0 is the newest log; -1 leaves an empty list without a choice.
    logs_[i]->setCurrentIndex(logs_[i]->count() > 0 ? 0 : -1);
  }
  EnableButtons();
}

void LogDlg::EnableButtons() {
  for (int i = 0; i < 3; ++i) {
    bool chosen = logs_[i]->currentIndex() >= 0;
    show_[i]->setEnabled(chosen);
    delete_[i]->setEnabled(chosen);
  }
}

void LogDlg::ChooseDirectory(QLineEdit* edit) {
  std::string path = ToBytes(edit->text()).substr(0, kPathWidth - 1);
  if (!guikit::ChooseDirectory(this, path, RemoteSocket(), dlg()->settings().g.RemoteServer)) return;
  // Setting a different text fires textChanged, so a new configuration path also goes through
  // ShareConfigPath.
  edit->setText(Latin1(path));
  Changed();
}

// The viewer runs on this machine, so in a remote session the LogViewer of the loaded settings is
// passed over for this machine's registry value, or the default when that is missing or empty. The
// answer is kept in remoteViewer_ until SetData clears it.
std::string LogDlg::LocalViewer() {
  if (!dlg()->remote()) return dlg()->settings().g.LogViewer;
  if (remoteViewer_.empty()) {
    std::string stored;
    if (!platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, "LogViewer", kPathWidth, stored) ||
        stored.empty())
      stored = kDefaultLogViewer;
    remoteViewer_ = stored;
  }
  return remoteViewer_;
}

// Gets a local path first, by fetching the file in a remote session or joining LogPath and the
// name otherwise, then starts the viewer on it.
void LogDlg::ShowLog(int list) {
  std::string name = logs_[list]->SelectedFile();
  if (name.empty()) return;
  const AppletSettings& s = dlg()->settings();
  std::string path;
  if (dlg()->remote()) {
    WaitCursor wait;
    int fetched = WithServerSettings(s.g, [&] {
      return FetchRemoteLogFile(name, dlg()->session().fd(), s.g.RemoteServer, path);
    });
    if (!fetched) {
      ErrorBox(this, FormatText(StrLogNotFetched, name), guikit::MB_ICONEXCLAMATION);
      return;
    }
  } else {
    path = s.g.LogPath + "/" + name;
  }
  std::string viewer = LocalViewer();
  if (!IsWindowsNt) {
    // The desktop build asks which program to use, and keeps the answer
    // for this machine only.
    ViewerDlg ask(this, viewer);
    if (ask.Execute() != guikit::IDOK) return;
    if (dlg()->remote())
      remoteViewer_ = viewer;
    else
      dlg()->settings().g.LogViewer = viewer;
  }
  if (!StartLogViewer(viewer, path))
    guikit::ShowMessageBox(this, FormatText(StrViewerFailed, viewer), "", guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
}

void LogDlg::DeleteLog(int list) {
  std::string name = logs_[list]->SelectedFile();
  if (name.empty()) return;
  const AppletSettings& s = dlg()->settings();
  // A log that is gone already changes nothing but the refilled list.
  WithServerSettings(s.g, [&] { return DeleteRemoteLogFile(name, RemoteSocket(), s.g.RemoteServer); });
  // Only the list deleted from is refilled: list 2 gives bit 4, IMAP4.
  UpdateLogList(1 << list);
}

}  // namespace applet
