// The viewer choice of the desktop build, driven through its widgets.
#include "applet/viewer_dlg.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/text.h"

namespace applet {
namespace {

// Finds a control by its numeric id, so the tests need no access to private members. ASSERT_NE
// cannot be used in a function that returns a value; the printed id tells which control was
// missing.
template <class T>
T* Control(QWidget* d, int id) {
  T* found = guikit::FindControl<T>(d, id);
  EXPECT_NE(found, nullptr) << id;
  return found;
}

TEST(ViewerDlgTest, DefaultOrAProgramOfTheUsersChoice) {
  guikit::TestServices services;
  struct Case {
    const char* stored;
    bool defaultChecked;
    const char* shown;
  };
  // The second row shows that the default name matches in any case, the third that an empty string
  // also counts as the default.
  const Case cases[] = {{"NOTEPAD.EXE", true, ""}, {"notepad.exe", true, ""}, {"", true, ""},
                        {"/usr/bin/less", false, "/usr/bin/less"}};
  for (const Case& c : cases) {
    // A fresh string for each case, declared before the dialog that keeps a reference to it.
    std::string viewer = c.stored;
    ViewerDlg d(nullptr, viewer);
    EXPECT_EQ(Control<QRadioButton>(&d, 100)->isChecked(), c.defaultChecked) << c.stored;
    EXPECT_EQ(Control<QRadioButton>(&d, 200)->isChecked(), !c.defaultChecked) << c.stored;
    EXPECT_EQ(guikit::ToBytes(Control<QLineEdit>(&d, 210)->text()), c.shown) << c.stored;
    EXPECT_EQ(Control<QLineEdit>(&d, 210)->isEnabled(), !c.defaultChecked) << c.stored;
    EXPECT_EQ(Control<QPushButton>(&d, 220)->isEnabled(), !c.defaultChecked) << c.stored;
  }

  // A program chosen with the file dialog, which opens in its folder.
  std::string viewer = "/usr/bin/less";
  {
    ViewerDlg d(nullptr, viewer);
    d.show();
    // Queued before the click, because click() runs Browse to its end before it returns.
    services.files().answers.push_back("/usr/bin/more");
    Control<QPushButton>(&d, 220)->click();
    // ASSERT, since the next line indexes the first request.
    ASSERT_EQ(services.files().requests.size(), 1u);
    EXPECT_EQ(services.files().requests[0].initialFolder, "/usr/bin");
    EXPECT_EQ(guikit::ToBytes(Control<QLineEdit>(&d, 210)->text()), "/usr/bin/more");
    EXPECT_TRUE(guikit::SaveScreenshot(&d, "applet_viewer_dlg"));
    Control<QPushButton>(&d, 1)->click();
  }
  // Checked after the dialog is destroyed: the result lives in the caller's string.
  EXPECT_EQ(viewer, "/usr/bin/more");

  // The default viewer is stored as "NOTEPAD.EXE"; Cancel keeps the text.
  {
    ViewerDlg d(nullptr, viewer);
    // click() emits clicked, which runs Enabling; setChecked would leave the path field enabled
    // and fail the next check.
    Control<QRadioButton>(&d, 100)->click();
    EXPECT_FALSE(Control<QLineEdit>(&d, 210)->isEnabled());
    Control<QPushButton>(&d, 2)->click();
  }
  EXPECT_EQ(viewer, "/usr/bin/more");
  {
    ViewerDlg d(nullptr, viewer);
    Control<QRadioButton>(&d, 100)->click();
    Control<QPushButton>(&d, 1)->click();
  }
  EXPECT_EQ(viewer, "NOTEPAD.EXE");
  // Reopens on the value just stored: the default name checks the first button and is not shown as
  // a path.
  ViewerDlg again(nullptr, viewer);
  EXPECT_TRUE(Control<QRadioButton>(&again, 100)->isChecked());
  EXPECT_EQ(guikit::ToBytes(Control<QLineEdit>(&again, 210)->text()), "");
}

}  // namespace
}  // namespace applet
