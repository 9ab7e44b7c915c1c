// TFilesDlg: "New Mailing List File..." (form 3510), the modal dialog that
// adds entries to a mailing list's file index, the files its list server
// offers with INDEX and GET. Each entry is written at once through the pane
// (TListPaneDlg::StoreListFile); one the database refuses shows no entry
// and the user is told, with the boxes kept for a correction. The path is
// stored as typed or chosen (on this machine's folders), for the server to
// use.
//
// GUI thread only.
#pragma once

#include "usermgr/row_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace usermgr {

class TListPaneDlg;

inline constexpr int kFilesDialogId = 3510;

class TFilesDlg : public TRowDialog {
  Q_OBJECT

 public:
  explicit TFilesDlg(TListPaneDlg& pane);

 private:
  void EnableAdd();
  void Browse();
  void Add();

  TListPaneDlg& pane_;
  QLineEdit* fileName_;
  QLineEdit* path_;
  QLineEdit* description_;
  QCheckBox* mime_;
  QPushButton* add_;
};

}  // namespace usermgr
