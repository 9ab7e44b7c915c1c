/*
 * Fills the monitor's About dialog: the constructor gives the dialog its form id and has guikit
 * build the picture, title, version and description into it.
 */
#include "monitor/about.h"

#include "guikit/about_box.h"
#include "guikit/control_id.h"
#include "monitor/images.h"

namespace monitor {

TMonitorAboutDlg::TMonitorAboutDlg(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, FormAbout);
  guikit::BuildAboutBox(this, MonitorIcon(1).pixmap(64, 64), QStringLiteral("TAVRIN SMTP/POP3/IMAP4 Systemmonitor"),
                        QStringLiteral("Version 3.10"),
                        QStringLiteral("Shows the event logs, the outgoing queue, the mailboxes\n"
                                       "and the dial-up connections of the local mail server."));
}

}  // namespace monitor
