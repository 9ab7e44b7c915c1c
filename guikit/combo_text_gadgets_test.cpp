// The drop-down button and the text field: sizes, the menu part opening its
// menu and sending the chosen command, the button part acting as a button,
// and what they paint.
#include "guikit/combo_text_gadgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QTimer>

namespace guikit {
namespace {

// Plays the main window: records each command id that travels up from the bar and accepts it, so a
// test can compare both which commands came and their order.
class CommandWindow : public QWidget, public ACommandTarget {
 public:
  bool EvCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  void EvCommandEnable(ACommandEnabler&) override {}
  std::vector<int> commands;
};

class ComboTextTest : public testing::Test {
 protected:
  void SetUp() override {
    bar_ = new AGadgetWindow(&frame_);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    // Without antialiasing, drawn letters have exactly the text colour, which the search for text
    // columns compares with.
    font.setStyleStrategy(QFont::NoAntialias);
    bar_->setFont(font);
    strip_.fill(QColor(0, 0, 200));
  }
  // Paints into an image filled with the face colour, with the gadget's corner at 0,0, so pixel
  // checks can use gadget coordinates.
  QImage Render(AGadget* g) {
    QImage img(g->GetBounds().size(), QImage::Format_RGB32);
    img.fill(ASysColors::From(bar_->palette()).face);
    QPainter p(&img);
    g->Paint(p);
    return img;
  }
  int FontHeight() {
    QFontMetrics fm(bar_->font());
    return fm.height() + fm.leading();
  }

