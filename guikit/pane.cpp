/*
 * Runs a record pane and the host that shows it. A user's edit goes through WatchInput and
 * InputChanged to SetModified, which enables Save if the pane is valid; the Save button and the
 * F1, Return and Escape keys all go through EvCommand. The host sets a new pane up before showing
 * it, and grows the main window later to the size the pane recorded. A pane that never calls
 * RecordDialogSize has no valid size, so the window does not grow for it.
 */
#include "guikit/pane.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "guikit/control_id.h"
#include "guikit/launcher.h"
#include "guikit/text.h"

namespace guikit {

namespace {

// Built on first use, so the path can be set or read at any time; it is empty until SetHelpFile
// runs.
std::string& HelpFilePath() {
  static std::string path;
  return path;
}

}  // namespace

TPaneDialog::TPaneDialog(int resourceId, QWidget* parent) : QWidget(parent), resourceId_(resourceId) {
  SetControlId(this, resourceId);
  header_ = SetControlId(new QLabel(this), kPaneHeaderId);
  save_ = SetControlId(new QPushButton(tr("Save"), this), kPaneSaveId);
  save_->setAutoDefault(false);
  save_->setDefault(false);
  save_->setEnabled(false);
  tabs_ = SetControlId(new QTabWidget(this), kPaneTabsId);
  auto* grid = new QGridLayout(this);
  grid->addWidget(header_, 0, 0);
  grid->addWidget(save_, 0, 1, Qt::AlignRight);
  grid->addWidget(tabs_, 1, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(1, 1);
  // The virtual call lets a derived pane handle Save in its own EvCommand.
  connect(save_, &QPushButton::clicked, this, [this] { EvCommand(kPaneSaveId); });
}

TPaneDialog::~TPaneDialog() = default;

void TPaneDialog::SetModified(bool modified) {
  modified_ = modified;
  save_->setEnabled(modified_ && IsValid());
}

// For an edit made while the pane was invalid, the flag is already set; once IsValid() turns true,
// this call alone enables Save.
void TPaneDialog::UpdateSaveButton() { save_->setEnabled(modified_ && IsValid()); }

bool TPaneDialog::IsModified() const { return modified_ && IsValid(); }

// Before RecordDialogSize both values are -1, and the answer is still true.
bool TPaneDialog::GetDialogSize(int& width, int& height) const {
  width = dialogSize_.width();
  height = dialogSize_.height();
  return true;
}

bool TPaneDialog::EvCommand(int id) {
  switch (id) {
    case kCmdOk:
    case kCmdCancel:
      return true;  // Return and Escape never end a pane
    case kCmdHelp:
      OpenHelp(HelpFile(), HelpCommand::Context, resourceId_);
      return true;
    case kPaneSaveId:
      // The modified flag is not cleared here; Save stays enabled unless the SaveRecord override
      // calls SetModified(false).
      SaveRecord();
      return true;
    default:
      return false;
  }
}

// Removing a tab does not delete its page, so each page is deleted by hand, along with the
// controls on it. Pointers to those controls are invalid afterwards.
void TPaneDialog::LoadTabs(const std::string& names) {
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    delete page;
  }
  for (const std::string& name : SplitNonEmpty(names, ';')) tabs_->addTab(new QWidget, Latin1(name));
  if (tabs_->count() > 0) ShowTabPage(0);
}

QWidget* TPaneDialog::TabPage(int index) const { return tabs_->widget(index); }

void TPaneDialog::ShowTabPage(int index) { tabs_->setCurrentIndex(index); }

void TPaneDialog::SetHelpFile(const std::string& path) { HelpFilePath() = path; }
const std::string& TPaneDialog::HelpFile() { return HelpFilePath(); }

void TPaneDialog::RecordDialogSize() {
  // Redoes pending layout work first, so that the hint counts controls and texts set just before.
  if (layout()) layout()->activate();
  dialogSize_ = sizeHint();
}

// Prefers signals that setting a value from code does not send: textEdited, activated and clicked.
// Text edits and spin boxes have only change signals here, so focus tells the user's change from a
// fill: a setValue(30) in SetupWindow, without focus, marks nothing.
void TPaneDialog::WatchInput(QWidget* input) {
  auto changed = [this, input] { InputChanged(ControlId(input)); };
  if (auto* e = qobject_cast<QLineEdit*>(input)) {
    connect(e, &QLineEdit::textEdited, this, changed);
  } else if (auto* t = qobject_cast<QTextEdit*>(input)) {
    connect(t, &QTextEdit::textChanged, this, [this, t, changed] {
      if (t->hasFocus()) changed();  // filling the edit from the record is no user change
    });
  } else if (auto* p = qobject_cast<QPlainTextEdit*>(input)) {
    connect(p, &QPlainTextEdit::textChanged, this, [this, p, changed] {
      if (p->hasFocus()) changed();
    });
  } else if (auto* c = qobject_cast<QComboBox*>(input)) {
    connect(c, qOverload<int>(&QComboBox::activated), this, changed);
    // Tested once, at wiring time, so a combo box must be made editable before it is watched.
    if (c->isEditable()) connect(c->lineEdit(), &QLineEdit::textEdited, this, changed);
  } else if (auto* b = qobject_cast<QAbstractButton*>(input)) {
    connect(b, &QAbstractButton::clicked, this, changed);
  } else if (auto* s = qobject_cast<QSpinBox*>(input)) {
    connect(s, &QSpinBox::valueChanged, this, [this, s, changed] {
      if (s->hasFocus()) changed();
    });
  }
}

// An override that does not call this must mark the pane modified itself.
void TPaneDialog::InputChanged(int) { SetModified(true); }

QWidget* TPaneDialog::Child(int id) const { return FindControl<QWidget>(this, id); }
bool TPaneDialog::Checked(int id) const { return FindControl<QAbstractButton>(this, id)->isChecked(); }

bool TPaneDialog::event(QEvent* e) {
  // F1 inside the pane is the pane's help, not the main window's help
  // command: taking the shortcut override lets the key reach the pane.
  if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

// Sees only keys that the focused control left unhandled; a multi-line edit, for example, keeps
// Return for itself.
void TPaneDialog::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_F1: EvCommand(kCmdHelp); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: EvCommand(kCmdOk); break;
    case Qt::Key_Escape: EvCommand(kCmdCancel); break;
    default: QWidget::keyPressEvent(e); return;
  }
  e->accept();  // nothing above the pane sees these keys
}

