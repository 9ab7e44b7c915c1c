/*
 * Carries out the user manager's record commands on the node or list rows the user picked.
 * InstallRecordCommands binds each command id to a method of one shared RecordCommands object,
 * which works through the client's tree, list and pane. With the focus in the tree a command takes
 * the context node or else the selected one; otherwise it maps the list's selected rows back to
 * tree nodes. Deletion goes to the database first and then to the tree, while copy and paste pass
 * a handle to a shared record through the system clipboard. Dialogs from elsewhere are reached
 * through replaceable callbacks.
 */
#include "usermgr/record_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QLibrary>
#include <QMimeData>
#include <memory>
#include <type_traits>
#include <vector>

#include "guikit/message_box.h"
#include "guikit/pane.h"
#include "guikit/ras_names.h"
#include "guikit/string_table.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/commands.h"
#include "usermgr/domain_dialog.h"
#include "usermgr/list_window.h"
#include "usermgr/record_clipboard.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

// What the Set functions at the end install. An empty callback makes its command report a missing
// dialog, and an empty path selects the default applet path.
struct HandOvers {
  std::function<bool(QWidget*)> databaseSettings;
  std::function<void(QWidget*, RecordTree&)> importExport;
  std::function<void(QWidget*)> supportWizard;
  std::string appletPath;
};

HandOvers& Dialogs() {
  static HandOvers dialogs;
  return dialogs;
}

// One table for the whole process, so its token stays the same for the run and a copied record can
// be pasted after its node was deleted.
ClipboardRecords& Clipboard() {
  static ClipboardRecords records;
  return records;
}

using CplAppletProc = int (*)(void* window, unsigned message, intptr_t p1, intptr_t p2);

// A domain node is not marked as a record even when it holds a DOMAINSTRUCT, so this test and
// IsRecordNode never both hold for one node.
bool IsDomainNode(const TreeNode* node) {
  return node && node->Data() && !node->Data()->IsRecord && node->Data()->Kind == KindDomain;
}
bool IsRecordNode(const TreeNode* node) { return node && node->Data() && node->Data()->IsRecord; }

// Deletes the stored record from the database through a copy, so the
// caller's buffer keeps its key (a cut record can be pasted and saved
// again). True when the database deleted it.
bool DeleteFromDatabase(const RecordValue& record) {
  int db = State().Database;
  // The record's type alone picks the delete call, and only a result of 1 counts as deleted. The
  // final false is for a type that has none.
  return std::visit(
      [db](const auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        R copy = r;
        if constexpr (std::is_same_v<R, DOMAINSTRUCT>) return TVR_DB_DeleteDomain(db, &copy) == 1;
        if constexpr (std::is_same_v<R, USERSTRUCT>) return TVR_DB_DeleteUser(db, &copy) == 1;
        if constexpr (std::is_same_v<R, LISTSTRUCT>) return TVR_DB_DeleteList(db, &copy) == 1;
        if constexpr (std::is_same_v<R, AUTOSTRUCT>) return TVR_DB_DeleteAuto(db, &copy) == 1;
        if constexpr (std::is_same_v<R, EXECSTRUCT>) return TVR_DB_DeleteExec(db, &copy) == 1;
        if constexpr (std::is_same_v<R, ACCOUNTSTRUCT>) return TVR_DB_DeleteAccount(db, &copy) == 1;
        if constexpr (std::is_same_v<R, ROUTESTRUCT>) return TVR_DB_DeleteRoute(db, &copy) == 1;
        return false;
      },
      record);
}

// A record that was deleted from the database is stored anew by its next
// save, not matched to the row it had.
void ForgetStoredId(RecordValue& record) {
  std::visit(
      [](auto& r) {
        // Types without an Id field pass through unchanged.
        if constexpr (requires { r.Id; }) r.Id = 0;
      },
      record);
}

// Sets the Domain of a record with one; false for kinds without.
bool SetRecordDomain(RecordValue& record, const std::string& domain) {
  return std::visit(
      [&domain](auto& r) -> bool {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, USERSTRUCT> || std::is_same_v<R, LISTSTRUCT> || std::is_same_v<R, AUTOSTRUCT> ||
                      std::is_same_v<R, EXECSTRUCT> || std::is_same_v<R, ACCOUNTSTRUCT>) {
          SetField(r.Domain, domain);
          return true;
        }
        return false;
      },
      record);
}

