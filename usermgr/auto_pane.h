// TAutoPaneDlg: the record pane of one auto responder (form 5200), an
// address of one domain or of all domains that answers incoming mail with
// a text file or a short text. Tab "Auto responder": name, domain and the
// answer; tab "Options": the log of answers, the time range in which it
// answers (and whether it deletes itself once expired), and the sender
// masks it never answers. A new responder starts with the server-wide
// exceptions (NoResponse).
//
// A save works on a copy of the record and changes the record only once
// the user database stored it. It is refused (the pane staying modified)
// for a name the folder shows already. A begin or expiry that is no date
// the record can hold (a month 13, a year before 1980 or after 2107) is
// stored as no limit, as the pane has always done with unusable dates;
// "&Insert" refuses a mask the record's exception field cannot take, so
// no listed mask is lost at save.
//
// GUI thread only.
#pragma once

#include "guikit/pane.h"
#include "usermgr/record_tree.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace usermgr {

class TUserClient;

// Control ids the tests use.
enum AutoPaneControl : int {
  kAutoName = 200,
  kAutoGlobal = 300,
  kAutoSpecial = 310,
  kAutoDomain = 320,
  kAutoUseFile = 400,
  kAutoFile = 410,
  kAutoViewFile = 420,
  kAutoBrowseFile = 430,
  kAutoUseText = 440,
  kAutoText = 450,
  kAutoFields = 455,
  kAutoLog = 500,
  kAutoLogFile = 510,
  kAutoBrowseLog = 520,
  kAutoBeginNow = 700,
  kAutoBeginDate = 710,
  kAutoBeginDay = 720,
  kAutoBeginTime = 730,
  kAutoNever = 740,
  kAutoExpireDate = 750,
  kAutoExpireDay = 760,
  kAutoExpireTime = 770,
  kAutoDeleteExpired = 780,
  kAutoMask = 600,
  kAutoInsert = 610,
  kAutoRemove = 620,
  kAutoMasks = 630,
};

class TAutoPaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds an AUTOSTRUCT; it stays the caller's.
  TAutoPaneDlg(TUserClient& client, RecordPtr record);

  void SetupWindow() override;
  bool EvCommand(int id) override;
  bool IsValid() const override;
  bool SaveRecord() override;

 protected:
  void InputChanged(int controlId) override;

 private:
  void BuildResponderTab();
  void BuildOptionsTab();
  AUTOSTRUCT& Auto() const;
  void EnableControls();
  void ViewFile();
  void Browse(QLineEdit* edit);
  void AddField();
  void InsertMask();
  void RemoveMask();
  void ShowTitle(const AUTOSTRUCT& a);

  TUserClient& client_;
  RecordPtr record_;

  QLineEdit* name_;
  QComboBox* domain_;
  QLineEdit* file_;
  QPlainTextEdit* text_;
  QLineEdit* logFile_;
  QLineEdit* beginDay_;
  QLineEdit* beginTime_;
  QLineEdit* expireDay_;
  QLineEdit* expireTime_;
  QLineEdit* mask_;
  QListWidget* masks_;
};

// Registers the auto-responder pane for auto-responder records.
void RegisterAutoPane();

}  // namespace usermgr
