/*
 * Lists a folder's message files and acts on the selected ones. Refresh scans on a worker and
 * applies the result to the table, while commands work straight on the files by name and leave the
 * table alone until a later pass. The title given at construction decides between queue and
 * mailbox mode, and that mode then steers the columns, the scan, deletion and the priority
 * commands.
 */
#include "monitor/queue_view.h"

#include <QMenu>

#include "common/ascii.h"
#include "monitor/mdi_client.h"
#include "monitor/models/queue_model.h"
#include "platform/home.h"

namespace monitor {

// The title is compared twice because the base class needs its columns before queueMode_ is
// initialised.
TMailboxMDIChild::TMailboxMDIChild(TMonitorMDIClient* client, const std::string& title, const std::string& folder)
    : TMonitorListView(client, title, MailboxColumns(AsciiEqualNoCase(title, kOutgoingTitle))),
      directory_(folder),
      queueMode_(AsciiEqualNoCase(title, kOutgoingTitle)) {}

TMailboxMDIChild::~TMailboxMDIChild() = default;

void TMailboxMDIChild::Refresh() {
  // A refresh during a running pass is dropped, not queued.
  if (worker_.Busy()) return;
  // Built from the table here and copied into the worker's function, which therefore never reads
  // the table itself.
  const MessageScanRequest request = MakeMessageScanRequest(Table(), directory_, queueMode_);
  StartPass<MessageScan>(
      worker_, [request](const std::function<bool()>& stop) { return ScanMessageFolder(request, stop); },
      [this](MessageScan& scan) { return ApplyMessageScan(Table(), scan); });
}

int TMailboxMDIChild::Compare(int column, const ListItem* a, const ListItem* b) const {
  return TListComparator{column}.Compare(a, b);
}

bool TMailboxMDIChild::EvCommand(int id) {
  // The range test relies on the five command ids being consecutive, 25030 to 25034.
  if (id < CmOpenMessage || id > CmPriorityHigh) return TMonitorListView::EvCommand(id);
  // A disabled command still counts as handled and goes no further.
  if (!CommandEnable(id).enabled) return true;
  // The files of the rows selected now; moves and deletes are ignored when
  // the file is gone, and the next pass shows the folder as it is.
  std::vector<std::string> files;
  for (size_t row : List()->SelectedRows())
    if (const auto* item = dynamic_cast<const MessageItem*>(Table().item(row))) files.push_back(item->FileName);
  for (const std::string& file : files) {
    switch (id) {
      case CmOpenMessage:
        if (Client() != nullptr) Client()->OpenFileView(platform::JoinPath(directory_, file), MessageViewTitle(file));
        break;
      case CmDeleteMessage:
        DeleteMessageFile(directory_, file, queueMode_);
        break;
      case CmPriorityLow:
        SetMessagePriority(directory_, file, kPriorityLow);
        break;
      case CmPriorityNormal:
        SetMessagePriority(directory_, file, kPriorityNormal);
        break;
      case CmPriorityHigh:
        SetMessagePriority(directory_, file, kPriorityHigh);
        break;
    }
  }
  return true;
}

CommandState TMailboxMDIChild::CommandEnable(int id) const {
  // Enabled even with nothing selected; EvCommand then finds no files and does nothing.
  if (id == CmOpenMessage || id == CmDeleteMessage) return CommandState::Enabled(true);
  if (id >= CmPriorityLow && id <= CmPriorityHigh) return CommandState::Enabled(queueMode_);
  return TMonitorListView::CommandEnable(id);
}

void TMailboxMDIChild::ShowContextMenu(const QPoint& global) {
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("200"));
  AddCommand(menu, CmOpenMessage, "&Open");
  AddCommand(menu, CmDeleteMessage, "&Delete");
  QMenu* priority = menu.addMenu(QStringLiteral("Set &Priority"));
  AddCommand(*priority, CmPriorityLow, "&Low");
  AddCommand(*priority, CmPriorityNormal, "&Normal");
  AddCommand(*priority, CmPriorityHigh, "&High");
  priority->setEnabled(queueMode_);
  ShowMenu(menu, global);
}

}  // namespace monitor