// The kind a record of the clipboard must have for the block's Kind.
bool RecordFitsKind(const RecordValue& record, uint32_t kind) {
  switch (kind) {
    case KindUser: return std::holds_alternative<USERSTRUCT>(record);
    case KindList: return std::holds_alternative<LISTSTRUCT>(record);
    case KindAuto: return std::holds_alternative<AUTOSTRUCT>(record);
    case KindExec: return std::holds_alternative<EXECSTRUCT>(record);
    case KindAccount: return std::holds_alternative<ACCOUNTSTRUCT>(record);
    case KindRoute: return std::holds_alternative<ROUTESTRUCT>(record);
    default: return false;
  }
}

// Looks through the node and everything below it, comparing pointers and not contents: two records
// with equal fields are still different. A null record matches nothing, so a node without a record
// is not mistaken for the one in an empty pane.
bool HoldsRecord(const TreeNode* node, const RecordPtr& record) {
  if (record == nullptr || node == nullptr) return false;
  if (node->Data() && node->Data()->Record == record) return true;
  for (const auto& child : node->Children())
    if (HoldsRecord(child.get(), record)) return true;
  return false;
}

class RecordCommands {
 public:
  explicit RecordCommands(TUserClient& client) : client_(client) {}

  void NewRecord(uint32_t kind);
  void NewDomain();
  void Open();
  void Properties();
  void Delete() { Delete(client_.TreeHasFocus()); }
  void Copy();
  void Cut();
  void Paste();
  void DatabaseSettings();
  void ImportExport();
  void Support();
  void ControlPanel();

 private:
  // The node a tree-focused command acts on.
  TreeNode* TreeTarget() const { return client_.ContextNode() ? client_.ContextNode() : client_.SelectedNode(); }
  // The tree node of a list item: the child of the selected node with its text.
  TreeNode* NodeOfItem(const TreeNodeData& item) const;
  void Delete(bool treeFocus);
  void CopyNode(const TreeNodeData& data);
  // The folder questions before a domain goes: false when the user said no.
  bool AskDomainFolders(TreeNode* domain);
  // Deletes a domain's records and then the domain from the database; the
  // nodes of deleted records go at once. False at the first refusal.
  bool DeleteDomainRecords(TreeNode* domain);
  bool DeleteNodeRecord(TreeNode* node);
  void RemoveNode(TreeNode* node);
  void ShowDomainDialog(TreeNode* node);
  void Refused(int textId, int captionId);
  void Missing(const char* what);

  TUserClient& client_;
};

// Finds the node by the item's text below the selected node, so it must run before a command
// changes the selection. Getting the parent back is taken as no node, as is having nothing
// selected.
TreeNode* RecordCommands::NodeOfItem(const TreeNodeData& item) const {
  TreeNode* parent = client_.SelectedNode();
  TreeNode* node = parent ? client_.Tree().FindOrAddChildNode(parent, item.Name, -1) : nullptr;
  return node == parent ? nullptr : node;
}

void RecordCommands::Refused(int textId, int captionId) {
  ResourceMessageBox(&client_, textId, captionId, guikit::MB_ICONEXCLAMATION);
}

void RecordCommands::Missing(const char* what) {
  guikit::ShowMessageBox(&client_, FormatString(MsgDialogMissing, what), Strings().Load(CapError, 128),
                         guikit::MB_OK | guikit::MB_ICONSTOP);
}

void RecordCommands::NewRecord(uint32_t kind) {
  RecordPtr record;
  switch (kind) {
    case KindUser: record = std::make_shared<RecordValue>(USERSTRUCT{}); break;
    case KindList: record = std::make_shared<RecordValue>(LISTSTRUCT{}); break;
    case KindAuto: record = std::make_shared<RecordValue>(AUTOSTRUCT{}); break;
    case KindExec: record = std::make_shared<RecordValue>(EXECSTRUCT{}); break;
    case KindAccount: record = std::make_shared<RecordValue>(ACCOUNTSTRUCT{}); break;
    case KindRoute: record = std::make_shared<RecordValue>(ROUTESTRUCT{}); break;
    default: return;
  }
  // Set before the pane opens, so the pane starts with the selected domain in the record.
  SetRecordDomain(*record, client_.SelectedDomain());
  // The tree stays as it is: the pane places the record once it is saved.
  client_.OpenPane(kind, record);
}

