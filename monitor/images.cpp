/*
 * Paints the monitor's pictures with QPainter at the moment they are asked for. A private class
 * holds small drawing steps and a numbered set of glyphs built from them. The tool-bar strip draws
 * each glyph in a cell of its own, scales the cell and copies it with hard edges onto the key
 * colour. The window icons reuse some of the same glyphs through a painter scaled to 32 pixels,
 * while the lamp and the font letter are painted directly.
 */
#include "monitor/images.h"

#include <QPainter>
#include <QPainterPath>

#include "guikit/toolbar_gadgets.h"

namespace monitor {

namespace {

// Every glyph is drawn on a 20-unit grid and scaled to its cell.
class Glyphs {
 public:
  // Holds a reference, so the painter must outlive this object. Pen, brush and font stay as the
  // last step left them, which is why each step sets what it needs before drawing.
  Glyphs(QPainter& p) : p_(p) {}

  // The top right corner is cut off by 4 units, so both sides must be longer than that.
  void Sheet(qreal x, qreal y, qreal w, qreal h) {
    p_.setPen(QPen(QColor(64, 64, 64), 1));
    p_.setBrush(Qt::white);
    QPainterPath s;
    s.moveTo(x, y);
    s.lineTo(x + w - 4, y);
    s.lineTo(x + w, y + 4);
    s.lineTo(x + w, y + h);
    s.lineTo(x, y + h);
    s.closeSubpath();
    p_.drawPath(s);
  }
  // Lines lie 2.5 units apart, so the last is at y + 2.5 * (n - 1): three from 13 end at 18,
  // inside a sheet that ends at 19.
  void Lines(qreal x, qreal y, qreal w, int n) {
    p_.setPen(QPen(QColor(90, 90, 160), 1));
    for (int i = 0; i < n; ++i) p_.drawLine(QPointF(x, y + 2.5 * i), QPointF(x + w, y + 2.5 * i));
  }
  void Letter(qreal x, qreal y, const char* text, QColor c) {
    QFont f;
    f.setPixelSize(9);
    f.setBold(true);
    p_.setFont(f);
    p_.setPen(c);
    p_.drawText(QRectF(x, y, 12, 10), Qt::AlignCenter, QString::fromLatin1(text));
  }
  void Lens(qreal x, qreal y) {
    p_.setPen(QPen(QColor(40, 40, 40), 2));
    p_.setBrush(QColor(190, 225, 255));
    p_.drawEllipse(QRectF(x, y, 9, 9));
    p_.drawLine(QPointF(x + 8, y + 8), QPointF(x + 13, y + 13));
  }
  void Envelope(qreal x, qreal y, qreal w, qreal h) {
    p_.setPen(QPen(QColor(120, 90, 20), 1));
    p_.setBrush(QColor(250, 230, 160));
    p_.drawRect(QRectF(x, y, w, h));
    // The flap's two strokes meet at half the width and 60 per cent of the height; for the
    // envelope at (2, 3) sized 13 x 8 that is (8.5, 7.8).
    p_.drawLine(QPointF(x, y), QPointF(x + w / 2, y + h * 0.6));
    p_.drawLine(QPointF(x + w / 2, y + h * 0.6), QPointF(x + w, y));
  }

