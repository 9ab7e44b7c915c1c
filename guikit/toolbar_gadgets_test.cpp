// Tool-bar gadgets painted into images with fixed colours and the DejaVu
// font: sizes per style, the text as shown, the glyph cut from its strip,
// the frames of the flat, raised and sunken looks, the embossed disabled
// glyph and the separator's line.
#include "guikit/toolbar_gadgets.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

#include "guikit/test_services.h"

namespace guikit {
namespace {

const QColor kFace(192, 192, 192), kHighlight(255, 255, 255), kShadow(128, 128, 128), kText(0, 0, 0),
    kGray(96, 96, 160);

// A strip of five 20-pixel cells on pure green: cell i holds a square from
// (2, 2) to (17, 17) in its own colour.
QColor CellColor(int i) { return QColor(40 * i + 20, 0, 200); }
QImage MakeStrip() {
  QImage strip(100, 20, QImage::Format_RGB32);
  strip.fill(kGlyphTransparent);
  QPainter p(&strip);
  for (int i = 0; i < 5; ++i) p.fillRect(QRect(20 * i + 2, 2, 16, 16), CellColor(i));
  return strip;
}

class GadgetTest : public testing::Test {
 protected:
  void SetUp() override {
    QPalette pal;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      pal.setColor(group, QPalette::Button, kFace);
      pal.setColor(group, QPalette::Window, kFace);
      pal.setColor(group, QPalette::Light, kHighlight);
      pal.setColor(group, QPalette::Dark, kShadow);
      pal.setColor(group, QPalette::ButtonText, kText);
    }
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, kGray);
    window_.setPalette(pal);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);  // text pixels in exactly the text colour
    window_.setFont(font);
  }

  AButtonGadget* Button(const char* text, int index, int style, bool enabled = true) {
    auto* b = new AButtonGadget(text, &strip_, index, 20, kGlyphTransparent, 100 + index, style,
                                AButtonBase::Command, enabled);
    window_.Insert(b);
    window_.LayoutSession();
    return b;
  }
  QImage Render(AGadget* g) {
    QImage img(g->GetBounds().size(), QImage::Format_RGB32);
    img.fill(kFace);
    QPainter p(&img);
    g->Paint(p);
    return img;
  }
  static bool Holds(const QImage& img, const QColor& c) {
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) == c) return true;
    return false;
  }
  int FontHeight() {
    QFontMetrics fm(window_.font());
    return fm.height() + fm.leading();
  }

  QImage strip_ = MakeStrip();
  AGadgetWindow window_;
};

TEST_F(GadgetTest, ButtonSizeFollowsTheStyle) {
  const int f = FontHeight();
  struct {
    int style;
    QSize size;
  } rows[] = {{1, {23, 23}}, {2, {26, 26}}, {3, {70, f + 7}}, {4, {70, f + 20 + 8}}, {9, {5, 7}}};
  for (const auto& row : rows) {
    AButtonGadget b("Domain", &strip_, 0, 20, kGlyphTransparent, 1, row.style);
    window_.Insert(&b);
    QSize size(5, 7);
    b.GetDesiredSize(size);
    EXPECT_EQ(size, row.size) << "style " << row.style;
    window_.Remove(&b);
  }
  // A single glyph sizes the button by its own width.
  AButtonGadget single("x", new QImage(strip_.copy(0, 0, 16, 20)), nullptr, 0, 0, kGlyphTransparent, 1, 1);
  QSize size;
  single.GetDesiredSize(size);
  EXPECT_EQ(size, QSize(19, 23));
}

TEST_F(GadgetTest, TextIsShownWithoutAmpersandsUpToATabAndCutToFit) {
  AButtonGadget* b = Button("&Delete", 0, 3);
  EXPECT_EQ(b->GetButtonText(), "Delete");
  b->SetButtonText("Cu&t");
  EXPECT_EQ(b->GetButtonText(), "Cut");

  struct {
    const char* text;
    int width;
    const char* shown;
  } rows[] = {{"Copy\tCtrl+C", 200, "Copy"}, {"Up\bDown", 200, "Up"}, {"One\r\nTwo", 200, "One"},
              {"Two\nlines", 200, "Two"},   {"Anything", 1, ""}};
  for (const auto& row : rows) {
    b->SetButtonText(row.text);
    b->FitButtonText(row.width);
    EXPECT_EQ(b->GetButtonText(), row.shown) << row.text;
  }

  // Too wide for its 70 pixels: characters go from the end, the last one
  // left becomes ".", and the text stays cut.
  const std::string longText = "Remote Mail Accounts";
  b->SetButtonText(longText.c_str());
  QImage shot = Render(b);
  const std::string shown = b->GetButtonText();
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), longText.size());
  EXPECT_EQ(shown.back(), '.');
  EXPECT_EQ(shown.substr(0, shown.size() - 1), longText.substr(0, shown.size() - 1));
  QFontMetrics fm(window_.font());
  EXPECT_LT(fm.horizontalAdvance(QString::fromStdString(shown)), b->GetInnerRect().width());
  Render(b);
  EXPECT_EQ(b->GetButtonText(), shown);
  EXPECT_TRUE(Holds(shot, kText));
}

