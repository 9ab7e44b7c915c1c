#include "monitor/about.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "monitor/images.h"

namespace monitor {

TMonitorAboutDlg::TMonitorAboutDlg(QWidget* parent) : QDialog(parent) {
  guikit::SetControlId(this, FormAbout);
  setWindowTitle(QStringLiteral("About..."));
  auto* picture = new QLabel;
  picture->setPixmap(MonitorIcon(1).pixmap(64, 64));
  auto* title = new QLabel(QStringLiteral("TAVRIN SMTP/POP3/IMAP4 Systemmonitor"));
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  auto* version = guikit::SetControlId(new QLabel(QStringLiteral("Version 3.10")), 900);
  auto* notice = new QLabel(QStringLiteral("Shows the event logs, the outgoing queue, the mailboxes\n"
                                           "and the dial-up connections of the local mail server."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(version);
  text->addSpacing(8);
  text->addWidget(notice);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addLayout(text);
  auto* box = new QVBoxLayout(this);
  box->addLayout(top);
  box->addWidget(buttons);
}

}  // namespace monitor
