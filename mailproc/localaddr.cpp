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
// are tried: a list before a program alias before a user. The record found
// is kept in `out`; `bit` is the kind's TVR_DB_GetAddress bit.
struct RecordLookup {
  LocalAddressKind kind;
  int bit;
  bool (*find)(const char* local, char* domain, LocalAddressRecords& out);
};
const RecordLookup kRecordLookups[] = {
    {AddrList, TvrAddrList, [](const char* local, char* domain, LocalAddressRecords& out) {
       out.list = LISTSTRUCT{};
       return TVR_DB_GetList(MailDb(), local, domain, &out.list);
     }},
    {AddrExec, TvrAddrExec, [](const char* local, char* domain, LocalAddressRecords& out) {
       out.exec = EXECSTRUCT{};
       return TVR_DB_GetExec(MailDb(), local, domain, &out.exec);
     }},
    {AddrUser, TvrAddrUser, [](const char* local, char* domain, LocalAddressRecords& out) {
       out.user = USERSTRUCT{};
       return TVR_DB_GetUser(MailDb(), local, domain, &out.user);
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
  return ResolveLocalAddress(localPart, domain, searchAll, nullptr);
}

LocalAddressKind ResolveLocalAddress(const std::string& localPart, std::string* domain, bool searchAll,
                                     LocalAddressRecords* records) {
  LocalAddressRecords scratch;
  LocalAddressRecords& out = records != nullptr ? *records : scratch;
  out.found = AddrUnknown;
  out.domainLooked = out.domainKnown = out.userLooked = false;
  auto settings = GetServerSettings();
  const std::string given = domain != nullptr ? *domain : std::string();
  const char* local = localPart.c_str();
  const bool onHost = !given.empty() && AsciiEqualNoCase(given, settings->HostName);

  if (onHost && MatchPatternList(local, settings->AdministratorName.c_str(), ';')) return AddrAdministrator;

  DOMAINSTRUCT dom;
  std::memset(&dom, 0, sizeof dom);
  // The given domain and what the local part names in it come in one read
  // (one round trip to a database server instead of four); the checks below
  // take them in their order.
  const int read = given.empty() ? 0
                                 : TVR_DB_GetAddress(MailDb(), local, given.c_str(), &dom, &out.list, &out.exec,
                                                     &out.user);
  const bool known = (read & TvrAddrDomain) != 0;
  out.domainLooked = !given.empty();
  out.domainKnown = known;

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
      const bool wasRead = pass == 0 && !given.empty();
      if (lookup.kind == AddrUser && wasRead) out.userLooked = true;
      if (wasRead ? (read & lookup.bit) != 0 : lookup.find(local, buf.text, out)) {
        out.found = lookup.kind;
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
