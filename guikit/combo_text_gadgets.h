// Two more gadgets for tool bars (the tools' own bars use neither):
// AComboGadget, a button with a drop-down menu part at its right, and
// ATextGadget, a text field with an optional border.
//
// GUI thread only.
#pragma once

#include <QMenu>
#include <memory>
#include <string>

#include "guikit/toolbar_gadgets.h"

namespace guikit {

class AComboGadget : public AButtonGadget {
 public:
  using AButtonGadget::AButtonGadget;
  ~AComboGadget() override;

  // Menu items send their command ids to the gadget's window.
  bool AddMenuItem(int id, const char* text);
  bool RemoveMenuItem(int id);
  QMenu* DropMenu();

  void GetDesiredSize(QSize& size) override;
  void Paint(QPainter& p) override;
  void LButtonDown(const QPoint& point) override;
  void LButtonUp(const QPoint& point) override;

  bool MenuOpen = false;
  int ArrowWidth = 15;

 private:
  QRect ArrowPart() const;
  std::unique_ptr<QMenu> dropMenu_;
};

class ATextGadget : public AGadget {
 public:
  enum BorderStyle { NoBorder, Plain, Raised, Recessed, Embossed };
  enum Align { Left, Center, Right };

  ATextGadget(int id = 0, BorderStyle border = Recessed, Align align = Left, int numChars = 10,
              const char* text = nullptr, const QFont* font = nullptr);

  void SetText(const char* text);
  const std::string& GetText() const { return text_; }
  void GetDesiredSize(QSize& size) override;
  void Paint(QPainter& p) override;

  int LeftMargin = 2;
  int RightMargin = 0;  // set to 0 at construction, as the bars want it

 private:
  QFont Font() const;

  BorderStyle border_;
  Align align_;
  int numChars_;
  std::string text_;
  std::unique_ptr<QFont> font_;
};

}  // namespace guikit
