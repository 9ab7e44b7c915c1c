// tvrmon: the system monitor, which shows the local server's event logs,
// queue, mailboxes and dial-up connections.
#include "monitor/app.h"

int main(int argc, char** argv) { return monitor::MonitorMain(argc, argv); }
