#include "usermgr/client.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QStackedWidget>
#include <QTimer>
#include <vector>

#include "common/ascii.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "guikit/control_id.h"
#include "guikit/help_window.h"
#include "guikit/message_box.h"
#include "guikit/pane.h"
#include "guikit/ras_names.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "guikit/tool_settings.h"
#include "userdb/tvr_db.h"
#include "usermgr/list_window.h"
#include "usermgr/pane_registry.h"
#include "usermgr/session.h"
#include "usermgr/tree_window.h"

namespace usermgr {

using guikit::Latin1;

namespace {

constexpr const char* kToolSection = "TVRUSER";
// The title of the control panel applet's window on this machine or another.
constexpr const char* kAppletTitle = "TAVRIN SMTP/POP3/IMAP4 Server --";


}  // namespace

TUserClient::TUserClient(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setChildrenCollapsible(false);
  texts_ = std::make_unique<FolderTexts>([](int id) { return Strings().Load(id, 33); });
  tree_ = std::make_unique<RecordTree>(*texts_, 0);
  treeWindow_ = new TPaneTreeWindow;
  list_ = new TPaneListWindow(*texts_);
  paneArea_ = new guikit::TPaneControl;
  right_ = new QStackedWidget;
  right_->addWidget(list_);
  right_->addWidget(paneArea_);
  addWidget(treeWindow_);
  addWidget(right_);

  viewStyle_ = static_cast<int>(guikit::GetToolInt(kToolSection, "Style", ViewLargeIcons));

  UserManagerState& st = State();
  st.ControlSocket = 0;
  st.ReloadRequested = false;
  InitNetworkInfo();
  LoadGlobalSettings();
  // The SMTP settings give a new domain its unknown-user choices. Loading
  // them leaves the SMTP service's Updating marker to the service.
  LoadSmtpSettings();
  auto settings = GetServerSettings();
  st.HelpFilePath = guikit::HelpPath("usermgr.html");
  st.ServerConfigPath = st.DatabasePath = settings->ConfigPath;
  guikit::TPaneDialog::SetHelpFile(st.HelpFilePath);

  tree_->SetObserver(treeWindow_);
  tree_->SetBusyHook([](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  });
  tree_->SetUnansweredHook([this] { StoreDidNotAnswer(); });

  connect(treeWindow_, &TPaneTreeWindow::NodeSelected, this, [this](TreeNode* node) {
    list_->Model()->Clear();
    if (!ShowTreeNode(node, true)) StayOnPane();
    emit CommandsChanged();
  });
  connect(treeWindow_, &TPaneTreeWindow::NodeExpanding, this, [this](TreeNode* node) {
    // Expanding loads the children; the list keeps showing the selected
    // node's.
    ShowTreeNode(node, false);
  });
  connect(treeWindow_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    contextNode_ = treeWindow_->NodeAt(p);
    emit ContextMenuRequested(treeWindow_->viewport()->mapToGlobal(p));
  });
  connect(list_, &TPaneListWindow::SelectionChanged, this, [this] {
    RenewListSelection();
    emit CommandsChanged();
  });
  connect(list_, &TPaneListWindow::ContextMenuRequested, this, [this](const QPoint& p) {
    RenewListSelection();
    emit ContextMenuRequested(p);
  });
  connect(list_, &TPaneListWindow::ItemActivated, this, [this] { EvCommand(CmOpen); });
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TUserClient::CommandsChanged);
}

TUserClient::~TUserClient() {
  tree_->SetObserver(nullptr);
  if (db_ != 0) TVR_DB_CloseDatabase(nullptr);
  // The views go before the tree and the texts they show.
  delete treeWindow_;
  delete right_;
}

void TUserClient::SetupWindow() {
  // The tree keeps its width when the window grows (also when it grows to
  // make room for a record pane); the right-hand side takes the change.
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
  right_->setCurrentWidget(list_);
  SetView(viewStyle_);

  OpenDatabase();
  guikit::GetRasEntryNames(State().RasEntryNames, 0);
  FillRecordTree();
}

void TUserClient::resizeEvent(QResizeEvent* e) {
  QSplitter::resizeEvent(e);
  if (split_ || width() <= 0) return;
  split_ = true;
  const int tree = width() * 3 / 10;
  setSizes({tree, width() - tree});
}

