/*
 * Draws tool-bar buttons and separators and turns mouse input into commands. A press takes the
 * mouse capture, moves update the pressed look, and a release inside the bounds reaches Activate,
 * which sets the check state and calls the window's EvCommand. CommandEnable runs the other way
 * and pulls the enabled and check states from the window. Painting combines those states with the
 * hot flag kept by MouseEnter and MouseLeave, and goes frame first, then glyph, then text.
 * Painting text can shorten the stored text, which stays short until it is set again.
 */
#include "guikit/toolbar_gadgets.h"

#include <QFontMetrics>
#include <QPainter>

namespace guikit {

// --- AButtonBase

AButtonBase::AButtonBase(int commandId, Type type, bool enabled, State state)
    : AGadget(commandId), type_(type), state_(state) {
  // The one-pixel border keeps the inner rectangle clear of the lines PaintFrame draws along the
  // edge.
  SetBorders(1);
  SetEnabled(enabled);
}

void AButtonBase::SetButtonState(State state) {
  // An unchanged state returns early, so repeated command enabling causes no needless repaint.
  if (state_ == state) return;
  state_ = state;
  Invalidate();
}

void AButtonBase::SetPressed(bool pressed) {
  if (pressed_ == pressed) return;
  pressed_ = pressed;
  Invalidate();
}

void AButtonBase::LButtonDown(const QPoint&) {
  if (GetGadgetWindow() != nullptr) GetGadgetWindow()->GadgetSetCapture(this);
  SetPressed(true);
}

void AButtonBase::MouseMove(const QPoint& point) {
  // Dragging off the button lifts it and dragging back presses it again; the point is relative to
  // the gadget, so the test rectangle starts at (0, 0).
  SetPressed(QRect(QPoint(0, 0), GetBounds().size()).contains(point));
}

void AButtonBase::LButtonUp(const QPoint& point) {
  if (GetGadgetWindow() != nullptr) GetGadgetWindow()->GadgetReleaseCapture(this);
  bool inside = QRect(QPoint(0, 0), GetBounds().size()).contains(point);
  // Read pressed_ before SetPressed(false) clears it, or no release would ever activate the
  // button.
  bool activate = pressed_ && inside;
  SetPressed(false);
  if (activate) Activate();
}

void AButtonBase::Activate() {
  // A NonExclusive button goes from Down to Up, and from Up or Indeterminate to Down. The state
  // changes before the command is sent, so a handler that reads the button sees the new state.
  if (type_ == NonExclusive) SetButtonState(state_ == Down ? Up : Down);
  if (type_ == Exclusive) SetButtonState(Down);
  if (AGadgetWindow* w = GetGadgetWindow()) w->EvCommand(GetId());
}

void AButtonBase::CommandEnable() {
  AGadgetWindow* w = GetGadgetWindow();
  if (w == nullptr) return;
  ACommandEnabler enabler(GetId());
  w->EvCommandEnable(enabler);
  // With no handler for the command, the button keeps its present enabled and check states. A
  // negative check value likewise leaves the check state alone; 0, 1 and 2 map directly onto
  // State.
  if (!enabler.GetHandled()) return;
  SetEnabled(enabler.GetEnabled());
  if (enabler.GetCheck() >= 0) SetButtonState(static_cast<State>(enabler.GetCheck()));
}

// --- AButtonGadget

namespace {

// Drops each "&", doubled ones included. The text must not be null; the callers test for that
// first.
std::string WithoutAmpersands(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c)
    if (*c != '&') out += *c;
  return out;
}

}  // namespace

AButtonGadget::AButtonGadget(const char* text, const char* glyphResource, QColor transparent, int commandId,
                             int style, Type type, bool enabled, State state, bool)
    : AButtonBase(commandId, type, enabled, state),
      buttonStyle_(style),
      commandId_(commandId),
      glyphResource_(glyphResource ? glyphResource : ""),
      transparent_(transparent) {
  if (text != nullptr) buttonText_ = WithoutAmpersands(text);
}