TPaneControl::TPaneControl(QWidget* parent) : QWidget(parent) {
  SetControlId(this, kPaneControlId);
  auto* box = new QVBoxLayout(this);
  // Without margins the pane gets the host's full area, so FitPane can compare the two sizes
  // directly.
  box->setContentsMargins(0, 0, 0, 0);
}

void TPaneControl::SetPane(TPaneDialog* pane) {
  TPaneDialog* previous = pane_;
  pane_ = pane;
  if (pane_ != nullptr) {
    pane_->setParent(this);
    pane_->SetupWindow();
    layout()->addWidget(pane_);
    pane_->show();
    // Once the host has its place in the window (the layout runs later).
    QMetaObject::invokeMethod(this, &TPaneControl::FitPane, Qt::QueuedConnection);
  }
  if (previous != nullptr) {
    // Destroyed once control is back in the event loop: the previous pane
    // may be the sender of the signal that led here.
    previous->hide();
    layout()->removeWidget(previous);
    previous->deleteLater();
  }
}

QSize TPaneControl::minimumSizeHint() const {
  // The room a pane needs is made by growing the window (FitPane), not by
  // a minimum that would squeeze the neighbours and lock the splitter.
  return {0, 0};
}

void TPaneControl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FitPane();
}

void TPaneControl::FitPane() {
  if (pane_ == nullptr || !isVisible()) return;
  const QSize need = pane_->DialogSize();
  // A pane of 640 by 480 in a host of 600 by 500 lacks 40 and 0, so the window becomes 40 wider
  // and keeps its height. A host larger than needed never shrinks the window.
  const int missingWidth = std::max(0, need.width() - width());
  const int missingHeight = std::max(0, need.height() - height());
  if (missingWidth == 0 && missingHeight == 0) return;
  QWidget* main = window();
  // A host without a parent is its own window and is not resized.
  if (main == this || (main->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  main->resize(main->width() + missingWidth, main->height() + missingHeight);
}

}  // namespace guikit
