// How commands of tool-bar buttons travel: a button hands its command id to
// its bar, the bar to the slip it is docked in, the slip to the main window.
// Command enabling travels the same way: the button asks with an enabler,
// and whoever answers (in the tools: the main window, from its menu's
// state) enables it and sets its check state.
//
// GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace guikit {

// One question "may command Id run, and is it checked?".
class ACommandEnabler {
 public:
  enum Check { Unchecked = 0, Checked = 1, Indeterminate = 2 };
  explicit ACommandEnabler(int id) : id_(id) {}
  int GetId() const { return id_; }
  void Enable(bool enable) {
    enabled_ = enable;
    handled_ = true;
  }
  void SetCheck(int check) { check_ = check; }
  bool GetHandled() const { return handled_; }
  bool GetEnabled() const { return enabled_; }
  // -1 when nobody set a check state.
  int GetCheck() const { return check_; }
  // The window that answers; the slips make it the main window.
  QWidget* Receiver = nullptr;

 private:
  int id_;
  bool enabled_ = false;
  bool handled_ = false;
  int check_ = -1;
};

class ACommandTarget {
 public:
  virtual ~ACommandTarget() = default;
  // Runs the command; false when this target does not know it.
  virtual bool EvCommand(int id) = 0;
  virtual void EvCommandEnable(ACommandEnabler& enabler) = 0;
  // The hint shown while the pointer is over a button of the command.
  virtual QString CommandHint(int /*id*/) { return {}; }
};

// The nearest ancestor of `widget` (not itself) that is a command target,
// within its window or beyond it; null when there is none.
ACommandTarget* ParentCommandTarget(const QWidget* widget);

}  // namespace guikit
