/*
 * Builds a page that only shows things: a picture painted in memory next to labels with the
 * product name, the version and a description. SetupWindow creates the labels, hands the finished
 * layout to BuildPage and calls SetData last, because SetData writes through label pointers that
 * are null until then. No setting is read or stored.
 */
#include "applet/info_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "guikit/control_id.h"
#include "guikit/text.h"

namespace applet {

using guikit::SetControlId;

namespace {

// The product picture: an envelope.
QPixmap ProductPicture() {
  QPixmap pm(96, 72);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(20, 40, 110), 3));
  p.setBrush(QColor(235, 240, 255));
  p.drawRect(6, 10, 84, 54);
  // The two flap lines run from the top corners to x 48, halfway between 6 and 90, so they meet in
  // the middle.
  p.drawLine(6, 10, 48, 42);
  p.drawLine(90, 10, 48, 42);
  return pm;
}

}  // namespace

InfoDlg::InfoDlg(TavrinDlg* dlg) : TavrinPage(dlg, kInfoPageId) {}

void InfoDlg::SetupWindow() {
  auto* body = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(ProductPicture());
  body->addWidget(picture);
  auto* lines = new QVBoxLayout;
  auto* product = SetControlId(new QLabel(QStringLiteral("TAVRIN SMTP/POP3/IMAP4-Server"), this), 910);
  QFont big = product->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  product->setFont(big);
  version_ = SetControlId(new QLabel(this), 900);
  second_ = SetControlId(new QLabel(this), 901);
  lines->addWidget(product);
  lines->addWidget(version_);
  lines->addWidget(second_);
  lines->addWidget(new QLabel(QStringLiteral("A mail server for SMTP, POP3 and IMAP4."), this));
  lines->addStretch(1);
  body->addLayout(lines, 1);
  BuildPage(body, false);
  SetData();
}

void InfoDlg::SetData() {
  version_->setText(guikit::Latin1(FormatText(StrVersion, kProductVersion)));
  second_->setText(QString());
  dirty_ = false;
}

bool InfoDlg::SaveData() {
  Saved();
  return true;
}

}  // namespace applet