void RecordCommands::NewDomain() {
  TDomainDlg dialog(client_, std::make_shared<RecordValue>(DOMAINSTRUCT{}));
  dialog.Execute();
}

// A domain node may have no record of its own. The dialog then gets a fresh one, which is not
// attached to the node here.
void RecordCommands::ShowDomainDialog(TreeNode* node) {
  RecordPtr record = node->Data()->Record;
  if (record == nullptr || !std::holds_alternative<DOMAINSTRUCT>(*record))
    record = std::make_shared<RecordValue>(DOMAINSTRUCT{});
  TDomainDlg dialog(client_, record);
  dialog.Execute();
}

// In the tree this only expands the target. In the list it goes to the node of the first selected
// row.
void RecordCommands::Open() {
  if (client_.TreeHasFocus()) {
    client_.ExpandNode(TreeTarget());
    client_.ClearContextNode();
    return;
  }
  std::vector<NodeDataPtr> items = client_.ListWindow()->SelectedItemsInRowOrder();
  if (items.empty()) return;
  // Looked up first, while the selected node is still the parent of the listed items.
  TreeNode* node = NodeOfItem(*items.front());
  if (node == nullptr) return;
  client_.ExpandNode(client_.SelectedNode());
  client_.SelectAndExpand(node);
}

void RecordCommands::Properties() {
  if (client_.TreeHasFocus()) {
    TreeNode* node = TreeTarget();
    // Cleared only after TreeTarget has read it. Left set, it would still take precedence over the
    // selection in the next tree command.
    client_.ClearContextNode();
    if (node == nullptr) return;
    // Domains are edited in a modal dialog and not in a pane, so they leave the selection alone.
    if (IsDomainNode(node)) {
      ShowDomainDialog(node);
      return;
    }
    client_.SelectAndExpand(node);  // its pane opens
    return;
  }
  std::vector<NodeDataPtr> items = client_.ListWindow()->SelectedItemsInRowOrder();
  if (items.empty()) return;
  TreeNode* node = NodeOfItem(*items.front());
  if (node == nullptr) return;
  if (IsDomainNode(node)) {
    ShowDomainDialog(node);
    return;
  }
  client_.ExpandNode(client_.SelectedNode());
  client_.SelectAndExpand(node);
}

// Asks once for each folder that is not empty, with No as the default button. Nothing is deleted
// here, so a No at the second folder leaves the first one whole as well.
bool RecordCommands::AskDomainFolders(TreeNode* domain) {
  std::vector<TreeNode*> folders;
  for (const auto& child : domain->Children()) folders.push_back(child.get());
  for (TreeNode* folder : folders) {
    // Has the folder's contents brought in first; its children say nothing reliable about the
    // database before that.
    client_.ShowTreeNode(folder, false);
    if (folder->Children().empty()) continue;
    // A folder the database could not read keeps its placeholder: what it
    // holds is unknown, and the domain does not go on a guess (the tree
    // tells the user).
    if (folder->NeedsLoad()) return false;
    if (ResourceMessageBox(&client_, MsgDomainHasRecords, CapCannotDelete,
                           guikit::MB_YESNO | guikit::MB_ICONQUESTION | guikit::MB_DEFBUTTON2) != guikit::IDYES)
      return false;
  }
  return true;
}