AButtonGadget::AButtonGadget(const char* text, const QImage* strip, int glyphIndex, int glyphWidth,
                             QColor transparent, int commandId, int style, Type type, bool enabled, State state,
                             bool)
    : AButtonBase(commandId, type, enabled, state),
      buttonStyle_(style),
      commandId_(commandId),
      glyphIndex_(glyphIndex),
      glyphWidth_(glyphWidth),
      strip_(strip),
      transparent_(transparent) {
  if (text != nullptr) buttonText_ = WithoutAmpersands(text);
}

// The glyph width decides who owns `glyphs`: with 20 it is a strip and is only borrowed, with 0 it
// goes to glyphs_ and the destructor deletes it, so it must then come from new.
AButtonGadget::AButtonGadget(const char* text, QImage* glyphs, const QImage* inactiveGlyphs, int glyphIndex,
                             int glyphWidth, QColor transparent, int commandId, int style, Type type, bool enabled,
                             State state, bool)
    : AButtonBase(commandId, type, enabled, state),
      buttonStyle_(style),
      commandId_(commandId),
      glyphIndex_(glyphIndex),
      glyphWidth_(glyphWidth),
      inactiveGlyphs_(inactiveGlyphs),
      transparent_(transparent) {
  if (text != nullptr) buttonText_ = WithoutAmpersands(text);
  // A strip stays its creator's; a single glyph is the button's own.
  if (glyphWidth > 0)
    strip_ = glyphs;
  else
    glyphs_ = glyphs;
}

AButtonGadget::~AButtonGadget() { delete glyphs_; }

// Null keeps the text but still repaints. No new layout is needed for the text, as the desired
// size never depends on its length.
void AButtonGadget::SetButtonText(const char* text) {
  if (text != nullptr) {
    std::string stripped = WithoutAmpersands(text);
    if (stripped != buttonText_) buttonText_ = stripped;
  }
  Invalidate();
}

// A strip wins over a single glyph. A resource that fails to load leaves glyphs_ null, so the next
// call tries again, and callers must accept a null result.
const QImage* AButtonGadget::GetGlyphs() {
  if (strip_ != nullptr) return strip_;
  if (glyphs_ == nullptr && !glyphResource_.empty()) {
    QImage loaded(QString::fromLatin1(glyphResource_));
    if (!loaded.isNull()) glyphs_ = new QImage(std::move(loaded));
  }
  return glyphs_;
}

int AButtonGadget::GlyphCellWidth() {
  if (glyphWidth_ > 0) return glyphWidth_;
  const QImage* b = GetGlyphs();
  return b != nullptr ? b->width() : 0;
}

QFont AButtonGadget::WindowFont() const {
  return GetGadgetWindow() != nullptr ? GetGadgetWindow()->font() : QFont();
}

void AButtonGadget::GetDesiredSize(QSize& size) {
  const QImage* b = GetGlyphs();
  int w = GlyphCellWidth();
  int h = b != nullptr ? b->height() : 0;
  QFontMetrics fm(WindowFont());
  int f = fm.height() + fm.leading();
  // For a 20 by 20 cell, style 1 gives 23 by 23, style 2 gives 26 by 26, and styles 3 and 4 are 7
  // * 20 / 2 = 70 wide. Multiplying first keeps the half: a width of 15 gives 52, not 49. An
  // unknown style leaves the caller's size untouched.
  switch (buttonStyle_) {
    case 1: size = QSize(w + 3, h + 3); break;
    case 2: size = QSize(w + 6, h + 6); break;
    case 3: size = QSize(7 * w / 2, f + 7); break;
    case 4: size = QSize(7 * w / 2, f + h + 8); break;
    default: break;
  }
}

QRect AButtonGadget::GlyphRect(const QRect& inner, bool shift) {
  const QImage* b = GetGlyphs();
  int w = GlyphCellWidth();
  int h = b != nullptr ? b->height() : 0;
  int x = (inner.width() - w) / 2;
  int y = buttonStyle_ == 4 ? inner.top() : (inner.height() - h) / 2;
  if (shift) {
    ++x;
    ++y;
  }
  // Clipping to the inner rectangle keeps a shifted or oversized glyph off the frame; PaintGlyph
  // then copies only as many pixels as the clipped size.
  return QRect(inner.left() + x, inner.top() + y, w, h).intersected(inner);
}

