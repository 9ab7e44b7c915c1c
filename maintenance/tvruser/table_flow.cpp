/*
 * Holds the parts of the command flow that do not depend on the record type: the domain check, the
 * shared messages and the choice of handler. The template in the header calls the checks and
 * printers between its steps, and they report through the context's output.
 */
#include "maintenance/tvruser/table_flow.h"

#include "common/field_text.h"
#include "userdb/tvr_db.h"

namespace tvruser {

// Prints its own message on failure, so callers just return.
bool CheckDomain(Context& c, const char* domain) {
  if (domain == nullptr || domain[0] == '\0') {
    c.out->Printf("No domain is given\n");
    return false;
  }
  // The record is fetched merely to learn whether the domain exists.
  DOMAINSTRUCT d{};
  if (!TVR_DB_GetDomain(c.db, domain, &d)) {
    c.out->Printf("Unknown domain: %s\n", domain);
    return false;
  }
  return true;
}

void PrintUnknownParameter(Context& c, const Option& o) {
  c.out->Printf("Unknown parameter: %c %s\n", o.letter, o.value.c_str());
}

void PrintTooLong(Context& c, char letter, size_t width) {
  c.out->Printf("%s\n", TooLongReason(std::string("-") + letter, width).c_str());
}

void PrintStoreRefusal(Context& c) {
  const std::string why = TVR_DB_GetLastRefusal(c.db);
  if (!why.empty()) c.out->Printf("%s\n", why.c_str());
}

// Returning the code lets a caller print and leave in one statement.
int RefuseValue(Context& c, const Option& o, const std::string& reason) {
  c.out->Printf("Bad value for -%c: \"%s\": %s\n", o.letter, o.value.c_str(), reason.c_str());
  return kRefusedValue;
}

Handler HandlerOf(RecordType type) {
  switch (type) {
    case RecordType::User:
      return ConfigureUser;
    case RecordType::Domain:
      return ConfigureDomain;
    case RecordType::ListMember:
      return ConfigureListMember;
    case RecordType::ListFile:
      return ConfigureListFile;
    case RecordType::List:
      return ConfigureList;
    case RecordType::Auto:
      return ConfigureAuto;
    case RecordType::Exec:
      return ConfigureExec;
    case RecordType::Account:
      return ConfigureAccount;
    case RecordType::Route:
      return ConfigureRoute;
    // None yields null, so callers must rule it out before calling the result.
    case RecordType::None:
      break;
  }
  return nullptr;
}

}  // namespace tvruser
