// The user-database handle that mail processing passes to the TVR_DB_
// functions: the value TVR_DB_InitDatabase returned to the service, set at
// start (the library keeps one state per process, so the value only has to
// be the one the service opened). Any thread.
#pragma once

void SetMailDatabaseHandle(int handle);
int MailDb();
