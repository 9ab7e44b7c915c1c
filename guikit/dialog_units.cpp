/*
 * Scales dialog units by the widget's font metrics, so places and sizes follow the font.
 */
#include "guikit/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>

namespace guikit {

QSize DialogUnitsToPixels(const QWidget* widget, int x, int y) {
  QFontMetrics fm(widget->font());
  int baseX = fm.averageCharWidth();
  int baseY = fm.height();
  // Adding half the divisor rounds to the nearest pixel: x = 5 with baseX = 7 gives 37 / 4 = 9,
  // where 35 / 4 would give 8.
  return QSize((x * baseX + 2) / 4, (y * baseY + 4) / 8);
}

QPoint DialogUnitsToPoint(const QWidget* widget, int x, int y) {
  QSize s = DialogUnitsToPixels(widget, x, y);
  return QPoint(s.width(), s.height());
}

}  // namespace guikit
