// The ODBC and Event-Log pages on this machine: where the user database
// and the event log live (the data-source chooser on a temporary SQLite
// source, the directory chooser), the one ConfigPath both pages edit, and
// the real logs of tvrsmtp listed, shown and deleted.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "applet/page.h"
#include "applet/services.h"
#include "guikit/dir_chooser.h"
#include "guikit/message_box.h"
#include "guikit/odbc_dialogs.h"
#include "guikit/test_services.h"
#include "platform/registry.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/line_client.h"

namespace applet {
namespace {

using namespace applet_test;
using platform::Hive;

bool Enabled(TavrinDlg& dlg, int tab, int id) { return PageControl<QWidget>(dlg, tab, id)->isEnabled(); }

ServerSettingsBlock StoredGlobal() {
  EXPECT_TRUE(LoadGlobalSettings());
  return *GetServerSettings();
}

class OdbcLogPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteServerSettings(home_); }
  tavrin_test::TempHome home_;
  guikit::TestServices services_;
};

TEST_F(OdbcLogPagesTest, WhereTheUserDatabaseAndTheLogLive) {
  tavrin_odbc_test::OdbcTestSource source(tavrin_odbc_test::Driver::Sqlite);
  ASSERT_TRUE(source.available());
  ASSERT_TRUE(platform::MakeDirs(home_ / "log2"));
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kOdbcTab);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 110)), home_ / "config");
    EXPECT_TRUE(PageControl<QRadioButton>(dlg, kOdbcTab, 100)->isChecked());
    EXPECT_TRUE(Enabled(dlg, kOdbcTab, 110));
    for (int id : {140, 150, 180, 181, 190, 191, 240, 250, 260, 261, 270, 271, 280, 281})
      EXPECT_FALSE(Enabled(dlg, kOdbcTab, id)) << id;

    // A data-source chooser cancelled leaves the edits and the page clean.
    Click(dlg, kOdbcTab, 130);
    dlg.SetDirty(false);
    guikit::OnNextModal([](QWidget* d) { guikit::FindControl<QPushButton>(d, 2)->click(); });
    Click(dlg, kOdbcTab, 150);
    EXPECT_FALSE(guikit::ModalActionPending());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 140)), "");
    EXPECT_FALSE(Enabled(dlg, kOdbcTab, 1111));

    // The machine's sources offered; the chosen one taken.
    guikit::OnNextModal([&](QWidget* d) {
      auto* list = guikit::FindControl<QListWidget>(d, guikit::kDsnListId);
      auto found = list->findItems(QString::fromStdString(source.dsn()), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      list->setCurrentItem(found[0]);
      EXPECT_TRUE(guikit::FindControl<QWidget>(d, guikit::kDsnCheckId)->isEnabled());
      EXPECT_TRUE(guikit::SaveScreenshot(d, "applet_odbc_dsn_chooser"));
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kOdbcTab, 150);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 140)), source.dsn());
    EXPECT_TRUE(Enabled(dlg, kOdbcTab, 1111));
    Type(dlg, kOdbcTab, 180, std::string(60, 'l'));
    Type(dlg, kOdbcTab, 190, "secret");

    // Back to files and to ODBC again: the typed source stays, the radio
    // alone decides.
    Click(dlg, kOdbcTab, 100);
    EXPECT_FALSE(Enabled(dlg, kOdbcTab, 140));
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 140)), source.dsn());
    Click(dlg, kOdbcTab, 130);

    // The event log's folder through the directory chooser.
    guikit::OnNextModal([&](QWidget* d) {
      static_cast<guikit::ChooseDirDialog*>(d)->PathEdit()->setText(QString::fromStdString(home_ / "log2"));
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kOdbcTab, 220);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 210)), home_ / "log2");

    // One ConfigPath on both pages, whichever was edited.
    Type(dlg, kOdbcTab, 110, "/srv/tavrin/config");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kLogTab, 240)), "/srv/tavrin/config");
    Type(dlg, kLogTab, 240, "/srv/other/config");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 110)), "/srv/other/config");
    Type(dlg, kOdbcTab, 110, home_ / "config2");
    QApplication::processEvents();
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_odbc_page_edited"));
    Click(dlg, kOdbcTab, kIdOk);
  });
  EXPECT_EQ(result, 1);
  ServerSettingsBlock g = StoredGlobal();
  EXPECT_EQ(g.ConfigPath, home_ / "config2");
  EXPECT_EQ(g.LogPath, home_ / "log2");
  EXPECT_NE(g.Flags & SysFlagOdbcUsers, 0);
  EXPECT_EQ(g.Flags & SysFlagOdbcLog, 0);
  EXPECT_EQ(g.ODBCUserSource, source.dsn());
  EXPECT_EQ(g.ODBCUserLogin, std::string(50, 'l'));
  EXPECT_EQ(g.ODBCUserPass, "secret");
}

// A viewer of our own: writes the one argument it was given.
std::string WriteViewerScript(const tavrin_test::TempHome& home) {
  std::string script = home / "viewer.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << home / "viewed.tmp" << "\"\nmv \""
                        << home / "viewed.tmp" << "\" \"" << home / "viewed" << "\"\n";
  chmod(script.c_str(), 0755);
  return script;
}

