/*
 * Builds the Exchange page, fills it from the dialog's settings and writes it back on a save.
 * SetupWindow creates and connects the controls and ends with SetData; SaveData gathers the same
 * controls into an ExchangeModel and lets ExchangeToSettings judge it. One tree widget serves all
 * three priorities: the list on view lives in its rows and the other two in schedules_, so the
 * rows must be put back there before another list is shown or a save is made. Clear Cache and
 * Execute act at once, through the session when the dialog is remote and on this machine
 * otherwise.
 */
#include "applet/exchange_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "common/service_control.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// Indexed by SchedulePriority, like priorities_ and schedules_, so the order must stay Normal,
// High, Low.
constexpr int kPriorityRadios[3] = {240, 250, 260};
constexpr int kImageSize = 20;

// The eight pictures of the task list: a clock for timed tasks (0), a
// stack of letters for the outbasket count (3), an arrow for "as mail
// arrives" (4), the same two with a red mark when the task connects even
// without waiting mail (5, 6), "E" for an ETRN request (7); 1 and 2 are
// spare.
QIcon ScheduleIcon(int image) {
  QPixmap pm(kImageSize, kImageSize);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.2));
  switch (image) {
    case 0:
    case 5:
      p.setBrush(QColor(255, 255, 210));
      p.drawEllipse(2, 2, 15, 15);
      p.drawLine(10, 10, 10, 5);
      p.drawLine(10, 10, 14, 10);
      break;
    case 3:
      p.setBrush(QColor(230, 230, 255));
      // Drawn from the back to the front: the rectangles start at (6, 10), (4, 7) and (2, 4), and
      // each filled one covers part of the one before.
      for (int i = 2; i >= 0; --i) p.drawRect(2 + 2 * i, 4 + 3 * i, 12, 8);
      break;
    case 4:
    case 6:
      p.setBrush(QColor(0, 130, 0));
      p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(11, 7), QPoint(11, 3), QPoint(17, 10), QPoint(11, 17),
                              QPoint(11, 13), QPoint(3, 13)}));
      break;
    case 7:
      p.setBrush(QColor(255, 240, 200));
      p.drawRect(2, 2, 15, 15);
      p.drawText(QRect(2, 2, 16, 16), Qt::AlignCenter, QStringLiteral("E"));
      break;
    default:
      p.setBrush(Qt::lightGray);
      p.drawRect(4, 4, 11, 11);
      break;
  }
  // The mark comes after the picture so that it lies on top of it, in the lower right corner.
  if (image == 5 || image == 6) {
    p.setBrush(Qt::red);
    p.setPen(Qt::NoPen);
    p.drawEllipse(13, 13, 6, 6);
  }
  return QIcon(pm);
}

// Shows the wait cursor for as long as the object lives. Qt keeps override cursors on a stack, so
// each one set needs its own restore; the destructor sees to that on every way out of the block.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

SmtpDlg::SmtpDlg(TavrinDlg* dlg) : TavrinPage(dlg, kExchangePageId) {}

