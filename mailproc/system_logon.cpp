/*
 * Walks the mail domains until one marked for system users has a group that holds the account,
 * then lets PAM judge the password. The check without a password and the logon share that walk, so
 * both find the same domain for the same input. The PAM folder is process-wide state, touched only
 * under its mutex.
 */
#include "mailproc/system_logon.h"

#include <mutex>

#include "common/ascii.h"
#include "common/records.h"
#include "mailproc/localaddr.h"
#include "mailproc/maildb.h"
#include "platform/accounts.h"
#include "userdb/tvr_db.h"

namespace {

std::mutex g_pamMutex;
std::string g_pamConfigDir;  // guarded by g_pamMutex; "" = the system's

// Returns a copy, so the mutex is free again before the PAM logon starts and a slow logon blocks
// nobody here.
std::string PamConfigDir() {
  std::lock_guard<std::mutex> lock(g_pamMutex);
  return g_pamConfigDir;
}

// The first domain in position order that is marked for system users (the
// one named `domainHint`, when given) and whose group holds `account`.
bool HoldingDomain(const std::string& account, const std::string& domainHint, DOMAINSTRUCT& d) {
  if (account.empty()) return false;
  for (int pos = 0; TVR_DB_GetDomainPos(MailDb(), pos, &d); ++pos) {
    if ((d.Flags & DomainFlagNtUsers) == 0) continue;
    if (!domainHint.empty() && !AsciiEqualNoCase(d.Name, domainHint)) continue;
    if (CheckNtAccount(account, nullptr, d.NTAccount, true) == 1) return true;
  }
  return false;
}

}  // namespace

bool SystemAccountHeld(const std::string& account, const std::string& domainHint) {
  DOMAINSTRUCT d{};
  return HoldingDomain(account, domainHint, d);
}

SystemLogon SystemAccountLogon(const std::string& account, const std::string& domainHint,
                               const std::string& password, std::string& reason) {
  DOMAINSTRUCT d{};
  if (HoldingDomain(account, domainHint, d)) {
    std::string err;
    if (platform::PamLogon(account, password, &err, PamConfigDir())) return SystemLogon::Accepted;
    reason = "system logon refused: " + err;
    return SystemLogon::Refused;
  }
  // `reason` is written only on a refusal; here and on acceptance it keeps what the caller had.
  return SystemLogon::None;
}

void SetSystemLogonConfigDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_pamMutex);
  g_pamConfigDir = dir;
}
