// TUserPaneDlg: the record pane of one mail user (form 5000). Tab "User":
// alias, domain, full name, login account and password, where mail goes (a
// local mailbox or a remote address) and copies of incoming and outgoing
// mail. Tab "Options": the auto responder, adding senders to a list, the
// ageing of old mail, sending only to local domains, administrator rights
// and the remote mail accounts collected into the mailbox.
//
// The pane edits the user record it was given (a record of the tree, or a
// new one whose Domain is the domain selected in the tree). Its choices
// (domains, mailboxes, lists, responders, accounts) come from the record
// tree as far as it is loaded, not from the database.
//
// A save works on a copy of the record and changes the record only once
// the user database stored it: a refusal (duplicate alias or login
// account, passwords that differ, an invalid address, a store that failed)
// leaves the pane open with its inputs and the record as it was.
//
// GUI thread only.
#pragma once

#include <string>

#include "guikit/pane.h"
#include "usermgr/record_tree.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace usermgr {

class TUserClient;

class TUserPaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds a USERSTRUCT; it stays the caller's.
  TUserPaneDlg(TUserClient& client, RecordPtr record);

  void SetupWindow() override;
  bool IsValid() const override;
  bool SaveRecord() override;

 protected:
  void InputChanged(int controlId) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildUserTab();
  void BuildOptionsTab();
  USERSTRUCT& User() const;
  void FillDomainChoices(const std::string& domain);
  void AddMailboxChoice(const std::string& mailbox);
  void DomainChosen();
  void UserDefaults();
  void EnableNtControls();
  void EnableOptions();
  void AddAccountEntry(const std::string& name);
  void AddRemoteAccount();
  void RemoveRemoteAccount();
  bool IsNewRecord() const;
  // The steps of a save that read and check the inputs into `u`; false when
  // one refused (the user has been told).
  bool ReadInputs(USERSTRUCT& u);
  bool AccountTaken(const USERSTRUCT& u) const;
  void RefuseAddress(const std::string& address);

  TUserClient& client_;
  RecordPtr record_;
  std::string loadedDomain_;
  bool passwordChanged_ = false;

  QLineEdit* alias_;
  QComboBox* domain_;
  QLineEdit* fullName_;
  QLineEdit* account_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QRadioButton* local_;
  QRadioButton* remote_;
  QComboBox* mailbox_;
  QRadioButton* pop3_;
  QRadioButton* imap4_;
  QCheckBox* limit_;
  QLineEdit* limitSize_;
  QLineEdit* remoteAddress_;
  QLineEdit* copyIn_;
  QLineEdit* copyOut_;
  QCheckBox* respond_;
  QComboBox* responder_;
  QCheckBox* addToList_;
  QComboBox* list_;
  QCheckBox* deleteOlder_;
  QLineEdit* deleteDays_;
  QCheckBox* forwardOlder_;
  QLineEdit* forwardDays_;
  QLineEdit* forwardTo_;
  QCheckBox* infoOlder_;
  QLineEdit* infoDays_;
  QCheckBox* localOnly_;
  QCheckBox* admin_;
  QRadioButton* allDomains_;
  QRadioButton* thisDomain_;
  QTreeWidget* accounts_;
  QPushButton* addAccount_;
  QPushButton* removeAccount_;
};

// Registers the user pane for user records.
void RegisterUserPane();

}  // namespace usermgr
