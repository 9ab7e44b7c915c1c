// TMailboxMDIChild: the list of message files in one folder. In queue mode
// (its title is "Outgoing messages") it shows the SMTP service's outgoing
// queue with each file's priority and delivery attempts, and its context
// menu opens, deletes and re-prioritises queued mail; in mailbox mode it
// shows one user's mailbox, whose files it opens and deletes. Each refresh
// scans the folder on a worker thread (monitor/models/queue_model.h).
//
// GUI thread only.
#pragma once

#include <string>

#include "monitor/list_view.h"
#include "monitor/view_worker.h"

namespace monitor {

inline constexpr int CmOpenMessage = 25030;
inline constexpr int CmDeleteMessage = 25031;
inline constexpr int CmPriorityLow = 25032;
inline constexpr int CmPriorityNormal = 25033;
inline constexpr int CmPriorityHigh = 25034;

inline constexpr const char* kOutgoingTitle = "Outgoing messages";

class TMailboxMDIChild : public TMonitorListView {
  Q_OBJECT

 public:
  TMailboxMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string& folder);
  ~TMailboxMDIChild() override;

  const std::string& Directory() const { return directory_; }
  bool QueueMode() const { return queueMode_; }

  void Refresh() override;
  bool Busy() const override { return worker_.Busy(); }
  bool EvCommand(int id) override;
  CommandState CommandEnable(int id) const override;

 protected:
  int Compare(int column, const ListItem* a, const ListItem* b) const override;
  void ShowContextMenu(const QPoint& global) override;
  void RowDoubleClicked() override { EvCommand(CmOpenMessage); }

 private:
  std::string directory_;
  bool queueMode_;
  ViewWorker worker_{this};  // last: its thread ends before anything else goes
};

}  // namespace monitor