// The order matters towards the end: BuildPage takes the finished layout, the signals are
// connected, and SetData comes last because it writes to nearly all the controls made above. The
// widgets have Qt parents that delete them, so the members are plain pointers.
void SmtpDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto check = [](int id, const char* text, QWidget* parent) {
    return SetControlId(new QCheckBox(QString::fromLatin1(text), parent), id);
  };
  auto edit = [](int id, QWidget* parent, int width) {
    auto* e = SetControlId(new QLineEdit(parent), id);
    // ExchangeToSettings cuts the two number fields at the same 127 characters, so what can be
    // typed there is read in full.
    e->setMaxLength(127);
    if (width > 0) e->setMaximumWidth(width);
    return e;
  };
  auto button = [](int id, const char* text, QWidget* parent) {
    auto* b = SetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text field
    // could then press one of them.
    b->setAutoDefault(false);
    return b;
  };

  auto* dns = new QGroupBox(QStringLiteral("DNS"), this);
  auto* dg = new QGridLayout(dns);
  dnsLookup_ = check(110, "Use DNS-Lookup", dns);
  ipCache_ = check(140, "Use IP-Cache size with max.", dns);
  ipCacheSize_ = edit(150, dns, 70);
  kb_ = SetControlId(new QLabel(QStringLiteral("KB"), dns), 151);
  clearCache_ = button(160, "Clear Cache", dns);
  noMx_ = SetControlId(new QLabel(QStringLiteral("If no MX record available:"), dns), 501);
  domainAsHost_ = check(500, "Use domain as Hostname", dns);
  searchSubDomains_ = check(510, "Search sub domains", dns);
  exchangeHostOn_ = check(120, "Forward to Exchange-Host:", dns);
  exchangeHost_ = edit(130, dns, 0);
  dg->addWidget(dnsLookup_, 0, 0, 1, 4);
  dg->addWidget(ipCache_, 1, 0);
  dg->addWidget(ipCacheSize_, 1, 1);
  dg->addWidget(kb_, 1, 2);
  dg->addWidget(clearCache_, 1, 3);
  dg->addWidget(noMx_, 2, 0, 1, 4);
  dg->addWidget(domainAsHost_, 3, 0);
  dg->addWidget(searchSubDomains_, 3, 1, 1, 3);
  dg->addWidget(exchangeHostOn_, 4, 0);
  dg->addWidget(exchangeHost_, 4, 1, 1, 3);
  body->addWidget(dns);

  auto* outbasket = new QGroupBox(QStringLiteral("Outbasket"), this);
  auto* og = new QGridLayout(outbasket);
  auto* radios = new QButtonGroup(outbasket);
  auto* priorityRow = new QHBoxLayout;
  priorityRow->addWidget(new QLabel(QStringLiteral("Priority:"), outbasket));
  const char* names[3] = {"Normal", "High", "Low"};
  for (int i = 0; i < 3; ++i) {
    priorities_[static_cast<size_t>(i)] =
        SetControlId(new QRadioButton(QString::fromLatin1(names[i]), outbasket), kPriorityRadios[i]);
    radios->addButton(priorities_[static_cast<size_t>(i)]);
    priorityRow->addWidget(priorities_[static_cast<size_t>(i)]);
  }
  priorityRow->addStretch(1);
  // The widget keeps Qt's single selection, which is why the handlers take the front of
  // selectedItems() as the one selected row.
  tasks_ = SetControlId(new QTreeWidget(outbasket), 200);
  tasks_->setHeaderHidden(true);
  tasks_->setRootIsDecorated(false);
  tasks_->setIconSize(QSize(kImageSize, kImageSize));
  tasks_->setMaximumHeight(110);
  add_ = button(210, "Add", outbasket);
  edit_ = button(220, "Edit", outbasket);
  remove_ = button(230, "Remove", outbasket);
  execute_ = button(205, "Execute", outbasket);
  og->addLayout(priorityRow, 0, 0, 1, 2);
  og->addWidget(tasks_, 1, 0, 4, 1);
  og->addWidget(add_, 1, 1);
  og->addWidget(edit_, 2, 1);
  og->addWidget(remove_, 3, 1);
  og->addWidget(execute_, 4, 1);
  body->addWidget(outbasket);

  auto* esmtp = new QGroupBox(QStringLiteral("ESMTP"), this);
  auto* eg = new QGridLayout(esmtp);
  esmtp_ = check(400, "Use ESMTP protocol", esmtp);
  maxSize_ = check(410, "Max. message size:", esmtp);
  maxMsgSize_ = edit(420, esmtp, 100);
  bytes_ = SetControlId(new QLabel(QStringLiteral("Bytes"), esmtp), 421);
  sendEsmtp_ = check(430, "Send messages", esmtp);
  withEsmtp_ = SetControlId(new QLabel(QStringLiteral("with ESMTP"), esmtp), 431);
  sendSize_ = check(440, "Send message size", esmtp);
  eg->addWidget(esmtp_, 0, 0, 1, 3);
  eg->addWidget(maxSize_, 1, 0);
  eg->addWidget(maxMsgSize_, 1, 1);
  eg->addWidget(bytes_, 1, 2);
  eg->addWidget(sendEsmtp_, 2, 0);
  eg->addWidget(withEsmtp_, 2, 1, 1, 2);
  eg->addWidget(sendSize_, 3, 0, 1, 3);
  body->addWidget(esmtp);
  BuildPage(body);

  EnableTaskButtons(false);
  // clicked comes only from the user, not from setChecked, so SetData can fill the boxes without
  // marking the page as changed.
  for (QCheckBox* c : {dnsLookup_, exchangeHostOn_, ipCache_, esmtp_, maxSize_, sendEsmtp_, sendSize_, domainAsHost_,
                       searchSubDomains_})
    connect(c, &QCheckBox::clicked, this, [this] {
      Enabling();
      // They come back with the next click in the list.
      EnableTaskButtons(false);
      Changed();
    });
  // Unlike clicked, textChanged is also sent when the program calls setText, so loading_ has to
  // hold it back during SetData.
  for (QLineEdit* e : {exchangeHost_, ipCacheSize_, maxMsgSize_})
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!loading_) Changed();
    });
  for (int i = 0; i < 3; ++i)
    connect(priorities_[static_cast<size_t>(i)], &QRadioButton::clicked, this, [this, i] { ShowPriority(i); });
  // Needed beside the selection signal below: after a check box has switched the buttons off, a
  // click on the row that is already selected changes no selection, and only itemClicked brings
  // them back.
  connect(tasks_, &QTreeWidget::itemClicked, this, [this] { EnableTaskButtons(tasks_->currentItem() && tasks_->currentItem()->isSelected()); });
  connect(tasks_, &QTreeWidget::itemSelectionChanged, this,
          [this] { EnableTaskButtons(!tasks_->selectedItems().isEmpty()); });
  connect(add_, &QPushButton::clicked, this, &SmtpDlg::AddTask);
  connect(edit_, &QPushButton::clicked, this, &SmtpDlg::EditTask);
  connect(remove_, &QPushButton::clicked, this, &SmtpDlg::RemoveTask);
  connect(clearCache_, &QPushButton::clicked, this, &SmtpDlg::ClearCache);
  connect(execute_, &QPushButton::clicked, this, &SmtpDlg::Execute);
  SetData();
}

