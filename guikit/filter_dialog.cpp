/*
 * Edits one filter term in a modal dialog. The constructor builds the controls, fills them from
 * the parsed term and connects the signals last. From then on each kind click or text edit reads
 * all controls back through Controls() and decides whether OK is available. Only OK turns the
 * controls into a term again, so cancelling leaves term_ as it was.
 */
#include "guikit/filter_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace guikit {

namespace {

QRadioButton* Radio(int id, const char* text) { return SetControlId(new QRadioButton(QString::fromLatin1(text)), id); }

// The row order matters: the dialog exchanges the choice with FilterControls as an index, not as
// text.
QComboBox* Choice(int id, const std::vector<std::string>& rows) {
  auto* c = SetControlId(new QComboBox, id);
  for (const std::string& r : rows) c->addItem(Latin1(r));
  c->setCurrentIndex(0);
  return c;
}

}  // namespace

TFilterDlg::TFilterDlg(QWidget* parent, std::string& term, bool firstTerm)
    : QDialog(parent), term_(term), firstTerm_(firstTerm) {
  SetControlId(this, kFilterDialogId);
  setWindowTitle(QStringLiteral("Edit filter..."));
  auto* box = new QVBoxLayout(this);

  auto* connective = new QGroupBox(QStringLiteral("Operator"));
  auto* c = new QHBoxLayout(connective);
  auto* andButton = SetControlId(new QPushButton(QStringLiteral("AND")), 100);
  auto* orButton = SetControlId(new QPushButton(QStringLiteral("OR")), 110);
  for (QPushButton* b : {andButton, orButton}) {
    b->setCheckable(true);
    // Push buttons in a QDialog are auto-default, so Return would press a focused one; switching
    // that off here leaves Return to OK.
    b->setAutoDefault(false);
    c->addWidget(b);
  }
  c->addStretch();
  and_ = andButton;
  or_ = orButton;
  // A button group is exclusive by default, which makes the two checkable push buttons behave like
  // radio buttons.
  auto* connectives = new QButtonGroup(this);
  connectives->addButton(and_);
  connectives->addButton(or_);
  box->addWidget(connective);

  auto* expression = new QGroupBox(QStringLiteral("Expression"));
  auto* e = new QGridLayout(expression);
  header_ = Radio(200, "Header field");
  field_ = Choice(210, FilterFieldTexts());
  operator_ = Choice(220, FilterOperatorTexts());
  searchText_ = SetControlId(new QLineEdit, 230);
  host_ = Radio(300, "From host");
  hostName_ = SetControlId(new QLineEdit, 310);
  size_ = Radio(400, "Message size");
  sizeCompare_ = Choice(410, FilterSizeTexts());
  sizeText_ = SetControlId(new QLineEdit, 420);
  e->addWidget(header_, 0, 0);
  e->addWidget(field_, 0, 1);
  e->addWidget(operator_, 0, 2);
  // The label has no member but gets an id, so that EnableExpression can find it and grey it with
  // its fields; the "KBytes" label works the same way.
  e->addWidget(SetControlId(new QLabel(QStringLiteral("Search text:")), 231), 1, 1);
  e->addWidget(searchText_, 1, 2);
  e->addWidget(host_, 2, 0);
  e->addWidget(hostName_, 2, 1, 1, 2);
  e->addWidget(size_, 3, 0);
  e->addWidget(sizeCompare_, 3, 1);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(sizeText_);
  sizeRow->addWidget(SetControlId(new QLabel(QStringLiteral("KBytes")), 431));
  e->addLayout(sizeRow, 3, 2);
  e->setColumnStretch(2, 1);
  auto* kinds = new QButtonGroup(this);
  for (QAbstractButton* b : {header_, host_, size_}) kinds->addButton(b);
  box->addWidget(expression);

  ok_ = SetControlId(new QPushButton(QStringLiteral("OK")), IDOK);
  ok_->setDefault(true);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel")), IDCANCEL);
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  box->addLayout(buttons);

  // The controls from the term.
  FilterControls f = FilterControlsFor(term_, firstTerm_);
  // A first term has nothing before it to connect to, so neither button is checked and both are
  // disabled below.
  if (!firstTerm_) (f.isAnd ? and_ : or_)->setChecked(true);
  header_->setChecked(f.kind == FilterKind::Header);
  host_->setChecked(f.kind == FilterKind::Host);
  size_->setChecked(f.kind == FilterKind::Size);
  field_->setCurrentIndex(f.field);
  operator_->setCurrentIndex(f.op);
  searchText_->setText(Latin1(f.searchText));
  hostName_->setText(Latin1(f.host));
  sizeCompare_->setCurrentIndex(f.sizeCompare);
  sizeText_->setText(Latin1(f.size));
  and_->setEnabled(!firstTerm_);
  or_->setEnabled(!firstTerm_);
  // Called directly once, since the handlers are not connected yet and the filled controls need a
  // matching state.
  EnableExpression();
  UpdateOk();

  // A click is signalled once for the button the user chose, whereas toggled would also fire for
  // the one losing its mark.
  for (QAbstractButton* b : {header_, host_, size_})
    connect(b, &QAbstractButton::clicked, this, [this] {
      EnableExpression();
      UpdateOk();
    });
  for (QLineEdit* edit : {searchText_, hostName_, sizeText_})
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (!ok_->isEnabled()) return;
    // The term is written before accept, so it is complete when exec returns to Execute.
    term_ = FilterTermFor(Controls(), firstTerm_);
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the fields of all three kinds, disabled ones included; kind tells which of them count.
// Header is the result when neither of the other two is checked.
FilterControls TFilterDlg::Controls() const {
  FilterControls f;
  f.isAnd = and_->isChecked();
  f.kind = host_->isChecked() ? FilterKind::Host : size_->isChecked() ? FilterKind::Size : FilterKind::Header;
  f.field = field_->currentIndex();
  f.op = operator_->currentIndex();
  f.searchText = ToBytes(searchText_->text());
  f.host = ToBytes(hostName_->text());
  f.sizeCompare = sizeCompare_->currentIndex();
  f.size = ToBytes(sizeText_->text());
  return f;
}

void TFilterDlg::EnableExpression() {
  bool header = header_->isChecked(), host = host_->isChecked(), size = size_->isChecked();
  // The ids are those given in the constructor. The result is used without a null test, so a
  // control renumbered there must be renumbered here too.
  for (int id : {210, 220, 231}) FindControl<QWidget>(this, id)->setEnabled(header);
  hostName_->setEnabled(host);
  for (int id : {410, 420, 431}) FindControl<QWidget>(this, id)->setEnabled(size);
}

// Sets the OK button first, because the size tip further down depends on whether it ended up
// disabled. An empty size gets no tip.
void TFilterDlg::UpdateOk() {
  FilterControls f = Controls();
  ok_->setEnabled(FilterTermAcceptable(f));
  // Say why a text is refused, where the user types it.
  const std::string& text = f.kind == FilterKind::Host ? f.host : f.searchText;
  // A size is not searched for refused words; its own tip covers it.
  const char* bad = f.kind == FilterKind::Size ? nullptr : UnsafeFilterText(text);
  QLineEdit* edit = f.kind == FilterKind::Host ? hostName_ : f.kind == FilterKind::Size ? sizeText_ : searchText_;
  QString tip;
  if (bad)
    tip = QStringLiteral("A filter text cannot hold \"%1\" (the lower-case letters \"or\" and \"and\" match the same).")
              .arg(QString::fromLatin1(bad));
  else if (f.kind == FilterKind::Size && !f.size.empty() && !ok_->isEnabled())
    tip = QStringLiteral("The size is a whole number of KBytes.");
  // The tip goes to the edit of the chosen kind and is cleared on the others, so an old reason
  // does not linger after switching kinds.
  for (QLineEdit* e : {searchText_, hostName_, sizeText_}) e->setToolTip(e == edit ? tip : QString());
}

// The size is settled first, as centring uses it: a dialog of 400 by 300 on a free area of 1920 by
// 1080 at the origin lands at (760, 390). Any result but Accepted, closing the window included,
// gives IDCANCEL.
int TFilterDlg::Execute() {
  adjustSize();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

}  // namespace guikit
