// TListPaneDlg: the record pane of one mailing list (form 5100). Page
// "Maling list": alias, domain, description, the owner and the options;
// page "Options": the side files and the permission words of the owner, the
// members and anyone; page "Members": the member file's rows; page "Index":
// the file index's rows.
//
// The list record is written by Save only. It is the pane's working copy:
// the permission words go into it as rows are switched, MemberFile and
// IndexFile when their boxes are left or a dialog opens; everything else
// when a save succeeds. A save whose store fails leaves the pane modified.
//
// Members and index rows are written one by one, at once, by the member and
// file dialogs (list_member_dialogs.h, list_files_dialog.h) and by the two
// Remove buttons; each write is checked, and the pane's trees and the list's
// "Members" and "Files" folders in the record tree change only when the
// database took it. Every entry of the pane's trees holds the row it shows
// (its TreeNodeData), shared with the record tree's entry of that row, so a
// remove deletes exactly that row whatever its text holds.
//
// The folder of the proposed side-file names is State().ServerConfigPath
// (the open server's configuration folder, local or remote); in a domain
// administrator's session the domain's folder in it, the only place where
// that server stores a list's files.
//
// GUI thread only.
#pragma once

#include <QPixmap>
#include <string>
#include <vector>

#include "guikit/pane.h"
#include "usermgr/record_tree.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace guikit {
class PermList;
}

namespace usermgr {

class TEntryTree;
class TUserClient;

// Control ids the dialogs and tests use.
enum ListPaneControl : int {
  kListMemberTree = 800,
  kListImport = 805,
  kListAddMember = 810,
  kListRemoveMember = 820,
  kListFileTree = 850,
  kListAddFile = 860,
  kListRemoveFile = 870,
};

// Texts of the pane and its dialogs.
enum ListText : int {
  TextListTabs = 20011,
  TextToChoices = 20012,
  TextReplyToChoices = 20013,
  FilterMemberFiles = 16042,
  FilterIndexFiles = 16081,
  FilterAllFiles = 16082,
  MsgMemberNotStored = 16120,
  MsgMembersNotImported = 16121,
  MsgListFileNotStored = 16122,
};

class TListPaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds a LISTSTRUCT (a stored list of the tree, or a new one
  // whose Domain is preset); it stays the caller's.
  TListPaneDlg(TUserClient& client, RecordPtr record);
  ~TListPaneDlg() override;

  // Fills the controls from the record, then the member and file trees from
  // what the record tree shows below the list's node.
  void SetupWindow() override;
  bool EvCommand(int id) override;
  bool IsValid() const override;
  bool SaveRecord() override;

  // Adds an entry for the row (a LISTMEMBER or LISTFILE record, shared with
  // the caller) to the member or file tree, in order of the entries' texts.
  void AddMemberEntry(RecordPtr member);
  void AddFileEntry(RecordPtr file);
  // Refill the member or file tree, and the list's folder in the record
  // tree, from the named file.
  void LoadMembers(const std::string& path);
  void LoadListFiles(const std::string& path);

  // For the member and file dialogs.
  TUserClient& Client() const { return client_; }
  LISTSTRUCT& List() const;
  // Writes the row to the list's member file (file index) and, when the
  // database took it, shows it in the pane's tree and the list's folder of
  // the record tree and marks the pane modified. False when it was refused;
  // nothing is shown then and the caller tells the user. With `sortNow`
  // false the entries are appended; SortEntries puts them in order.
  bool StoreMember(const LISTMEMBER& member, bool sortNow = true);
  bool StoreListFile(const LISTFILE& file);
  void SortEntries();
  // The texts of the member tree's entries, in order.
  std::vector<std::string> MemberTexts() const;
  // An entry of the member tree holds a member of this address (without
  // regard to case).
  bool HasMemberAddress(const std::string& address) const;

 protected:
  void InputChanged(int controlId) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildListPage();
  void BuildFilesPage();
  void BuildMembersPage();
  void BuildIndexPage();
  // The list's node in the record tree; null while the list was never
  // stored.
  TreeNode* ListNode() const;
  // The list's "Members" or "Files" folder in the record tree, loaded; null
  // while the list was never stored.
  TreeNode* ListFolder(int textId) const;
  TreeNode* ExistingListFolder(uint32_t image) const;
  void ApplyListDefaults();
  void EnableLimits();
  void ShowPermissions();
  void StorePermissions();
  int32_t& CheckedPermWord() const;
  void Browse(int buttonId);
  void FileBoxLeft(int boxId);
  void OpenDialog(int buttonId);
  void RemoveMember();
  void RemoveListFile();
  void EnableRemoveButtons();
  template <typename Row>
  void LoadRows(const std::string& path);
  template <typename Row>
  void RemoveRow(TEntryTree* tree, uint32_t folderImage);
  template <typename Row>
  bool StoreRow(const Row& row, bool sortNow);

  TUserClient& client_;
  RecordPtr record_;
  std::vector<QPixmap> permImages_;
  // Set while the pane writes the permission rows itself.
  bool showingPermissions_ = false;

  QLineEdit* alias_;
  QComboBox* domain_;
  QLineEdit* description_;
  QLineEdit* ownerAlias_;
  QComboBox* ownerDomain_;
  QLineEdit* maxSize_;
  QLineEdit* maxRecip_;
  QComboBox* toField_;
  QComboBox* replyTo_;
  QLineEdit* memberFile_;
  QLineEdit* indexFile_;
  QRadioButton* ownerPerm_;
  QRadioButton* memberPerm_;
  QRadioButton* allPerm_;
  guikit::PermList* perms_;
  TEntryTree* members_;
  TEntryTree* files_;
  QPushButton* import_;
  QPushButton* addMember_;
  QPushButton* removeMember_;
  QPushButton* addFile_;
  QPushButton* removeFile_;
};

// Registers the list pane for mailing-list records.
void RegisterListPane();

}  // namespace usermgr
