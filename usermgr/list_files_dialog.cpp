/*
 * Takes entries for a list's file index one after another and stays open between them. The path is
 * typed or picked through Browse, changes of the text boxes run EnableAdd, and Add packs the boxes
 * into a LISTFILE and passes it to the pane. The pane writes the entry and shows it. The dialog
 * keeps no copy of what it added, so closing it takes nothing back.
 */
#include "usermgr/list_files_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/field_text.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "usermgr/field_names.h"
#include "usermgr/list_pane.h"
#include "usermgr/list_rules.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

QLineEdit* Edit(int id, int maxLength) {
  auto* e = SetControlId(new QLineEdit, id);
  // QLineEdit applies this limit to setText as well and cuts what is longer, which is why Browse
  // measures a chosen path before it sets it.
  e->setMaxLength(maxLength);
  return e;
}

QLabel* Label(const char* text, QWidget* buddy) {
  auto* l = new QLabel(QString::fromLatin1(text));
  l->setBuddy(buddy);
  return l;
}

}  // namespace

TFilesDlg::TFilesDlg(TListPaneDlg& pane) : TRowDialog(kFilesDialogId, "New Mailing List File...", &pane), pane_(pane) {
  auto* box = new QVBoxLayout(this);
  auto* file = new QGroupBox(QStringLiteral("File"));
  auto* g = new QGridLayout(file);
  fileName_ = Edit(50, 259);
  path_ = Edit(100, 259);
  description_ = Edit(200, 127);
  auto* browse = SetControlId(new QToolButton, 110);
  browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  mime_ = SetControlId(new QCheckBox(QStringLiteral("Send MIME encoded")), 300);
  g->addWidget(Label("File name:", fileName_), 0, 0);
  g->addWidget(fileName_, 0, 1);
  g->addWidget(Label("Full path:", path_), 1, 0);
  g->addWidget(path_, 1, 1);
  g->addWidget(browse, 1, 2);
  g->addWidget(Label("Description:", description_), 2, 0);
  g->addWidget(description_, 2, 1);
  g->addWidget(mime_, 3, 1);
  g->setColumnStretch(1, 1);
  MarkRecordField(fileName_, "FileName");
  MarkRecordField(path_, "Path");
  MarkRecordField(description_, "Description");
  box->addWidget(file);

  add_ = SetControlId(new QPushButton(QStringLiteral("Add")), guikit::IDOK);
  add_->setDefault(true);
  auto* close = SetControlId(new QPushButton(QStringLiteral("Close")), guikit::IDCANCEL);
  // An auto-default button takes over the Enter key while it has the focus. With that turned off,
  // Enter stays with Add.
  close->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add_);
  buttons->addWidget(close);
  box->addLayout(buttons);
  setMinimumWidth(460);

  // The boxes are empty and have sent no textChanged yet, so the starting state is set by hand.
  add_->setEnabled(false);
  for (QLineEdit* e : {fileName_, path_, description_}) connect(e, &QLineEdit::textChanged, this, [this] { EnableAdd(); });
  connect(browse, &QToolButton::clicked, this, [this] { Browse(); });
  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TFilesDlg::EnableAdd() { add_->setEnabled(!fileName_->text().isEmpty() && !path_->text().isEmpty()); }

void TFilesDlg::Browse() {
  // The text in the box goes in as the chooser's starting value, and the same string brings back
  // the choice. A cancelled chooser leaves the box as it was.
  std::string path = ToBytes(path_->text());
  if (!guikit::ChooseFile(this, path, Strings().Get(FilterAllFiles), 0)) return;
  // Cut, the name would be another file.
  if (path.size() > kListPathMax) {
    TooLongMessageBox(this, TooLongReason("the file " + path, kListPathMax));
    return;
  }
  path_->setText(Latin1(path));
  // A name typed already stays.
  if (fileName_->text().isEmpty()) fileName_->setText(Latin1(PathLastPart(path)));
}

void TFilesDlg::Add() {
  // Keeps EnableAdd's rule here too: no entry goes out without a name and a path.
  if (!add_->isEnabled()) return;
  // Zeroed first, so Flags starts at 0 and the MIME bit is the one thing added to it.
  LISTFILE f{};
  std::string name = ToBytes(fileName_->text());
  SetField(f.FileName, name);
  SetField(f.Path, ToBytes(path_->text()));
  SetField(f.Description, ToBytes(description_->text()));
  if (mime_->isChecked()) f.Flags |= ListFileFlagMime;
  if (!pane_.StoreListFile(f)) {
    guikit::ShowMessageBox(this, WithStoreRefusal(FormatString(MsgListFileNotStored, name), this), Strings().Load(CapError, 128),
                           guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    return;
  }
  // Ready for the next file; the MIME choice stays.
  for (QLineEdit* e : {fileName_, path_, description_}) e->clear();
  // Clearing the boxes has already run EnableAdd through textChanged, so Add is off again at this
  // point.
  path_->setFocus();
}

}  // namespace usermgr
