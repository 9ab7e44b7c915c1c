/*
 * Builds the controls of the page and moves values between them and an OptionsModel. SetupWindow
 * creates and connects the widgets, then calls SetData, which fills them from the dialog's
 * settings; SaveData reads them back and hands the model to OptionsToSettings. Edits reach the
 * dialog through Changed, while loading_ keeps the signals of a load from counting as edits. One
 * list box serves two keyword texts, so shownRadio_ must name the text on show whenever the list
 * is read back or refilled.
 */
#include "applet/options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {
// These control ids double as the values of shownRadio_. kHighRadio equals the 210 that member
// starts with in the header, so the two must change together.
constexpr int kHighRadio = 210;
constexpr int kLowRadio = 220;
}  // namespace

OptionsDlg::OptionsDlg(TavrinDlg* dlg) : TavrinPage(dlg, kOptionsPageId) {}

void OptionsDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto check = [](int id, const char* text, QWidget* parent) {
    return SetControlId(new QCheckBox(QString::fromLatin1(text), parent), id);
  };
  auto edit = [](int id, QWidget* parent) {
    auto* e = SetControlId(new QLineEdit(parent), id);
    e->setMaxLength(127);
    e->setMaximumWidth(80);
    return e;
  };

  auto* undeliverable = new QGroupBox(QStringLiteral("Undeliverable mail"), this);
  auto* ug = new QGridLayout(undeliverable);
  returnToOriginator_ = check(300, "Return to originator", undeliverable);
  infoAdmin_ = check(310, "Send info to aministrator", undeliverable);
  attachOriginal_ = check(330, "Attach original message", undeliverable);
  infoOriginatorDelay_ = check(360, "Info to originator, during delivery problems after", undeliverable);
  warn_ = edit(370, undeliverable);
  warnUnit_ = SetControlId(new QComboBox(undeliverable), 380);
  return_ = edit(340, undeliverable);
  returnUnit_ = SetControlId(new QComboBox(undeliverable), 350);
  auto* returnLabel = new QLabel(QStringLiteral("Mail is undeliverable after"), undeliverable);
  returnLabel->setBuddy(return_);
  ug->addWidget(returnLabel, 0, 0);
  ug->addWidget(return_, 0, 1);
  ug->addWidget(returnUnit_, 0, 2);
  ug->addWidget(returnToOriginator_, 1, 0, 1, 3);
  ug->addWidget(infoAdmin_, 2, 0, 1, 3);
  ug->addWidget(attachOriginal_, 3, 0, 1, 3);
  ug->addWidget(infoOriginatorDelay_, 4, 0);
  ug->addWidget(warn_, 4, 1);
  ug->addWidget(warnUnit_, 4, 2);
  attachOriginal_->setContentsMargins(20, 0, 0, 0);
  body->addWidget(undeliverable);

  auto* priority = new QGroupBox(QStringLiteral("Priority keywords"), this);
  auto* pg = new QGridLayout(priority);
  high_ = SetControlId(new QRadioButton(QStringLiteral("High priority"), priority), kHighRadio);
  low_ = SetControlId(new QRadioButton(QStringLiteral("Low priority"), priority), kLowRadio);
  auto* radios = new QButtonGroup(priority);
  radios->addButton(high_);
  radios->addButton(low_);
  keywords_ = SetControlId(new QListWidget(priority), 230);
  keywords_->setMaximumHeight(100);
  add_ = SetControlId(new QPushButton(QStringLiteral("Add"), priority), 240);
  remove_ = SetControlId(new QPushButton(QStringLiteral("Remove"), priority), 250);
  // An auto-default button in a dialog can be pressed by Enter; with this off, Enter elsewhere on
  // the page does not add or remove a keyword.
  add_->setAutoDefault(false);
  remove_->setAutoDefault(false);
  pg->addWidget(high_, 0, 0);
  pg->addWidget(low_, 1, 0);
  pg->addWidget(keywords_, 0, 1, 3, 1);
  pg->addWidget(add_, 0, 2);
  pg->addWidget(remove_, 1, 2);
  body->addWidget(priority);

  auto* more = new QGroupBox(QStringLiteral("Miscellaneous"), this);
  auto* mg = new QGridLayout(more);
  replyTo_ = check(520, "Generate 'Reply-To:' entry if not exist", more);
  receipts_ = check(530, "Confirmation of receipt, at demand", more);
  diskSpace_ = check(600, "Info to administrator, if free disk space less than", more);
  minDiskSpace_ = edit(610, more);
  mbyte_ = SetControlId(new QLabel(QStringLiteral("MByte"), more), 611);
  mg->addWidget(replyTo_, 0, 0, 1, 3);
  mg->addWidget(receipts_, 1, 0, 1, 3);
  mg->addWidget(diskSpace_, 2, 0);
  mg->addWidget(minDiskSpace_, 2, 1);
  mg->addWidget(mbyte_, 2, 2);
  body->addWidget(more);
  BuildPage(body);

  // The position of a text is the unit number that SetData selects and SaveData reads back, so
  // another order here would change what an index means. Filling comes before the connections
  // below because the first item moves the index from -1 to 0, which would otherwise mark the time
  // as edited.
  for (QComboBox* c : {returnUnit_, warnUnit_})
    for (int id : {StrMinutes, StrHours, StrDays, StrRetries}) c->addItem(Latin1(Text(id)));
  remove_->setEnabled(false);

  // setChecked does not emit clicked, so a load needs no loading_ test here.
  for (QCheckBox* c : {returnToOriginator_, infoAdmin_, attachOriginal_, infoOriginatorDelay_, replyTo_, receipts_,
                       diskSpace_})
    connect(c, &QCheckBox::clicked, this, [this] {
      Enabling();
      Changed();
    });
  // A time counts as edited with its number or its unit: only then is it
  // saved from what the page shows.
  auto timer = [this](QLineEdit* e, QComboBox* unit, bool* edited) {
    // textChanged fires for the setText calls in SetData too, hence the loading_ test. The
    // captured pointer stays valid because it points to a member of this page, which is also the
    // context object of the connection.
    connect(e, &QLineEdit::textChanged, this, [this, edited] {
      if (loading_) return;
      *edited = true;
      Changed();
    });
    connect(unit, &QComboBox::currentIndexChanged, this, [this, edited] {
      if (loading_) return;
      *edited = true;
      Changed();
    });
  };
  timer(return_, returnUnit_, &returnEdited_);
  timer(warn_, warnUnit_, &warnEdited_);
  connect(minDiskSpace_, &QLineEdit::textChanged, this, [this] {
    if (!loading_) Changed();
  });
  // Connected to clicked for the same reason: SetData checks the High radio and fills the list
  // itself, and ShowPriority must not run for that.
  connect(high_, &QRadioButton::clicked, this, [this] { ShowPriority(kHighRadio); });
  connect(low_, &QRadioButton::clicked, this, [this] { ShowPriority(kLowRadio); });
  connect(keywords_, &QListWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!keywords_->selectedItems().isEmpty()); });
  connect(add_, &QPushButton::clicked, this, &OptionsDlg::AddKeyword);
  connect(remove_, &QPushButton::clicked, this, &OptionsDlg::RemoveKeyword);
  SetData();
}

