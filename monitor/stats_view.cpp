/*
 * Fills a list of mailboxes on a worker thread and opens the selected ones. Refresh builds a scan
 * request on the GUI thread, the scan works on its own copy, and the result is merged into the
 * table by ApplyStatScan.
 */
#include "monitor/stats_view.h"

#include <QMenu>

#include "common/settings.h"
#include "monitor/mdi_client.h"
#include "monitor/models/stats_model.h"

namespace monitor {

TMBStatMDIChild::TMBStatMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string&)
    : TMonitorListView(client, title, StatColumns()) {}

TMBStatMDIChild::~TMBStatMDIChild() = default;

void TMBStatMDIChild::Refresh() {
  if (worker_.Busy()) return;
  StatScanRequest request = MakeStatScanRequest(Table());
  // The settings the monitor loaded at its start.
  std::shared_ptr<const ServerSettingsBlock> settings = GetServerSettings();
  // The lambda shares ownership of the settings block, so the block outlives this method for as
  // long as a copy of the request exists.
  request.loadUsersFrom = [settings](std::vector<std::unique_ptr<MBStatItem>>& boxes) {
    return LoadMailboxUsers(*settings, boxes);
  };
  StartPass<StatScan>(
      worker_, [request](const std::function<bool()>& stop) { return ScanMailboxes(request, stop); },
      [this](StatScan& scan) { return ApplyStatScan(Table(), scan); });
}

int TMBStatMDIChild::Compare(int column, const ListItem* a, const ListItem* b) const {
  return TStatComparator{column}.Compare(a, b);
}

bool TMBStatMDIChild::EvCommand(int id) {
  if (id != CmOpenMailbox) return TMonitorListView::EvCommand(id);
  // Collected first, so the walk over the selection is finished before OpenMailboxView runs. Rows
  // without a mailbox folder are skipped.
  std::vector<std::pair<std::string, std::string>> open;  // folder, title
  for (size_t row : List()->SelectedRows()) {
    const auto* item = dynamic_cast<const MBStatItem*>(Table().item(row));
    std::string folder;
    if (item != nullptr && MailboxViewFolder(*item, folder)) open.emplace_back(folder, MailboxViewTitle(*item));
  }
  for (const auto& [folder, title] : open)
    if (Client() != nullptr) Client()->OpenMailboxView(folder, title);
  return true;
}

CommandState TMBStatMDIChild::CommandEnable(int id) const {
  // Enabled whatever is selected: with no usable row EvCommand opens nothing and still reports the
  // command as handled.
  if (id == CmOpenMailbox) return CommandState::Enabled(true);
  return TMonitorListView::CommandEnable(id);
}

void TMBStatMDIChild::ShowContextMenu(const QPoint& global) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("300"));
  AddCommand(menu, CmOpenMailbox, "&Open mailbox");
  ShowMenu(menu, global);
}

}  // namespace monitor
