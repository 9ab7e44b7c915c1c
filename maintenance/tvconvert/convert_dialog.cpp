/*
 * Builds the converter's form, fills it from the control key and starts the conversion. The
 * constructor gets both folders through ControlPath and lets OtherHomeFault decide whether a field
 * shows the path or only an explanation. Edits of either root lead to RootsChanged, which enables
 * the check box while the roots differ. Ok copies the fields into a ConvertRequest and takes it
 * through PreparePaths, SettleDestinations and RunConversion in that order, accepting the dialog
 * when the last returns a non-negative code.
 */
#include "maintenance/tvconvert/convert_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <tuple>

#include "common/home_folders.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/dialog_units.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "maintenance/convert/converter_program.h"
#include "maintenance/tvconvert/box_prompter.h"
#include "platform/home_paths.h"
#include "platform/registry.h"

namespace tvconvert {

namespace {

constexpr int kPathChars = 259;

std::string ControlPath(const char* name) {
  std::string value;
  // Clearing on failure means HomePath gets an empty string whatever the read left in value.
  if (!platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, name, 260, value)) value.clear();
  return platform::HomePath(value);
}

}  // namespace

ConvertDialog::ConvertDialog(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, kDialogId);
  setWindowTitle(QStringLiteral("Tvrconvert"));
  // Coordinates are dialog units, which scale with the dialog's font; both position and size are
  // converted, so the layout keeps its proportions.
  auto place = [this](QWidget* w, int x, int y, int cx, int cy) {
    w->move(guikit::DialogUnitsToPoint(this, x, y));
    w->resize(guikit::DialogUnitsToPixels(this, cx, cy));
    return w;
  };
  auto edit = [&](int id, int y) {
    auto* e = guikit::SetControlId(new QLineEdit(this), id);
    e->setMaxLength(kPathChars);
    place(e, 8, y, 228, 14);
    return e;
  };
  // A label keeps its place; a font wider than the form's gets its text whole.
  auto label = [&](const char* text, int x, int y, int cx) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    place(l, x, y, cx, 8);
    l->resize(std::max(l->width(), l->sizeHint().width()), std::max(l->height(), l->sizeHint().height()));
  };
  label("Source root", 10, 6, 60);
  sourceRoot_ = edit(kSourceRootId, 17);
  label("Source data directory", 10, 36, 70);
  sourceData_ = edit(kSourceDataId, 48);
  label("Destination root", 9, 67, 60);
  destRoot_ = edit(kDestRootId, 78);
  label("Destination data root", 10, 98, 70);
  destData_ = edit(kDestDataId, 108);
  include_ = guikit::SetControlId(new QCheckBox(QStringLiteral("Convert included files"), this), kIncludeId);
  place(include_, 8, 133, 108, 12);
  auto* ok = guikit::SetControlId(new QPushButton(QStringLiteral("OK"), this), guikit::IDOK);
  auto* cancel = guikit::SetControlId(new QPushButton(QStringLiteral("Cancel"), this), guikit::IDCANCEL);
  place(ok, 132, 152, 50, 14);
  place(cancel, 186, 152, 50, 14);
  // Neither button is the default: Enter in a folder field converts nothing.
  for (QPushButton* b : {ok, cancel}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  setFixedSize(guikit::DialogUnitsToPixels(this, 240, 170));
  // The buttons come first in the tab order although they are created last, so the order is set
  // explicitly. Each call links a pair, hence the bound: seven widgets need six calls.
  QWidget* order[] = {ok, cancel, sourceRoot_, sourceData_, destRoot_, destData_, include_};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  // A folder of another home (a copy of a home whose settings an older
  // set-up wrote) is not offered: its fields stay empty and say why.
  for (auto [name, source, dest] : {std::tuple{"InstallPath", sourceRoot_, destRoot_},
                                    std::tuple{"ConfigPath", sourceData_, destData_}}) {
    // One setting feeds a source and a destination field, so its fault is looked up once and
    // applied to both.
    const std::string path = ControlPath(name), fault = OtherHomeFault(name, path);
    for (QLineEdit* field : {source, dest}) {
      if (!fault.empty()) field->setPlaceholderText(guikit::Latin1(fault));
      else if (!path.empty()) field->setText(guikit::Latin1(path));
    }
  }
  // Both roots start from the same setting, so the box starts disabled. The signals are connected
  // only after the fields are filled, and the filling therefore does not reach RootsChanged.
  include_->setEnabled(false);
  connect(sourceRoot_, &QLineEdit::textChanged, this, &ConvertDialog::RootsChanged);
  connect(destRoot_, &QLineEdit::textChanged, this, &ConvertDialog::RootsChanged);
  connect(ok, &QPushButton::clicked, this, &ConvertDialog::Ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void ConvertDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The frame rectangle includes the title bar, and move takes the frame's corner, so the whole
    // window is centred and not just its contents.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void ConvertDialog::RootsChanged() {
  // Disabling the box does not remove its tick, so Ok cannot rely on isChecked alone.
  include_->setEnabled(!convert::RootsEqual(guikit::ToBytes(sourceRoot_->text()), guikit::ToBytes(destRoot_->text())));
}

void ConvertDialog::Ok() {
  convert::ConvertRequest r;
  r.sourceRoot = guikit::ToBytes(sourceRoot_->text());
  r.sourceData = guikit::ToBytes(sourceData_->text());
  r.destRoot = guikit::ToBytes(destRoot_->text());
  r.destData = guikit::ToBytes(destData_->text());
  // Only the source folders are demanded here, before a box can open; empty destinations go on to
  // PreparePaths.
  if (r.sourceRoot.empty() || r.sourceData.empty()) {
    QApplication::beep();
    return;
  }
  convert::PreparePaths(r);
  BoxPrompter prompter(this);
  // False, as after Cancel on a question, leaves the dialog open. The request is a local copy, so
  // the fields keep what the user typed.
  if (!convert::SettleDestinations(r, prompter, true)) return;
  // Compares the roots of the request after the steps above, not the raw field texts, and drops a
  // tick left in a disabled box.
  r.includeFiles = include_->isChecked() && !convert::RootsEqual(r.sourceRoot, r.destRoot);
  r.messages = true;
  int code = convert::RunConversion(r, prompter, true);
  if (code >= 0) accept();
}

}  // namespace tvconvert
