// TUserClient: the client area of the user manager's main window. The record
// tree on the left; on the right the record list, or the pane area in its
// place while one record is open for editing. It owns the open user
// database and the record tree, routes the record commands, decides which
// commands are enabled and tidies up at exit.
//
// Commands that other parts of the program carry out (record commands,
// connecting, the dialogs) are registered with SetCommandHandler; the client
// itself handles the view styles, Update and Back.
//
// GUI thread only.
#pragma once

#include <QSplitter>
#include <functional>
#include <map>
#include <memory>

#include "usermgr/commands.h"
#include "usermgr/record_tree.h"

class QStackedWidget;

namespace guikit {
class TPaneControl;
}

namespace usermgr {

class TPaneListWindow;
class TPaneTreeWindow;

class TUserClient : public QSplitter {
  Q_OBJECT

 public:
  // Loads the view style from tvrtools.ini and the server and SMTP settings
  // of the local machine; opens nothing yet.
  explicit TUserClient(QWidget* parent = nullptr);
  ~TUserClient() override;

  // Opens the user database, reads the dial-up entry names and fills the
  // tree. Called once, when the window is set up.
  void SetupWindow();

  RecordTree& Tree() { return *tree_; }
  const FolderTexts& Texts() const { return *texts_; }
  TPaneTreeWindow* TreeWindow() const { return treeWindow_; }
  TPaneListWindow* ListWindow() const { return list_; }
  guikit::TPaneControl* PaneArea() const { return paneArea_; }
  bool PaneShown() const { return paneShown_; }
  int ViewStyleValue() const { return viewStyle_; }
  int Database() const { return db_; }

  // Runs a command; false when nobody handles it.
  bool EvCommand(int id);
  // The enabling (and check mark) of a command now.
  CommandState CommandEnable(int id) const;
  void SetCommandHandler(int id, std::function<void()> handler);

  // (Re)opens the local user database as the server settings say: the ODBC
  // source or the flat files under DatabasePath. One that does not open
  // shows as an empty tree.
  void OpenDatabase();
  // Rebuilds the tree from the database and shows the server node.
  void FillRecordTree();
  // Lists the selected node's children again (when the list is shown).
  void RefreshList();
  // Loads a node's children; with `show` also lists them, or opens the
  // record's pane. False when the pane shown stays (the user kept its
  // unsaved changes, or their save was refused).
  bool ShowTreeNode(TreeNode* node, bool show);
  // Adds an item to the record list.
  void AddNodeToList(const NodeDataPtr& data);
  // The question before the hosted pane goes: false when the user chose
  // Cancel or the save was refused (the pane then stays).
  bool AskSaveCurrentPane();
  // Opens the pane of a record node in the pane area; false when the
  // current pane stays.
  bool ChoosePane(TreeNode* node);
  // Opens the pane of `kind` on `record` (a record of the tree or a new one)
  // in the pane area, after the save question; false when the current pane
  // stays. A kind without a registered pane leaves the area empty.
  bool OpenPane(uint32_t kind, RecordPtr record);
  // The record the hosted pane edits; null when no pane is hosted.
  const RecordPtr& PaneRecord() const { return paneRecord_; }
  // Closes the pane (after the question) and brings the list back; false
  // when the pane stays.
  bool ShowRecordList();
  void SetView(int style);
  // Renews the dial-up entry names and refills the tree.
  void UpdateCommand();
  void Back();

  // Asked before the main window closes, before anything is torn down:
  // false keeps the program running with its edits.
  bool QueryClose();
  // Tears down once the window closes: the applet's window, the database,
  // the server's reload, the remote session, the view style.
  void CleanupWindow();

  // The node of the last right click in the tree (cleared after each
  // tree-focused command that used it).
  TreeNode* ContextNode() const { return contextNode_; }
  bool TreeHasFocus() const;
  TreeNode* SelectedNode() const;
  // The domain at or above the tree's selected node; empty when none.
  std::string SelectedDomain() const;
  // Selects `node` as a click would (its list or pane shows) and expands it.
  void SelectAndExpand(TreeNode* node);
  void ExpandNode(TreeNode* node);
  // Takes an item out of the record list (its node stays).
  void RemoveFromList(const NodeDataPtr& data);
  void ClearContextNode() { contextNode_ = nullptr; }

  // Opens the user database of the remote session (back end 3 on
  // State().ControlSocket) in place of the open one.
  void OpenRemoteDatabase();

  // Why a remote session ends.
  enum class SessionEnd {
    Command,         // Disconnect: the local database and the tree come back
    ConnectionLost,  // as Disconnect, after the user was told already
    Exit,            // the program closes: nothing is reopened
  };
  // Ends a remote session (the connection's own code replaces the default,
  // which closes the socket).
  void SetDisconnectHandler(std::function<void(SessionEnd)> handler) { disconnect_ = std::move(handler); }
  // Ends the remote session as Disconnect does, after the connection broke:
  // the pane goes (its record was the server's), and the local database,
  // its dial-up entries and the tree come back. Nothing without a session.
  void EndRemoteSession();
  // The user database did not answer a reading (the tree's or a pane's):
  // once the code that read has returned, the user is told - in a remote
  // session that its connection is lost, and the session ends
  // (EndRemoteSession); else that the database does not answer. Several
  // calls before that tell once.
  void StoreDidNotAnswer();

 signals:
  // The enabling of commands may have changed.
  void CommandsChanged();
  // A context menu (menu 200) is asked for at `globalPos`.
  void ContextMenuRequested(const QPoint& globalPos);

 protected:
  // The first size splits the window three to seven between the tree and
  // the right-hand side.
  void resizeEvent(QResizeEvent* e) override;

 private:
  void RenewListSelection();
  // After the pane stayed when the tree's selection moved: the selection
  // goes back to the node of the pane's record (or, for a record not in the
  // tree yet, to where it was), so the tree names what the pane shows.
  void StayOnPane();
  bool IsFolderItem(const TreeNodeData& d) const;

  std::unique_ptr<FolderTexts> texts_;
  std::unique_ptr<RecordTree> tree_;
  TPaneTreeWindow* treeWindow_ = nullptr;
  QStackedWidget* right_ = nullptr;
  TPaneListWindow* list_ = nullptr;
  guikit::TPaneControl* paneArea_ = nullptr;
  int db_ = 0;
  int viewStyle_ = ViewLargeIcons;
  bool paneShown_ = false;
  bool split_ = false;
  TreeNode* contextNode_ = nullptr;
  RecordPtr paneRecord_;
  int listSelected_ = 0;
  bool listFolderSelected_ = false;
  bool listLastIsRecordOrDomain_ = false;
  std::map<int, std::function<void()>> handlers_;
  std::function<void(SessionEnd)> disconnect_;
  bool notAnsweredPending_ = false;  // StoreDidNotAnswer's telling is on its way
};

}  // namespace usermgr
