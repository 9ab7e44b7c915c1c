/*
 * Paints the record pictures from simple shapes and keeps each finished pixmap for reuse.
 * RecordImage checks the request, looks in its cache and on a miss scales a painter so that 32
 * units fill the requested size. Draw then picks the shapes for the index and Pen draws them;
 * RecordIcon wraps the result. The cache is shared by all callers and has no lock, which is one
 * reason to stay on the GUI thread.
 */
#include "usermgr/images.h"

#include <QPainter>
#include <QPainterPath>
#include <map>
#include <utility>

#include "usermgr/record_tree.h"

namespace usermgr {

namespace {

// Every picture is drawn on a 32-unit grid and scaled to its size.
class Pen {
 public:
  // Borrows the painter, which must outlive the Pen. Shapes leave their pen and brush set on it,
  // so each shape or direct drawing sets what it needs first.
  explicit Pen(QPainter& p) : p_(p) {}

  // x and y are the top left corner and s the scale: the figure is 12s wide and 15s high, so 1.7
  // at (6, 4) reaches to (26.4, 29.5). The body's curve peaks at 8.25s, just below the head, which
  // ends at 6s.
  void Person(qreal x, qreal y, qreal s, QColor c) {
    p_.setPen(QPen(c.darker(160), 1.2));
    p_.setBrush(c);
    p_.drawEllipse(QRectF(x + 3 * s, y, 6 * s, 6 * s));
    QPainterPath body;
    body.moveTo(x, y + 15 * s);
    body.cubicTo(x, y + 6 * s, x + 12 * s, y + 6 * s, x + 12 * s, y + 15 * s);
    body.closeSubpath();
    p_.drawPath(body);
  }
  void Globe(qreal x, qreal y, qreal d, QColor c) {
    p_.setPen(QPen(c.darker(170), 1.4));
    p_.setBrush(c);
    QRectF r(x, y, d, d);
    p_.drawEllipse(r);
    p_.setBrush(Qt::NoBrush);
    p_.drawEllipse(QRectF(x + d * 0.3, y, d * 0.4, d));
    p_.drawLine(QPointF(x, y + d / 2), QPointF(x + d, y + d / 2));
    // The upper and lower lines run from 0.1d to 0.9d because the circle is narrower there: at a
    // quarter of its height it spans about 0.07d to 0.93d.
    p_.drawLine(QPointF(x + d * 0.1, y + d * 0.25), QPointF(x + d * 0.9, y + d * 0.25));
    p_.drawLine(QPointF(x + d * 0.1, y + d * 0.75), QPointF(x + d * 0.9, y + d * 0.75));
  }
  void Envelope(qreal x, qreal y, qreal w, qreal h, QColor c) {
    p_.setPen(QPen(c.darker(180), 1.2));
    p_.setBrush(c);
    p_.drawRect(QRectF(x, y, w, h));
    p_.drawLine(QPointF(x, y), QPointF(x + w / 2, y + h * 0.6));
    p_.drawLine(QPointF(x + w / 2, y + h * 0.6), QPointF(x + w, y));
  }
  void Folder(qreal x, qreal y, qreal w, qreal h, QColor c) {
    p_.setPen(QPen(c.darker(170), 1.2));
    p_.setBrush(c);
    QPainterPath f;
    // The left part of the top edge lies 3 units lower than the right; the slope between them runs
    // from 40 to 48 percent of the width.
    f.moveTo(x, y + 3);
    f.lineTo(x + w * 0.4, y + 3);
    f.lineTo(x + w * 0.48, y);
    f.lineTo(x + w, y);
    f.lineTo(x + w, y + h);
    f.lineTo(x, y + h);
    f.closeSubpath();
    p_.drawPath(f);
  }
  void Sheet(qreal x, qreal y, qreal w, qreal h) {
    p_.setPen(QPen(QColor(90, 90, 90), 1.2));
    p_.setBrush(Qt::white);
    QPainterPath s;
    s.moveTo(x, y);
    s.lineTo(x + w - 6, y);
    s.lineTo(x + w, y + 6);
    s.lineTo(x + w, y + h);
    s.lineTo(x, y + h);
    s.closeSubpath();
    p_.drawPath(s);
    // Text lines start below the cut corner and stop 3 units above the bottom edge. A sheet 28
    // high at y 2 gets four, at 11, 15, 19 and 23; one 16 high gets a single line at 11.
    for (qreal ly = y + 9; ly < y + h - 3; ly += 4) p_.drawLine(QPointF(x + 3, ly), QPointF(x + w - 3, ly));
  }
  // The barbs start 5 units left of the end point: from x 8 with length 16 the shaft ends at 24
  // and the barbs at 19. Only lines are drawn, so the brush doesn't matter.
  void Arrow(qreal x, qreal y, qreal len, QColor c) {
    p_.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap));
    p_.drawLine(QPointF(x, y), QPointF(x + len, y));
    p_.drawLine(QPointF(x + len, y), QPointF(x + len - 5, y - 5));
    p_.drawLine(QPointF(x + len, y), QPointF(x + len - 5, y + 5));
  }
  void Monitor(qreal x, qreal y, qreal w, qreal h) {
    p_.setPen(QPen(QColor(60, 60, 60), 1.2));
    p_.setBrush(QColor(200, 200, 200));
    p_.drawRect(QRectF(x, y, w, h));
    p_.setBrush(QColor(40, 90, 160));
    p_.drawRect(QRectF(x + 2, y + 2, w - 4, h - 4));
    p_.setBrush(QColor(200, 200, 200));
    // The stand adds 3 units below h, so a monitor 17 high at y 3 ends at 23.
    p_.drawRect(QRectF(x + w / 2 - 4, y + h, 8, 3));
  }
  // The mark of records that stand for system accounts.
  void SystemMark() {
    // Sits at a fixed place in the lower right corner, from 20 to 31 on the grid, and must be
    // drawn last so that it lies on top of the picture.
    p_.setPen(QPen(QColor(120, 0, 0), 1));
    p_.setBrush(QColor(200, 30, 30));
    p_.drawRect(QRectF(20, 20, 11, 11));
    p_.setPen(QPen(Qt::white, 1.6));
    p_.drawLine(QPointF(23, 28), QPointF(23, 23));
    p_.drawLine(QPointF(23, 23), QPointF(28, 28));
    p_.drawLine(QPointF(28, 28), QPointF(28, 23));
  }
  QPainter& painter() { return p_; }

