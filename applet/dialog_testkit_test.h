// Running the configuration dialog in a test: as CPlApplet runs it (its
// own event loop), with the test's steps inside that loop; a dialog the
// steps leave open is cancelled, so no test hangs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "applet/index_dialog.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/text.h"
#include "tests/support/wait_until.h"

namespace applet_test {

inline int RunDialog(applet::TavrinDlg& dlg, const std::function<void()>& steps) {
  QTimer::singleShot(0, &dlg, [&] {
    steps();
    if (dlg.running()) dlg.Destroy(2);
  });
  return dlg.Execute();
}

// A control of page `page` (tab index) by id.
template <class T>
T* PageControl(applet::TavrinDlg& dlg, int page, int id) {
  T* found = guikit::FindControl<T>(dlg.tab()->card(page), id);
  EXPECT_NE(found, nullptr) << "page " << page << " control " << id;
  return found;
}

inline std::string TextOf(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) return guikit::ToBytes(l->text());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return guikit::ToBytes(e->text());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return guikit::ToBytes(b->text());
  return std::string();
}

inline void Click(applet::TavrinDlg& dlg, int page, int id) {
  if (auto* b = PageControl<QAbstractButton>(dlg, page, id)) b->click();
}

inline void Type(applet::TavrinDlg& dlg, int page, int id, const std::string& text) {
  if (auto* e = PageControl<QLineEdit>(dlg, page, id)) {
    e->setText(guikit::Latin1(text));
  }
}

// Waits, with the event loop running, until `done`.
inline bool WaitWithEvents(const std::function<bool()>& done) {
  return tavrin_test::WaitUntil([&] {
    QApplication::processEvents();
    return done();
  });
}

// The support message dialog (form 2100) while it is open: a window of its
// own among the application's top-level widgets.
inline QWidget* OpenSupportDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && guikit::ControlId(w) == 2100) return w;
  return nullptr;
}

// Tab indexes of the pages this build has.
inline constexpr int kSystemTab = 0;
inline constexpr int kAdminTab = 1;
inline constexpr int kNetworkTab = 2;
inline constexpr int kExchangeTab = 3;
inline constexpr int kOptionsTab = 4;
inline constexpr int kSecurityTab = 5;
inline constexpr int kControlTab = 6;
inline constexpr int kOdbcTab = 7;
inline constexpr int kLogTab = 8;
inline constexpr int kInfoTab = 9;

}  // namespace applet_test
