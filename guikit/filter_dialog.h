// The modal dialog that edits one term of a static route's filter ("Edit
// filter...", form 7100): the connective, and a header field compared with
// a text, the host the mail came from, or the message size. The terms'
// grammar and the OK rule are filter_model.h's.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "guikit/filter_model.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace guikit {

inline constexpr int kFilterDialogId = 7100;

class TFilterDlg : public QDialog {
  Q_OBJECT

 public:
  // `term` (empty for a new term) is read into the controls and written
  // only on OK; `firstTerm`: the term is the first of its filter (written
  // with "OR", no choice of connective).
  TFilterDlg(QWidget* parent, std::string& term, bool firstTerm);
  // IDOK (the term holds the new text) or IDCANCEL.
  int Execute();
  FilterControls Controls() const;

 private:
  void EnableExpression();
  void UpdateOk();

  std::string& term_;
  bool firstTerm_;
  QAbstractButton* and_;
  QAbstractButton* or_;
  QAbstractButton* header_;
  QAbstractButton* host_;
  QAbstractButton* size_;
  QComboBox* field_;
  QComboBox* operator_;
  QLineEdit* searchText_;
  QLineEdit* hostName_;
  QComboBox* sizeCompare_;
  QLineEdit* sizeText_;
  QPushButton* ok_;
};

}  // namespace guikit