void SmtpDlg::EnableTaskButtons(bool on) {
  edit_->setEnabled(on);
  remove_->setEnabled(on);
}

// Greys out what depends on an unticked box but leaves ticks and texts alone, so they are still
// there when the box is ticked again. With DNS look-up off, the cache size is grey even if its own
// box is ticked. The exchange host does not depend on DNS.
void SmtpDlg::Enabling() {
  const bool dns = dnsLookup_->isChecked();
  const bool esmtp = esmtp_->isChecked();
  exchangeHost_->setEnabled(exchangeHostOn_->isChecked());
  ipCache_->setEnabled(dns);
  ipCacheSize_->setEnabled(dns && ipCache_->isChecked());
  kb_->setEnabled(dns && ipCache_->isChecked());
  // The element type is spelled out because check boxes and a label have no common pointer type
  // the compiler would deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{domainAsHost_, noMx_, searchSubDomains_}) w->setEnabled(dns);
  maxSize_->setEnabled(esmtp);
  maxMsgSize_->setEnabled(esmtp && maxSize_->isChecked());
  bytes_->setEnabled(esmtp && maxSize_->isChecked());
  sendEsmtp_->setEnabled(esmtp);
  withEsmtp_->setEnabled(esmtp);
  sendSize_->setEnabled(esmtp && sendEsmtp_->isChecked());
}

void SmtpDlg::SetData() {
  // Keeps the setText calls below from reporting a change; it is lifted only after the last
  // control is filled.
  loading_ = true;
  const AppletSettings& s = dlg()->settings();
  ExchangeModel m = ExchangeFromSettings(s);
  dnsLookup_->setChecked(m.dnsLookup);
  exchangeHostOn_->setChecked(m.exchangeHostOn);
  exchangeHost_->setText(Latin1(m.exchangeHost));
  ipCache_->setChecked(m.ipCache);
  ipCacheSize_->setText(Latin1(m.ipCacheSize));
  domainAsHost_->setChecked(m.domainAsHost);
  searchSubDomains_->setChecked(m.searchSubDomains);
  // This machine's disk says nothing about a server's cache: remotely the
  // button is always offered.
  clearCache_->setEnabled(dlg()->remote() || IpCacheHoldsData(s.g.CachePath));
  schedules_ = m.schedules;
  priorities_[ScheduleNormal]->setChecked(true);
  // setChecked sends no clicked signal, so ShowPriority does not run here; shown_ and the rows
  // have to be set by hand to match the radio button.
  shown_ = ScheduleNormal;
  SetScheduleValues(schedules_[ScheduleNormal]);
  esmtp_->setChecked(m.esmtp);
  maxSize_->setChecked(m.maxSize);
  sendEsmtp_->setChecked(m.sendEsmtp);
  sendSize_->setChecked(m.sendSize);
  maxMsgSize_->setText(Latin1(m.maxMsgSize));
  // Comes after all boxes are set, because it reads their ticks.
  Enabling();
  loading_ = false;
  dirty_ = false;
}