  // The index is the glyph's place in the strip, and MonitorIcon relies on 7, 8 and 9 as well, so
  // renumbering affects both. Any other number draws nothing.
  void Draw(int index) {
    switch (index) {
      case 0:  // save as: a disk
        p_.setPen(QPen(QColor(30, 30, 80), 1));
        p_.setBrush(QColor(60, 80, 170));
        p_.drawRect(QRectF(3, 3, 14, 14));
        p_.setBrush(Qt::white);
        p_.drawRect(QRectF(6, 3, 8, 5));
        p_.setBrush(QColor(200, 200, 200));
        p_.drawRect(QRectF(5, 11, 10, 6));
        break;
      case 1:  // copy: two sheets
        Sheet(2, 2, 10, 12);
        // Drawn second so that it covers part of the first sheet and appears in front.
        Sheet(8, 6, 10, 12);
        Lines(10, 10, 6, 3);
        break;
      case 2:  // find
        Sheet(3, 2, 12, 16);
        Lens(6, 5);
        break;
      case 3:  // find next
        Lens(2, 3);
        p_.setPen(QPen(QColor(0, 120, 0), 2));
        p_.drawLine(QPointF(12, 15), QPointF(18, 15));
        p_.drawLine(QPointF(15, 12), QPointF(18, 15));
        p_.drawLine(QPointF(15, 18), QPointF(18, 15));
        break;
      case 4:
      case 5:
      case 6: {  // the three logs
        Sheet(3, 1, 14, 18);
        Lines(5, 13, 10, 3);
        static const char* const kLetters[] = {"S", "P", "I"};
        static const QColor kColours[] = {QColor(170, 0, 0), QColor(0, 110, 0), QColor(0, 0, 170)};
        // Subtracting 4 turns cases 4 to 6 into places 0 to 2: index 5 gives a green P. Both
        // arrays need an entry for each case.
        Letter(4, 2, kLetters[index - 4], kColours[index - 4]);
        break;
      }
      case 7:  // outbasket: a tray with a letter on its way out
        p_.setPen(QPen(QColor(70, 50, 20), 1));
        p_.setBrush(QColor(180, 140, 80));
        p_.drawRect(QRectF(2, 12, 16, 6));
        Envelope(5, 4, 10, 7);
        p_.setPen(QPen(QColor(0, 120, 0), 2));
        p_.drawLine(QPointF(16, 6), QPointF(19, 3));
        break;
      case 8:  // mailboxes: a stack of letters
        Envelope(2, 3, 13, 8);
        Envelope(5, 9, 13, 8);
        break;
      case 9:  // dial-up: a telephone
        p_.setPen(QPen(QColor(20, 20, 20), 1));
        p_.setBrush(QColor(60, 60, 60));
        p_.drawRoundedRect(QRectF(2, 3, 16, 5), 2, 2);
        p_.setBrush(QColor(150, 40, 40));
        p_.drawRect(QRectF(5, 8, 10, 9));
        p_.setBrush(Qt::white);
        p_.drawEllipse(QRectF(7.5, 10, 5, 5));
        break;
      default:
        break;
    }
  }

 private:
  QPainter& p_;
};

}  // namespace

QImage ToolbarStrip(int size) {
  QImage strip(size * kToolGlyphCount, size, QImage::Format_RGB32);
  strip.fill(guikit::kGlyphTransparent);
  for (int i = 0; i < kToolGlyphCount; ++i) {
    // Drawn with smoothing on a transparent cell, then put on the green
    // without smoothing, so no half-green pixel is left at an edge.
    QImage cell(20, 20, QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    {
      // The inner block destroys the painter, and so finishes the drawing, before the cell is read
      // for scaling.
      QPainter p(&cell);
      p.setRenderHint(QPainter::Antialiasing);
      Glyphs(p).Draw(i);
    }
    QImage scaled = cell.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        QRgb px = scaled.pixel(x, y);
        // At least half covered means fully opaque, anything less keeps the background: alpha 128
        // is copied, 127 is not. Glyph i starts at column i * size, so with size 16 glyph 3 begins
        // at 48.
        if (qAlpha(px) >= 128) strip.setPixel(i * size + x, y, qRgb(qRed(px), qGreen(px), qBlue(px)) | 0xff000000u);
      }
  }
  return strip;
}

QIcon MonitorIcon(int id) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // One grid unit becomes 1.6 pixels, so the same coordinates fill the larger icon without being
  // scaled as a bitmap.
  p.scale(32.0 / 20, 32.0 / 20);
  Glyphs g(p);
  switch (id) {
    case 1:  // the monitor: a screen showing a log
      p.setPen(QPen(QColor(40, 40, 40), 1));
      p.setBrush(QColor(30, 60, 120));
      p.drawRoundedRect(QRectF(1, 2, 18, 13), 2, 2);
      g.Lines(4, 5, 12, 3);
      p.setBrush(QColor(120, 120, 120));
      p.drawRect(QRectF(7, 15, 6, 3));
      break;
    case 110:
      g.Draw(7);
      break;
    case 120:
      g.Draw(9);
      break;
    case 130:
      g.Draw(8);
      break;
    default:
      g.Sheet(3, 1, 14, 18);
      g.Lines(5, 5, 10, 5);
      break;
  }
  // Ends painting before the pixmap is copied into the icon.
  p.end();
  return QIcon(pm);
}

QPixmap LampImage(bool lit) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The gradient starts at (6, 6) while the circle's centre is (8, 8), which puts the highlight at
  // the upper left. Points beyond radius 8 keep the outer colour.
  QRadialGradient g(QPointF(6, 6), 8);
  if (lit) {
    g.setColorAt(0, QColor(200, 255, 200));
    g.setColorAt(1, QColor(0, 170, 0));
  } else {
    g.setColorAt(0, QColor(220, 220, 220));
    g.setColorAt(1, QColor(110, 110, 110));
  }
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(g);
  p.drawEllipse(QRectF(2, 2, 12, 12));
  p.end();
  return pm;
}

QPixmap FontGlyph() {
  QPixmap pm(20, 20);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  QFont f(QStringLiteral("Serif"));
  f.setPixelSize(17);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(0, 0, 128));
  p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("A"));
  p.end();
  return pm;
}

}  // namespace monitor
