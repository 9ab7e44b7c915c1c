/*
 * Shows the lamp image for the current state, centred vertically, and repaints when that state
 * changes.
 */
#include "monitor/led_gadget.h"

#include <QPainter>
#include <QStyle>

#include "monitor/images.h"

namespace monitor {

TLedGadget::TLedGadget(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Follows the scroll bar's width with a floor: an extent of 16 gives 32 x 18.
QSize TLedGadget::sizeHint() const {
  const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return {2 * arrow > 20 ? 2 * arrow : 20, arrow > 18 ? arrow : 18};
}

void TLedGadget::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  repaint();
}

void TLedGadget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int h = height();
  p.drawPixmap(2, (h - 16) / 2, LampImage(lit_));
}

}  // namespace monitor
