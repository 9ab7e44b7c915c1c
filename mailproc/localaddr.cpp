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

// The record kinds a local part can name within a domain, in the order they
// are tried: a list before a program alias before a user.
struct RecordLookup {
  LocalAddressKind kind;
  bool (*find)(const char* local, char* domain);
};
const RecordLookup kRecordLookups[] = {
    {AddrList, [](const char* local, char* domain) {
       LISTSTRUCT list;
       return TVR_DB_GetList(MailDb(), local, domain, &list);
     }},
    {AddrExec, [](const char* local, char* domain) {
       EXECSTRUCT exec;
       return TVR_DB_GetExec(MailDb(), local, domain, &exec);
     }},
    {AddrUser, [](const char* local, char* domain) {
       USERSTRUCT user;
       return TVR_DB_GetUser(MailDb(), local, domain, &user);
     }},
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

    for (const RecordLookup& lookup : kRecordLookups) {
      DomainBuffer buf(search);
      if (lookup.find(local, buf.text)) {
        Report(buf.text);
        return lookup.kind;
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
