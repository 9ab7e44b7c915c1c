/*
 * Shows the dial-up connections as a list: Refresh reads them anew and applies them to the table,
 * and Compare leaves the ordering by column to TRasComparator.
 */
#include "monitor/dialup_view.h"

#include "common/dialup.h"
#include "monitor/models/dialup_model.h"

namespace monitor {

TRasconnMDIChild::TRasconnMDIChild(TMonitorMDIClient* client, const std::string& title)
    : TMonitorListView(client, title, DialUpColumns()) {}

void TRasconnMDIChild::Refresh() {
  std::vector<DialUpConnection> links;
  const DialUpRead read = ReadDialUpConnections(DialUpSemPath(), links);
  // Repaints only when ApplyDialUpConnections returns true.
  if (ApplyDialUpConnections(Table(), read, links)) List()->viewport()->update();
}

int TRasconnMDIChild::Compare(int column, const ListItem* a, const ListItem* b) const {
  return TRasComparator{column}.Compare(a, b);
}

}  // namespace monitor
