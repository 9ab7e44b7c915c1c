/*
 * Fills a dialog the caller supplies with a picture beside the bold title, version and notice,
 * above an OK button that accepts the dialog.
 */
#include "guikit/about_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "guikit/control_id.h"

namespace guikit {

void BuildAboutBox(QDialog* dialog, const QPixmap& picture, const QString& title, const QString& version,
                   const QString& notice) {
  dialog->setWindowTitle(QStringLiteral("About..."));
  auto* image = new QLabel;
  image->setPixmap(picture);
  auto* titleLabel = new QLabel(title);
  // f is a copy of the label's font, so bold takes effect only through setFont.
  QFont f = titleLabel->font();
  f.setBold(true);
  titleLabel->setFont(f);
  auto* versionLabel = SetControlId(new QLabel(version), 900);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  auto* text = new QVBoxLayout;
  text->addWidget(titleLabel);
  text->addWidget(versionLabel);
  text->addSpacing(8);
  text->addWidget(new QLabel(notice));
  auto* top = new QHBoxLayout;
  top->addWidget(image, 0, Qt::AlignTop);
  top->addLayout(text);
  // The widgets above are made without a parent; adding them through the dialog's own layout makes
  // the dialog their owner, which deletes them.
  auto* box = new QVBoxLayout(dialog);
  box->addLayout(top);
  box->addWidget(buttons);
}

}  // namespace guikit
