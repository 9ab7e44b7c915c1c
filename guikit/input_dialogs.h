// The two small modal dialogs of the tools' forms: a line of input under a
// prompt (form 32514: prompt 4091, edit 4090, "&OK", "&Cancel") and the
// choice of one text from a list (form 32513: the sorted list 101, "OK",
// "Cancel", the first row preselected; a double click chooses).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;

namespace guikit {

inline constexpr int kInputDialogId = 32514;
inline constexpr int kInputPromptId = 4091;
inline constexpr int kInputEditId = 4090;
inline constexpr int kPickListDialogId = 32513;
inline constexpr int kPickListId = 101;

class TInputDialog : public QDialog {
  Q_OBJECT

 public:
  // The edit starts with `buffer` and takes at most `maxChars` characters;
  // `buffer` must outlive the dialog and is written only on OK.
  TInputDialog(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& buffer,
               int maxChars);
  // IDOK or IDCANCEL.
  int Execute();
  QLineEdit* Edit() const { return edit_; }

 private:
  std::string& buffer_;
  QLineEdit* edit_;
};

class TPickListDialog : public QDialog {
  Q_OBJECT

 public:
  TPickListDialog(QWidget* parent, const std::string& caption, const std::vector<std::string>& texts);
  // True with the chosen text on OK with a row selected; false otherwise.
  bool Choose(std::string& chosen);
  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_;
};

}  // namespace guikit
