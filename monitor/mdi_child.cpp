/*
 * Frames a view's content and remembers where the view stood. Moves and resizes pass through
 * KeepNormalPlace, which records the rectangle, and CleanupWindow later writes it under the title.
 * CleanupWindow runs from the close event or from the client's shutdown, whichever comes first,
 * and the flag it sets turns the later call into nothing.
 */
#include "monitor/mdi_child.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QPalette>

#include "guikit/text.h"
#include "monitor/mdi_client.h"
#include "monitor/monitor_settings.h"

namespace monitor {

TMonitorMDIChild::TMonitorMDIChild(TMonitorMDIClient* client, const std::string& title, QWidget* content)
    : client_(client) {
  setAttribute(Qt::WA_DeleteOnClose);
  // The sub-window takes the title of its content.
  if (content != nullptr) {
    content->setWindowTitle(guikit::Latin1(title));
    setWidget(content);
  }
  setWindowTitle(guikit::Latin1(title));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Base));
  setPalette(pal);
}

TMonitorMDIChild::~TMonitorMDIChild() = default;

std::string TMonitorMDIChild::Title() const { return guikit::ToBytes(windowTitle()); }

bool TMonitorMDIChild::EvCommand(int id) {
  if (id == CmSaveAs && CanSaveAs()) {
    SaveAs();
    return true;
  }
  return false;
}

CommandState TMonitorMDIChild::CommandEnable(int id) const {
  if (id == CmSaveAs) return CommandState::Enabled(CanSaveAs());
  return {};
}

void TMonitorMDIChild::KeepNormalPlace() {
  // The rectangle of a maximised or minimised window is skipped, so a view closed while maximised
  // still stores the size it returns to.
  if (!isMaximized() && !isMinimized() && isVisible()) normal_ = geometry();
}

void TMonitorMDIChild::moveEvent(QMoveEvent* e) {
  QMdiSubWindow::moveEvent(e);
  KeepNormalPlace();
}

void TMonitorMDIChild::resizeEvent(QResizeEvent* e) {
  QMdiSubWindow::resizeEvent(e);
  KeepNormalPlace();
}

void TMonitorMDIChild::CleanupWindow() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  // Only the first 127 characters of a title name its key.
  std::string key = Title().substr(0, 127);
  // With nothing recorded, normal_ is a null QRect, which is not valid, and the present geometry
  // is written instead.
  QRect r = normal_.isValid() ? normal_ : geometry();
  WriteMonitorString(key, FormatWindowPlace(r, isMaximized()));
}

void TMonitorMDIChild::closeEvent(QCloseEvent* e) {
  CleanupWindow();
  QMdiSubWindow::closeEvent(e);
}

}  // namespace monitor