// SetData has to call this itself, since setChecked runs no click handler. Fields that depend on
// an unchecked box are greyed out but keep their values, and SaveData reads them all the same.
void OptionsDlg::Enabling() {
  attachOriginal_->setEnabled(infoAdmin_->isChecked());
  warn_->setEnabled(infoOriginatorDelay_->isChecked());
  warnUnit_->setEnabled(infoOriginatorDelay_->isChecked());
  minDiskSpace_->setEnabled(diskSpace_->isChecked());
  mbyte_->setEnabled(diskSpace_->isChecked());
}

void OptionsDlg::SetData() {
  loading_ = true;
  OptionsModel m = OptionsFromSettings(dlg()->settings());
  returnToOriginator_->setChecked(m.returnToOriginator);
  infoAdmin_->setChecked(m.infoAdmin);
  attachOriginal_->setChecked(m.attachOriginal);
  infoOriginatorDelay_->setChecked(m.infoOriginatorDelay);
  return_->setText(Latin1(m.returnTimer.value));
  returnUnit_->setCurrentIndex(m.returnTimer.unit);
  warn_->setText(Latin1(m.warnTimer.value));
  warnUnit_->setCurrentIndex(m.warnTimer.unit);
  // Both texts are replaced before the list is filled, so a reload drops keywords that were edited
  // but not saved and starts again with the high list.
  priorityHigh_ = m.priorityHigh;
  priorityLow_ = m.priorityLow;
  high_->setChecked(true);
  shownRadio_ = kHighRadio;
  SetPriorityValues(priorityHigh_);
  replyTo_->setChecked(m.replyTo);
  receipts_->setChecked(m.receipts);
  diskSpace_->setChecked(m.diskSpaceWarning);
  minDiskSpace_->setText(Latin1(m.minDiskSpace));
  Enabling();
  // Forgets edits made before this load: SaveData then passes a time on as edited only after a
  // later change to its number or unit.
  returnEdited_ = false;
  warnEdited_ = false;
  loading_ = false;
  dirty_ = false;
}

