// For the user manager's window tests: the program's main window started
// offscreen (TUserApp) on the flat-file database of UserDbFixture, with
// the test's own tvrtools.ini and dial-up folder, and helpers to reach and
// drive its tree, list and commands. The test registers the panes it wants
// before Start().
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/pane.h"
#include "guikit/test_services.h"
#include "platform/ras.h"
#include "platform/registry.h"
#include "usermgr/app.h"
#include "usermgr/client.h"
#include "usermgr/frame.h"
#include "usermgr/list_window.h"
#include "usermgr/pane_registry.h"
#include "usermgr/session.h"
#include "usermgr/tree_window.h"
#include "usermgr/user_db_test_support.h"

namespace usermgr_test {

class UserManagerFixture : public UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    // Stored as the user manager will read them: with scrambled passwords,
    // the installation's default.
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, config_.c_str(), 0, true), 1);
    // The installation's own paths, as set-up writes them.
    ASSERT_TRUE(platform::RegWriteString(platform::Hive::LocalMachine, kControlParametersKey, "InstallPath",
                                         home_.path()));
    oldXdg_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    platform::RasConfig ras;
    ras.peersDir = home_ / "peers";
    ras.dialCommand = {"/bin/true"};
    ras.hangUpCommand = {"/bin/true"};
    platform::SetRasConfig(ras);
  }
  void TearDown() override {
    app_.reset();
    for (uint32_t kind = usermgr::KindUser; kind <= usermgr::KindRoute; ++kind) usermgr::RegisterPane(kind, nullptr);
    usermgr::State() = usermgr::UserManagerState{};
    platform::ClearRasConfig();
    setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    UserDbFixture::TearDown();
  }

  usermgr::TSDIDecFrame* Start() {
    app_ = std::make_unique<usermgr::TUserApp>();
    usermgr::TSDIDecFrame* frame = app_->InitMainWindow(true);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    // Active, so focus moves (and leaving a field) happen as for a user.
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
    Settle();
    return frame;
  }
  static void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  usermgr::TUserClient* Client() { return app_->MainWindow()->Client(); }
  usermgr::TPaneTreeWindow* TreeWindow() { return Client()->TreeWindow(); }
  // The node at the path of texts below the server node; null when missing.
  usermgr::TreeNode* Node(std::initializer_list<const char*> path) {
    usermgr::TreeNode* n = Client()->Tree().Server();
    for (const char* step : path) {
      usermgr::TreeNode* next = nullptr;
      for (const auto& c : n->Children())
        if (c->Text() == step) next = c.get();
      if (next == nullptr) return nullptr;
      n = next;
    }
    return n;
  }
  void Select(usermgr::TreeNode* node) {
    ASSERT_NE(node, nullptr);
    TreeWindow()->setCurrentItem(TreeWindow()->ItemOf(node));
    Settle();
  }
  void Expand(usermgr::TreeNode* node) {
    ASSERT_NE(node, nullptr);
    TreeWindow()->ItemOf(node)->setExpanded(true);
    Settle();
  }
  // The main window active again (after a dialog), so focus can move in it.
  void Activate() {
    app_->MainWindow()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(app_->MainWindow()));
  }
  // Selects `node` and gives the tree the focus, as a click on it would.
  void FocusTreeOn(usermgr::TreeNode* node) {
    Activate();
    Select(node);
    TreeWindow()->setFocus();
    Settle();
  }
  // Selects the list rows (in the order given, the last one current) and
  // gives the list the focus.
  void SelectListRows(std::initializer_list<int> rows) {
    Activate();
    usermgr::TPaneListWindow* list = Client()->ListWindow();
    list->CurrentView()->setFocus();
    list->Selection()->clearSelection();
    for (int r : rows)
      list->Selection()->setCurrentIndex(list->Model()->index(r, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Settle();
  }
  std::vector<std::string> ListTexts(int column = 0) {
    std::vector<std::string> out;
    usermgr::RecordListModel* m = Client()->ListWindow()->Model();
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->index(r, column).data().toString().toStdString());
    return out;
  }
  std::vector<std::string> ChildTexts(usermgr::TreeNode* node) {
    std::vector<std::string> out;
    if (node)
      for (const auto& c : node->Children()) out.push_back(c->Text());
    return out;
  }
  QAction* Action(int id) {
    app_->MainWindow()->UpdateCommands();
    return app_->MainWindow()->Action(id);
  }
  // Runs a command as its menu item would.
  void Command(int id) {
    QAction* a = Action(id);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled()) << "command " << id;
    a->trigger();
    Settle();
  }
  const std::vector<guikit::ScriptedMessageBoxes::Shown>& Boxes() { return services_.boxes().shown; }
  // "text | caption" of the last message box; empty when none was shown.
  std::string LastBox() { return Boxes().empty() ? "" : Boxes().back().text + " | " + Boxes().back().caption; }

  // Replaces an edit's text as the user would (select all, type over).
  static void TypeInto(QLineEdit* e, const char* text) {
    ASSERT_NE(e, nullptr);
    e->setFocus();
    e->selectAll();
    if (*text)
      QTest::keyClicks(e, text);
    else
      QTest::keyClick(e, Qt::Key_Backspace);
  }
  // Chooses the row of `text` as the user would.
  static void ChooseText(QComboBox* combo, const char* text) {
    ASSERT_NE(combo, nullptr);
    int row = combo->findText(text);
    ASSERT_GE(row, 0) << text;
    combo->setCurrentIndex(row);
    emit combo->activated(row);
    Settle();
  }
  // Presses the hosted pane's Save button; false when it is disabled.
  bool SavePane() {
    guikit::TPaneDialog* pane = Client()->PaneArea()->Pane();
    if (pane == nullptr || !pane->SaveButton()->isEnabled()) return false;
    pane->SaveButton()->click();
    Settle();
    return true;
  }

  guikit::TestServices services_;
  std::unique_ptr<usermgr::TUserApp> app_;
  std::string oldXdg_;
};

// For the window tests of one kind of record pane: the pane the client
// shows (null when none or another kind) and its controls by form id.
template <typename PaneType>
class PaneFixture : public UserManagerFixture {
 protected:
  PaneType* Pane() { return dynamic_cast<PaneType*>(Client()->PaneArea()->Pane()); }
  template <typename T = QWidget>
  T* Ctl(int id) {
    T* w = guikit::FindControl<T>(Pane(), id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  QLineEdit* Edit(int id) { return Ctl<QLineEdit>(id); }
  // Replaces the edit's text as the user would (select all, type over).
  void Type(int id, const char* text) { TypeInto(Edit(id), text); }
  bool Checked(int id) { return Ctl<QAbstractButton>(id)->isChecked(); }
  bool Enabled(int id) { return Ctl(id)->isEnabled(); }
  // Shows the page that holds the control, so it can take the focus.
  void Page(int index) {
    Pane()->Tabs()->setCurrentIndex(index);
    Settle();
  }
};

}  // namespace usermgr_test