bool RecordCommands::DeleteDomainRecords(TreeNode* domain) {
  // Override cursors are stacked, so each way out must reach the restore below. That is why
  // failures set `ok` and break instead of returning.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool ok = true;
  std::vector<TreeNode*> folders;
  for (const auto& child : domain->Children()) folders.push_back(child.get());
  for (TreeNode* folder : folders) {
    client_.ShowTreeNode(folder, false);
    if (!folder->Children().empty() && folder->NeedsLoad()) {  // could not be read
      ok = false;
      break;
    }
    // The nodes are collected first, because RemoveNode takes them out of the children list while
    // the second loop runs.
    std::vector<TreeNode*> records;
    for (const auto& child : folder->Children())
      if (IsRecordNode(child.get())) records.push_back(child.get());
    for (TreeNode* record : records) {
      // A refusal ends the work here: records already deleted stay deleted and their nodes are
      // gone, while the failed one, those after it and the domain remain. With three users and a
      // refusal at the second, the first is gone and two are left.
      if (!DeleteNodeRecord(record)) {
        ok = false;
        break;
      }
      RemoveNode(record);
    }
    if (!ok) break;
  }
  // A domain node without a record of its own stands for records only.
  if (ok && domain->Data()->Record) ok = DeleteFromDatabase(*domain->Data()->Record);
  QApplication::restoreOverrideCursor();
  return ok;
}

// The Id is cleared in the shared record itself, so a copy of the pointer on the clipboard sees it
// too, and a cut record saved later counts as new. It happens only after the database agreed; a
// refused record keeps its Id. A node without a record counts as not deleted.
bool RecordCommands::DeleteNodeRecord(TreeNode* node) {
  if (!node->Data()->Record) return false;
  if (!DeleteFromDatabase(*node->Data()->Record)) return false;
  ForgetStoredId(*node->Data()->Record);
  return true;
}

void RecordCommands::RemoveNode(TreeNode* node) {
  // Only a pane that shows what goes loses its changes; a pane on another
  // record keeps them (and its question when it is left).
  guikit::TPaneDialog* pane = client_.PaneArea()->Pane();
  // The pane's record may sit deep below the node, as when a whole domain goes. The flag is
  // cleared before the tree changes, so that no question is asked about edits to a deleted record.
  if (pane && HoldsRecord(node, client_.PaneRecord())) pane->SetModified(false);
  // The list entry and the parent are both taken from the node, so this has to come before
  // DeleteNode destroys it.
  client_.RemoveFromList(node->Data());
  TreeNode* parent = node->Parent();
  client_.Tree().DeleteNode(node);
  // If the selected node went with the deletion, the parent takes its place.
  if (client_.SelectedNode() == nullptr && parent != nullptr) client_.SelectAndExpand(parent);
}

// The focus is passed in and not read again, so that Cut deletes from the same side it copied
// from. The general question comes first and once for the whole selection, the folder questions
// then for each domain.
void RecordCommands::Delete(bool treeFocus) {
  auto ask = [this] {
    return ResourceMessageBox(&client_, MsgDeleteRecords, CapDelete,
                              guikit::MB_YESNO | guikit::MB_ICONQUESTION | guikit::MB_DEFBUTTON2) == guikit::IDYES;
  };
  auto deleteOne = [this](TreeNode* node) {
    // For a domain this removes the contents and the stored domain, but not its node, which
    // RemoveNode takes below as for a record.
    bool deleted = IsDomainNode(node) ? DeleteDomainRecords(node) : DeleteNodeRecord(node);
    if (!deleted) {
      Refused(MsgNotDeleted, CapError);
      return false;
    }
    RemoveNode(node);
    return true;
  };

  if (treeFocus) {
    TreeNode* node = TreeTarget();
    client_.ClearContextNode();
    if (!IsRecordNode(node) && !IsDomainNode(node)) return;
    if (!ask()) return;
    if (IsDomainNode(node) && !AskDomainFolders(node)) return;
    deleteOne(node);
    return;
  }

  std::vector<NodeDataPtr> items = client_.ListWindow()->SelectedItemsInRowOrder();
  if (items.empty() || !ask()) return;
  // Goes from the last row to the first. A No to a folder question or a refused deletion ends the
  // loop, and rows handled before it stay deleted: with rows 2, 4 and 7 selected and a refusal at
  // 4, row 7 is gone and row 2 untouched.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    TreeNode* node = NodeOfItem(**it);
    if (!IsRecordNode(node) && !IsDomainNode(node)) continue;
    if (IsDomainNode(node) && !AskDomainFolders(node)) return;
    if (!deleteOne(node)) return;
  }
}

