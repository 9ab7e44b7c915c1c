// The gadgets of the tools' tool bars: AButtonGadget, a command button that
// shows a glyph cut from a strip, a text, or both, drawn flat until the
// pointer is over it; and ASeparatorGadget, a gap with an etched line.
//
// Button styles: 1 small glyph only, 2 glyph only, 3 text only (the glyph
// still sizes the width), 4 glyph above text. Glyph pixels of the
// transparent colour (the tools pass pure green) are not drawn. A disabled
// button shows an embossed glyph and no frame.
//
// Ownership: the button owns its text, and its glyph only when it is a
// single glyph (glyph width 0 or less); a strip and the inactive glyphs
// belong to the creator, which keeps them while the buttons exist.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <string>

#include "guikit/gadget_window.h"

namespace guikit {

inline const QColor kGlyphTransparent(0, 255, 0);

// The button beneath AButtonGadget: pressing, releasing, sending the
// command, command enabling and the check state.
class AButtonBase : public AGadget {
 public:
  enum Type { Command, Exclusive, NonExclusive };
  enum State { Up = 0, Down = 1, Indeterminate = 2 };

  AButtonBase(int commandId, Type type, bool enabled, State state);
  State GetButtonState() const { return state_; }
  void SetButtonState(State state);
  bool IsPressed() const { return pressed_; }
  Type GetButtonType() const { return type_; }

  void LButtonDown(const QPoint& point) override;
  void MouseMove(const QPoint& point) override;
  void LButtonUp(const QPoint& point) override;
  void CommandEnable() override;

 protected:
  // The button was released over itself: changes the state of the toggling
  // types and sends the command.
  virtual void Activate();
  void SetPressed(bool pressed);

 private:
  Type type_;
  State state_;
  bool pressed_ = false;
};

class AButtonGadget : public AButtonBase {
 public:
  // A single glyph loaded on first use from `glyphResource` (a Qt resource
  // or file path), or none.
  AButtonGadget(const char* text, const char* glyphResource, QColor transparent, int commandId, int style,
                Type type = Command, bool enabled = false, State state = Up, bool shared = false);
  // Cell `glyphIndex` of `strip`, cells `glyphWidth` wide (the tools' form).
  AButtonGadget(const char* text, const QImage* strip, int glyphIndex, int glyphWidth, QColor transparent,
                int commandId, int style, Type type = Command, bool enabled = false, State state = Up,
                bool shared = false);
  // Separate glyphs for the hot state and the others.
  AButtonGadget(const char* text, QImage* glyphs, const QImage* inactiveGlyphs, int glyphIndex, int glyphWidth,
                QColor transparent, int commandId, int style, Type type = Command, bool enabled = false,
                State state = Up, bool shared = false);
  ~AButtonGadget() override;

  void SetButtonText(const char* text);
  // The text as shown: "&" removed, and cut to fit once painted.
  const std::string& GetButtonText() const { return buttonText_; }
  int GetButtonTextLength() const { return static_cast<int>(buttonText_.size()); }
  int GetButtonStyle() const { return buttonStyle_; }
  int GetCommandId() const { return commandId_; }
  int GetGlyphIndex() const { return glyphIndex_; }
  bool IsHot() const { return hot_; }
  const QImage* GetGlyphs();

  void GetDesiredSize(QSize& size) override;
  void Paint(QPainter& p) override;
  void MouseEnter(const QPoint& point) override;
  void MouseLeave(const QPoint& point) override;

  // Cuts ButtonText to what fits into `width` pixels of the window's font.
  void FitButtonText(int width);

 protected:
  int GlyphCellWidth();
  void PaintFrame(QPainter& p, const QRect& r);
  void PaintGlyph(QPainter& p, const QRect& g);
  void PaintButtonText(QPainter& p, QRect inner);
  // The glyph and its place inside `inner` (in gadget coordinates), the
  // glyph shifted by a press when `shift`.
  QRect GlyphRect(const QRect& inner, bool shift);
  QFont WindowFont() const;

  bool hot_ = false;
  int buttonStyle_;
  int commandId_;
  int glyphIndex_ = 0;
  int glyphWidth_ = 0;
  std::string buttonText_;
  QImage* glyphs_ = nullptr;
  const QImage* strip_ = nullptr;  // not owned
  const QImage* inactiveGlyphs_ = nullptr;
  std::string glyphResource_;
  QColor transparent_;
};

class ASeparatorGadget : public AGadget {
 public:
  explicit ASeparatorGadget(int size = 6, int id = 0);
  void GetDesiredSize(QSize& size) override;
  void Paint(QPainter& p) override;
  int SeparatorSize;
};

}  // namespace guikit