// Rebuilds the rows from the tree, which is the only place that holds edits to the list on view.
// The schedule text comes from the item's data, since the visible text is just the description.
std::vector<ScheduleRow> SmtpDlg::Rows() const {
  std::vector<ScheduleRow> rows;
  for (int i = 0; i < tasks_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tasks_->topLevelItem(i);
    rows.push_back({ToBytes(item->data(0, kScheduleTextRole).toString()), ToBytes(item->text(0)),
                    item->data(0, kScheduleImageRole).toInt()});
  }
  return rows;
}

// Stores under the two roles what Rows reads back later; the tree takes ownership of the item.
void SmtpDlg::AppendRow(const ScheduleRow& row) {
  auto* item = new QTreeWidgetItem(QStringList(Latin1(row.description)));
  item->setData(0, kScheduleTextRole, Latin1(row.text));
  item->setData(0, kScheduleImageRole, row.image);
  item->setIcon(0, ScheduleIcon(row.image));
  tasks_->addTopLevelItem(item);
}

void SmtpDlg::InsertScheduleItem(const SCHEDULESTRUCT& entry, bool append) {
  if (!append) {
    QList<QTreeWidgetItem*> selected = tasks_->selectedItems();
    // Deleting an item also takes it out of the tree. The changed entry is then appended, so it
    // moves to the end of the list.
    if (!selected.isEmpty()) delete selected.front();
  }
  AppendRow(MakeScheduleRow(entry));
}

void SmtpDlg::SetScheduleValues(const std::string& list) {
  tasks_->clear();
  for (const ScheduleRow& row : ScheduleRows(list)) AppendRow(row);
  EnableTaskButtons(false);
}

std::string SmtpDlg::GetScheduleValues() const { return JoinSchedules(Rows()); }

void SmtpDlg::ShowPriority(int priority) {
  if (priority == shown_) return;
  // The rows must be saved under the old priority before shown_ changes. Going from Normal (0) to
  // High (1), they go to schedules_[0] and then schedules_[1] is shown; with shown_ set first,
  // Normal's rows would overwrite the High list.
  schedules_[static_cast<size_t>(shown_)] = GetScheduleValues();
  shown_ = priority;
  SetScheduleValues(schedules_[static_cast<size_t>(priority)]);
}

void SmtpDlg::AddTask() {
  SCHEDULESTRUCT entry;
  entry.days = ScheduleAllDays;
  guikit::TScheduleDlg2 editor(this, kOutbasketTaskDlgId, entry);
  if (editor.Execute() != guikit::IDOK) return;
  // Checked before anything is inserted, so a refusal leaves the list as it was. SIZE_MAX matches
  // no row, so the new one counts in addition to all the others.
  if (!ScheduleFits(Rows(), MakeScheduleRow(entry), SIZE_MAX)) {
    ErrorBox(this, Text(StrScheduleListFull), guikit::MB_ICONEXCLAMATION);
    return;
  }
  InsertScheduleItem(entry, true);
  EnableTaskButtons(false);
  Changed();
}