void RecordCommands::CopyNode(const TreeNodeData& data) {
  ClipboardBlock block;
  block.Kind = data.Kind;
  block.Image = data.Image;
  block.IsRecord = data.IsRecord;
  block.Name = data.Name;
  // Put makes the handle of the previous copy stale, so an older block still on some clipboard can
  // no longer be followed.
  block.Record = Clipboard().Put(data.Record);
  std::string bytes = EncodeClipboardBlock(block);
  auto* mime = new QMimeData;
  mime->setData(kRecordClipboardFormat, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  mime->setData(kRecordClipboardInstanceFormat, QByteArray::fromStdString(Clipboard().InstanceToken()));
  // The clipboard takes ownership of the mime object. Both formats go in it together, since Paste
  // refuses a block that comes without the token.
  QGuiApplication::clipboard()->setMimeData(mime);
}

void RecordCommands::Copy() {
  if (client_.TreeHasFocus()) {
    TreeNode* node = TreeTarget();
    client_.ClearContextNode();
    if (node && node->Data()) CopyNode(*node->Data());
    return;
  }
  std::vector<NodeDataPtr> items = client_.ListWindow()->SelectedItemsInRowOrder();
  // The clipboard holds one block, so of several selected rows only the last in row order is
  // copied.
  if (!items.empty()) CopyNode(*items.back());
}

// Copies before deleting, which puts the record in the clipboard table and keeps it alive once its
// node is gone.
void RecordCommands::Cut() {
  bool treeFocus = client_.TreeHasFocus();
  if (treeFocus) {
    // The context node is not cleared here: Delete has to find the same target again and clears it
    // itself.
    TreeNode* node = TreeTarget();
    if (node == nullptr || !node->Data()) return;
    CopyNode(*node->Data());
  } else {
    std::vector<NodeDataPtr> items = client_.ListWindow()->SelectedItemsInRowOrder();
    if (items.empty()) return;
    CopyNode(*items.back());
  }
  Delete(treeFocus);
}

void RecordCommands::Paste() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr || !mime->hasFormat(kRecordClipboardFormat)) return;
  ClipboardBlock block;
  QByteArray bytes = mime->data(kRecordClipboardFormat);
  // Blocks of the wrong size and copied folders or domains are ignored without a message; only a
  // record block gets as far as the refusal below.
  if (!DecodeClipboardBlock(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), block) ||
      !block.IsRecord)
    return;
  // If the token format is absent the data is empty and cannot match, since this instance's token
  // is never empty.
  RecordPtr record = Clipboard().Find(block.Record, mime->data(kRecordClipboardInstanceFormat).toStdString());
  if (record == nullptr || !RecordFitsKind(*record, block.Kind)) {
    Refused(MsgForeignClipboard, CapError);
    return;
  }

  RecordTree& tree = client_.Tree();
  // Routes belong to no domain, so they are placed with an empty one and the selected domain plays
  // no part.
  if (block.Kind == KindRoute) {
    if (tree.PlaceRecordNode("", KindRoute, record)) client_.RefreshList();
    return;
  }
  // The record takes the selected domain only if its node can stand there.
  RecordValue moved = *record;
  // Read before the next line overwrites it, as PlaceRecordNode is given the old domain along with
  // the changed record. Pasting a user of a.test into b.test gives oldDomain "a.test" and
  // moved.Domain "b.test".
  std::string oldDomain = RecordTree::RecordDomain(moved);
  SetRecordDomain(moved, client_.SelectedDomain());
  if (!tree.CanPlaceRecordNode(block.Kind, moved)) {
    Refused(MsgRecordExists, CapRecordExists);
    return;
  }
  *record = moved;
  tree.PlaceRecordNode(oldDomain, block.Kind, record);
  client_.RefreshList();
}

void RecordCommands::DatabaseSettings() {
  HandOvers& d = Dialogs();
  if (!d.databaseSettings) {
    Missing("database settings dialog");
    return;
  }
  // Stops when the dialog returns false, and also in a remote session, which a positive control
  // socket marks.
  if (!d.databaseSettings(&client_) || State().ControlSocket > 0) return;
  // Local changes take effect now; a remote session keeps its database.
  client_.OpenDatabase();
  guikit::GetRasEntryNames(State().RasEntryNames, 0);
  client_.FillRecordTree();
}