void OptionsDlg::SetPriorityValues(const std::string& keywords) {
  keywords_->clear();
  for (const std::string& k : SplitKeywords(keywords)) keywords_->addItem(Latin1(k));
  remove_->setEnabled(false);
}

std::vector<std::string> OptionsDlg::Keywords() const {
  std::vector<std::string> words;
  for (int i = 0; i < keywords_->count(); ++i) words.push_back(ToBytes(keywords_->item(i)->text()));
  return words;
}

std::string OptionsDlg::GetPriorityValues() const { return JoinKeywords(Keywords()); }

// Switching lists is no change of its own: what was shown is kept for the
// save, the other list is shown.
void OptionsDlg::ShowPriority(int radio) {
  // A click on the radio that is already on emits clicked as well; returning here spares the list
  // a refill that would lose its selection.
  if (radio == shownRadio_) return;
  (shownRadio_ == kHighRadio ? priorityHigh_ : priorityLow_) = GetPriorityValues();
  // Changes only after the old list is stored, or its text would land in the other priority's
  // string. From High to Low, priorityHigh_ takes the list, shownRadio_ goes from 210 to 220 and
  // priorityLow_ fills the box.
  shownRadio_ = radio;
  SetPriorityValues(radio == kHighRadio ? priorityHigh_ : priorityLow_);
}

void OptionsDlg::AddKeyword() {
  std::string keyword;
  guikit::TInputDialog ask(this, "New keyword", "Keyword", keyword, 127);
  if (ask.Execute() != guikit::IDOK || keyword.empty()) return;
  if (!KeywordFits(Keywords(), keyword)) {
    ErrorBox(this, Text(StrKeywordListFull), guikit::MB_ICONEXCLAMATION);
    return;
  }
  keywords_->addItem(Latin1(keyword));
  Changed();
}

void OptionsDlg::RemoveKeyword() {
  QList<QListWidgetItem*> selected = keywords_->selectedItems();
  // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
  if (!selected.isEmpty()) delete selected.front();
  keywords_->clearSelection();
  remove_->setEnabled(false);
  Changed();
}

bool OptionsDlg::SaveData() {
  OptionsModel m;
  m.returnToOriginator = returnToOriginator_->isChecked();
  m.infoAdmin = infoAdmin_->isChecked();
  m.attachOriginal = attachOriginal_->isChecked();
  m.infoOriginatorDelay = infoOriginatorDelay_->isChecked();
  m.returnTimer = {ToBytes(return_->text()), returnUnit_->currentIndex(), returnEdited_};
  m.warnTimer = {ToBytes(warn_->text()), warnUnit_->currentIndex(), warnEdited_};
  (shownRadio_ == kHighRadio ? priorityHigh_ : priorityLow_) = GetPriorityValues();
  // The list on show was just copied into its string, so both priorities are saved, the hidden one
  // included.
  m.priorityHigh = priorityHigh_;
  m.priorityLow = priorityLow_;
  m.replyTo = replyTo_->isChecked();
  m.receipts = receipts_->isChecked();
  m.diskSpaceWarning = diskSpace_->isChecked();
  m.minDiskSpace = ToBytes(minDiskSpace_->text());
  // On a refusal Saved is not reached, so the page keeps its dirty state and the user's input
  // stays in the controls.
  if (std::string refusal = OptionsToSettings(m, dlg()->settings()); !refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

}  // namespace applet
