#include "mailproc/localaddr.h"

#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/accounts.h"
#include "userdb/tvr_db.h"

namespace {

constexpr size_t kDomainBuffer = 128;

// The lookups write the found record's domain into their domain argument
// when it is empty (or a pattern), so each gets a writable copy.
struct DomainBuffer {
  char text[kDomainBuffer];
  explicit DomainBuffer(const std::string& domain) { CopyBounded(text, domain.c_str(), sizeof text); }
};


}  // namespace

int CheckNtAccount(const std::string& account, std::string* fullName, const std::string& group,
                   bool checkGroup) {
  if (!IsWindowsNt) return 0;
  if (checkGroup) {
    if (account.empty() || group.empty()) return 0;
    if (!platform::UserInGroup(account, group)) return 0;
  }
  platform::AccountInfo info;
  if (fullName != nullptr && !account.empty() && platform::LookupUser(account, info))
    *fullName = info.fullName.substr(0, 255);
  return 1;
}

LocalAddressKind ResolveLocalAddress(const std::string& localPart, std::string* domain, bool searchAll) {
  auto settings = GetServerSettings();
  const std::string given = domain != nullptr ? *domain : std::string();
  const char* local = localPart.c_str();
  const bool onHost = !given.empty() && AsciiEqualNoCase(given, settings->HostName);

  if (onHost && MatchPatternList(local, settings->AdministratorName.c_str(), ';')) return AddrAdministrator;

  DOMAINSTRUCT dom;
  std::memset(&dom, 0, sizeof dom);
  const bool known = !given.empty() && TVR_DB_GetDomain(MailDb(), given.c_str(), &dom);

  std::string search = given;
  for (int position = 0, pass = 0;; ++pass) {
    // Found in the domain the caller named: its text stays as given.
    auto Report = [&](const char* found) {
      if (domain != nullptr && (pass > 0 || given.empty())) *domain = found;
    };
    if (known || pass > 0) {
      if ((dom.Flags & DomainFlagNtUsers) && CheckNtAccount(localPart, nullptr, dom.NTAccount, true)) {
        Report(dom.Name);
        return AddrNtAccount;
      }
      if (MatchPatternList(local, dom.AdminAlias, ';')) return AddrAdministrator;
      if (MatchPatternList(local, dom.ListservAlias, ';')) return AddrListServer;
    }

    {
      LISTSTRUCT list;
      DomainBuffer buf(search);
      if (TVR_DB_GetList(MailDb(), local, buf.text, &list)) {
        Report(buf.text);
        return AddrList;
      }
    }
    {
      EXECSTRUCT exec;
      DomainBuffer buf(search);
      if (TVR_DB_GetExec(MailDb(), local, buf.text, &exec)) {
        Report(buf.text);
        return AddrExec;
      }
    }
    {
      USERSTRUCT user;
      DomainBuffer buf(search);
      if (TVR_DB_GetUser(MailDb(), local, buf.text, &user)) {
        Report(buf.text);
        return AddrUser;
      }
    }

    if (!searchAll) break;
    // An unknown domain of somebody else is not ours to search through.
    if (!known && !given.empty() && !onHost) break;
    std::memset(&dom, 0, sizeof dom);
    if (!TVR_DB_GetDomainPos(MailDb(), position, &dom)) break;
    search = dom.Name;
    ++position;
  }

  if (known) return AddrUser;
  if (onHost) return AddrAdministrator;
  if (given.empty() && AsciiEqualNoCase(localPart, settings->AdministratorName)) return AddrAdministrator;
  return AddrUnknown;
}
