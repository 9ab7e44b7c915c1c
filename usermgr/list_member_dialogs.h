// The two dialogs that add members to a mailing list while its pane is
// open: TMemberDlg ("New Mailing List Member...", form 3500) adds one member
// at a time, typed in or picked from the local users of a domain who are not
// members yet; TImportMemDlg ("Import from text file", form 3550) adds every
// member a text file names, one a line.
//
// Both write through the pane (TListPaneDlg::StoreMember) into the list's
// member file, at once: a member the database refuses shows no entry.
// TMemberDlg tells the user at each refusal and keeps the boxes for a
// correction; the import tells once, at its end, how many it could not
// store. Members written stay written when the pane is left unsaved.
//
// GUI thread only.
#pragma once

#include "usermgr/row_dialog.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace usermgr {

class TEntryTree;
class TListPaneDlg;

inline constexpr int kMemberDialogId = 3500;
inline constexpr int kImportDialogId = 3550;

class TMemberDlg : public TRowDialog {
  Q_OBJECT

 public:
  // A child of the pane, writing into the list's member file.
  explicit TMemberDlg(TListPaneDlg& pane);
  // Refills the users tree with the chosen domain's users who are not
  // members.
  void FillLocalUsers();

 private:
  void UserChosen();
  void EnableAdd();
  void Add();

  TListPaneDlg& pane_;
  QComboBox* domain_;
  TEntryTree* users_;
  QLineEdit* address_;
  QLineEdit* name_;
  QPushButton* add_;
};

class TImportMemDlg : public TRowDialog {
  Q_OBJECT

 public:
  explicit TImportMemDlg(TListPaneDlg& pane);

 private:
  void Browse();
  // False when the file cannot be read (the dialog stays open).
  bool Import();

  TListPaneDlg& pane_;
  QLineEdit* file_;
  QRadioButton* nameFirst_;
  QRadioButton* semicolon_;
  QRadioButton* comma_;
  QRadioButton* apostrophes_;
  QRadioButton* quotes_;
  QPushButton* start_;
};

}  // namespace usermgr
