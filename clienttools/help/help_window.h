// The help window of the client utilities: a scrolling page of texts on a
// pale yellow background, the program's name and version large and bold at
// the top, section titles bold, the other lines in the normal font, each
// wrapped to the window's width. Up, Down, Page Up, Page Down, Home and
// End scroll.
//
// GUI thread.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QScrollArea;

namespace clienttools {

struct HelpLine {
  enum Kind { Title, Section, Text };
  Kind kind = Text;
  std::string text;  // 8-bit (Latin-1)
  int indent = 0;    // extra pixels from the left edge
};

struct HelpPage {
  std::string title;
  int width = 600;
  int height = 500;
  std::vector<HelpLine> lines;
};

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(const HelpPage& page, QWidget* parent = nullptr);
  QScrollArea* area() const { return area_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QScrollArea* area_;
};

// Opens the help window and returns once the user closed it.
void ShowHelpWindow(const HelpPage& page);
// F1 anywhere in `window` opens the help window of `page()`.
void AddHelpKey(QWidget* window, HelpPage (*page)());

// Moves `window` to the middle of its screen, its size unchanged; the
// "large screen" form leaves it alone on a screen of 640 x 480 or less.
void CenterWindow(QWidget* window);
void CenterOnLargeScreen(QWidget* window);

}  // namespace clienttools
