/*
 * Fills the About dialog once, in its constructor, and centres it on its screen whenever it is
 * shown.
 */
#include "usermgr/about.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "guikit/about_box.h"
#include "guikit/control_id.h"
#include "guikit/string_table.h"
#include "usermgr/images.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"

namespace usermgr {

TUserAboutDlg::TUserAboutDlg(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, FormAbout);
  char version[64];
  // The string resource is the format itself and takes the version as its argument; a result past
  // 63 characters is cut.
  std::snprintf(version, sizeof version, Strings().Get(16077).c_str(), kUserManagerVersion);
  guikit::BuildAboutBox(this, RecordImage(ImageServer, 64), QStringLiteral("TAVRIN SMTP/POP3/IMAP4 Usermanager"),
                        QString::fromLatin1(version),
                        QStringLiteral("Edits the domains, users, mailing lists, auto responders,\n"
                                       "program aliases, remote mail accounts and static routes\n"
                                       "of a TAVRIN mail server, on this machine or another."));
}

void TUserAboutDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* screen = this->screen()) {
    QRect s = screen->geometry();
    // The screen's own origin is added for desktops with several screens: at x 1920, 1920 wide, a
    // 400 wide dialog goes to 1920 + 760 = 2680.
    move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
  }
}

}  // namespace usermgr
