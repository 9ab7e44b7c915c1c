// TImportExportDlg: the "Import/Export" dialog (form 5800) of the user
// manager's "&Import/Export" command: the direction (tab 50), the exchange
// directory (100, browsed on this machine), the record types (200 to 250),
// the domain (300) and, for an import, "Create automatically" (400).
// "Start" runs the chosen direction for every checked type in order, shows
// one result line per type and closes the dialog.
//
// GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabBar;

namespace usermgr {

class RecordTree;

enum ImportExportControl : int {
  kExchangeTabs = 50,
  kExchangeDirectory = 100,
  kExchangeBrowse = 110,
  kExchangeFirstType = 200,  // 200, 210 ... 250: the six types
  kExchangeDomain = 300,
  kExchangeCreate = 400,
};

class TImportExportDlg : public QDialog {
  Q_OBJECT

 public:
  TImportExportDlg(QWidget* parent, RecordTree& tree);
  // IDOK after a run, IDCANCEL on Close.
  int Execute();

 private:
  void TabSelChange();
  void UpdateStartButton();
  void Browse();
  void Start();

  RecordTree& tree_;
  QTabBar* tabs_;
  QLineEdit* directory_;
  QCheckBox* types_[6];
  QComboBox* domain_;
  QCheckBox* create_;
};

// Runs the dialog modally on `parent` (the hand-over of the command).
void RunImportExport(QWidget* parent, RecordTree& tree);

}  // namespace usermgr
