#include "monitor/register_views.h"

namespace monitor {

// The log views are the client's own; the queue and mailbox, statistics
// and dial-up views and printing register here when they are built.
void RegisterMonitorViews() {}

}  // namespace monitor