void TUserClient::OpenDatabase() {
  if (db_ != 0) TVR_DB_CloseDatabase(nullptr);
  auto s = GetServerSettings();
  bool scramble = s->EncryptPasswords != 0;
  if (s->Flags & SysFlagOdbcUsers) {
    std::string connect = OdbcConnectString(s->ODBCUserSource, s->ODBCUserLogin, s->ODBCUserPass);
    db_ = TVR_DB_InitDatabase(BackendOdbc, connect.c_str(), 0, scramble);
  } else {
    State().DatabasePath = s->ConfigPath;
    db_ = TVR_DB_InitDatabase(BackendFiles, State().DatabasePath.c_str(), 0, scramble);
  }
  // A database that did not open shows as an empty tree; its reads find
  // nothing.
  State().Database = db_;
  tree_->SetDatabase(db_);
}

void TUserClient::OpenRemoteDatabase() {
  if (db_ != 0) TVR_DB_CloseDatabase(nullptr);
  const UserManagerState& st = State();
  db_ = TVR_DB_InitDatabase(BackendRemote, st.DatabasePath.c_str(), st.ControlSocket,
                            GetServerSettings()->EncryptPasswords != 0);
  State().Database = db_;
  tree_->SetDatabase(db_);
}

void TUserClient::RefreshList() {
  if (paneShown_) return;
  list_->Model()->Clear();
  ShowTreeNode(treeWindow_->SelectedNode(), true);
}

void TUserClient::SetCommandHandler(int id, std::function<void()> handler) {
  if (handler)
    handlers_[id] = std::move(handler);
  else
    handlers_.erase(id);
  emit CommandsChanged();
}

bool TUserClient::EvCommand(int id) {
  auto it = handlers_.find(id);
  if (it != handlers_.end()) {
    auto handler = it->second;  // the handler may replace itself
    handler();
    emit CommandsChanged();
    return true;
  }
  switch (id) {
    case CmViewLargeIcons: SetView(ViewLargeIcons); break;
    case CmViewSmallIcons: SetView(ViewSmallIcons); break;
    case CmViewList: SetView(ViewList); break;
    case CmViewDetails: SetView(ViewDetails); break;
    case CmUpdate: UpdateCommand(); break;
    case CmBack: Back(); break;
    default: return false;
  }
  emit CommandsChanged();
  return true;
}

bool TUserClient::IsFolderItem(const TreeNodeData& d) const {
  return !d.IsRecord && d.Kind != KindListFile && !RecordAs<LISTMEMBER>(d);
}

void TUserClient::RenewListSelection() {
  std::vector<NodeDataPtr> selected = list_->SelectedItems();
  listSelected_ = static_cast<int>(selected.size());
  listFolderSelected_ = false;
  listLastIsRecordOrDomain_ = false;
  for (const NodeDataPtr& d : selected)
    if (IsFolderItem(*d)) listFolderSelected_ = true;
  if (listSelected_ > 1) listFolderSelected_ = false;
  if (!selected.empty()) {
    const TreeNodeData& last = *selected.back();
    listLastIsRecordOrDomain_ = last.IsRecord || last.Kind == KindDomain;
  }
}

CommandState TUserClient::CommandEnable(int id) const {
  EnableFacts f;
  f.treeFocus = treeWindow_->hasFocus();
  if (TreeNode* node = treeWindow_->SelectedNode()) {
    if (node->Data()) {
      f.nodeIsRecord = node->Data()->IsRecord != 0;
      f.nodeIsDomain = !node->Data()->IsRecord && node->Data()->Kind == KindDomain;
    }
    f.nodeHasChild = !node->Children().empty();
  }
  f.listSelected = listSelected_;
  f.listFolderSelected = listFolderSelected_;
  f.listLastIsRecordOrDomain = listLastIsRecordOrDomain_;
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  f.clipboardHasRecord = clip != nullptr && clip->hasFormat(kRecordClipboardFormat);
  if (TreeNode* server = tree_->Server()) {
    f.serverChildren = static_cast<int>(server->Children().size());
    f.serverHasDomain = RecordTree::FindChildNodeByImage(server, ImageDomain) != server ||
                        RecordTree::FindChildNodeByImage(server, ImageNtDomain) != server;
  }
  f.connected = State().ControlSocket > 0;
  f.viewStyle = viewStyle_;
  CommandState s = EvaluateCommand(id, f);
  if (!s.known) s.enabled = handlers_.count(id) != 0;
  return s;
}

