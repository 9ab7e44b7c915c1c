// The user manager's record tree as a plain model: one server node, its
// domains with their record folders, the global folders of a full
// administrator, and the records, read from the open user database on
// demand. The tree owns the records it read; the record list, the hosted
// pane and the clipboard share them (shared_ptr), so a record outlives its
// node for as long as one of them still holds it.
//
// The Qt tree view mirrors this model through RecordTreeObserver; no widget
// is needed to build, load, search or change it.
//
// Node kinds and images keep the numbers the user manager has always used
// (the clipboard block carries them): see NodeKind and NodeImage.
//
// GUI thread only; database reads block the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/records.h"

namespace usermgr {

// NodeKind: what a node is.
enum NodeKind : uint32_t {
  KindServer = 0,
  KindDomain = 1,
  KindUsersFolder = 2,  // also the "Members" folder of a mailing list
  KindUser = 3,         // also a list member (not a record of its own)
  KindList = 4,         // a mailing list, or the "Mailing Lists" folder
  KindAuto = 5,
  KindExec = 6,
  KindAccount = 7,
  KindRoute = 8,
  KindListFile = 14,
  KindFilesFolder = 15,
};

// The pictures of both image lists.
enum NodeImage : uint32_t {
  ImageServer = 0,
  ImageDomain = 1,
  ImageGroup = 2,
  ImagePerson = 3,
  ImageList = 4,
  ImageResponder = 5,
  ImageProgram = 6,
  ImageAccount = 7,
  ImageRoutes = 8,
  ImageDomainRoute = 9,
  ImageHostRoute = 10,
  ImageNtPerson = 11,
  ImageNtNetwork = 12,
  ImageNtDomain = 13,
  ImageFile = 14,
  ImageFilesFolder = 15,
  ImageCount = 16,
};

// A node's record: a database record, or for a folder of a domain the
// domain's name.
using RecordValue = std::variant<std::monostate, std::string, DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT,
                                 EXECSTRUCT, ACCOUNTSTRUCT, ROUTESTRUCT, LISTMEMBER, LISTFILE>;
using RecordPtr = std::shared_ptr<RecordValue>;

// The item data of a tree node and of the record list's item that shows it.
struct TreeNodeData {
  uint32_t Kind = 0;
  uint32_t Image = 0;
  uint8_t IsRecord = 0;  // a database record that opens a pane
  std::string Name;      // the node's text, at most 127 characters
  RecordPtr Record;      // may be null
};
using NodeDataPtr = std::shared_ptr<TreeNodeData>;

// The typed record of `data`, or null.
template <typename T>
T* RecordAs(const TreeNodeData& data) {
  return data.Record ? std::get_if<T>(data.Record.get()) : nullptr;
}
// The domain a folder stands for (its record text), or empty.
std::string FolderDomain(const TreeNodeData& data);

// String ids of the folder and column texts.
enum TextId : int {
  TextUsers = 16000,
  TextMailingLists = 16001,
  TextAutoResponders = 16002,
  TextExecutables = 16003,
  TextRemoteAccounts = 16004,
  TextStaticRoutes = 16005,
  TextMailAddress = 16006,
  TextFullName = 16007,
  TextMailbox = 16008,
  TextDescription = 16009,
  TextOwner = 16010,
  TextFilename = 16011,
  TextApplication = 16012,
  TextRemoteHost = 16013,
  TextType = 16014,
  TextDomainName = 16015,
  TextRecordType = 16016,
  TextMask = 16017,
  TextForwardTo = 16018,
  TextRemote = 16019,
  TextLocal = 16020,
  TextShared = 16021,
  TextNotShared = 16022,
  TextAccount = 16023,
  TextDomain = 16024,
  TextHost = 16025,
  TextOfDomain = 16026,
  TextMembers = 16083,
  TextFiles = 16084,
};

// The folder and column texts, taken from the string table at start.
class FolderTexts {
 public:
  // Each text as the table gives it, cut to 32 characters.
  explicit FolderTexts(const std::function<std::string(int id)>& load);
  const std::string& Get(int id) const;

 private:
  std::vector<std::pair<int, std::string>> texts_;
};

class TreeNode {
 public:
  const std::string& Text() const { return text_; }
  uint32_t Image() const { return image_; }
  // Null for a placeholder.
  const NodeDataPtr& Data() const { return data_; }
  TreeNode* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<TreeNode>>& Children() const { return children_; }
  TreeNode* FirstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  // A folder whose first child is missing, empty or a "~" placeholder is
  // (re)read when it is shown or expanded.
  bool NeedsLoad() const;

