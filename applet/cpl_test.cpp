// The applet library as its hosts meet it: loaded with dlopen, every
// message of CPlApplet, the 244-byte record, a second CPL_DBLCLK while the
// dialog is open, and settings that stay apart from the host's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "applet/applet_testkit_test.h"
#include "applet/cpl.h"
#include "guikit/control_id.h"

namespace applet {
namespace {

using Entry = int32_t (*)(void*, unsigned, intptr_t, intptr_t);

class CplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applet_test::WriteServerSettings(home_);
    handle_ = dlopen(TAVRIN_APPLET_CPL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "CPlApplet"));
    ASSERT_NE(entry_, nullptr);
  }
  // The library stays loaded: its Qt resources and classes are registered
  // with the process for good, as in a host that keeps it.

  QWidget* OpenDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && guikit::ControlId(w) == 1100) return w;
    return nullptr;
  }

  tavrin_test::TempHome home_;
  void* handle_ = nullptr;
  Entry entry_ = nullptr;
};

TEST_F(CplTest, MessagesAndTheInquiryRecord) {
  struct Row {
    unsigned message;
    int32_t result;
  };
  for (Row r : {Row{CPL_INIT, 1}, Row{CPL_GETCOUNT, 1}, Row{CPL_SELECT, 1}, Row{CPL_STOP, 1}, Row{CPL_EXIT, 0},
                Row{9, 0}, Row{0, 0}}) {
    EXPECT_EQ(entry_(nullptr, r.message, 0, 0), r.result) << r.message;
  }
  // CPL_INQUIRE fills nothing.
  unsigned char untouched[64];
  memset(untouched, 0xAB, sizeof untouched);
  EXPECT_EQ(entry_(nullptr, CPL_INQUIRE, 0, reinterpret_cast<intptr_t>(untouched)), 0);
  for (unsigned char c : untouched) ASSERT_EQ(c, 0xAB);

  unsigned char raw[300];
  memset(raw, 0xCD, sizeof raw);
  EXPECT_EQ(entry_(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(raw)), 0);
  NEWCPLINFO info;
  memcpy(&info, raw, sizeof info);
  EXPECT_EQ(info.dwSize, 244u);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(info.lData, 0);
  EXPECT_EQ(info.hIcon, 1u);
  EXPECT_STREQ(info.szName, "TAVRIN");
  EXPECT_GT(strlen(info.szInfo), 0u);
  EXPECT_STREQ(info.szHelpFile, "");
  EXPECT_EQ(raw[244], 0xCD);  // nothing past the record
}

TEST_F(CplTest, DoubleClickRunsTheDialogOnceAndKeepsItsSettingsApart) {
  // The host's own settings block.
  ServerSettingsBlock host;
  host.HostName = "host.program.test";
  SetServerSettings(host);

  bool secondReturned = false;
  std::string shownHost;
  QTimer::singleShot(0, [&] {
    QWidget* dlg = OpenDialog();
    ASSERT_NE(dlg, nullptr);
    auto* hostEdit = dlg->findChild<QWidget*>(guikit::ControlName(200));
    ASSERT_NE(hostEdit, nullptr);
    shownHost = hostEdit->property("text").toString().toStdString();
    // A second double-click while the dialog is open raises it and returns.
    EXPECT_EQ(entry_(nullptr, CPL_DBLCLK, 0, 0), 0);
    secondReturned = true;
    EXPECT_EQ(OpenDialog(), dlg);
    // The host's block is the host's.
    EXPECT_EQ(GetServerSettings()->HostName, "host.program.test");
    for (QPushButton* b : dlg->findChildren<QPushButton*>(guikit::ControlName(2)))
      if (b->isVisible()) {
        b->click();
        break;
      }
  });
  EXPECT_EQ(entry_(nullptr, CPL_DBLCLK, 0, 0), 0);
  EXPECT_TRUE(secondReturned);
  EXPECT_EQ(shownHost, "mail.a.test");
  EXPECT_EQ(OpenDialog(), nullptr);
  EXPECT_EQ(GetServerSettings()->HostName, "host.program.test");
  SetServerSettings(ServerSettingsBlock());
}

}  // namespace
}  // namespace applet