void TUserClient::FillRecordTree() {
  listSelected_ = 0;
  list_->Model()->Clear();
  const UserManagerState& st = State();
  auto s = GetServerSettings();
  ServerSession session;
  session.remote = st.ControlSocket > 0;
  session.remoteServer = st.RemoteServer;
  session.odbc = (s->Flags & SysFlagOdbcUsers) != 0;
  session.odbcSource = s->ODBCUserSource;
  session.fullAdmin = st.FullAdminSession;
  tree_->FillRecordTree(session);
  window()->setWindowTitle("TAVRIN Usermanager -- " + Latin1(ServerNodeText(session)));
  TreeNode* server = tree_->Server();
  if (QTreeWidgetItem* item = treeWindow_->ItemOf(server)) item->setExpanded(true);
  // Shown once the tree is painted, as a selection of the user's.
  QTimer::singleShot(0, this, [this, server] {
    if (tree_->Server() == server) treeWindow_->SelectNode(server);
  });
  emit CommandsChanged();
}

void TUserClient::AddNodeToList(const NodeDataPtr& data) { list_->Model()->AddItem(data); }

bool TUserClient::ShowTreeNode(TreeNode* node, bool show) {
  listSelected_ = 0;
  listFolderSelected_ = listLastIsRecordOrDomain_ = false;
  if (node == nullptr || !node->Data() || tree_->IsMembersOrFiles(node)) return true;
  const TreeNodeData& d = *node->Data();
  if (d.IsRecord && d.Kind == KindList) tree_->LoadNode(node);  // its members and files
  if (show) {
    if (d.IsRecord) return ChoosePane(node);
    if (!ShowRecordList()) return false;
  }
  ListColumns columns;
  bool listed = ListColumnsFor(*tree_, node, columns);
  if (!d.IsRecord && d.Kind != KindServer && d.Kind != KindDomain) tree_->LoadNode(node);
  if (show && listed) {
    list_->SetColumns(columns);
    for (const auto& child : node->Children())
      if (child->Data()) AddNodeToList(child->Data());
  }
  return true;
}

namespace {

TreeNode* NodeOfRecord(TreeNode* node, const RecordPtr& record) {
  if (node == nullptr || record == nullptr) return nullptr;
  if (node->Data() && node->Data()->Record == record) return node;
  for (const auto& child : node->Children())
    if (TreeNode* found = NodeOfRecord(child.get(), record)) return found;
  return nullptr;
}

}  // namespace

void TUserClient::StayOnPane() {
  TreeNode* node = NodeOfRecord(tree_->Server(), paneRecord_);
  if (node == nullptr) node = treeWindow_->LeftNode();
  if (node != nullptr) treeWindow_->TakeBackSelection(node);
}

bool TUserClient::AskSaveCurrentPane() {
  guikit::TPaneDialog* pane = paneArea_->Pane();
  if (pane == nullptr || !pane->IsModified()) return true;
  int answer = ResourceMessageBox(this, 16029, 16030, guikit::MB_YESNOCANCEL | guikit::MB_ICONQUESTION);
  if (answer == guikit::IDNO) return true;
  if (answer != guikit::IDYES) return false;  // Cancel, or the box closed
  return pane->SaveRecord();
}

bool TUserClient::ChoosePane(TreeNode* node) {
  if (!OpenPane(node->Data()->Kind, node->Data()->Record)) return false;
  treeWindow_->setFocus();
  return true;
}

bool TUserClient::OpenPane(uint32_t kind, RecordPtr record) {
  if (!AskSaveCurrentPane()) return false;
  if (!paneShown_) {
    paneShown_ = true;
    right_->setCurrentWidget(paneArea_);
  }
  PaneFactory factory = FindPane(kind);
  guikit::TPaneDialog* pane = factory && record ? factory(*this, record) : nullptr;
  paneRecord_ = pane ? std::move(record) : nullptr;
  paneArea_->SetPane(pane);
  return true;
}

