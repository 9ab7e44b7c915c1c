/*
 * Sizes, paints and drives two tool-bar gadgets. The combo splits its inner rectangle into a
 * button part, left to the base class, and an arrow part whose press runs a menu and passes the
 * chosen id to the gadget's window. Its size query sets ArrowWidth, which painting and hit testing
 * then read, so that query must come first. MenuOpen ties the press to the pressed look of the
 * arrow. The text field draws one clipped line inside its frame, in its own font or the window's.
 */
#include "guikit/combo_text_gadgets.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>

namespace guikit {

// --- AComboGadget

AComboGadget::~AComboGadget() = default;

// Built on first use and owned by the gadget; the returned pointer ends with it.
QMenu* AComboGadget::DropMenu() {
  if (!dropMenu_) dropMenu_ = std::make_unique<QMenu>();
  return dropMenu_.get();
}

bool AComboGadget::AddMenuItem(int id, const char* text) {
  // The action belongs to the menu. Null text becomes an empty entry, and a repeated id is not
  // refused.
  QAction* a = DropMenu()->addAction(QString::fromLatin1(text ? text : ""));
  a->setData(id);
  return true;
}

bool AComboGadget::RemoveMenuItem(int id) {
  for (QAction* a : DropMenu()->actions())
    if (a->data().toInt() == id) {
      // removeAction() only detaches the action, hence the delete. Just the first entry with the
      // id goes.
      DropMenu()->removeAction(a);
      delete a;
      return true;
    }
  return false;
}

// Style 2 with a 20 by 20 glyph gives 25 by 25, then 15 more for the arrow: 40 by 25. An unlisted
// style keeps the size passed in, plus the arrow.
void AComboGadget::GetDesiredSize(QSize& size) {
  const QImage* b = GetGlyphs();
  const int w = GlyphCellWidth(), h = b != nullptr ? b->height() : 0;
  QFontMetrics fm(WindowFont());
  const int f = fm.height() + fm.leading();
  ArrowWidth = 15;
  switch (GetButtonStyle()) {
    case 1:
      size = QSize(w + 3, h + 3);
      ArrowWidth = 9;
      break;
    case 2: size = QSize(w + 5, h + 5); break;
    case 3: size = QSize(7 * w / 2, f + 6); break;
    case 4: size = QSize(7 * w / 2, f + h + 5); break;
    default: break;
  }
  size.setWidth(size.width() + ArrowWidth);
}

QRect AComboGadget::ArrowPart() const {
  const QRect inner = GetInnerRect();
  return QRect(inner.left() + inner.width() - ArrowWidth, inner.top(), ArrowWidth, inner.height());
}

void AComboGadget::Paint(QPainter& p) {
  p.save();
  const ASysColors c = Colors();
  const int width = GetBounds().width(), height = GetBounds().height();
  const QRect inner = GetInnerRect();
  const QRect arrow = ArrowPart();
  if (GetEnabled()) {
    PaintFrame(p, QRect(0, 0, width, height));
    if (MenuOpen) {
      // Only the arrow part looks pressed while its menu is open.
      FillLine(p, arrow.left(), 0, width - arrow.left(), 1, c.shadow);
      FillLine(p, arrow.left(), 0, 1, height - 1, c.shadow);
      FillLine(p, arrow.left(), height - 1, width - arrow.left(), 1, c.highlight);
    }
    if (IsHot() || MenuOpen) {
      FillLine(p, arrow.left() - 1, inner.top(), 1, inner.height(), c.shadow);
      FillLine(p, arrow.left(), inner.top(), 1, inner.height(), c.highlight);
    }
  }
  QRect content = inner;
  content.setWidth(inner.width() - ArrowWidth);
  const int style = GetButtonStyle();
  const QRect g = GlyphRect(content, !MenuOpen && (IsPressed() || GetButtonState() == Down));
  if (style == 1 || style == 2 || style == 4) PaintGlyph(p, g);
  if (style == 3 || style == 4) PaintButtonText(p, content);
  // The arrow: rows of 6, 4 and 2 pixels (5, 3, 1 for small icons), centred
  // in an 8 by 8 cell, inverted into what is there.
  const int x0 = arrow.left() + ArrowWidth / 2 - 2;
  const int y0 = inner.top() + inner.height() / 2 - 4;
  // With ArrowWidth 15 the cell starts 5 pixels into the arrow part, and the 6, 4 and 2 pixel rows
  // start 1, 2 and 3 pixels into the cell.
  const int rows[3] = {style == 1 ? 5 : 6, style == 1 ? 3 : 4, style == 1 ? 1 : 2};
  // XOR with white flips each colour channel: 0xc0 becomes 0x3f. The restore() below ends this
  // mode.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  for (int i = 0; i < 3; ++i) p.fillRect(QRect(x0 + (8 - rows[i]) / 2, y0 + 3 + i, rows[i], 1), Qt::white);
  p.restore();
}

void AComboGadget::LButtonDown(const QPoint& point) {
  if (MenuOpen) {
    MenuOpen = false;
    Invalidate();
    return;
  }
  if (!ArrowPart().contains(point)) {
    AButtonGadget::LButtonDown(point);
    return;
  }
  // Set before exec(), which blocks in its own event loop; paints and releases handled there see
  // the open state.
  MenuOpen = true;
  Invalidate();
  QPointer<AGadgetWindow> window = GetGadgetWindow();
  QAction* chosen = nullptr;
  if (window != nullptr)
    chosen = DropMenu()->exec(window->mapToGlobal(QPoint(GetBounds().left(), GetBounds().bottom() + 1)));
  MenuOpen = false;
  Invalidate();
  // A dismissed menu yields null and sends nothing. The QPointer reads null if the window was
  // destroyed while the menu ran.
  if (chosen != nullptr && window != nullptr) window->EvCommand(chosen->data().toInt());
}

void AComboGadget::LButtonUp(const QPoint& point) {
  // A release that arrives while the menu is up gives back the capture and does not count as a
  // click.
  if (MenuOpen) {
    if (GetGadgetWindow() != nullptr) GetGadgetWindow()->GadgetReleaseCapture(this);
    return;
  }
  AButtonGadget::LButtonUp(point);
}

// --- ATextGadget

ATextGadget::ATextGadget(int id, BorderStyle border, Align align, int numChars, const char* text, const QFont* font)
    : AGadget(id), border_(border), align_(align), numChars_(numChars), text_(text ? text : "") {
  if (font != nullptr) font_ = std::make_unique<QFont>(*font);
  SetBorders(border == NoBorder ? 0 : 1);
}

QFont ATextGadget::Font() const {
  if (font_) return *font_;
  return GetGadgetWindow() != nullptr ? GetGadgetWindow()->font() : QFont();
}

void ATextGadget::SetText(const char* text) {
  text_ = text ? text : "";
  Invalidate();
}

void ATextGadget::GetDesiredSize(QSize& size) {
  QFontMetrics fm(Font());
  const int border = border_ == NoBorder ? 0 : 2;
  size = QSize(numChars_ * fm.averageCharWidth() + LeftMargin + RightMargin + border,
               fm.height() + fm.leading() + border + 2);
}

void ATextGadget::Paint(QPainter& p) {
  p.save();
  const ASysColors c = Colors();
  const QRect box(LeftMargin, 0, GetBounds().width() - LeftMargin - RightMargin, GetBounds().height());
  // r and b lie one past the box, so the far lines are drawn at r - 1 and b - 1.
  const int l = box.x(), t = box.y(), r = box.x() + box.width(), b = box.y() + box.height();
  QColor topLeft = c.shadow, bottomRight = c.highlight;
  switch (border_) {
    case NoBorder: break;
    case Plain:
      topLeft = bottomRight = GetGadgetWindow() != nullptr ? GetGadgetWindow()->palette().color(QPalette::WindowText)
                                                           : QColor(Qt::black);
      [[fallthrough]];
    case Raised:
      // Raised is Recessed with the two colours exchanged; Plain passes through with both equal.
      if (border_ == Raised) std::swap(topLeft, bottomRight);
      [[fallthrough]];
    case Recessed:
      FillLine(p, l, t, r - l, 1, topLeft);
      FillLine(p, l, t, 1, b - t, topLeft);
      FillLine(p, l, b - 1, r - l, 1, bottomRight);
      FillLine(p, r - 1, t, 1, b - t, bottomRight);
      break;
    case Embossed: DrawEtchedEdge(p, box, SideAll, c); break;
  }
  const QRect inner = box.adjusted(1, 1, -1, -1);
  p.fillRect(inner, c.face);
  // Text too wide for the field is cut here and cannot run over the frame.
  p.setClipRect(inner);
  p.setFont(Font());
  p.setPen(GetEnabled() ? c.text : c.grayText);
  const QString text = QString::fromLatin1(text_);
  int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  // Alignment counts only while the text is narrower than the field.
  if (QFontMetrics(Font()).horizontalAdvance(text) < inner.width())
    flags |= align_ == Center ? Qt::AlignHCenter : align_ == Right ? Qt::AlignRight : Qt::AlignLeft;
  else
    flags |= Qt::AlignLeft;
  p.drawText(inner, flags, text);
  p.restore();
}

}  // namespace guikit
