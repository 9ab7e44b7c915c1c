/*
 * Gives the pages their shared button row and carries their changes to the dialog. OK, Cancel and
 * Apply act on the dialog, not on the single page. A change goes up through Changed to the
 * dialog's SetDirty, while SetDirty and Saved here adjust this page's own flag and Apply button. A
 * page built without Apply leaves apply_ null, so both test it first.
 */
#include "applet/page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "applet/services.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/launcher.h"
#include "guikit/support_dialog.h"

namespace applet {

TavrinPage::TavrinPage(TavrinDlg* dlg, int resourceId) : TIndexCard(resourceId), dlg_(dlg) {}

void TavrinPage::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    Help();
    return;
  }
  // Other keys go on to the base class, which would otherwise not see them.
  TIndexCard::keyPressEvent(e);
}

void TavrinPage::BuildPage(QLayout* body, bool apply) {
  // Installs the layout on the page itself, so BuildPage may run only once per page.
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(body);
  outer->addStretch(1);
  auto* buttons = new QHBoxLayout;
  auto make = [&](int id, const char* text) {
    auto* b = guikit::SetControlId(new QPushButton(QString::fromLatin1(text), this), id);
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* help = make(kIdHelp, "&Help");
  QPushButton* support = make(kIdSupport, "&Support");
  QPushButton* ok = make(kIdOk, "&OK");
  QPushButton* cancel = make(kIdCancel, "&Cancel");
  buttons->addWidget(help);
  buttons->addWidget(support);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  if (apply) {
    apply_ = make(kIdApply, "&Apply");
    apply_->setEnabled(false);
    buttons->addWidget(apply_);
    connect(apply_, &QPushButton::clicked, this, [this] { dlg_->SaveData(); });
  }
  // The Info page reaches help with F1 only.
  help->setVisible(apply);
  outer->addLayout(buttons);
  connect(help, &QPushButton::clicked, this, &TavrinPage::Help);
  connect(support, &QPushButton::clicked, this, &TavrinPage::Support);
  connect(ok, &QPushButton::clicked, dlg_, &TIndexDialog::CmOk);
  connect(cancel, &QPushButton::clicked, dlg_, &TIndexDialog::CmCancel);
}

bool TavrinPage::SetDirty(bool dirty) {
  if (apply_) apply_->setEnabled(dirty);
  dirty_ = dirty;
  return true;
}

void TavrinPage::Changed() { dlg_->SetDirty(true); }

void TavrinPage::Saved() {
  dirty_ = false;
  if (apply_) apply_->setEnabled(false);
}

void TavrinPage::Help() { guikit::OpenHelp(dlg_->helpFile(), guikit::HelpCommand::Context, resourceId()); }

void TavrinPage::Support() {
  // Saving first lets edits to the administrator name or domain reach the settings from which the
  // originator is built.
  dlg_->SaveData();
  const ServerSettingsBlock& g = dlg_->settings().g;
  RunSupportDialog(this, guikit::SupportOriginator(g.AdministratorName, g.Domain));
}

}  // namespace applet