TEST_F(OdbcLogPagesTest, TheRealLogsOfTheSmtpServiceListedShownAndDeleted) {
  // tvrsmtp writes today's log when a client comes.
  {
    ManagedServices services;
    ASSERT_TRUE(services.Start(SuiteServiceSmtp));
    int port = 0;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return (port = ReadPort(home_, "TavrinSmtp")) > 0; }));
    tavrin_test::LineClient c(port);
    EXPECT_EQ(c.ReadUntil("\r\n").rfind("220 ", 0), 0u);
    c.Send("QUIT\r\n");
    c.ReadUntil("\r\n");
  }
  std::vector<std::string> today = platform::ListDir(home_ / "log", "s*.txt");
  ASSERT_EQ(today.size(), 1u);
  for (const char* old : {"s991231.txt", "s000101.txt", "p000101.txt"})
    ASSERT_TRUE(platform::WriteFileAtomic(home_ / ("log/" + std::string(old)), "old log\r\n"));
  std::string viewer = WriteViewerScript(home_);

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    dlg.tab()->SelectTab(kLogTab);
    auto* smtp = PageControl<QComboBox>(dlg, kLogTab, 910);
    ASSERT_EQ(smtp->count(), 3);
    EXPECT_EQ(smtp->currentIndex(), 0);  // the newest: today's
    EXPECT_EQ(smtp->itemData(0).toInt(), std::stoi(today[0].substr(1, 6)));
    EXPECT_EQ(guikit::ToBytes(smtp->itemText(1)), "Saturday, 1. Jan 2000");
    EXPECT_EQ(guikit::ToBytes(smtp->itemText(2)), "Friday, 31. Dec 1999");
    EXPECT_EQ(PageControl<QComboBox>(dlg, kLogTab, 940)->count(), 1);
    // No IMAP4 log: its buttons are disabled.
    EXPECT_EQ(PageControl<QComboBox>(dlg, kLogTab, 970)->count(), 0);
    EXPECT_FALSE(Enabled(dlg, kLogTab, 980));
    EXPECT_FALSE(Enabled(dlg, kLogTab, 990));
    EXPECT_TRUE(Enabled(dlg, kLogTab, 920));
    EXPECT_EQ(guikit::ToBytes(PageControl<QComboBox>(dlg, kLogTab, 900)->currentText()), "Information-Level");
    QApplication::processEvents();
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_log_page_logs"));

    // The default viewer: the desktop's handler gets the log.
    Click(dlg, kLogTab, 920);
    ASSERT_EQ(services_.launcher().opened.size(), 1u);
    EXPECT_EQ(services_.launcher().opened[0], home_ / ("log/" + today[0]));

    // A program of the machine's choice gets the log as its one argument.
    dlg.settings().g.LogViewer = viewer;
    smtp->setCurrentIndex(1);
    Click(dlg, kLogTab, 920);
    std::string viewed;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return platform::ReadFile(home_ / "viewed", viewed); }));
    EXPECT_EQ(viewed, "1|" + home_ / "log/s000101.txt");
    // One that cannot be started is named in a message.
    dlg.settings().g.LogViewer = home_ / "no-such-viewer";
    Click(dlg, kLogTab, 920);
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    EXPECT_EQ(services_.boxes().shown[0].text, "Cannot open log viewer '" + home_ / "no-such-viewer" + "' !");

    // The desktop build asks for the viewer first; its choice is this
    // machine's and is kept for the next save. Cancel shows nothing.
    IsWindowsNt = false;
    guikit::OnNextModal([](QWidget* d) { guikit::FindControl<QPushButton>(d, 2)->click(); });
    Click(dlg, kLogTab, 920);
    EXPECT_EQ(services_.launcher().opened.size(), 1u);
    guikit::OnNextModal([](QWidget* d) {
      guikit::FindControl<QRadioButton>(d, 100)->click();
      guikit::FindControl<QPushButton>(d, 1)->click();
    });
    Click(dlg, kLogTab, 920);
    IsWindowsNt = true;
    ASSERT_EQ(services_.launcher().opened.size(), 2u);
    EXPECT_EQ(services_.launcher().opened[1], home_ / "log/s000101.txt");
    EXPECT_EQ(dlg.settings().g.LogViewer, "NOTEPAD.EXE");

    // The page's Support button is 981: 980 shows the IMAP4 log.
    std::vector<std::string> originators;
    SetSupportDialog([&](QWidget*, const std::string& originator) { originators.push_back(originator); });
    Click(dlg, kLogTab, 981);
    SetSupportDialog(nullptr);
    EXPECT_EQ(originators, std::vector<std::string>{"postmaster@a.test"});

    // Deleting: at once, the list refilled.
    smtp->setCurrentIndex(2);
    Click(dlg, kLogTab, 930);
    EXPECT_NE(access((home_ / "log/s991231.txt").c_str(), F_OK), 0);
    EXPECT_EQ(smtp->count(), 2);
    EXPECT_EQ(smtp->currentIndex(), 0);

    // Saving: an empty day count keeps a week; 0 is 0.
    Type(dlg, kLogTab, 995, "");
    PageControl<QComboBox>(dlg, kLogTab, 900)->setCurrentIndex(5);
    Click(dlg, kLogTab, 1111);
    EXPECT_EQ(StoredGlobal().MaxLogTime, 7);
    EXPECT_EQ(StoredGlobal().LogLevel, 5);
    Type(dlg, kLogTab, 995, "0");
    Click(dlg, kLogTab, 1111);
    EXPECT_EQ(StoredGlobal().MaxLogTime, 0);
    // More days than the setting's rule takes: refused, nothing stored.
    Type(dlg, kLogTab, 995, "99999");
    PageControl<QComboBox>(dlg, kLogTab, 900)->setCurrentIndex(2);
    Click(dlg, kLogTab, 1111);
    ASSERT_FALSE(services_.boxes().shown.empty());
    EXPECT_EQ(services_.boxes().shown.back().text,
              "The field 'Delete logs older' is refused: a number of days is a whole number from 0 to 36500 !");
    EXPECT_EQ(StoredGlobal().MaxLogTime, 0);
    EXPECT_EQ(StoredGlobal().LogLevel, 5);
  });
}

}  // namespace
}  // namespace applet
