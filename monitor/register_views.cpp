#include "monitor/register_views.h"

#include "monitor/list_views.h"

namespace monitor {

// The log views are the client's own; the queue and mailbox, statistics
// and dial-up views and printing register here.
void RegisterMonitorViews() { InstallListViews(); }

}  // namespace monitor
