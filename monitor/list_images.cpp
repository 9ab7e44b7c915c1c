/*
 * Paints the list views' row images. ListImage checks the number, Draw makes a transparent pixmap
 * and picks the painting functions for it, and the result is wrapped in an icon. The functions
 * share one painter, and a later one paints over an earlier one.
 */
#include "monitor/list_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace monitor {
namespace {

constexpr int kWidth = 20;
constexpr int kHeight = 16;

void Envelope(QPainter& p) {
  p.setPen(QColor(64, 64, 64));
  p.setBrush(QColor(255, 255, 224));
  // A rectangle outlined with a one-pixel pen ends at x plus width, here column 17, where the
  // flap's last point lies too.
  p.drawRect(2, 3, 15, 10);
  p.drawPolyline(QPolygon({QPoint(2, 3), QPoint(9, 9), QPoint(10, 9), QPoint(17, 3)}));
}

void GreenArrow(QPainter& p) {
  p.setPen(QColor(0, 96, 0));
  p.setBrush(QColor(0, 176, 0));
  p.drawPolygon(QPolygon({QPoint(11, 8), QPoint(15, 8), QPoint(15, 5), QPoint(19, 10), QPoint(15, 15),
                          QPoint(15, 12), QPoint(11, 12)}));
}

void Computer(QPainter& p) {
  p.setPen(QColor(64, 64, 64));
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(1, 2, 10, 8);
  p.setBrush(QColor(0, 96, 160));
  p.drawRect(3, 4, 6, 4);
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(0, 11, 12, 3);
  // The telephone: receiver over a base.
  p.setBrush(QColor(160, 0, 0));
  p.drawRect(13, 10, 6, 4);
  p.drawRoundedRect(12, 6, 8, 3, 1, 1);
}

void InTray(QPainter& p) {
  p.setPen(QColor(64, 64, 64));
  p.setBrush(Qt::white);
  p.drawRect(6, 2, 9, 7);  // the letter
  p.drawLine(8, 4, 13, 4);
  p.drawLine(8, 6, 13, 6);
  p.setBrush(QColor(160, 112, 48));
  p.drawPolygon(QPolygon({QPoint(1, 8), QPoint(5, 8), QPoint(7, 10), QPoint(13, 10), QPoint(15, 8),
                          QPoint(19, 8), QPoint(19, 14), QPoint(1, 14)}));
}

void Grid(QPainter& p) {
  p.setPen(QColor(64, 64, 64));
  p.setBrush(QColor(255, 224, 224));
  p.drawRect(2, 1, 15, 14);
  p.setPen(QColor(192, 0, 0));
  // Gives columns 5, 9 and 13; the rows below are 4, 8 and 12.
  for (int x = 5; x < 17; x += 4) p.drawLine(x, 2, x, 14);
  for (int y = 4; y < 15; y += 4) p.drawLine(3, y, 16, y);
}

QPixmap Draw(int index) {
  QPixmap pm(kWidth, kHeight);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  switch (index) {
    case 0:
      Envelope(p);
      break;
    case 1:
      Envelope(p);
      // Must follow the envelope, whose lower right part it covers.
      GreenArrow(p);
      break;
    case 2:
      Computer(p);
      break;
    case 3:
      InTray(p);
      break;
    case 4:
      Grid(p);
      break;
  }
  return pm;
}

}  // namespace

QIcon ListImage(int index) {
  // Stops numbers for which Draw has no case, which would otherwise give a blank picture instead
  // of a null icon.
  if (index < 0 || index >= kListImageCount) return {};
  return QIcon(Draw(index));
}

}  // namespace monitor
