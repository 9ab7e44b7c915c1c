// The modal dialogs that edit one task of a schedule ("Edit task..."):
// TScheduleDlg (form 2000) for the collection tasks of a remote mail
// account, TScheduleDlg2 for the tasks of a static route (form 2010) and
// for the outbasket schedules of the SMTP service (form 1200, with the
// options "connect only if mail is waiting" and the ETRN request).
//
// The caller hands in a scratch entry: a new task is an entry of zeros with
// all seven days, a changed task the entry its text reads as. The dialog
// rewrites the entry while the user works; the caller uses it only after
// Execute() answered IDOK. OK is enabled only while the controls give a
// complete entry (schedule_model.h); nothing is ever reported.
//
// GUI thread only.
#pragma once

#include <QDialog>

#include "common/schedule.h"
#include "guikit/schedule_model.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace guikit {

class TScheduleDialogBase : public QDialog {
  Q_OBJECT

 public:
  // IDOK (the entry holds the task) or IDCANCEL.
  int Execute();
  ScheduleForm Form() const { return form_; }
  // The controls' state as the model sees it.
  ScheduleControls Controls() const;

 protected:
  TScheduleDialogBase(QWidget* parent, ScheduleForm form, SCHEDULESTRUCT& entry);
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Build();
  void Load(const ScheduleControls& c);
  // Enables the controls by the choices, rebuilds the entry and the
  // description, and enables OK exactly when the entry is complete.
  void UpdateSchedule();
  void Spin(QLineEdit* box, bool up);
  QScrollBar* SpinFor(QLineEdit* box, int id, int position);

  ScheduleForm form_;
  SCHEDULESTRUCT& entry_;
  bool setupDone_ = false;

  QLabel* description_;
  QAbstractButton* days_[7];
  QAbstractButton* arrival_ = nullptr;
  QAbstractButton* outbasket_ = nullptr;
  QAbstractButton* once_;
  QAbstractButton* periodic_;
  QAbstractButton* atStartup_ = nullptr;
  QAbstractButton* atTime_ = nullptr;
  QLineEdit* onceTime_;
  QLineEdit* interval_;
  QComboBox* unit_;
  QAbstractButton* wholeDay_;
  QAbstractButton* between_;
  QLineEdit* windowFrom_;
  QLineEdit* windowTo_;
  QAbstractButton* noLimit_ = nullptr;
  QAbstractButton* sizeLimit_ = nullptr;
  QLineEdit* limit_;
  QAbstractButton* onlyIfWaiting_ = nullptr;
  QAbstractButton* etrn_ = nullptr;
  QLineEdit* etrnNode_ = nullptr;
  QAbstractButton* toExchangeHost_ = nullptr;
  QAbstractButton* toHost_ = nullptr;
  QLineEdit* etrnHost_ = nullptr;
  QPushButton* ok_;
};

// Form 2000: the tasks of a remote mail account.
class TScheduleDlg : public TScheduleDialogBase {
  Q_OBJECT

 public:
  TScheduleDlg(QWidget* parent, SCHEDULESTRUCT& entry);
};

// Form 2010 (a static route) or 1200 (the outbasket of the SMTP service).
class TScheduleDlg2 : public TScheduleDialogBase {
  Q_OBJECT

 public:
  TScheduleDlg2(QWidget* parent, int resourceId, SCHEDULESTRUCT& entry);
};

}  // namespace guikit
