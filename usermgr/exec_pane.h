// TExecPaneDlg: the record pane of one program alias (form 5300), a mail
// address whose incoming messages start a program with an argument line
// (which may hold field placeholders), optionally only for messages that
// carry given keywords, and optionally also delivered to a local mailbox.
// An alias typed while a domain is chosen and the mailbox is empty gives
// the mailbox "<domain>/<alias>".
//
// A save works on a copy of the record and changes the record only once
// the user database stored it. It is refused (the pane staying modified)
// for an address the folder shows already. A save rebuilds the flags from
// the two switches, so bits the pane does not show are cleared.
//
// GUI thread only.
#pragma once

#include "guikit/pane.h"
#include "usermgr/record_tree.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace usermgr {

class TUserClient;

// Control ids the tests use.
enum ExecPaneControl : int {
  kExecAlias = 200,
  kExecDomain = 210,
  kExecName = 220,
  kExecApplication = 300,
  kExecBrowse = 310,
  kExecArguments = 320,
  kExecFields = 330,
  kExecUseMailbox = 400,
  kExecMailbox = 410,
  kExecNoKeywords = 500,
  kExecUseKeywords = 510,
  kExecKeywords = 520,
};

class TExecPaneDlg : public guikit::TPaneDialog {
  Q_OBJECT

 public:
  // `record` holds an EXECSTRUCT; it stays the caller's.
  TExecPaneDlg(TUserClient& client, RecordPtr record);

  void SetupWindow() override;
  bool EvCommand(int id) override;
  bool IsValid() const override;
  bool SaveRecord() override;

 protected:
  void InputChanged(int controlId) override;

 private:
  EXECSTRUCT& Exec() const;
  void EnableControls();
  void DefaultMailbox();
  void Browse();
  void AddField();
  void ShowTitle(const EXECSTRUCT& e);

  TUserClient& client_;
  RecordPtr record_;

  QLineEdit* alias_;
  QComboBox* domain_;
  QLineEdit* name_;
  QLineEdit* application_;
  QLineEdit* arguments_;
  QLineEdit* mailbox_;
  QPlainTextEdit* keywords_;
};

// Registers the program alias pane for program alias records.
void RegisterExecPane();

}  // namespace usermgr
