// TComboEdit: the tool library's combined input control. A text part (an
// editable field, or a read-only text), a small button at the right edge
// and a drop-down list in a pop-up, in seven kinds:
//
//   kind  text part  button      list use
//   1     field      none        none
//   3     text       drop-down   drop-down list; first-letter selection
//   7     field      drop-down   drop-down list; completion while typing
//   15    text       ellipsis    first-letter selection
//   31    field      ellipsis    completion while typing
//   63    text       spin        first-letter selection
//   127   field      spin        completion while typing
//
// The owner fills List() itself. Completion adds the rest of the first
// entry that begins with the typed text (selected) when exactly one
// character was added; a read-only kind selects the next entry beginning
// with a typed letter. A press on the spin button steps at once and, held,
// repeats (first after 244 ms, then every 30 ms); the press captures the
// mouse, so a release anywhere ends it. Tab, Up and Down are handed to the
// owner (keyForwarded).
//
// GUI thread only. The typed-length and last-letter memories are shared by
// all combo edits of the process, as the owners of this control expect.
#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace dnstool {

inline constexpr int CE_PLAIN = 1;
inline constexpr int CE_DROPLIST = 3;
inline constexpr int CE_DROPDOWN = 7;
inline constexpr int CE_ELLIPSIS_STATIC = 15;
inline constexpr int CE_ELLIPSIS = 31;
inline constexpr int CE_SPIN_STATIC = 63;
inline constexpr int CE_SPIN = 127;

class TComboEdit;

// The button part: drop-down arrow, ellipsis or spin.
class TCEButton : public QWidget {
  Q_OBJECT

 public:
  TCEButton(TComboEdit* owner, int kind);
  bool Pressed = false;
  bool UpperHalf = false;
  int Direction = 0;  // +1 up, -1 down, 0 idle
  bool IsSpin() const { return kind_ == CE_SPIN || kind_ == CE_SPIN_STATIC; }
  bool IsEllipsis() const { return kind_ == CE_ELLIPSIS || kind_ == CE_ELLIPSIS_STATIC; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Step();
  TComboEdit* owner_;
  int kind_;
  QTimer* repeat_;
  int steps_ = 0;  // steps of the current press
};

class TComboEdit : public QWidget {
  Q_OBJECT

 public:
  // `rows`: list rows the pop-up shows; `textLimit`: the field holds
  // textLimit - 1 characters.
  TComboEdit(QWidget* parent, int id, int rows, int textLimit, int kind);
  ~TComboEdit() override;

  int Kind() const { return kind_; }
  QLineEdit* Edit() const { return edit_; }
  QLabel* Static() const { return static_; }
  TCEButton* Button() const { return button_; }
  QListWidget* List() const { return list_; }
  QWidget* Popup() const { return popup_; }
  int SpinStep = 1;

  void Clear();
  // The field's selection; 0 and 0 without a field.
  void GetEditSel(int& start, int& end) const;
  // -1 without a field.
  int SetEditSel(int start, int end);
  // The text of the field, else of the read-only text.
  std::string GetText() const;
  int GetTextLen() const { return static_cast<int>(GetText().size()); }
  void SetText(const std::string& text);
  // Selects the first entry after `start` (-1: from the top) that begins
  // with `prefix` (ASCII case ignored) and shows it; its index or -1.
  int SetSelString(const std::string& prefix, int start);
  bool GetDroppedState() const { return button_ && button_->Pressed; }
  void ShowList(bool show = true);
  void HideList() { ShowList(false); }

  // The button's command: ellipsis, one spin step, or open/close the list.
  void ButtonCommand();

 signals:
  void ellipsis();  // CEN_ELLIPSIS
  void changed();   // CEN_CHANGE: the field's text changed
  void keyForwarded(int key);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Layout();
  void Complete();
  void WriteQuietly(const QString& text);
  void ListChosen();

  int kind_;
  int rows_;
  QLineEdit* edit_ = nullptr;
  QLabel* static_ = nullptr;
  TCEButton* button_ = nullptr;
  QWidget* popup_ = nullptr;
  QListWidget* list_ = nullptr;
  bool sync_ = true;
};

}  // namespace dnstool