 private:
  friend class RecordTree;
  std::string text_;
  uint32_t image_ = 0;
  NodeDataPtr data_;
  TreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children_;
};

// What the Qt view hears of the model's changes.
class RecordTreeObserver {
 public:
  virtual ~RecordTreeObserver() = default;
  virtual void NodeAdded(TreeNode* node) = 0;     // appended as its parent's last child
  virtual void NodeRemoving(TreeNode* node) = 0;  // about to go, with its children
  virtual void NodeChanged(TreeNode* node) = 0;   // text or image changed
  virtual void TreeCleared() = 0;                 // every node went
  virtual void ChildrenSorted(TreeNode*) {}       // the node's children took a new order
};

// The facts of the open session the server node names.
struct ServerSession {
  bool remote = false;        // a control connection is open
  std::string remoteServer;   // its host
  bool odbc = false;          // the local database is an ODBC source
  std::string odbcSource;
  bool fullAdmin = true;      // false after a domain administrator's login
};
std::string ServerNodeText(const ServerSession& session);

class RecordTree {
 public:
  RecordTree(const FolderTexts& texts, int database);
  void SetObserver(RecordTreeObserver* observer) { observer_ = observer; }
  // Called with true before a database load and false after it (the view
  // shows the hourglass).
  void SetBusyHook(std::function<void(bool)> hook) { busy_ = std::move(hook); }
  // Called after a load the user database could not make whole (its
  // server down, the remote server not reached): what it read is not
  // shown as all there is - a folder read in part stays to be read again.
  void SetUnansweredHook(std::function<void()> hook) { unanswered_ = std::move(hook); }
  void SetDatabase(int database) { db_ = database; }
  const FolderTexts& Texts() const { return texts_; }

  // Null before the first fill.
  TreeNode* Server() const { return roots_.empty() ? nullptr : roots_.front().get(); }

  // Rebuilds the whole tree from the database: the server node (text
  // ServerNodeText), every domain with its folders, and for a full
  // administrator the global Auto Responders, Remote Mail Accounts and
  // Static Routes folders. The Mailing Lists and Auto Responders folders of
  // every domain are read at once.
  void FillRecordTree(const ServerSession& session);
  // Finds or creates a domain's node under the server node and (re)writes
  // its data from `domain`; creates its five folders.
  TreeNode* AddDomainNode(RecordPtr domain);

  // The server's child named `name` (without regard to case); created with
  // image 1 and no record when missing. A domain made now stands among the
  // domains, before the first whose name sorts after it and before the
  // global folders, never after them.
  TreeNode* FindDomainNode(const std::string& name);
  // The same without creating one; null when missing.
  TreeNode* FindExistingDomainNode(const std::string& name) const;
  // An empty text gives `parent`. Else the first child with that text
  // (without regard to case); when none: with image >= 0 a new child with
  // that text, image and data {image, image, 0, text, record}; with a
  // negative image `parent`.
  TreeNode* FindOrAddChildNode(TreeNode* parent, const std::string& text, int image, RecordPtr record = nullptr);
  // The first child with `image`; `parent` itself for a negative image or
  // when there is none.
  static TreeNode* FindChildNodeByImage(TreeNode* parent, int image);

  // Puts the node of a saved or pasted record into the folder of its kind
  // under its domain (the server for records without a domain) and removes
  // the node of its old text under `oldDomain`, when that is another domain.
  // True when placed, or when the folder is not loaded yet (the record shows
  // when it is); false when the folder already holds a node of that text.
  bool PlaceRecordNode(const std::string& oldDomain, uint32_t kind, RecordPtr record);
  // What PlaceRecordNode would answer for `record`, changing nothing.
  bool CanPlaceRecordNode(uint32_t kind, const RecordValue& record) const;

  // The text of the domain node at or above `node`; false and empty when
  // there is none.
  static bool GetSelectedDomain(const TreeNode* node, std::string& name);

  // Loads what a node shows: a mailing list's member and file folders, or
  // a record folder's records, when not loaded yet. Server, domain, Members
  // and Files nodes and records need nothing.
  void LoadNode(TreeNode* node);
  // Which record folder a node is (by its text), 0 when none: the folder's
  // text id (TextUsers ... TextStaticRoutes).
  int FolderTextId(const TreeNode* node) const;
  bool IsMembersOrFiles(const TreeNode* node) const;

  // Appends the node of a record (a list member or file among them) to
  // `folder`, with the record's text and image, even when a node of that
  // text is there already.
  TreeNode* AddRecordNode(TreeNode* folder, uint32_t kind, RecordPtr record);
  // Puts the children of `parent` in order of their texts, without regard
  // to case (equal texts keep their order).
  void SortChildren(TreeNode* parent);

  void DeleteNode(TreeNode* node);
  void Clear();

  // The record node's text of a kind: "alias@domain" for users, lists and
  // program aliases (with `domain`), the Name for the others.
  static std::string RecordText(uint32_t kind, const RecordValue& record, const std::string& domain);
  static std::string RecordDomain(const RecordValue& record);
  // The image of a record node.
  static uint32_t RecordImage(uint32_t kind, const RecordValue& record);

 private:
  TreeNode* Append(TreeNode* parent, const std::string& text, uint32_t image, NodeDataPtr data);
  void AddPlaceholder(TreeNode* folder);
  void DropPlaceholders(TreeNode* folder);
  void LoadFolder(TreeNode* folder, int textId);
  void LoadListFolders(TreeNode* listNode);
  template <typename T, typename First, typename Next, typename Keep>
  void ReadRecords(TreeNode* folder, uint32_t kind, First first, Next next, Keep keep);

  const FolderTexts& texts_;
  int db_;
  RecordTreeObserver* observer_ = nullptr;
  std::function<void(bool)> busy_;
  std::function<void()> unanswered_;
  std::vector<std::unique_ptr<TreeNode>> roots_;
};

}  // namespace usermgr