  CommandWindow frame_;
  AGadgetWindow* bar_;
  QImage strip_{60, 20, QImage::Format_RGB32};
};

TEST_F(ComboTextTest, ComboSizeAddsTheArrowPart) {
  const int f = FontHeight();
  // Widths are worked out for a 20 by 20 glyph: style 3 is 7 * 20 / 2 = 70 plus the arrow's 15.
  // Style 1 alone has the arrow of 9.
  struct {
    int style;
    QSize size;
    int arrow;
  } rows[] = {{1, {20 + 3 + 9, 23}, 9}, {2, {20 + 5 + 15, 25}, 15}, {3, {70 + 15, f + 6}, 15}, {4, {70 + 15, f + 25}, 15}};
  for (const auto& row : rows) {
    AComboGadget combo("Send", &strip_, 0, 20, kGlyphTransparent, 7, row.style);
    bar_->Insert(&combo);
    QSize size;
    combo.GetDesiredSize(size);
    EXPECT_EQ(size, row.size) << row.style;
    EXPECT_EQ(combo.ArrowWidth, row.arrow) << row.style;
    // The gadget is on the stack, so it leaves the bar before the end of the loop body destroys
    // it.
    bar_->Remove(&combo);
  }
}

TEST_F(ComboTextTest, TheArrowPartOpensTheMenuAndTheRestIsAButton) {
  auto* combo = new AComboGadget("Send", &strip_, 0, 20, kGlyphTransparent, 7, 2, AButtonBase::Command, true);
  EXPECT_TRUE(combo->AddMenuItem(71, "Send &later"));
  EXPECT_TRUE(combo->AddMenuItem(72, "Send now"));
  EXPECT_TRUE(combo->RemoveMenuItem(72));
  EXPECT_FALSE(combo->RemoveMenuItem(72));
  bar_->Insert(combo);
  bar_->LayoutSession();
  frame_.show();

  // The menu runs while the press lasts; the chosen item's command goes to
  // the window's target.
  bool openWhileShown = false;
  QTimer answer;
  // A press on the arrow blocks until the menu closes, so the answer must come from within the
  // menu's own event loop. The timer keeps firing there until the popup is up.
  answer.setInterval(0);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;  // not up yet
    answer.stop();
    // Read here because LButtonDown() clears the flag before it returns.
    openWhileShown = combo->MenuOpen;
    menu->setActiveAction(menu->actions().front());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  answer.start();
  const QRect b = combo->GetBounds();
  combo->LButtonDown(QPoint(b.width() - 4, b.height() / 2));
  // By now the menu is closed, so this release goes to the button code; with no press on the
  // button part it adds no command.
  combo->LButtonUp(QPoint(b.width() - 4, b.height() / 2));
  EXPECT_TRUE(openWhileShown);
  EXPECT_FALSE(combo->MenuOpen);
  EXPECT_EQ(frame_.commands, std::vector<int>{71});

  // A press on the button part is a click on a button.
  combo->LButtonDown(QPoint(5, 5));
  combo->LButtonUp(QPoint(5, 5));
  EXPECT_EQ(frame_.commands, (std::vector<int>{71, 7}));
}

TEST_F(ComboTextTest, TheComboPaintsItsDividerWhenHotAndAnArrow) {
  auto* combo = new AComboGadget("Send", &strip_, 0, 20, kGlyphTransparent, 7, 2, AButtonBase::Command, true);
  bar_->Insert(combo);
  bar_->LayoutSession();
  const ASysColors c = ASysColors::From(bar_->palette());
  // QRect::right() is the last column inside, so the + 1 gives the same left edge as ArrowPart().
  const int arrowLeft = combo->GetInnerRect().right() + 1 - combo->ArrowWidth;
  QImage flat = Render(combo);
  EXPECT_EQ(flat.pixel(arrowLeft - 1, 10), c.face.rgb());
  combo->MouseEnter(QPoint(1, 1));
  QImage hot = Render(combo);
  EXPECT_EQ(hot.pixel(arrowLeft - 1, 10), c.shadow.rgb());
  EXPECT_EQ(hot.pixel(arrowLeft, 10), c.highlight.rgb());
  // The arrow's widest row, inverted face colour.
  const int x0 = arrowLeft + combo->ArrowWidth / 2 - 2;
  const int y0 = combo->GetInnerRect().top() + combo->GetInnerRect().height() / 2 - 4;
  // The 6 pixel row starts 1 pixel into the 8 pixel cell, 3 rows down. A face of 0xc0c0c0 would
  // read 0x3f3f3f there, with the alpha set back to opaque.
  EXPECT_EQ(hot.pixel(x0 + 1, y0 + 3), (~c.face.rgb() & 0xffffffu) | 0xff000000u);
  EXPECT_EQ(hot.pixel(x0, y0 + 3), c.face.rgb());
}

TEST_F(ComboTextTest, ATextFieldAlignsItsTextInsideItsBorder) {
  QFontMetrics fm(bar_->font());
  auto* left = new ATextGadget(1, ATextGadget::Plain, ATextGadget::Left, 12, "ab");
  auto* right = new ATextGadget(2, ATextGadget::Recessed, ATextGadget::Right, 12, "ab");
  bar_->Insert(left);
  bar_->Insert(right);
  bar_->LayoutSession();
  // LeftMargin 2 plus one frame pixel on either side; RightMargin is 0.
  EXPECT_EQ(left->GetBounds().width(), 12 * fm.averageCharWidth() + 2 + 2);
  const ASysColors c = ASysColors::From(bar_->palette());
  // Finds the first and last column holding the text colour, -1 for none. The outer pixels are
  // skipped because the frame may have the same colour.
  auto textColumns = [&](const QImage& img) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 2; y < img.height() - 2; ++y)
        if (img.pixel(x, y) == c.text.rgb() && x > 3 && x < img.width() - 3) {
          if (first < 0) first = x;
          last = x;
        }
    return std::make_pair(first, last);
  };
  QImage l = Render(left), r = Render(right);
  EXPECT_EQ(l.pixel(2, 5), bar_->palette().color(QPalette::WindowText).rgb());  // the plain frame
  EXPECT_EQ(r.pixel(2, 5), c.shadow.rgb());                                     // the recessed one
  auto [lf, ll] = textColumns(l);
  auto [rf, rl] = textColumns(r);
  ASSERT_GE(lf, 0);
  ASSERT_GE(rf, 0);
  EXPECT_LT(lf, 8);
  EXPECT_GT(rl, r.width() - 8);
  left->SetEnabled(false);
  EXPECT_EQ(textColumns(Render(left)).first, -1);  // grey now
}

}  // namespace
}  // namespace guikit
