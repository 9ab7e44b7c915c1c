// TDomainDlg: "Edit Domain" (form 4500), the modal dialog in which a mail
// domain is created or changed: its name and description, the
// administrator's mailbox and aliases, the list server's aliases, what
// happens to mail for unknown users, and whether the accounts of a system
// group are the domain's users.
//
// It edits the caller's domain record (a zero-filled one for a new domain,
// which opens with the defaults of a new domain and the unknown-user
// choices of the SMTP settings). OK stores the record and puts the domain's
// node into the record tree; the record changes only once the store took
// it, so a refusal (a name that exists, a store that failed) leaves the
// dialog open and the record as it was.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

#include "usermgr/record_tree.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace usermgr {

class TUserClient;

inline constexpr int kDomainDialogId = 4500;

class TDomainDlg : public QDialog {
  Q_OBJECT

 public:
  // `record` holds a DOMAINSTRUCT; the dialog is a child of the client.
  TDomainDlg(TUserClient& client, RecordPtr record);

  // Runs the dialog modally: IDOK or IDCANCEL.
  int Execute();
  bool Changed() const { return changed_; }

  // The commands of the form's buttons (OK 1 and Cancel 2 among them).
  void EvCommand(int id);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  void Build();
  void SetupWindow();
  DOMAINSTRUCT& Domain() const;
  // An edit changed (`name`: the domain's name, or an option that counts
  // as it); OK follows the required inputs.
  void EditChanged(bool name);
  void EnableOptions();
  void AddAlias(QListWidget* list);
  bool Save();

  TUserClient& client_;
  RecordPtr record_;
  bool changed_ = false;
  bool newDomain_ = false;

  QLineEdit* name_;
  QLineEdit* description_;
  QLineEdit* adminMailbox_;
  QLineEdit* adminAlias_;
  QListWidget* adminAliases_;
  QPushButton* removeAdminAlias_;
  QLineEdit* listservAlias_;
  QListWidget* listservAliases_;
  QPushButton* removeListservAlias_;
  QRadioButton* reject_;
  QCheckBox* infoAdmin_;
  QRadioButton* forward_;
  QComboBox* forwardKind_;
  QLineEdit* forwardTo_;
  QCheckBox* infoOriginator_;
  QCheckBox* ntUsers_;
  QLineEdit* ntAccount_;
  QPushButton* chooseGroup_;
  QLineEdit* ntDomain_;
  QPushButton* ok_;
};

}  // namespace usermgr