void RecordCommands::ImportExport() {
  if (!Dialogs().importExport) {
    Missing("import/export dialog");
    return;
  }
  Dialogs().importExport(&client_, client_.Tree());
}

void RecordCommands::Support() {
  if (!Dialogs().supportWizard) {
    Missing("support message wizard");
    return;
  }
  Dialogs().supportWizard(&client_);
}

void RecordCommands::ControlPanel() {
  // Loaded once and kept: the applet's window may outlive the call, and
  // the client closes it at exit.
  static QLibrary* applet = nullptr;
  // A failed load leaves `applet` null, so the next call tries again, with whatever path is set by
  // then.
  if (applet == nullptr) {
    std::string path = ControlPanelAppletPath();
    auto lib = std::make_unique<QLibrary>(QString::fromStdString(path));
    if (!lib->load()) {
      guikit::ShowMessageBox(&client_, FormatString(MsgModuleNotLoaded, path), Strings().Load(CapError, 128),
                             guikit::MB_OK | guikit::MB_ICONSTOP);
      return;
    }
    // Released from the unique_ptr on purpose: the library object must last as long as the process
    // may use the applet.
    applet = lib.release();
    State().AppletLoaded = true;
  }
  auto entry = reinterpret_cast<CplAppletProc>(applet->resolve("CPlApplet"));
  if (entry == nullptr) return;
  entry(client_.window(), kCplDblClk, 0, 0);
}

}  // namespace

void InstallRecordCommands(TUserClient& client) {
  // Each handler holds a share of this object, so it lives as long as one of them is installed. It
  // refers to the client without owning it, so the client must outlive the handlers.
  auto commands = std::make_shared<RecordCommands>(client);
  auto on = [&client, commands](int id, void (RecordCommands::*run)()) {
    client.SetCommandHandler(id, [commands, run] { ((*commands).*run)(); });
  };
  for (auto [id, kind] : {std::pair{CmNewUser, KindUser}, std::pair{CmNewList, KindList}, std::pair{CmNewAuto, KindAuto},
                          std::pair{CmNewExec, KindExec}, std::pair{CmNewAccount, KindAccount},
                          std::pair{CmNewRoute, KindRoute}})
    client.SetCommandHandler(id, [commands, kind] { commands->NewRecord(kind); });
  on(CmNewDomain, &RecordCommands::NewDomain);
  on(CmOpen, &RecordCommands::Open);
  on(CmProperties, &RecordCommands::Properties);
  on(CmDelete, &RecordCommands::Delete);
  on(CmCopy, &RecordCommands::Copy);
  on(CmCut, &RecordCommands::Cut);
  on(CmPaste, &RecordCommands::Paste);
  on(CmDatabaseSettings, &RecordCommands::DatabaseSettings);
  on(CmImportExport, &RecordCommands::ImportExport);
  on(CmSupport, &RecordCommands::Support);
  on(CmControlPanel, &RecordCommands::ControlPanel);
}

// The callbacks are looked up when a command runs, so they can be set before or after
// InstallRecordCommands, and an empty one takes the dialog away again.
void SetDatabaseSettingsDialog(std::function<bool(QWidget* parent)> dialog) {
  Dialogs().databaseSettings = std::move(dialog);
}
void SetImportExportDialog(std::function<void(QWidget* parent, RecordTree& tree)> dialog) {
  Dialogs().importExport = std::move(dialog);
}
void SetSupportWizard(std::function<void(QWidget* parent)> wizard) { Dialogs().supportWizard = std::move(wizard); }

void SetControlPanelAppletPath(const std::string& path) { Dialogs().appletPath = path; }

// A path that was set wins; otherwise the applet is expected beside the executable, so a program
// in /usr/bin looks for /usr/bin/tavrin.cpl.
std::string ControlPanelAppletPath() {
  if (!Dialogs().appletPath.empty()) return Dialogs().appletPath;
  return QCoreApplication::applicationDirPath().toStdString() + "/tavrin.cpl";
}

}  // namespace usermgr
