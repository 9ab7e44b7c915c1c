// Dialog units: the tools' forms give places and sizes in units of the
// dialog font (a quarter of its average character width across, an eighth
// of its height down), so a form keeps its proportions with any font.
//
// GUI thread only.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace guikit {

// Pixels of `x` by `y` dialog units in the font of `widget`.
QSize DialogUnitsToPixels(const QWidget* widget, int x, int y);
QPoint DialogUnitsToPoint(const QWidget* widget, int x, int y);

}  // namespace guikit
