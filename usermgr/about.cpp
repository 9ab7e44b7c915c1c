#include "usermgr/about.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

#include "guikit/control_id.h"
#include "guikit/string_table.h"
#include "usermgr/images.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"

namespace usermgr {

TUserAboutDlg::TUserAboutDlg(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, FormAbout);
  setWindowTitle(QStringLiteral("About..."));
  auto* picture = new QLabel;
  picture->setPixmap(RecordImage(ImageServer, 64));
  auto* title = new QLabel(QStringLiteral("TAVRIN SMTP/POP3/IMAP4 Usermanager"));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  char version[64];
  std::snprintf(version, sizeof version, Strings().Get(16077).c_str(), kUserManagerVersion);
  auto* versionLabel = guikit::SetControlId(new QLabel(QString::fromLatin1(version)), 900);
  auto* notice = new QLabel(QStringLiteral("Edits the domains, users, mailing lists, auto responders,\n"
                                           "program aliases, remote mail accounts and static routes\n"
                                           "of a TAVRIN mail server, on this machine or another."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(versionLabel);
  text->addSpacing(8);
  text->addWidget(notice);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(text);
  auto* box = new QVBoxLayout(this);
  box->addLayout(top);
  box->addWidget(buttons);
}

void TUserAboutDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* screen = this->screen()) {
    QRect s = screen->geometry();
    move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
  }
}

}  // namespace usermgr
