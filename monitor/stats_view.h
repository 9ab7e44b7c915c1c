// TMBStatMDIChild: every local mailbox with its users, the number and size
// of its messages and its size limit; a mailbox at its limit shows the grid
// image. The users are read from the user database while the list is
// empty; every refresh counts the mailboxes again, on a worker thread
// (monitor/models/stats_model.h). "Open mailbox" (context menu, double
// click) opens a mailbox view of the row.
//
// GUI thread only.
#pragma once

#include <string>

#include "monitor/list_view.h"
#include "monitor/view_worker.h"

namespace monitor {

inline constexpr int CmOpenMailbox = 25037;

class TMBStatMDIChild : public TMonitorListView {
  Q_OBJECT

 public:
  // `folder` is not used (the client passes the queue folder).
  TMBStatMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string& folder);
  ~TMBStatMDIChild() override;

  void Refresh() override;
  bool Busy() const override { return worker_.Busy(); }
  bool EvCommand(int id) override;
  CommandState CommandEnable(int id) const override;

 protected:
  int Compare(int column, const ListItem* a, const ListItem* b) const override;
  void ShowContextMenu(const QPoint& global) override;
  void RowDoubleClicked() override { EvCommand(CmOpenMailbox); }

 private:
  ViewWorker worker_{this};  // last: its thread ends before anything else goes
};

}  // namespace monitor