bool TUserClient::ShowRecordList() {
  if (!AskSaveCurrentPane()) return false;
  paneArea_->SetPane(nullptr);
  paneRecord_.reset();
  if (paneShown_) {
    paneShown_ = false;
    right_->setCurrentWidget(list_);
  }
  return true;
}

void TUserClient::SetView(int style) {
  viewStyle_ = style;
  list_->SetViewStyle(style);
  emit CommandsChanged();
}

void TUserClient::UpdateCommand() {
  guikit::GetRasEntryNames(State().RasEntryNames, State().ControlSocket);
  FillRecordTree();
}

void TUserClient::EndRemoteSession() {
  UserManagerState& st = State();
  if (st.ControlSocket <= 0) return;
  paneArea_->SetPane(nullptr);
  paneRecord_.reset();
  if (paneShown_) {
    paneShown_ = false;
    right_->setCurrentWidget(list_);
  }
  if (disconnect_) {
    disconnect_(SessionEnd::ConnectionLost);
    return;
  }
  ::close(st.ControlSocket);
  st.ControlSocket = 0;
  st.ServerConfigPath = GetServerSettings()->ConfigPath;
  OpenDatabase();
  guikit::GetRasEntryNames(st.RasEntryNames, 0);
  FillRecordTree();
}

void TUserClient::StoreDidNotAnswer() {
  if (notAnsweredPending_) return;
  notAnsweredPending_ = true;
  // Not while the reading that found it is under way: ending the session
  // rebuilds the tree (and takes the pane away) it reads into.
  QTimer::singleShot(0, this, [this] {
    notAnsweredPending_ = false;
    if (State().ControlSocket > 0) {
      ResourceMessageBox(this, MsgConnectionLost, CapError, guikit::MB_ICONEXCLAMATION);
      EndRemoteSession();
    } else {
      ResourceMessageBox(this, MsgStoreNotAnswering, CapError, guikit::MB_ICONEXCLAMATION);
    }
  });
}

void TUserClient::Back() {
  TreeNode* node = treeWindow_->SelectedNode();
  if (node == nullptr || node->Parent() == nullptr) return;
  if (QTreeWidgetItem* item = treeWindow_->ItemOf(node->Parent())) item->setExpanded(true);
  treeWindow_->SelectNode(node->Parent());
}

bool TUserClient::TreeHasFocus() const { return treeWindow_->hasFocus(); }

TreeNode* TUserClient::SelectedNode() const { return treeWindow_->SelectedNode(); }

std::string TUserClient::SelectedDomain() const {
  std::string domain;
  RecordTree::GetSelectedDomain(SelectedNode(), domain);
  return domain;
}

void TUserClient::ExpandNode(TreeNode* node) {
  if (QTreeWidgetItem* item = treeWindow_->ItemOf(node)) item->setExpanded(true);
}

void TUserClient::SelectAndExpand(TreeNode* node) {
  if (node == nullptr) return;
  treeWindow_->SelectNode(node);
  ExpandNode(node);
}

void TUserClient::RemoveFromList(const NodeDataPtr& data) {
  if (list_->Model()->RemoveItem(data)) RenewListSelection();
}

bool TUserClient::QueryClose() { return AskSaveCurrentPane(); }

void TUserClient::CleanupWindow() {
  UserManagerState& st = State();
  if (st.AppletLoaded) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && AsciiStartsWithNoCase(w->windowTitle().toLatin1().toStdString(), kAppletTitle)) {
        w->close();
        break;
      }
  }
  if (db_ != 0) {
    TVR_DB_CloseDatabase(nullptr);
    db_ = 0;
    st.Database = 0;
  }
  if (st.ReloadRequested && st.ControlSocket > 0) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    static const char kSave[] = "SAVE\r\n";
    if (SendAll(st.ControlSocket, kSave, sizeof kSave - 1) == 1) {
      char reply[256];
      RecvLine(st.ControlSocket, reply, sizeof reply, true);
    }
    QApplication::restoreOverrideCursor();
  }
  if (st.ControlSocket > 0) {
    if (disconnect_) {
      disconnect_(SessionEnd::Exit);
    } else {
      ::close(st.ControlSocket);
      st.ControlSocket = 0;
    }
  }
  guikit::WriteToolString(kToolSection, "Style", std::to_string(viewStyle_));
}

}  // namespace usermgr