 private:
  QPainter& p_;
};

const QColor kBlue(70, 130, 200);
const QColor kSkin(240, 200, 150);
const QColor kShirt(60, 150, 90);
const QColor kYellow(240, 205, 90);
const QColor kPaper(250, 245, 225);
const QColor kRed(200, 60, 50);

// Shapes are painted in the order written, later ones over earlier ones, so reordering calls
// changes what is in front. An index without a case leaves the picture transparent.
void Draw(Pen& pen, int index) {
  QPainter& p = pen.painter();
  switch (index) {
    case ImageServer:
      p.setPen(QPen(QColor(60, 60, 60), 1.2));
      p.setBrush(QColor(190, 190, 200));
      p.drawRect(QRectF(8, 2, 16, 28));
      for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(90, 90, 110));
        p.drawRect(QRectF(11, 6 + i * 6, 10, 3));
      }
      p.setBrush(QColor(60, 200, 90));
      p.drawEllipse(QRectF(19, 24, 3, 3));
      break;
    case ImageDomain: pen.Globe(3, 3, 26, kBlue); break;
    case ImageGroup:
      pen.Person(14, 6, 1.3, kShirt);
      pen.Person(3, 10, 1.3, kBlue);
      break;
    case ImagePerson: pen.Person(6, 4, 1.7, kShirt); break;
    case ImageList:
      // Drawn from back to front, each envelope 4 units further left and 5 further down than the
      // one before.
      pen.Envelope(9, 5, 20, 13, kPaper);
      pen.Envelope(5, 10, 20, 13, kPaper);
      pen.Envelope(1, 15, 20, 13, kPaper);
      break;
    case ImageResponder:
      pen.Envelope(2, 4, 24, 16, kPaper);
      pen.Arrow(26, 25, -16, kRed);
      break;
    case ImageProgram:
      p.setPen(QPen(QColor(40, 40, 40), 1.2));
      p.setBrush(QColor(30, 30, 40));
      p.drawRect(QRectF(2, 5, 28, 22));
      p.setBrush(kBlue);
      p.drawRect(QRectF(2, 5, 28, 5));
      p.setPen(QPen(QColor(120, 230, 120), 2));
      p.drawLine(QPointF(6, 14), QPointF(10, 18));
      p.drawLine(QPointF(10, 18), QPointF(6, 22));
      p.drawLine(QPointF(13, 22), QPointF(20, 22));
      break;
    case ImageAccount:
      pen.Envelope(2, 12, 24, 16, kPaper);
      // This arrow points down, so it is drawn by hand; Pen::Arrow has only a horizontal shaft.
      p.setPen(QPen(kBlue, 2.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(24, 2), QPointF(24, 12));
      p.drawLine(QPointF(24, 12), QPointF(19, 7));
      p.drawLine(QPointF(24, 12), QPointF(29, 7));
      break;
    case ImageRoutes:
      pen.Folder(2, 6, 28, 22, kYellow);
      pen.Arrow(8, 18, 16, kRed);
      break;
    case ImageDomainRoute:
      pen.Globe(2, 2, 22, kBlue);
      pen.Arrow(12, 26, 17, kRed);
      break;
    case ImageHostRoute:
      pen.Monitor(2, 3, 22, 17);
      pen.Arrow(12, 27, 17, kRed);
      break;
    case ImageNtPerson:
      pen.Person(4, 3, 1.5, kShirt);
      pen.SystemMark();
      break;
    case ImageNtNetwork:
      pen.Monitor(1, 2, 14, 11);
      pen.Monitor(15, 8, 14, 11);
      p.setPen(QPen(QColor(60, 60, 60), 1.5));
      // The cable starts just below the first monitor's stand, which ends at 16. Its right end
      // lies under the system mark.
      p.drawLine(QPointF(8, 17), QPointF(8, 24));
      p.drawLine(QPointF(8, 24), QPointF(22, 24));
      pen.SystemMark();
      break;
    case ImageNtDomain:
      pen.Globe(2, 2, 25, kBlue);
      pen.SystemMark();
      break;
    case ImageFile: pen.Sheet(7, 2, 18, 28); break;
    case ImageFilesFolder:
      pen.Folder(2, 8, 28, 21, kYellow);
      pen.Sheet(9, 2, 14, 16);
      break;
    default: break;
  }
}

}  // namespace

QPixmap RecordImage(int index, int size) {
  // Checked before the cache, so refused requests leave no entries there.
  if (index < 0 || index >= static_cast<int>(ImageCount) || size <= 0) return QPixmap();
  // Holds one pixmap for each pair of index and size asked for, and drops none.
  static std::map<std::pair<int, int>, QPixmap> cache;
  auto key = std::make_pair(index, size);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  QPixmap pm(size, size);
  // A new pixmap has undefined contents, so it must be cleared before shapes that don't cover it
  // are drawn.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Pen widths scale along with the shapes: at 20 pixels the factor is 0.625, and a 1.2 unit
  // outline becomes 0.75 pixels wide.
  p.scale(size / 32.0, size / 32.0);
  Pen pen(p);
  Draw(pen, index);
  // Painting must end before the pixmap is copied into the cache. The copies share their pixel
  // data until one is changed.
  p.end();
  cache.emplace(key, pm);
  return pm;
}

// A request that RecordImage refuses gives an empty icon.
QIcon RecordIcon(int index, int size) {
  QPixmap pm = RecordImage(index, size);
  return pm.isNull() ? QIcon() : QIcon(pm);
}

}  // namespace usermgr