TEST_F(GadgetTest, GlyphIsCutFromItsStripCellAndKeepsTheBackground) {
  AButtonGadget* b = Button("Cut", 3, 2);
  ASSERT_EQ(b->GetBounds().size(), QSize(26, 26));
  QImage img = Render(b);
  // The glyph sits at (3, 3): inner rectangle from 1, centred in 24.
  EXPECT_EQ(img.pixelColor(5, 5), CellColor(3));  // cell 3 starts at x 60 of the strip
  EXPECT_EQ(img.pixelColor(20, 20), CellColor(3));
  EXPECT_EQ(img.pixelColor(4, 4), kFace);  // green is not drawn
  EXPECT_FALSE(Holds(img, kGlyphTransparent));
}

TEST_F(GadgetTest, FramesAreFlatRaisedOrSunkenAndAPressMovesTheGlyph) {
  AButtonGadget* b = Button("Copy", 1, 2);
  struct {
    const char* look;
    bool hot;
    bool pressed;
    AButtonBase::State state;
    QColor topLeft, bottomRight;
    QPoint glyphCorner;
  } rows[] = {
      {"flat", false, false, AButtonBase::Up, kFace, kFace, {5, 5}},
      {"raised under the pointer", true, false, AButtonBase::Up, kHighlight, kShadow, {5, 5}},
      {"sunken while pressed under the pointer", true, true, AButtonBase::Up, kShadow, kHighlight, {6, 6}},
      {"sunken when down", false, false, AButtonBase::Down, kShadow, kHighlight, {6, 6}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.look);
    if (row.hot)
      b->MouseEnter(QPoint(5, 5));
    else
      b->MouseLeave(QPoint(-1, -1));
    if (row.pressed) b->LButtonDown(QPoint(5, 5));
    b->SetButtonState(row.state);
    QImage img = Render(b);
    EXPECT_EQ(img.pixelColor(0, 0), row.topLeft);
    EXPECT_EQ(img.pixelColor(0, 24), row.topLeft);
    EXPECT_EQ(img.pixelColor(25, 25), row.bottomRight);
    EXPECT_EQ(img.pixelColor(25, 0), row.bottomRight);
    EXPECT_EQ(img.pixelColor(row.glyphCorner), CellColor(1));
    EXPECT_EQ(img.pixelColor(row.glyphCorner - QPoint(1, 1)), kFace);
    if (row.pressed) b->LButtonUp(QPoint(-50, -50));  // released outside: no command
  }
}

TEST_F(GadgetTest, ADisabledButtonHasNoFrameAndAnEmbossedGlyph) {
  AButtonGadget* b = Button("Paste", 2, 2, false);
  b->MouseEnter(QPoint(5, 5));
  QImage img = Render(b);
  EXPECT_EQ(img.pixelColor(0, 0), kFace);
  EXPECT_EQ(img.pixelColor(25, 25), kFace);
  // The square (5..20) in shadow, its copy one pixel down and right in
  // highlight showing below and right of it; no glyph colour left.
  EXPECT_EQ(img.pixelColor(5, 5), kShadow);
  EXPECT_EQ(img.pixelColor(20, 20), kShadow);
  EXPECT_EQ(img.pixelColor(21, 21), kHighlight);
  EXPECT_EQ(img.pixelColor(21, 10), kHighlight);
  EXPECT_EQ(img.pixelColor(4, 4), kFace);
  EXPECT_FALSE(Holds(img, CellColor(2)));

  // Its text is grey.
  AButtonGadget* text = Button("Paste", 2, 3, false);
  QImage textShot = Render(text);
  EXPECT_TRUE(Holds(textShot, kGray));
  EXPECT_FALSE(Holds(textShot, kText));
}

TEST_F(GadgetTest, SeparatorDrawsAnEtchedLineAsHighAsTheFirstGadget) {
  Button("Domain", 0, 2);
  auto* sep = new ASeparatorGadget(6);
  window_.Insert(sep);
  Button("User", 1, 2);
  window_.LayoutSession();
  ASSERT_EQ(sep->GetBounds(), QRect(26, 0, 6, 26));
  QImage img = Render(sep);
  for (int y : {0, 13, 25}) {
    EXPECT_EQ(img.pixelColor(3, y), kShadow) << y;
    EXPECT_EQ(img.pixelColor(4, y), kHighlight) << y;
    EXPECT_EQ(img.pixelColor(2, y), kFace) << y;
  }
  // Down a column, the line runs across, as wide as the first gadget.
  window_.SetDirection(AGadgetWindow::Vertical);
  window_.LayoutSession();
  QImage column = Render(sep);
  EXPECT_EQ(column.pixelColor(0, 3), kShadow);
  EXPECT_EQ(column.pixelColor(25, 4), kHighlight);
  // A window that tiles both ways draws no line.
  window_.SetDirection(AGadgetWindow::Rectangular);
  EXPECT_FALSE(Holds(Render(sep), kShadow));
}

TEST_F(GadgetTest, ButtonsInTheFourStyles) {
  window_.SetMargins(QMargins(4, 3, 4, 3));
  for (int style : {4, 2, 3, 1})
    for (int i = 0; i < 3; ++i) Button(i == 1 ? "Mailing list" : "Domain", i, style, i != 2);
  window_.show();
  EXPECT_TRUE(SaveScreenshot(&window_, "guikit_button_gadgets"));
}

}  // namespace
}  // namespace guikit
