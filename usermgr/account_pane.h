// TAccountPaneDlg: the record pane of one remote mail account (form 5400),
// a mailbox on another POP3 or IMAP4 server that the server's POP3 or
// IMAP4 service collects by its schedule. Tab "Account": name, server,
// kind, global or one domain's, and how it logs in; tab "Scheduling": the
// collection tasks, "Execute now" and the dial-up connection; tab
// "Options": the shared-account header checks, deleting on the server,
// unread mail only and collecting with every outbasket exchange.
//
// A save works on a copy of the record and changes the record only once
// the user database stored it. It is refused (the pane staying modified)
// for a name the folder shows already, a host that is no host name, and a
// schedule that does not fit the record's field: no task is dropped.
// Passwords are never shown: their boxes hold one "#" per character, and a
// save takes a box only when the user changed it.
//
// GUI thread only.
#pragma once

#include "guikit/pane.h"
#include "usermgr/pane_controls.h"
#include "usermgr/record_tree.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace usermgr {

class TTaskTree;
class TUserClient;

// Control ids the tests use.
enum AccountPaneControl : int {
  kAccountTasks = 400,
  kAccountAddTask = 410,
  kAccountRemoveTask = 420,
  kAccountEditTask = 430,
  kAccountExecuteNow = 450,
};

class TAccountPaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds an ACCOUNTSTRUCT; it stays the caller's.
  TAccountPaneDlg(TUserClient& client, RecordPtr record);

  void SetupWindow() override;
  bool EvCommand(int id) override;
  bool IsValid() const override;
  bool SaveRecord() override;

 protected:
  void InputChanged(int controlId) override;

 private:
  void BuildAccountTab();
  void BuildSchedulingTab();
  void BuildOptionsTab();
  ACCOUNTSTRUCT& Account() const;
  void EnableControls();
  void EnableTaskButtons();
  void EditTask(bool add);
  void ExecuteNow();

  TUserClient& client_;
  RecordPtr record_;
  bool passwordChanged_ = false;
  bool rasPasswordChanged_ = false;

  QLineEdit* name_;
  QLineEdit* host_;
  QComboBox* domain_;
  QLineEdit* login_;
  QLineEdit* password_;
  TTaskTree* tasks_;
  pane::DialUpControls dialUp_;
};

// Registers the account pane for remote mail account records.
void RegisterAccountPane();

}  // namespace usermgr
