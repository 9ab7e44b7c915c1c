/*
 * Builds the main tool bar from a fixed table and rebuilds it when the user picks another button
 * style. The stored setting drives the build: EvCommand writes it, and BuildToolBar reads it back
 * through ReadToolbarStyle. The harbor and the bar are made once and kept, while the buttons and
 * their picture strip are replaced at each build. Style() asks the bar itself, so the checked
 * style command matches what is on show.
 */
#include "usermgr/toolbar.h"

#include <QApplication>
#include <QMainWindow>
#include <string>

#include "guikit/dockable_bar.h"
#include "guikit/harbor.h"
#include "guikit/string_table.h"
#include "guikit/tool_settings.h"
#include "guikit/toolbar_gadgets.h"
#include "guikit/toolbar_styles.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

constexpr const char* kToolSection = "TVRUSER";
constexpr const char* kStyleKey = "ToolbarStyle";

}  // namespace

// The order here is the order on the bar. `image` is the button's cell in the strip, so moving a
// row does not change its picture, but changing the strip's cells means changing these numbers.
const ToolButton kToolButtons[kToolButtonCount] = {
    {20028, 0, CmConnect, false},         {20029, 1, CmDisconnect, true},      {20030, 2, CmNewDomain, true},
    {20031, 3, CmNewUser, false},         {20032, 4, CmNewList, false},        {20033, 5, CmNewAuto, false},
    {20034, 6, CmNewExec, false},         {20035, 7, CmNewAccount, false},     {20036, 8, CmNewRoute, true},
    {20037, 9, CmCut, false},             {20038, 10, CmCopy, false},          {20039, 11, CmPaste, true},
    {20040, 12, CmViewLargeIcons, false}, {20041, 13, CmViewSmallIcons, false}, {20042, 14, CmViewList, false},
    {20043, 15, CmViewDetails, true},     {20044, 16, CmBack, false},
};

int ReadToolbarStyle() {
  // 2 is also the default when the setting is absent.
  long style = guikit::GetToolInt(kToolSection, kStyleKey, 2);
  // A style no button knows would give buttons of no size: an empty bar.
  return style < 1 || style > 4 ? 2 : static_cast<int>(style);
}

TMainToolBar::TMainToolBar(QMainWindow* frame) : frame_(frame) {}

TMainToolBar::~TMainToolBar() = default;

// A null harbor_ marks the first call, which also makes the font and the bar; later calls reuse
// both objects.
void TMainToolBar::BuildToolBar() {
  const bool first = harbor_ == nullptr;
  if (first) harbor_ = new guikit::AHarbor(frame_, nullptr);
  if (first) {
    QFont font = QApplication::font();
    font.setPointSize(6);
    bar_ = new guikit::ADockableControlBar(0, "", frame_, guikit::AGadgetWindow::Horizontal, &font);
  }
  const int style = ReadToolbarStyle();
  // The buttons draw from the strip: they go before it is replaced.
  bar_->DeleteGadgets();
  const bool small = style == 1;
  bitmap_ = std::make_unique<QImage>(small ? QStringLiteral(":/usermgr/toolbar5100.png")
                                           : QStringLiteral(":/usermgr/toolbar5000.png"));
  // Must match the cell size of the strip chosen above: 16 for style 1, 20 for styles 2 to 4.
  const int size = small ? 16 : 20;
  for (const ToolButton& b : kToolButtons) {
    bar_->Insert(new guikit::AButtonGadget(Strings().Get(b.captionId).c_str(), bitmap_.get(), b.image, size,
                                           guikit::kGlyphTransparent, b.command, style));
    if (b.separatorAfter) bar_->Insert(new guikit::ASeparatorGadget(6));
  }
  if (first) {
    harbor_->Insert(bar_, guikit::LocTop);
  } else {
    // The bar is already docked, so its new buttons need a layout and a repaint of their own.
    bar_->LayoutSession();
    bar_->update();
  }
  // The new buttons have not had their enabling asked for yet.
  CommandEnable();
}

bool TMainToolBar::EvCommand(int id) {
  const int style = guikit::ToolbarStyleOf(id);
  // 0 means that `id` is not a style command, and the caller can go on with it.
  if (style == 0) return false;
  // Written before the rebuild, which takes the style from the setting.
  guikit::WriteToolString(kToolSection, kStyleKey, std::to_string(style));
  BuildToolBar();
  return true;
}

bool TMainToolBar::StyleCommandState(int id, CommandState& state) const {
  const int style = guikit::ToolbarStyleOf(id);
  if (style == 0) return false;
  state.known = state.enabled = state.checkable = true;
  state.checked = Style() == style;
  return true;
}

// Reads the first gadget, which is a button because the table's first row is inserted first;
// without a bar or a button the cast result is null and the style 0.
int TMainToolBar::Style() const {
  auto* first = bar_ != nullptr ? dynamic_cast<guikit::AButtonGadget*>(bar_->FirstGadget()) : nullptr;
  return first != nullptr ? first->GetButtonStyle() : 0;
}

void TMainToolBar::CommandEnable() {
  // Can be called before the first build, when there is no bar yet.
  if (bar_ != nullptr) bar_->CommandEnable();
}

}  // namespace usermgr
