// Record panes: the right-hand side of the user manager shows one record at
// a time in a pane, a child form with a header line (control 100), a tab
// control (950) that covers the rest and a Save button (900) at the top
// right. TPaneDialog is the base of every record pane; TPaneControl is the
// host that shows one pane at a time and owns it.
//
// The protocol between a host's owner and a pane:
//  - IsModified(): the pane holds changes worth saving (changed and valid);
//    asked before the pane is replaced and before the program closes.
//  - SaveRecord(): true when saved or nothing to save; false when refused
//    (the pane has told the user why and keeps its inputs).
//
// A pane does not own its record: it edits the buffer it was given in place.
// Its resource number (the form's number) is also its help context: F1
// anywhere inside the pane opens the help file at that context. Return and
// Escape never save or close a pane; the Save button is never a default
// button.
//
// A derived pane builds its controls in its constructor (under the pane's
// tab pages), fills them from the record in SetupWindow (which the host
// calls when it takes the pane, before showing it), then calls
// RecordDialogSize() and SetModified(false). Every user change of an input
// calls SetModified(true); WatchInput() wires the usual signals to that.
//
// GUI thread only.
#pragma once

#include <QSize>
#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QTabWidget;

namespace guikit {

inline constexpr int kPaneHeaderId = 100;
inline constexpr int kPaneSaveId = 900;
inline constexpr int kPaneTabsId = 950;
inline constexpr int kPaneControlId = 11111;
// Commands a pane receives: the dialog's OK and Cancel (Return, Escape),
// help (F1) and Save.
inline constexpr int kCmdOk = 1;
inline constexpr int kCmdCancel = 2;
inline constexpr int kCmdHelp = 9;

class TPaneDialog : public QWidget {
  Q_OBJECT

 public:
  explicit TPaneDialog(int resourceId, QWidget* parent = nullptr);
  ~TPaneDialog() override;

  int ResourceId() const { return resourceId_; }

  // Stores the flag; the Save button is enabled exactly when the flag is set
  // and IsValid() holds.
  void SetModified(bool modified);
  bool IsModified() const;
  virtual bool IsValid() const { return true; }
  // Re-evaluates the Save button after a change that IsValid() looks at
  // but that is no change of the user's (a default filled in).
  void UpdateSaveButton();
  virtual bool SaveRecord() { return true; }

  // The pane's size right after its set-up; the host never lets the pane
  // become smaller.
  bool GetDialogSize(int& width, int& height) const;
  QSize DialogSize() const { return dialogSize_; }

  const std::string& StoredDomain() const { return storedDomain_; }
  void SetStoredDomain(const std::string& domain) { storedDomain_ = domain.substr(0, 127); }

  // Fills the controls from the record; the host calls it once, before the
  // pane is first shown. The base does nothing.
  virtual void SetupWindow() {}

  // A command of the pane: OK and Cancel are swallowed; help opens the help
  // file at the pane's context; Save runs SaveRecord (its answer is not
  // used). Other ids: false (not handled).
  virtual bool EvCommand(int id);

  QLabel* Header() const { return header_; }
  QPushButton* SaveButton() const { return save_; }
  QTabWidget* Tabs() const { return tabs_; }
  // Replaces the tabs by one page per name of `names` (";"-separated) and
  // selects the first; the pages are where derived panes put their controls.
  void LoadTabs(const std::string& names);
  QWidget* TabPage(int index) const;
  // Brings page `index` to the front; the tab widget shows its controls and
  // hides those of the other pages.
  void ShowTabPage(int index);

  // The help file that F1 opens (one for the process).
  static void SetHelpFile(const std::string& path);
  static const std::string& HelpFile();

 protected:
  // Records the pane's current size hint as its dialog size.
  void RecordDialogSize();
  // Makes every user change of `input` (line edit, text edit, combo box,
  // check box, radio button, spin box) call InputChanged(ControlId(input)).
  void WatchInput(QWidget* input);
  // Called on a user change of a watched input; the base marks the pane
  // modified.
  virtual void InputChanged(int controlId);
  // The pane's control of form id `id` (guikit/control_id.h); null when the
  // pane has none.
  QWidget* Child(int id) const;
  // Whether the check box or radio button of form id `id` is checked.
  bool Checked(int id) const;

  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int resourceId_;
  QSize dialogSize_;
  bool modified_ = false;
  std::string storedDomain_;
  QLabel* header_ = nullptr;
  QPushButton* save_ = nullptr;
  QTabWidget* tabs_ = nullptr;
};

// The host of the current pane. When the host is smaller than its pane's
// dialog size (after SetPane or a resize, say from the splitter), the main
// window grows by the missing width and height; a minimised, maximised or
// full-screen window is left alone. The host asks for no minimum size of
// its own, so a splitter beside it stays movable.
class TPaneControl : public QWidget {
  Q_OBJECT

 public:
  explicit TPaneControl(QWidget* parent = nullptr);

  // Makes `pane` (owned from now on; null empties the host) the hosted pane:
  // runs its SetupWindow, shows it filling the host and destroys the
  // previous pane.
  void SetPane(TPaneDialog* pane);
  TPaneDialog* Pane() const { return pane_; }
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void FitPane();

  TPaneDialog* pane_ = nullptr;
};

}  // namespace guikit
