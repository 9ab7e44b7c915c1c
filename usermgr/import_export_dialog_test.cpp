// The import/export dialog in the running user manager, offscreen on a
// flat-file database: the domains it offers and preselects, what its tabs
// show, when Start enables, a browse, and one export and import through
// it with the results box.
#include "usermgr/import_export_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>

#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "usermgr/commands.h"
#include "usermgr/record_commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;

// Drives the dialog through the real command, for which SetUp registers RunImportExport. Two
// ordinary domains with an NT-user domain between them show what is offered, and the single user
// amy makes the exported count exactly 1.
class ImportExportDialogTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    SetImportExportDialog(RunImportExport);
    Domain("example.test");
    Domain("nt.test", DomainFlagNtUsers);
    Domain("other.test");
    User("amy", "example.test");
    exchange_ = home_ / "exchange";
    ASSERT_TRUE(platform::MakeDirs(exchange_));
  }
  void TearDown() override {
    SetImportExportDialog(nullptr);
    UserManagerFixture::TearDown();
  }
  // Runs the command with `act` on the open dialog.
  void Run(std::function<void(QWidget*)> act) {
    // Queued first, because the command returns only once the modal dialog has closed. Had no
    // dialog opened, the action would still be pending and the check below would fail.
    guikit::OnNextModal(std::move(act));
    Command(CmImportExport);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  // isVisibleTo asks whether the widget would show along with the dialog, so the answer does not
  // depend on the dialog itself being on screen.
  static bool Shown(QWidget* d, int id) { return FindControl<QWidget>(d, id)->isVisibleTo(d); }
  static bool Enabled(QWidget* d, int id) { return FindControl<QWidget>(d, id)->isEnabled(); }

  std::string exchange_;
};

