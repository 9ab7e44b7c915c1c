// The state of one conversion, shared by its table converters.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/field_text.h"
#include "common/record_walk.h"
#include "maintenance/convert/convert.h"
#include "maintenance/dbfiles/install_settings.h"
#include "userdb/save_checks.h"

namespace convert {

enum Counter { kDomains, kUsers, kLists, kResponders, kExecutables, kAccounts, kRoutes, kCounters };

struct Run {
  ConvertRequest request;
  dbfiles::ControlValues control;
  uint32_t smtpFlags = 0;
  std::string smtpForwardUnknown;
  std::string staging;       // private folder of the tables being written
  std::string domainTable;   // where EnsureDomain adds (the staging or the live table), without extension
  int32_t nextId = 1;        // shared by every record of the run
  int counts[kCounters] = {};
  std::string errors;        // one line per failure
  // What the user database's rules judge each record against
  // (userdb/save_checks.h): the destination's folders and the records
  // converted before it.
  userdb::SaveScene scene;
};

// Why the domain `name` may not be added: the rules of a new domain's
// record every door's save holds it to (its name a domain name, no path);
// "" when it may, or the domain table has it already.
std::string NewDomainFault(const Run& run, const std::string& name);

// Adds the domain record `name` unless the domain table has it; true when
// added (and counted). A domain NewDomainFault refuses is not added, and
// the result says why.
bool EnsureDomain(Run& run, const std::string& name);

// Sets the text fields of one record a table converter builds. A value
// that does not fit its field is set nowhere - cut, a file name, an
// address or a password would name another - and the first such is why
// the record is not converted ("Value too long: MemberFile takes at most
// 259 characters").
template <class R>
class FieldSetter {
 public:
  explicit FieldSetter(R& record) : record_(record) {}

  template <size_t N>
  void operator()(char (&field)[N], const std::string& text) {
    if (SetWholeField(field, text) || !fault_.empty()) return;
    fault_ = TooLongReason(NameOf(field), N - 1);
  }

  // "" while every value fitted.
  const std::string& fault() const { return fault_; }

 private:
  // The record's name of `field` (one of its own).
  template <size_t N>
  const char* NameOf(const char (&field)[N]) const {
    const char* name = "a field";
    records::ForEachFieldOf<R>([&](auto f) {
      using F = decltype(f);
      if (static_cast<const void*>(&(record_.*F::spec.member)) == static_cast<const void*>(&field))
        name = F::spec.name;
    });
    return name;
  }

  R& record_;
  std::string fault_;
};

// The six table converters, in their order.
void ConvertUsers(Run& run);
void ConvertLists(Run& run);
void ConvertResponders(Run& run);
void ConvertExecutables(Run& run);
void ConvertAccounts(Run& run);
void ConvertRoutes(Run& run);

// Whether the table is converted: the old files exist and, when the
// destination has files of the new table, the user agrees (with the
// messages flag) to replace them. `oldBase` empty: no old files needed.
bool ConfirmOverwrite(const Run& run, const std::string& newBase, const std::string& oldBase);

}  // namespace convert