void AButtonGadget::Paint(QPainter& p) {
  p.save();
  if (GetEnabled()) PaintFrame(p, QRect(0, 0, GetBounds().width(), GetBounds().height()));
  QRect inner = GetInnerRect();
  QRect g = GlyphRect(inner, IsPressed() || GetButtonState() == Down);
  if (buttonStyle_ == 1 || buttonStyle_ == 2 || buttonStyle_ == 4) PaintGlyph(p, g);
  if (buttonStyle_ == 3 || buttonStyle_ == 4) PaintButtonText(p, inner);
  p.restore();
}

void AButtonGadget::PaintFrame(QPainter& p, const QRect& r) {
  const ASysColors c = Colors();
  const int l = r.x(), t = r.y(), rt = r.x() + r.width(), b = r.y() + r.height();
  // A press counts only while the pointer is over the button, but Down looks sunken either way.
  bool sunken = (hot_ && (IsPressed() || GetButtonState() == Down)) || (!hot_ && GetButtonState() == Down);
  QColor topLeft, bottomRight;
  if (sunken) {
    topLeft = c.shadow;
    bottomRight = c.highlight;
  } else if (hot_) {
    topLeft = c.highlight;
    bottomRight = c.shadow;
  } else {
    topLeft = bottomRight = c.face;  // flat
  }
  // The top and left lines stop one pixel short, so the shared corners take the bottom-right
  // colour. In a 26 by 26 button the top line covers x 0 to 24, and (25, 0) belongs to the right
  // line.
  FillLine(p, l, t, rt - l - 1, 1, topLeft);
  FillLine(p, l, t, 1, b - t - 1, topLeft);
  FillLine(p, l, b - 1, rt - l, 1, bottomRight);
  FillLine(p, rt - 1, t, 1, b - t - 1, bottomRight);
}

void AButtonGadget::PaintGlyph(QPainter& p, const QRect& g) {
  if (g.isEmpty()) return;
  // The inactive glyphs, when given, serve whenever the button is not both hot and enabled.
  const QImage* source = (hot_ && GetEnabled()) || inactiveGlyphs_ == nullptr ? GetGlyphs() : inactiveGlyphs_;
  if (source == nullptr) return;
  // Cells lie side by side: index 2 with width 20 starts at x 40. A single glyph starts at 0.
  int sx = glyphWidth_ > 0 ? glyphWidth_ * glyphIndex_ : 0;
  // The cell with its transparent pixels taken out (the mask pass), so that
  // drawing it leaves the background where the glyph has none.
  QImage cell = source->copy(sx, 0, g.width(), g.height()).convertToFormat(QImage::Format_ARGB32);
  // Forcing alpha to opaque on both sides makes the comparison depend on red, green and blue
  // alone.
  const QRgb key = transparent_.rgb() | 0xff000000u;
  for (int y = 0; y < cell.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
    for (int x = 0; x < cell.width(); ++x)
      if ((line[x] | 0xff000000u) == key) line[x] = 0;
  }
  if (GetEnabled()) {
    p.drawImage(g.topLeft(), cell);
    return;
  }
  // Disabled: the glyph's pixels that are neither face nor highlight
  // colour, embossed: once in highlight one pixel down and right, once in
  // shadow on top, on a face-coloured ground.
  const ASysColors c = Colors();
  QImage target(cell.size(), QImage::Format_ARGB32);
  // Filling with the face colour first turns the glyph's transparent pixels into face pixels,
  // which the loop below skips.
  target.fill(c.face);
  {
    QPainter tp(&target);
    tp.drawImage(0, 0, cell);
  }
  QImage lit(cell.size(), QImage::Format_ARGB32), dark(cell.size(), QImage::Format_ARGB32);
  lit.fill(Qt::transparent);
  dark.fill(Qt::transparent);
  const QRgb face = c.face.rgb(), highlight = c.highlight.rgb();
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) {
      QRgb px = target.pixel(x, y) | 0xff000000u;
      if (px == (face | 0xff000000u) || px == (highlight | 0xff000000u)) continue;
      lit.setPixel(x, y, c.highlight.rgba());
      dark.setPixel(x, y, c.shadow.rgba());
    }
  p.fillRect(g, c.face);
  p.drawImage(g.topLeft() + QPoint(1, 1), lit);
  p.drawImage(g.topLeft(), dark);
}