TEST_F(ImportExportDialogTest, TheDialogOffersOrdinaryDomainsAndEnablesStart) {
  Start();
  // This is the second domain offered, so a working preselection differs from the default first
  // row.
  FocusTreeOn(Node({"other.test"}));
  Run([this](QWidget* d) {
    auto* domain = FindControl<QComboBox>(d, kExchangeDomain);
    std::vector<std::string> offered;
    for (int i = 0; i < domain->count(); ++i) offered.push_back(domain->itemText(i).toStdString());
    EXPECT_EQ(offered, (std::vector<std::string>{"example.test", "other.test"}));
    EXPECT_EQ(domain->currentText().toStdString(), "other.test");
    EXPECT_TRUE(Shown(d, 101));
    EXPECT_FALSE(Shown(d, 102));
    EXPECT_TRUE(Shown(d, kExchangeCreate));
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_import_export_import"));

    EXPECT_FALSE(Enabled(d, guikit::IDOK));
    // The directory from the chooser.
    guikit::OnNextModal([this](QWidget* chooser) {
      FindControl<QLineEdit>(chooser, guikit::kDirPathId)->setText(QString::fromStdString(exchange_));
      FindControl<QPushButton>(chooser, guikit::IDOK)->click();
    });
    // Opens the chooser as a nested modal dialog; the action queued above fills it in and accepts
    // it before click() returns.
    FindControl<QToolButton>(d, kExchangeBrowse)->click();
    EXPECT_EQ(FindControl<QLineEdit>(d, kExchangeDirectory)->text().toStdString(), exchange_);
    EXPECT_FALSE(Enabled(d, guikit::IDOK));  // no type yet
    FindControl<QCheckBox>(d, kExchangeFirstType)->click();
    EXPECT_TRUE(Enabled(d, guikit::IDOK));
    FindControl<QCheckBox>(d, kExchangeCreate)->click();
    EXPECT_FALSE(domain->isEnabled());

    FindControl<QTabBar>(d, kExchangeTabs)->setCurrentIndex(1);
    EXPECT_FALSE(Shown(d, 101));
    EXPECT_TRUE(Shown(d, 302));
    EXPECT_FALSE(Shown(d, kExchangeCreate));
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_import_export_export"));
    FindControl<QPushButton>(d, guikit::IDCANCEL)->click();
  });
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ImportExportDialogTest, AnExportAndAnImportThroughTheDialog) {
  Start();
  FocusTreeOn(Node({"example.test"}));
  // Each run gets a fresh dialog, so the one click on the first type turns it from unchecked to
  // checked and leaves the other five off.
  auto run = [this](int tab, const char* domain) {
    Run([=, this](QWidget* d) {
      FindControl<QTabBar>(d, kExchangeTabs)->setCurrentIndex(tab);
      FindControl<QLineEdit>(d, kExchangeDirectory)->setText(QString::fromStdString(exchange_));
      FindControl<QComboBox>(d, kExchangeDomain)->setCurrentText(domain);
      FindControl<QCheckBox>(d, kExchangeFirstType)->click();
      FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
  };
  // The export comes first because the import below reads what it leaves in exchange_.
  run(1, "example.test");
  ASSERT_EQ(Boxes().size(), 1u);
  // amy is the only user of example.test, hence 1. The five types not checked still get a line,
  // with the 0 their results started from.
  EXPECT_EQ(LastBox(),
            "Number of users:\t\t1\nNumber of mailing lists:\t0\nNumber of auto responders:\t0\n"
            "Number of executables:\t0\nNumber of remote accounts:\t0\nNumber of static routes:\t0\n"
            " | Export results");
  run(0, "other.test");
  EXPECT_EQ(Boxes().back().caption, "Import results");
  // 19 characters: 16 for the label with its colon, two tabs and the digit.
  EXPECT_EQ(Boxes().back().text.substr(0, 19), "Number of users:\t\t1");
  Expand(Node({"other.test"}));
  Expand(Node({"other.test", "Users"}));
  EXPECT_NE(Node({"other.test", "Users", "amy@other.test"}), nullptr);
  // Asks the database as well, so that the test does not rest on the tree alone.
  USERSTRUCT u{};
  char d[128] = "other.test";
  EXPECT_TRUE(TVR_DB_GetUser(1, "amy", d, &u));
}

// The results box as the user sees it (the real message box): each count
// stands in one column, whatever the width of the label before it.
TEST_F(ImportExportDialogTest, TheResultsBoxShowsTheCountsInLine) {
  Start();
  FocusTreeOn(Node({"example.test"}));
  guikit::SetMessageBoxService(nullptr);  // the program's own box
  std::vector<double> countX;
  std::string shownText;
  Run([&](QWidget* d) {
    FindControl<QTabBar>(d, kExchangeTabs)->setCurrentIndex(1);
    FindControl<QLineEdit>(d, kExchangeDirectory)->setText(QString::fromStdString(exchange_));
    FindControl<QComboBox>(d, kExchangeDomain)->setCurrentText("example.test");
    FindControl<QCheckBox>(d, kExchangeFirstType)->click();
    // Queued before Start is clicked, since the results box opens inside that click.
    guikit::OnNextModal([&](QWidget* box) {
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(guikit::SaveScreenshot(box, "usermgr_export_results"));
      // The label's text laid out as the label lays it out.
      QTextDocument doc;
      doc.setDefaultFont(label->font());
      // AutoText leaves the choice to Qt, so the same Qt test is applied here to read the text as
      // the label does.
      if (label->textFormat() == Qt::RichText ||
          (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        doc.setHtml(label->text());
      else
        doc.setPlainText(label->text());
      // Asking for the size makes the document lay itself out, so its blocks have lines to
      // measure.
      doc.documentLayout()->documentSize();
      shownText = doc.toPlainText().toStdString();
      for (const char* what : {"users:", "mailing lists:", "auto responders:", "executables:", "remote accounts:",
                               "static routes:"}) {
        const QTextCursor line = doc.find(QString::fromLatin1(what));
        // The search starts at the end of the label just found, so the first number it meets is
        // that label's count.
        const QTextCursor count = doc.find(QRegularExpression(QStringLiteral("[0-9]+")), line.position());
        ASSERT_FALSE(line.isNull() || count.isNull()) << what;
        const QTextBlock block = doc.findBlock(count.selectionStart());
        // cursorToX wants a position within the block, not the document: a count at 30 in a block
        // that starts at 12 has position 18.
        const int at = count.selectionStart() - block.position();
        // The block's own x is added because blocks, such as those in table cells, need not all
        // begin at the left edge.
        countX.push_back(doc.documentLayout()->blockBoundingRect(block).x() +
                         block.layout()->lineForTextPosition(at).cursorToX(at));
      }
    });
    FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
  // A failed ASSERT in the action leaves only that lambda, so a missing label or count shows up
  // here as fewer than six positions.
  ASSERT_EQ(countX.size(), 6u) << shownText;
  for (double x : countX) EXPECT_EQ(x, countX[0]) << shownText;
}

}  // namespace
}  // namespace usermgr
