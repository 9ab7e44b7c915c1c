// TRasconnMDIChild: the active dial-up connections with their device, state
// and error, and which of the server's services hold the line and which
// one opened it (monitor/models/dialup_model.h). It only watches; its
// refresh is quick and runs on the GUI thread.
//
// GUI thread only.
#pragma once

#include <string>

#include "monitor/list_view.h"

namespace monitor {

class TRasconnMDIChild : public TMonitorListView {
  Q_OBJECT

 public:
  TRasconnMDIChild(TMonitorMDIClient* client, const std::string& title);

  void Refresh() override;

 protected:
  int Compare(int column, const ListItem* a, const ListItem* b) const override;
};

}  // namespace monitor
