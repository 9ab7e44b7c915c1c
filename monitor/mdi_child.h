// TMonitorMDIChild: the window every view of the monitor is built on, a
// sub-window of the client (TMonitorMDIClient) around the view's content (a
// log's text, a list). It gives the views one shape:
//   - Refresh: a further pass of the view's work (the current logs, the
//     queue, the statistics, the dial-up connections get one at every
//     refresh of the client); nothing while Busy.
//   - EvCommand / CommandEnable: the commands of the active view (Save As,
//     Copy, Find, Find Next, and whatever a view adds); the main window asks
//     the active view before the client.
//   - SaveAs: the hook behind "Save As..." (24334).
//   - CleanupWindow: writes the view's place into tvrtools.ini [TVRMON]
//     under its title, once, when the view closes or the monitor ends.
// A view that reads on a worker thread keeps a ViewWorker (view_worker.h)
// and answers Busy from it.
//
// The view deletes itself when closed; the client's references follow
// through QPointer.
//
// GUI thread only.
#pragma once

#include <QMdiSubWindow>
#include <QRect>
#include <string>

#include "monitor/commands.h"

namespace monitor {

class TMonitorMDIClient;

class TMonitorMDIChild : public QMdiSubWindow {
  Q_OBJECT

 public:
  // A view of `client` titled `title` (8-bit text) showing `content`,
  // which it takes over. The client places and shows it (OpenView).
  TMonitorMDIChild(TMonitorMDIClient* client, const std::string& title, QWidget* content);
  ~TMonitorMDIChild() override;

  TMonitorMDIClient* Client() const { return client_; }
  std::string Title() const;
  QWidget* Content() const { return widget(); }

  virtual void Refresh() {}
  virtual bool Busy() const { return false; }
  // Writes the view's contents to a file the user chooses; false when the
  // view has nothing to save (the command stays disabled).
  virtual bool SaveAs() { return false; }
  virtual bool CanSaveAs() const { return false; }

  // A command of the active view; false when the view does not handle it.
  virtual bool EvCommand(int id);
  // known = false for commands the view does not handle.
  virtual CommandState CommandEnable(int id) const;

  // Writes the place (once).
  void CleanupWindow();
  // The place of the view in its normal state (what is written).
  QRect NormalPlace() const { return normal_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void KeepNormalPlace();

  TMonitorMDIClient* client_;
  QRect normal_;
  bool cleanedUp_ = false;
};

}  // namespace monitor