// Changes buttonText_ itself. The text ends at the first of the four control characters; then each
// pass drops one character and turns the new last one into a dot, so "Delete" becomes "Dele.",
// then "Del.", until it is narrower than `width`. If not even one character fits, the text ends up
// empty.
void AButtonGadget::FitButtonText(int width) {
  for (char cut : {'\t', '\b', '\r', '\n'}) {
    size_t at = buttonText_.find(cut);
    if (at != std::string::npos) buttonText_.resize(at);
  }
  QFontMetrics fm(WindowFont());
  size_t n = buttonText_.size();
  while (n > 0) {
    if (fm.horizontalAdvance(QString::fromLatin1(buttonText_.data(), static_cast<qsizetype>(n))) < width) break;
    --n;
    buttonText_.resize(n);
    if (n > 0) buttonText_[n - 1] = '.';
  }
}

void AButtonGadget::PaintButtonText(QPainter& p, QRect inner) {
  const ASysColors c = Colors();
  p.setFont(WindowFont());
  // An Indeterminate button shows grey text even while it is enabled.
  p.setPen(GetEnabled() && GetButtonState() != Indeterminate ? c.text : c.grayText);
  p.setBackgroundMode(Qt::TransparentMode);
  if (buttonStyle_ == 4) {
    inner.setTop(inner.top() + 1);
    FitButtonText(inner.width());
    p.drawText(inner, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, QString::fromLatin1(buttonText_));
  } else {
    FitButtonText(inner.width());
    p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, QString::fromLatin1(buttonText_));
  }
}

void AButtonGadget::MouseEnter(const QPoint& point) {
  hot_ = true;
  AButtonBase::MouseEnter(point);
  Invalidate();
}

void AButtonGadget::MouseLeave(const QPoint& point) {
  hot_ = false;
  AButtonBase::MouseLeave(point);
  Invalidate();
}

// --- ASeparatorGadget

ASeparatorGadget::ASeparatorGadget(int size, int id) : AGadget(id), SeparatorSize(size) { SetEnabled(false); }

// The size is square so that the gap is the same whether the window lays out across or down.
void ASeparatorGadget::GetDesiredSize(QSize& size) { size = QSize(SeparatorSize, SeparatorSize); }

void ASeparatorGadget::Paint(QPainter& p) {
  AGadgetWindow* w = GetGadgetWindow();
  if (w == nullptr || w->FirstGadget() == nullptr) return;
  const QRect first = w->FirstGadget()->GetBounds();
  const ASysColors c = Colors();
  const int width = GetBounds().width(), height = GetBounds().height();
  if (w->GetDirection() == AGadgetWindow::Horizontal) {
    // For a separator 6 wide and 26 high beside a first gadget 26 high, x is 3 and y is 0: shadow
    // falls in column 3, highlight in column 4.
    int x = width / 2, hgt = first.height(), y = height / 2 - hgt / 2;
    FillLine(p, x, y, 1, hgt, c.shadow);
    FillLine(p, x + 1, y, 1, hgt, c.highlight);
  } else if (w->GetDirection() == AGadgetWindow::Vertical) {
    int y = height / 2, wid = first.width(), x = width / 2 - wid / 2;
    FillLine(p, x, y, wid, 1, c.shadow);
    FillLine(p, x, y + 1, wid, 1, c.highlight);
  }
}

}  // namespace guikit
