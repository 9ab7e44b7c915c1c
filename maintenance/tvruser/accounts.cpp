// ACCOUNT and ROUTE: remote mail accounts and static routes, with their
// schedule entry and (routes) filter terms. SHOW describes both in German,
// the wording administrators of this tool know.
#include <cstring>
#include <string>
#include <vector>

#include "common/header.h"
#include "common/records.h"
#include "common/schedule.h"
#include "maintenance/tvruser/schedule_options.h"
#include "maintenance/tvruser/table_flow.h"

namespace tvruser {

namespace {

// Drops empty items: "a;;b;" yields "a" and "b", and an empty list yields nothing. The schedule
// and the filter field are both cut up with it, so the numbers SHOW prints count the entries that
// hold text, not the semicolons.
std::vector<std::string> SplitList(const char* list) {
  std::vector<std::string> items;
  std::string item;
  // There is no end condition because the terminating zero must pass through the body once: it
  // acts as a last separator and stores an item that no semicolon follows.
  for (const char* p = list;; ++p) {
    if (*p == ';' || *p == '\0') {
      if (!item.empty()) items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

// kind 0: account wording, 1: route wording.
void ShowTimers(Context& c, const char* schedule, int32_t kind) {
  int n = 0;
  for (const std::string& item : SplitList(schedule)) {
    SCHEDULESTRUCT e;
    ParseSchedule(e, item.c_str());
    std::string text;
    DescribeScheduleGerman(e.periodic, e.from, e.to, e.interval, e.days, e.limit, text, "", kind);
    c.out->Printf("Timer%d:%s\n", ++n, text.c_str());
  }
  c.out->Printf("\n");
}

// The schedule options, and the refusal of a value they cannot store.
SpecialResult ScheduleOption(Context& c, CommandState& st, const Option& o, bool route) {
  // Accepted values gather in st.schedule, not in the record; scheduleGiven notes that there was
  // at least one, and StoreSchedule later turns the whole into the field's text. NotMine hands a
  // letter that is no schedule option back to the caller.
  std::string error;
  switch (ApplyScheduleOption(st.schedule, o, route, error)) {
    case ScheduleResult::Done:
      st.scheduleGiven = true;
      return SpecialResult::Done;
    case ScheduleResult::Refused:
      c.out->Printf("%s", error.c_str());
      return SpecialResult::Refused;
    case ScheduleResult::NotMine:
      break;
  }
  return SpecialResult::NotMine;
}

// Writes the gathered schedule into the record's field, whose size N is deduced from the array.
// Without a schedule option it succeeds and leaves the field alone, so an EDIT of other values
// keeps the stored schedule. A text longer than N - 1 characters is refused under the letter 'w',
// whichever schedule option made it too long.
template <size_t N>
bool StoreSchedule(Context& c, char (&field)[N], const CommandState& st) {
  if (!st.scheduleGiven) return true;
  if (SetField(field, ScheduleText(st.schedule, st.Given('w')))) return true;
  PrintTooLong(c, 'w', N - 1);
  return false;
}

constexpr FlagLetter kAccountFlags[] = {
    {'S', AccountFlagShared}, {'R', AccountFlagRas},    {'L', AccountFlagUserLogin}, {'G', AccountFlagGlobal},
    {'I', AccountFlagImap4},  {'D', AccountFlagDelete}, {'U', AccountFlagUnread},
};

using A = ACCOUNTSTRUCT;
constexpr FieldOption<A> kAccountFields[] = {
    TextOption<&A::Name>('n'),
    TextOption<&A::Domain>('d'),
    TextOption<&A::Host>('h'),
    TextOption<&A::Login>('l'),
    TextOption<&A::Password>('p'),
    TextOption<&A::RasProfile>('e'),
    TextOption<&A::RasLogin>('r'),
    TextOption<&A::RasPassword>('c'),
    LettersOption<&A::Flags>('f', kAccountFlags),
};
constexpr KeyOption kAccountKeys[] = {{'n', "No account name is given\n"},
                                      {'h', "No account host is given\n"}};

// Expects the options to be applied already. The schedule goes first because it alone can fail
// here, and then no flag has been touched. The conditions handed to DeriveFlag are an empty domain
// for global, an empty login for user login and a profile that is present for RAS, each with the
// letter of the option that fills the field.
bool CompleteAccount(Context& c, A& a, const CommandState& st) {
  if (!StoreSchedule(c, a.Schedule, st)) return false;
  DeriveFlag(a.Flags, AccountFlagGlobal, a.Domain[0] == '\0', st, 'd');
  DeriveFlag(a.Flags, AccountFlagUserLogin, a.Login[0] == '\0', st, 'l');
  DeriveFlag(a.Flags, AccountFlagRas, a.RasProfile[0] != '\0', st, 'e');
  return true;
}

const TableKind<A> kAccountKind = {
    .fields = kAccountFields,
    .keys = kAccountKeys,
    .keyLetter = 'n',
    .domainLetter = 'd',
    .globalWithoutDomain = true,
    .exists = "Account %s does already exist\n",
    .missing = "Account %s does not exist\n",
    .written = "Write account %s OK\n",
    .notWritten = "Could not write account: %s\n",
    .deleted = "Delete account %s OK\n",
    .notDeleted = "Could not delete account: %s\n",
    .count = "%d account existing\n\n",
    .special = [](Context& c, A&, CommandState& st,
                  const Option& o) { return ScheduleOption(c, st, o, false); },
    .complete = CompleteAccount,
    .showOne =
        [](Context& c, const A& a) {
          c.out->Printf("Alias, Domain, host, login\n%s, %s, %s, %s\n\n", a.Name, a.Domain, a.Host, a.Login);
          ShowTimers(c, a.Schedule, 0);
        },
    .showItem =
        [](Context& c, const A& a) {
          c.out->Printf("Alias, Domain, host\n%s, %s, %s\n\n", a.Name, a.Domain, a.Host);
        },
};

constexpr FlagLetter kRouteFlags[] = {
    {'A', RouteFlagDomainAsHost}, {'F', RouteFlagFilterDll},   {'M', RouteFlagDelete},
    {'R', RouteFlagRas},          {'W', RouteFlagWaitConnect},
};

using R = ROUTESTRUCT;
// The letters 'y' and 'k' have no row because their values need more than a plain copy;
// RouteOption reads them.
constexpr FieldOption<R> kRouteFields[] = {
    TextOption<&R::Name>('n'),
    TextOption<&R::Destination>('a'),
    TextOption<&R::DLLName>('l'),
    TextOption<&R::RasProfile>('e'),
    TextOption<&R::RasLogin>('r'),
    TextOption<&R::RasPassword>('c'),
    LettersOption<&R::Flags>('f', kRouteFlags),
};
constexpr KeyOption kRouteKeys[] = {{'n', "No route name is given\n"}, {'a', "No route address is given\n"}};

SpecialResult RouteOption(Context& c, R& r, CommandState& st, const Option& o) {
  if (o.letter == 'y') {
    // U an address, H a mail host, D a mail domain.
    const char* types = "UHD";
    const std::string& v = o.value;
    // Only the first character counts, folded to upper case: "d" or "Domain" finds 'D' at offset 2
    // of "UHD", so Type becomes 2. An empty value is refused as invalid.
    const char* t =
        v.empty() ? nullptr : std::strchr(types, v[0] >= 'a' && v[0] <= 'z' ? v[0] - 'a' + 'A' : v[0]);
    // strchr also finds the terminating zero, so a value beginning with a zero byte would
    // otherwise pass as type 3.
    if (t == nullptr || *t == '\0') {
      c.out->Printf("Invalid route type: %s\n", v.c_str());
      return SpecialResult::Refused;
    }
    r.Type = static_cast<int32_t>(t - types);
    return SpecialResult::Done;
  }
  if (o.letter == 'k') {
    // The term is added to a copy, so that r.Filter keeps its previous text when the longer filter
    // no longer fits.
    std::string filter = r.Filter;
    AddFilterTerm(filter, st.filterTerms, o.value);
    if (!SetField(r.Filter, filter)) {
      PrintTooLong(c, 'k', sizeof r.Filter - 1);
      return SpecialResult::Refused;
    }
    return SpecialResult::Done;
  }
  return ScheduleOption(c, st, o, true);
}

// As for accounts, the schedule may fail and therefore precedes the flags. A DLL name is the
// condition for the filter flag, a profile the one for RAS.
bool CompleteRoute(Context& c, R& r, const CommandState& st) {
  if (!StoreSchedule(c, r.Schedule, st)) return false;
  DeriveFlag(r.Flags, RouteFlagFilterDll, r.DLLName[0] != '\0', st, 'l');
  DeriveFlag(r.Flags, RouteFlagRas, r.RasProfile[0] != '\0', st, 'e');
  return true;
}

void ShowRoute(Context& c, const R& r) {
  c.out->Printf("Name, address, filename, timer, filter\n%s, %s, %s\n\n", r.Name, r.Destination, r.DLLName);
  ShowTimers(c, r.Schedule, 1);
  int n = 0;
  for (const std::string& term : SplitList(r.Filter)) {
    std::string text;
    DescribeFilterTermGerman(term.c_str(), text);
    c.out->Printf("Filter%d:%s\n", ++n, text.c_str());
  }
  c.out->Printf("\n");
}

const TableKind<R> kRouteKind = {
    .fields = kRouteFields,
    .keys = kRouteKeys,
    .keyLetter = 'n',
    .exists = "Route %s does already exist\n",
    .missing = "Route %s does not exist\n",
    .written = "Write route %s OK\n",
    .notWritten = "Could not write route: %s\n",
    .deleted = "Delete route %s OK\n",
    .notDeleted = "Could not delete route: %s\n",
    .count = "%d route existing.\n",
    .special = RouteOption,
    .complete = CompleteRoute,
    .showOne = ShowRoute,
    .showItem = [](Context& c,
                   const R& r) { c.out->Printf("Name, address\n%s, %s\n\n", r.Name, r.Destination); },
};

}  // namespace

int ConfigureAccount(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kAccountKind);
}

int ConfigureRoute(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kRouteKind);
}

}  // namespace tvruser
