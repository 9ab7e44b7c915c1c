// NtUserDialog: "Choose Usergroup", the modal chooser of a system group by
// name (the domain form fills a domain's account group with it).
//
// The groups are the system's own (platform::ListGroups: the group database
// as NSS serves it), each listed as its name, two blanks and a comment in
// parentheses; the comment of a system group is its listed members. With a
// control connection open the server lists its groups instead
// ("GETSTREAM NTUSERS"), in the same row form.
//
// The caller's name buffer is read for the row to preselect (the first
// whose text begins with it) and written only when the dialog ends with
// "Choose" (IDOK): the chosen row's text up to its "(" without the blanks
// before it, at most 255 characters.
//
// GUI thread only; the remote form blocks its set-up until the server
// answered or the reply wait ran out.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace guikit {

inline constexpr int kNtUserDialogId = 5600;
inline constexpr int kNtGroupListId = 100;

// A chooser row: "<name>  (<comment>)".
std::string NtGroupRow(const std::string& name, const std::string& comment);
// The group name a row stands for: the text before its first "(" without
// the blanks in front of that, cut to 255 characters.
std::string NtGroupName(const std::string& row);
// The rows of a "GETSTREAM NTUSERS" reply: the pieces between "|" (runs of
// "|" give no empty row), each as sent; a line end ends the reply.
std::vector<std::string> SplitNtGroupReply(const std::string& reply);
// The rows of this machine's groups (controlSocket <= 0) or of the server's
// on the control connection (empty when it did not answer).
std::vector<std::string> ListNtGroupRows(int controlSocket);

class NtUserDialog : public QDialog {
  Q_OBJECT

 public:
  // `nameBuffer` must outlive the dialog. `controlSocket` > 0: an open,
  // logged-in control connection to ask instead of this machine.
  NtUserDialog(QWidget* parent, int resourceId, std::string& nameBuffer, int controlSocket);

  // Runs the dialog modally: IDOK (name written) or IDCANCEL.
  int Execute();
  QListWidget* GroupList() const { return groupList_; }
  QPushButton* ChooseButton() const { return choose_; }

 private:
  void SetupWindow();
  void Choose();

  std::string& nameBuffer_;
  int controlSocket_;
  QListWidget* groupList_;
  QPushButton* choose_;
};

}  // namespace guikit
