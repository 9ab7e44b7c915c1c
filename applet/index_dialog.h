// The tabbed dialog: one dialog (TIndexDialog) holding one self-drawn tab
// control (TIndexTab) that holds one page (TIndexCard) per tab, of which
// only the current one is visible. Rows of tabs are drawn like the cards of
// a card index: the row of the current tab in front, next to the card. The
// framework carries the pages' dirty state, the collective save and reload,
// OK and Cancel, and the keys that move between tabs and between a card and
// the tab row. Where things are is the plain TabModel's (tab_model.h).
//
// Ownership: the dialog owns the tab control and, through it, every card
// handed to Add (Qt parent-child). GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <string>

#include "applet/settings_set.h"
#include "applet/tab_model.h"

class QEventLoop;

namespace applet {

class TIndexDialog;
class TIndexTab;

// Control id of the tab control.
inline constexpr int kIndexTabId = 29000;

// One page. Derived pages build their controls in SetupWindow and keep
// their own dirty flag.
class TIndexCard : public QWidget {
  Q_OBJECT
 public:
  explicit TIndexCard(int resourceId);

  int resourceId() const { return resourceId_; }
  TIndexDialog* owner() const { return owner_; }
  void SetOwner(TIndexDialog* owner) { owner_ = owner; }

  // Called once when the tab control creates the card's window.
  virtual void SetupWindow() {}
  virtual bool SaveData() { return true; }
  virtual void SetData() {}
  virtual bool SetDirty(bool) { return true; }
  virtual bool IsDirty() const { return false; }
  // The bits of the Flags words the page sets again on every save.
  virtual FlagWords OwnedFlags() const { return {}; }

  bool EnableTab(int index, bool enable);
  bool IsTabEnabled(int index) const;
  TIndexTab* tabControl() const;
  // True once the tab control has begun the card's set-up; a reload before
  // that (a page that connects during its own set-up) leaves the card to
  // show the values when it is set up.
  bool created() const { return created_; }
  void MarkCreated() { created_ = true; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // Tab from the last tab stop (Shift+Tab from the first) goes to the tab
  // row instead of around the card.
  bool focusNextPrevChild(bool next) override;

 private:
  int resourceId_;
  TIndexDialog* owner_ = nullptr;
  bool created_ = false;
};

class TIndexTab : public QWidget {
  Q_OBJECT
 public:
  TIndexTab(TIndexDialog* parent, int rows, long style, int minTabWidth);
  ~TIndexTab() override;

  void Add(const std::string& title, TIndexCard* card, bool enabled);
  int count() const { return model_.count(); }
  TIndexCard* card(int i) const { return cards_[static_cast<size_t>(i)]; }
  TabModel& model() { return model_; }
  const TabModel& model() const { return model_; }

  // Creates every card (SetupWindow in index order), sizes the control (and
  // with kIndexSizeToCards the dialog), selects the first enabled tab and
  // focuses its card.
  void SetupCards();
  void SetCardData();
  bool SaveCardData();
  bool SetDirty(bool dirty);
  bool IsDirty() const;
  FlagWords OwnedFlags() const;

  void SelectTab(int index);
  bool EnableTab(int index, bool enable);
  bool IsTabEnabled(int index) const { return model_.IsEnabled(index); }
  bool IsTabSelected(int index) const { return model_.current() == index; }
  // The focus on the current card's first (or last) tab stop; its OK button
  // (id 1) becomes the default button.
  void SetCardFocus(bool first);
  void Navigate(TabKey key);
  QSize desiredSize() const { return desired_; }

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void PlaceCards();
  void DrawTab(class QPainter& p, int index);
  // Deletes every card; the cards go with the tab control.
  void DestroyCards();

  TIndexDialog* dialog_;
  TabModel model_;
  std::vector<TIndexCard*> cards_;
  QSize desired_;
  bool setUp_ = false;
};

class TIndexDialog : public QDialog {
  Q_OBJECT
 public:
  TIndexDialog(QWidget* parent, int resourceId, int rows, long style, int minTabWidth);
  ~TIndexDialog() override;

  void Add(const std::string& title, TIndexCard* card, bool enabled);
  TIndexTab* tab() const { return tab_; }
  int resourceId() const { return resourceId_; }

  virtual bool SaveData();
  virtual void SetData();
  virtual bool SetDirty(bool dirty);
  // Asked before OK closes the dialog; false keeps it open.
  virtual bool CanClose() { return true; }

  // Sets the dialog up and runs it: with kIndexRunInLoop shown modeless in
  // an event loop of its own (other windows stay usable), else modal.
  // Returns the result the dialog closed with (1 OK, 2 Cancel).
  int Execute();
  // Ends the dialog with `result` (also the event loop it runs in).
  void Destroy(int result);
  bool running() const { return running_; }

  void CmOk();
  void CmCancel();

 protected:
  // Creates the cards and places the tab control; derived dialogs load
  // their data first and call this.
  virtual void SetupWindow();
  // When the dialog has ended, before Execute returns.
  virtual void EvDestroy() {}
  void reject() override { CmCancel(); }
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // Places the tab control in the client area, inset by the dialog's margin.
  void AdjustMargin();

  int resourceId_;
  long style_;
  TIndexTab* tab_;
  QEventLoop* loop_ = nullptr;
  bool running_ = false;
  int result_ = 0;
};

}  // namespace applet
