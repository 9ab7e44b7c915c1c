/*
 * Registers one factory for each kind of list view, then the print commands, and can withdraw
 * both. Each factory builds a view from the client, title and source it is given, and the queue
 * and a mailbox share one class.
 */
#include "monitor/list_views.h"

#include "monitor/dialup_view.h"
#include "monitor/mdi_client.h"
#include "monitor/printing.h"
#include "monitor/queue_view.h"
#include "monitor/stats_view.h"

namespace monitor {

void InstallListViews() {
  RegisterViewFactory(ViewKind::Outgoing, [](TMonitorMDIClient& client, const std::string& title,
                                             const std::string& source) -> TMonitorMDIChild* {
    return new TMailboxMDIChild(&client, title, source);
  });
  RegisterViewFactory(ViewKind::Mailbox, [](TMonitorMDIClient& client, const std::string& title,
                                            const std::string& source) -> TMonitorMDIChild* {
    return new TMailboxMDIChild(&client, title, source);
  });
  RegisterViewFactory(ViewKind::Statistic, [](TMonitorMDIClient& client, const std::string& title,
                                              const std::string& source) -> TMonitorMDIChild* {
    return new TMBStatMDIChild(&client, title, source);
  });
  RegisterViewFactory(ViewKind::DialUp, [](TMonitorMDIClient& client, const std::string& title,
                                           const std::string&) -> TMonitorMDIChild* {
    // The source is ignored, as this view's constructor takes none.
    return new TRasconnMDIChild(&client, title);
  });
  InstallPrintCommands();
}

void RemoveListViews() {
  // Must name the same kinds as InstallListViews, or a factory stays behind for the next user of
  // the process.
  for (ViewKind kind : {ViewKind::Outgoing, ViewKind::Mailbox, ViewKind::Statistic, ViewKind::DialUp})
    RegisterViewFactory(kind, nullptr);
  SetPrintCommands({});
}

}  // namespace monitor
