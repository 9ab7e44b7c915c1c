#include "mailproc/maildb.h"

#include <atomic>

namespace {
std::atomic<int> g_handle{1};
}

void SetMailDatabaseHandle(int handle) { g_handle.store(handle); }

int MailDb() { return g_handle.load(); }
