/*
 * Runs a modal dialog that edits the caller's viewer string through two radio buttons, a path
 * field and a browse button. The constructor fills the widgets from the string and connects them,
 * and the checked radio button decides whether the path and its browse button can be used. The
 * string is written in one place, the OK handler, so Cancel leaves it as it was. It is held by
 * reference and must outlive the dialog.
 */
#include "applet/viewer_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/browse_button.h"
#include "applet/log_model.h"
#include "applet/strings.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

ViewerDlg::ViewerDlg(QWidget* parent, std::string& viewer) : QDialog(parent), viewer_(viewer) {
  setWindowTitle(QStringLiteral("View log.."));
  setProperty("resourceId", kViewerDlgId);
  auto* top = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  default_ = SetControlId(new QRadioButton(QStringLiteral("Default viewer (NOTEPAD.EXE)"), this), 100);
  program_ = SetControlId(new QRadioButton(QStringLiteral("Text program"), this), 200);
  path_ = SetControlId(new QLineEdit(this), 210);
  path_->setMaxLength(254);
  path_->setMinimumWidth(260);
  browse_ = BrowseButton(this, 220, BrowseKind::Folder);
  grid->addWidget(default_, 0, 0, 1, 2);
  grid->addWidget(program_, 1, 0, 1, 2);
  grid->addWidget(path_, 2, 0);
  grid->addWidget(browse_, 2, 1);
  top->addLayout(grid);
  auto* buttons = new QDialogButtonBox(this);
  SetControlId(buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1);
  SetControlId(buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole), 2);
  top->addWidget(buttons);

  // The default viewer shows as an empty program.
  std::string text = IsDefaultLogViewer(viewer_) ? std::string() : viewer_;
  path_->setText(Latin1(text));
  (text.empty() ? default_ : program_)->setChecked(true);
  // Needed here because setChecked does not emit clicked, so the connections below would never set
  // the state for the stored choice.
  Enabling();

  connect(default_, &QRadioButton::clicked, this, [this] { Enabling(); });
  connect(program_, &QRadioButton::clicked, this, [this] { Enabling(); });
  connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Cut again after the conversion, so at most 254 bytes are stored. An empty path is stored as
    // empty, and the next dialog then opens with the default viewer checked.
    viewer_ = program_->isChecked() ? ToBytes(path_->text()).substr(0, 254) : std::string(kDefaultLogViewer);
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int ViewerDlg::Execute() { return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL; }

void ViewerDlg::Enabling() {
  path_->setEnabled(program_->isChecked());
  browse_->setEnabled(program_->isChecked());
}

// The field's text goes in as the starting path and the same string receives the choice; the field
// changes only when ChooseFile returns true.
void ViewerDlg::Browse() {
  std::string path = ToBytes(path_->text());
  if (guikit::ChooseFile(this, path, Text(StrProgramFilter), guikit::OFN_FILEMUSTEXIST))
    path_->setText(Latin1(path.substr(0, 254)));
}

}  // namespace applet
