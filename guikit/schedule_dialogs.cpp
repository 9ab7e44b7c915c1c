/*
 * Builds one form from a shared set of controls, to which the account, route and exchange variants
 * add their own groups, and keeps the caller's entry in step with it. The constructor runs Build,
 * then Load, then a first UpdateSchedule. After that, clicks and edits of the connected boxes lead
 * to UpdateSchedule, which reads the controls into a ScheduleControls, lets the model turn that
 * into the entry, and sets the description and OK from the result. Controls a variant lacks stay
 * null, which is why the small helpers accept null.
 */
#include "guikit/schedule_dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace guikit {

namespace {

QRadioButton* Radio(int id, const char* text) { return SetControlId(new QRadioButton(QString::fromLatin1(text)), id); }
QCheckBox* Check(int id, const char* text) { return SetControlId(new QCheckBox(QString::fromLatin1(text)), id); }
QLineEdit* Edit(int id, const char* text = "") {
  auto* e = SetControlId(new QLineEdit(QString::fromLatin1(text)), id);
  e->setMaximumWidth(70);
  return e;
}
QLabel* Label(int id, const char* text) { return SetControlId(new QLabel(QString::fromLatin1(text)), id); }

// A QButtonGroup is exclusive by default, so one button at most is checked. Without these groups
// Qt would make all radio buttons in the same group box exclude each other, and choosing "between"
// would clear "Periodical every".
void Pair(QObject* owner, std::initializer_list<QAbstractButton*> buttons) {
  auto* group = new QButtonGroup(owner);
  for (QAbstractButton* b : buttons) group->addButton(b);
}

// Null entries are skipped, so a caller can list controls that only some forms have.
void EnableIf(bool on, std::initializer_list<QWidget*> widgets) {
  for (QWidget* w : widgets)
    if (w) w->setEnabled(on);
}

// A control the form does not have reads as unchecked.
bool Checked(const QAbstractButton* b) { return b != nullptr && b->isChecked(); }
void SetChecked(QAbstractButton* b, bool on) {
  if (b) b->setChecked(on);
}

constexpr const char* kDayTexts[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

// The entry is kept by reference and rewritten on each update, so it must outlive the dialog, and
// it is changed even when the user cancels in the end.
TScheduleDialogBase::TScheduleDialogBase(QWidget* parent, ScheduleForm form, SCHEDULESTRUCT& entry)
    : QDialog(parent), form_(form), entry_(entry) {
  SetControlId(this, static_cast<int>(form));
  setWindowTitle(QStringLiteral("Edit task..."));
  Build();
  Load(ScheduleControlsFor(entry_, form_));
  description_->setText(Latin1(ScheduleDescription(entry_, form_)));
  // The setText calls in Load already fire textChanged. Until this flag is set UpdateSchedule
  // returns at once; otherwise it would rebuild the caller's entry from half-filled controls.
  setupDone_ = true;
  UpdateSchedule();
}

// A scroll bar stands in for a pair of arrows. Its range counts half hours of a day, so position
// 24 belongs to 12:00 and 36 to 18:00, but the value is never read back: Spin works from the text
// in the box.
QScrollBar* TScheduleDialogBase::SpinFor(QLineEdit* box, int id, int position) {
  auto* spin = SetControlId(new QScrollBar(Qt::Vertical), id);
  spin->setRange(0, 48);
  spin->setValue(position);
  spin->setFixedHeight(box->sizeHint().height());
  // Only the arrows count: the upper one is 30 minutes later.
  connect(spin, &QScrollBar::actionTriggered, this, [this, box](int action) {
    // The upper arrow of a vertical scroll bar lowers its value, hence Sub means later. The signal
    // comes even at the end of the range, where valueChanged would stay silent.
    if (action == QAbstractSlider::SliderSingleStepSub) Spin(box, true);
    if (action == QAbstractSlider::SliderSingleStepAdd) Spin(box, false);
  });
  return spin;
}

// Creates the controls for form_ and connects them last. Ids 400, 410 and 420 depend on the form:
// arrival, outbasket and message count on the route and exchange forms, but "No limit", size limit
// and its number on the account form.
void TScheduleDialogBase::Build() {
  bool account = form_ == ScheduleForm::Account;
  auto* box = new QVBoxLayout(this);
  description_ = Label(100, "");
  description_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  description_->setMinimumHeight(description_->fontMetrics().height() * 2);
  description_->setWordWrap(true);
  box->addWidget(description_);

  auto* weekdays = new QGroupBox(QStringLiteral("Weekdays"));
  auto* w = new QHBoxLayout(weekdays);
  for (int i = 0; i < 7; ++i) {
    days_[i] = Check(101 + i, kDayTexts[i]);
    w->addWidget(days_[i]);
  }
  box->addWidget(weekdays);

  auto* frequency = new QGroupBox(QStringLiteral("Frequency"));
  auto* f = new QGridLayout(frequency);
  int row = 0;
  if (!account) {
    arrival_ = Radio(400, "Immediatelly, when the mail arrives");
    outbasket_ = Radio(410, "If the outbasket contains more than");
    limit_ = Edit(420);
    f->addWidget(arrival_, row++, 0, 1, 4);
    f->addWidget(outbasket_, row, 0, 1, 2);
    f->addWidget(limit_, row, 2);
    f->addWidget(Label(-1, "messages"), row++, 3);
  }
  once_ = Radio(200, "Once...");
  onceTime_ = Edit(230, "12:00");
  QScrollBar* onceSpin = SpinFor(onceTime_, 235, 24);
  auto* onceTime = new QHBoxLayout;
  onceTime->setSpacing(0);
  onceTime->addWidget(onceTime_);
  onceTime->addWidget(onceSpin);
  f->addWidget(once_, row, 0);
  if (account) {
    atStartup_ = Radio(210, "..at Startup");
    atTime_ = Radio(220, "..at");
    f->addWidget(atStartup_, row, 1);
    f->addWidget(atTime_, row, 2);
    f->addLayout(onceTime, row++, 3);
    Pair(this, {atStartup_, atTime_});
  } else {
    f->addWidget(Label(231, "...at"), row, 2);
    f->addLayout(onceTime, row++, 3);
  }
  periodic_ = Radio(300, "Periodical every");
  interval_ = Edit(310);
  unit_ = SetControlId(new QComboBox, 320);
  unit_->addItem(QStringLiteral("Minutes"));
  unit_->addItem(QStringLiteral("Hours"));
  wholeDay_ = Radio(330, "the whole day");
  f->addWidget(periodic_, row, 0);
  f->addWidget(interval_, row, 1);
  f->addWidget(unit_, row, 2);
  f->addWidget(wholeDay_, row++, 3);
  between_ = Radio(340, "between");
  windowFrom_ = Edit(350, "6:00");
  windowTo_ = Edit(360, "18:00");
  auto* window = new QHBoxLayout;
  window->setSpacing(0);
  window->addWidget(between_);
  window->addSpacing(6);
  window->addWidget(windowFrom_);
  window->addWidget(SpinFor(windowFrom_, 355, 12));
  window->addSpacing(6);
  window->addWidget(Label(351, "and"));
  window->addSpacing(6);
  window->addWidget(windowTo_);
  window->addWidget(SpinFor(windowTo_, 365, 36));
  window->addStretch();
  f->addLayout(window, row++, 1, 1, 3);
  Pair(this, {wholeDay_, between_});
  if (account)
    Pair(this, {once_, periodic_});
  else
    Pair(this, {arrival_, outbasket_, once_, periodic_});
  box->addWidget(frequency);

  // limit_ is made either here or in the outbasket row above. It has no null default and is used
  // unchecked later, so each form must create it once.
  if (account) {
    auto* size = new QGroupBox(QStringLiteral("Message size"));
    auto* s = new QHBoxLayout(size);
    noLimit_ = Radio(400, "No limit");
    sizeLimit_ = Radio(410, "Only messages less than");
    limit_ = Edit(420);
    s->addWidget(noLimit_);
    s->addWidget(sizeLimit_);
    s->addWidget(limit_);
    s->addWidget(Label(421, "KByte"));
    s->addStretch();
    Pair(this, {noLimit_, sizeLimit_});
    box->addWidget(size);
  }
  if (form_ == ScheduleForm::Exchange) {
    auto* options = new QGroupBox(QStringLiteral("Options"));
    auto* o = new QGridLayout(options);
    onlyIfWaiting_ = Check(600, "Connect only if outgoing mail is waiting");
    etrn_ = Check(700, "Send ETRN request for node name:");
    etrnNode_ = Edit(710);
    // Lifts the width cap that Edit sets, which suits times and numbers but not node names.
    etrnNode_->setMaximumWidth(QWIDGETSIZE_MAX);
    toExchangeHost_ = Radio(720, "to exchange host");
    toHost_ = Radio(730, "to host:");
    etrnHost_ = Edit(740);
    etrnHost_->setMaximumWidth(QWIDGETSIZE_MAX);
    o->addWidget(onlyIfWaiting_, 0, 0, 1, 3);
    o->addWidget(etrn_, 1, 0);
    o->addWidget(etrnNode_, 1, 1, 1, 2);
    o->addWidget(toExchangeHost_, 2, 0);
    o->addWidget(toHost_, 3, 0);
    o->addWidget(etrnHost_, 3, 1, 1, 2);
    Pair(this, {toExchangeHost_, toHost_});
    box->addWidget(options);
  }

  ok_ = SetControlId(new QPushButton(QStringLiteral("OK")), IDOK);
  ok_->setDefault(true);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel")), IDCANCEL);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  box->addLayout(buttons);

  auto update = [this] { UpdateSchedule(); };
  // This must follow the layout work, because adding the widgets to the layouts is what makes them
  // children of the dialog. The signal is clicked and not toggled: setChecked in Load does not
  // fire it, nor does a radio button that loses its mark to another.
  for (QAbstractButton* b : findChildren<QAbstractButton*>())
    if (b != ok_ && b != cancel) connect(b, &QAbstractButton::clicked, this, update);
  for (QLineEdit* e : {onceTime_, interval_, windowFrom_, windowTo_, limit_})
    connect(e, &QLineEdit::textChanged, this, update);
  connect(unit_, &QComboBox::currentIndexChanged, this, update);
  connect(ok_, &QPushButton::clicked, this, [this] {
    // Typing in the two ETRN boxes triggers no update, so this last pass brings their text into
    // the entry before the dialog closes. OK is then asked again, since the pass may have disabled
    // it.
    UpdateSchedule();
    if (ok_->isEnabled()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TScheduleDialogBase::Load(const ScheduleControls& c) {
  // Bit 0 is Monday: a mask of 4 (1 << 2) checks only "Wed".
  for (int i = 0; i < 7; ++i) days_[i]->setChecked((c.days & (1 << i)) != 0);
  SetChecked(arrival_, c.frequency == ScheduleFrequency::Arrival);
  SetChecked(outbasket_, c.frequency == ScheduleFrequency::Outbasket);
  // The account form has no arrival or outbasket button, so every frequency but Periodic falls
  // back to Once there; otherwise neither button of the pair would be marked.
  once_->setChecked(c.frequency == ScheduleFrequency::Once || (form_ == ScheduleForm::Account &&
                                                               c.frequency != ScheduleFrequency::Periodic));
  periodic_->setChecked(c.frequency == ScheduleFrequency::Periodic);
  SetChecked(atStartup_, c.atStartup);
  SetChecked(atTime_, !c.atStartup);
  onceTime_->setText(Latin1(c.onceTime));
  interval_->setText(Latin1(c.interval));
  unit_->setCurrentIndex(c.unit);
  wholeDay_->setChecked(!c.window);
  between_->setChecked(c.window);
  windowFrom_->setText(Latin1(c.windowFrom));
  windowTo_->setText(Latin1(c.windowTo));
  SetChecked(noLimit_, !c.sizeLimit);
  SetChecked(sizeLimit_, c.sizeLimit);
  limit_->setText(Latin1(c.limit));
  SetChecked(onlyIfWaiting_, c.onlyIfWaiting);
  SetChecked(etrn_, c.etrn);
  if (etrnNode_) etrnNode_->setText(Latin1(c.etrnNode));
  SetChecked(toExchangeHost_, !c.etrnToHost);
  SetChecked(toHost_, c.etrnToHost);
  if (etrnHost_) etrnHost_->setText(Latin1(c.etrnHost));
  // An outbasket count keeps the box of "connect only if mail is waiting"
  // as it was, but out of reach.
  EnableIf(c.frequency != ScheduleFrequency::Outbasket, {onlyIfWaiting_});
}

// Reads disabled controls too; which values count for the chosen frequency is left to the model.
// Fields without a control on this form come out false or empty.
ScheduleControls TScheduleDialogBase::Controls() const {
  ScheduleControls c;
  c.days = 0;
  for (int i = 0; i < 7; ++i)
    if (days_[i]->isChecked()) c.days |= 1 << i;
  // Once is the fallback, so a form with no button marked still gives a frequency.
  if (Checked(arrival_))
    c.frequency = ScheduleFrequency::Arrival;
  else if (Checked(outbasket_))
    c.frequency = ScheduleFrequency::Outbasket;
  else if (periodic_->isChecked())
    c.frequency = ScheduleFrequency::Periodic;
  else
    c.frequency = ScheduleFrequency::Once;
  // Asked through the opposite button: on a form without the pair this comes out true.
  c.atStartup = !Checked(atTime_);
  c.onceTime = ToBytes(onceTime_->text());
  c.interval = ToBytes(interval_->text());
  c.unit = unit_->currentIndex();
  c.window = between_->isChecked();
  c.windowFrom = ToBytes(windowFrom_->text());
  c.windowTo = ToBytes(windowTo_->text());
  c.sizeLimit = Checked(sizeLimit_);
  c.limit = ToBytes(limit_->text());
  c.onlyIfWaiting = Checked(onlyIfWaiting_);
  c.etrn = Checked(etrn_);
  c.etrnNode = etrnNode_ ? ToBytes(etrnNode_->text()) : "";
  c.etrnToHost = Checked(toHost_);
  c.etrnHost = etrnHost_ ? ToBytes(etrnHost_->text()) : "";
  return c;
}

void TScheduleDialogBase::UpdateSchedule() {
  if (!setupDone_) return;
  bool account = form_ == ScheduleForm::Account;
  // The mark of between_ survives while another frequency is chosen, so the window counts only
  // together with periodic.
  bool once = once_->isChecked(), periodic = periodic_->isChecked(), window = periodic && between_->isChecked();
  // Spins and some labels have no member and are reached by their id.
  auto find = [this](int id) { return FindControl<QWidget>(this, id); };
  if (account) {
    EnableIf(once, {atStartup_, atTime_});
    EnableIf(once && atTime_->isChecked(), {onceTime_, find(235)});
    EnableIf(sizeLimit_->isChecked(), {limit_, find(421)});
  } else {
    EnableIf(once, {onceTime_, find(231), find(235)});
    EnableIf(outbasket_->isChecked(), {limit_});
    // The route form has none of these option controls. Their null pointers pass through Checked
    // and EnableIf, so one branch serves both forms.
    EnableIf(!outbasket_->isChecked(), {onlyIfWaiting_});
    EnableIf(Checked(etrn_), {etrnNode_, toExchangeHost_, toHost_});
    EnableIf(Checked(etrn_) && Checked(toHost_), {etrnHost_});
  }
  EnableIf(periodic, {interval_, unit_, wholeDay_, between_});
  EnableIf(window, {windowFrom_, find(355), find(351), windowTo_, find(365)});

  // The entry is rewritten even when it is incomplete, and the description below is built from
  // that new state, so this call has to come first.
  bool valid = ScheduleEntryFor(Controls(), form_, entry_);
  description_->setText(Latin1(ScheduleDescription(entry_, form_)));
  ok_->setEnabled(valid);
}

// setText fires textChanged and so runs UpdateSchedule; no update call is needed here.
void TScheduleDialogBase::Spin(QLineEdit* box, bool up) {
  box->setText(Latin1(SpinTimeOfDay(ToBytes(box->text()), up)));
}

int TScheduleDialogBase::Execute() {
  // Centring uses rect(), so the size has to be settled before the move.
  adjustSize();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void TScheduleDialogBase::keyPressEvent(QKeyEvent* e) {
  // Return presses OK only while OK is enabled.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !ok_->isEnabled()) {
    // Accepting the event ends it here, so neither QDialog nor a parent widget acts on the key.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

TScheduleDlg::TScheduleDlg(QWidget* parent, SCHEDULESTRUCT& entry)
    : TScheduleDialogBase(parent, ScheduleForm::Account, entry) {}

// An id other than that of the exchange form, not just 2010, gives the route form.
TScheduleDlg2::TScheduleDlg2(QWidget* parent, int resourceId, SCHEDULESTRUCT& entry)
    : TScheduleDialogBase(parent, resourceId == static_cast<int>(ScheduleForm::Exchange) ? ScheduleForm::Exchange
                                                                                        : ScheduleForm::Route,
                          entry) {}

}  // namespace guikit