void SmtpDlg::EditTask() {
  QList<QTreeWidgetItem*> selected = tasks_->selectedItems();
  if (selected.isEmpty()) return;
  const size_t at = static_cast<size_t>(tasks_->indexOfTopLevelItem(selected.front()));
  SCHEDULESTRUCT entry;
  // Parsed from the stored schedule text, so the editor opens with the entry as it would be saved.
  ParseSchedule(entry, ToBytes(selected.front()->data(0, kScheduleTextRole).toString()).c_str());
  guikit::TScheduleDlg2 editor(this, kOutbasketTaskDlgId, entry);
  if (editor.Execute() != guikit::IDOK) return;
  // Passing `at` leaves the old version out of the sum, so a full list can still be edited as long
  // as the new text finds room.
  if (!ScheduleFits(Rows(), MakeScheduleRow(entry), at)) {
    ErrorBox(this, Text(StrScheduleListFull), guikit::MB_ICONEXCLAMATION);
    return;
  }
  InsertScheduleItem(entry, false);
  // When the current row is deleted, Qt may move the selection to a neighbour; clearing it keeps
  // the next Edit or Remove from hitting a row the user did not pick.
  tasks_->clearSelection();
  EnableTaskButtons(false);
  Changed();
}

// A list that gets shorter always fits, so there is no length check here.
void SmtpDlg::RemoveTask() {
  QList<QTreeWidgetItem*> selected = tasks_->selectedItems();
  if (selected.isEmpty()) return;
  delete selected.front();
  tasks_->clearSelection();
  EnableTaskButtons(false);
  Changed();
}

// Does not call Changed: it deletes a file and touches no setting, so there is nothing to save.
void SmtpDlg::ClearCache() {
  const std::string file = IpCacheFile(dlg()->settings().g.CachePath);
  if (dlg()->remote()) {
    // The answer ("OK" or "ERR") changes nothing here: the button goes
    // either way, as it does locally.
    std::string answer;
    // False means the exchange itself failed, not that the server said no. The session is then
    // ended and the button stays as it was.
    if (!dlg()->session().Ask("GETSTREAM DELFILE " + file + "\r\n", ConfigSession::Answer::Prompt, answer)) {
      dlg()->EndSession();
      return;
    }
  } else {
    std::error_code ec;
    // With an error code, a file that is missing or cannot be removed raises no exception.
    std::filesystem::remove(file, ec);
  }
  clearCache_->setEnabled(false);
}

void SmtpDlg::Execute() {
  // Declared outside the block so that EndSession is called after the wait cursor has been taken
  // back.
  bool broken = false;
  {
    WaitCursor wait;
    if (dlg()->remote()) {
      std::string answer;
      broken = !dlg()->session().Ask("EXEC SMTP\r\n", ConfigSession::Answer::Prompt, answer);
    } else {
      // A stopped service is started first: the request is for mail to go
      // out now, whatever state the service was left in.
      if (ControlSuiteService(SuiteServiceSmtp, ServiceQuery) != SuiteStateRunning)
        ControlSuiteService(SuiteServiceSmtp, ServiceStart);
      // Sent after the start above, since the request is meant for a running service.
      SendRunNowRequest(SuiteServiceSmtp);
    }
  }
  if (broken) dlg()->EndSession();
}

bool SmtpDlg::SaveData() {
  ExchangeModel m;
  m.dnsLookup = dnsLookup_->isChecked();
  m.ipCache = ipCache_->isChecked();
  m.ipCacheSize = ToBytes(ipCacheSize_->text());
  m.domainAsHost = domainAsHost_->isChecked();
  m.searchSubDomains = searchSubDomains_->isChecked();
  m.exchangeHostOn = exchangeHostOn_->isChecked();
  m.exchangeHost = ToBytes(exchangeHost_->text());
  // The list on view may hold edits that are only in the tree, so it is fetched before schedules_
  // is copied into the model.
  schedules_[static_cast<size_t>(shown_)] = GetScheduleValues();
  m.schedules = schedules_;
  m.esmtp = esmtp_->isChecked();
  m.maxSize = maxSize_->isChecked();
  m.maxMsgSize = ToBytes(maxMsgSize_->text());
  m.sendEsmtp = sendEsmtp_->isChecked();
  m.sendSize = sendSize_->isChecked();
  std::string refusal = ExchangeToSettings(m, dlg()->settings());
  // An empty string means the values were accepted. After a refusal Saved is not called, and false
  // tells the caller that the save did not go through.
  if (!refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

}  // namespace applet
