// The flow that the handlers of the six table kinds share (users, lists,
// responders, program aliases, remote accounts, routes):
//  1. ADD, EDIT, DELETE: the key options must be there; the record is looked
//     up by its key - ADD refuses one that exists, EDIT and DELETE one that
//     does not.
//  2. EDIT and DELETE start from the stored record, ADD and SHOW from an
//     empty one; every option then goes into its field. An unknown letter or
//     a value too long for its field ends the command.
//  3. The kind's defaults and derived flags; the domain check where the kind
//     has one.
//  4. ADD and EDIT save - a save the user database refuses (it judges every
//     field: userdb/save_checks.h) is told with its reason; DELETE looks
//     the record up again and deletes it; SHOW prints the record the key
//     names, or with "ALL" and no key every record (of the given domain)
//     and a count.
// What differs between kinds is described by a TableKind.
#pragma once

#include <cstring>
#include <span>
#include <string>

#include "common/address.h"
#include "common/ascii.h"
#include "common/new_password.h"
#include "common/record_traits.h"
#include "common/schedule.h"
#include "maintenance/tvruser/fields.h"
#include "maintenance/tvruser/handlers.h"
#include "userdb/tvr_db_kinds.h"

namespace tvruser {

// What a command has given beyond the fields.
struct CommandState {
  Command command = Command::None;
  std::string given;        // the option letters, in order
  SCHEDULESTRUCT schedule;  // built by the schedule options
  bool scheduleGiven = false;
  int filterTerms = 0;  // route filter terms taken so far
  // A file made for the record before its save (a generated password,
  // staged under a name of its own) and what to tell about it once the
  // record is stored: only then does it get its name. A save that fails
  // removes the staged file and nothing else, so nothing is left for a
  // record that is not there, and a file another run made for the record
  // it stored meanwhile stays.
  StagedPasswordFile madeFile;
  std::string madeFileNote;  // "The password of ... is in ", before the file's path

  bool Given(char letter) const { return given.find(letter) != std::string::npos; }
};

// A flag that follows a field: set while `holds`. An EDIT that changes the
// field (`letter`) without giving the flags (-f) clears it when it no longer
// holds, so the stored word keeps telling the truth about the record.
inline void DeriveFlag(int32_t& flags, int32_t bit, bool holds, const CommandState& st, char letter) {
  if (holds)
    flags |= bit;
  else if (st.command == Command::Edit && st.Given(letter) && !st.Given('f'))
    flags &= ~bit;
}

struct KeyOption {
  char letter;
  const char* missing;  // "No user alias is given\n"
};

enum class SpecialResult { NotMine, Done, Refused };

template <class R>
struct TableKind {
  std::span<const FieldOption<R>> fields;
  std::span<const KeyOption> keys;  // checked in this order
  char keyLetter;                   // the option holding the key
  char domainLetter = 0;            // the option holding the domain, 0 for routes
  // The key is the name within its domain, none meaning global (responders,
  // accounts: a user reaches his domain's own, else the global one), so a
  // name may be stored once globally and once in each domain. The given
  // domain (none: global) names the record; an EDIT, DELETE or SHOW that
  // finds no record of the name there takes the first of it in any domain
  // (an EDIT with a domain moves it there).
  bool globalWithoutDomain = false;
  bool checkDomain = false;
  // The rule a new record's key must pass (an alias: common/value_rules.h),
  // or null; a record that exists is found by the key it has.
  std::string (*keyFault)(std::string_view) = nullptr;
  // Messages; %s is the key as given.
  const char* exists;
  const char* missing;
  const char* written;
  const char* notWritten;
  const char* deleted;
  const char* notDeleted;
  const char* count;  // "%d user existing\n\n"
  // Options no field row holds (schedules, filter terms, the route type);
  // prints its own message when it refuses a value.
  SpecialResult (*special)(Context&, R&, CommandState&, const Option&) = nullptr;
  // Defaults and derived flags; false (after its message) refuses the command.
  bool (*complete)(Context&, R&, const CommandState&) = nullptr;
  // ADD and EDIT, once every check passed, right before the save; a result
  // other than 0 (after its message) refuses the command and is its result.
  int (*beforeSave)(Context&, R&, CommandState&) = nullptr;
  void (*showOne)(Context&, const R&) = nullptr;
  void (*showItem)(Context&, const R&) = nullptr;
};

// The domain check of kinds that belong to a domain: "No domain is given",
// "Unknown domain: %s". True when the domain exists.
bool CheckDomain(Context& c, const char* domain);
void PrintUnknownParameter(Context& c, const Option& o);
// Says that the rule of its kind refused the option's value, and why;
// returns kRefusedValue.
int RefuseValue(Context& c, const Option& o, const std::string& reason);
void PrintTooLong(Context& c, char letter, size_t width);
// The reason the user database gave for refusing the last save (a second
// record of a key, the Id of another record), on a line of its own after
// the command's "Could not write ..." line; nothing when it gave none.
void PrintStoreRefusal(Context& c);

// Looks a record up by key and domain (ignored for routes; empty: any).
template <class R>
bool LookUp(Context& c, const char* key, const char* domain, R& out) {
  char dom[128];
  CopyBounded(dom, domain != nullptr ? domain : "", sizeof dom);
  return tvrdb::Get(c.db, key, dom, &out);
}

// The record of `key` in exactly `domain` (empty: the global one, of no
// domain) for the kinds whose key is the name within its domain; for the
// others as LookUp.
template <class R>
bool LookUpWithin(Context& c, const TableKind<R>& k, const char* key, const char* domain, R& out) {
  if (!k.globalWithoutDomain || (domain != nullptr && domain[0] != '\0')) return LookUp(c, key, domain, out);
  // A lookup without a domain finds the name in any domain: the global
  // record is the one of no domain, wherever it stands.
  R r{};
  if (LookUp(c, key, "", r) && records::DomainOf(r)[0] == '\0') {
    out = r;
    return true;
  }
  int32_t lastId = -1;
  for (int pos = 0; tvrdb::GetPos(c.db, pos, nullptr, &r); ++pos) {
    if (r.Id == lastId) continue;  // the same record again from a later position
    lastId = r.Id;
    if (AsciiEqualNoCase(records::KeyOf(r), key) && records::DomainOf(r)[0] == '\0') {
      out = r;
      return true;
    }
  }
  return false;
}

template <class R>
int RunTableCommand(Context& c, Command cmd, std::string_view text, const TableKind<R>& k) {
  const Parameters p = ParseParameters(text);
  const std::string* givenDomain = k.domainLetter != 0 ? p.Last(k.domainLetter) : nullptr;
  R stored{};
  if (cmd != Command::Show) {
    R scratch{};
    for (const KeyOption& key : k.keys) {
      const std::string* v = p.Last(key.letter);
      if (v == nullptr || v->empty()) {
        c.out->Printf(key.missing, "");
        return -1;
      }
      size_t width = 0;
      if (ApplyFieldOption<R>(scratch, k.fields, Option{key.letter, *v}, &width) == FieldResult::TooLong) {
        PrintTooLong(c, key.letter, width);
        return -1;
      }
    }
    const std::string& key = *p.Last(k.keyLetter);
    if (cmd == Command::Add && k.keyFault != nullptr)
      if (std::string why = k.keyFault(key); !why.empty()) return RefuseValue(c, Option{k.keyLetter, key}, why);
    const char* domain = givenDomain != nullptr ? givenDomain->c_str() : "";
    bool found = LookUpWithin(c, k, key.c_str(), domain, stored);
    if (!found && cmd != Command::Add && k.globalWithoutDomain) found = LookUp(c, key.c_str(), "", stored);
    if (cmd == Command::Add && found) {
      c.out->Printf(k.exists, key.c_str());
      return -1;
    }
    if (cmd != Command::Add && !found) {
      c.out->Printf(k.missing, key.c_str());
      return -1;
    }
  }

  R record{};
  if (cmd == Command::Edit || cmd == Command::Delete) record = stored;
  CommandState st;
  st.command = cmd;
  for (const Option& o : p.options) {
    size_t width = 0;
    std::string why;
    FieldResult r = ApplyFieldOption<R>(record, k.fields, o, &width, &why);
    if (r == FieldResult::TooLong) {
      PrintTooLong(c, o.letter, width);
      return -1;
    }
    if (r == FieldResult::BadValue) return RefuseValue(c, o, why);
    if (r == FieldResult::Unknown) {
      SpecialResult s = k.special != nullptr ? k.special(c, record, st, o) : SpecialResult::NotMine;
      if (s == SpecialResult::Refused) return -1;
      if (s == SpecialResult::NotMine) {
        PrintUnknownParameter(c, o);
        return -1;
      }
    }
    st.given += o.letter;
  }
  if (k.complete != nullptr && !k.complete(c, record, st)) return -1;
  if (k.checkDomain && !CheckDomain(c, records::DomainOf(record))) return -1;

  const char* key = records::KeyOf(record);
  switch (cmd) {
    case Command::Add:
    case Command::Edit:
      if (k.beforeSave != nullptr)
        if (const int refused = k.beforeSave(c, record, st); refused != 0) return refused;
      if (tvrdb::Save(c.db, &record) < 0) {
        DiscardPasswordFile(st.madeFile);
        c.out->Printf(k.notWritten, key);
        PrintStoreRefusal(c);
        return -1;
      }
      if (!st.madeFile.staged.empty()) {
        // Stored: the password is in the record whatever becomes of its
        // file, so the run says where the file is.
        const bool named = PublishPasswordFile(st.madeFile);
        c.out->Printf("%s%s\n", st.madeFileNote.c_str(),
                      (named ? st.madeFile.path : st.madeFile.staged).c_str());
      }
      c.out->Printf(k.written, key);
      return 0;
    case Command::Delete: {
      R again{};
      if (!LookUpWithin(c, k, key, records::DomainOf(record), again) || tvrdb::Delete(c.db, &again) != 1) {
        c.out->Printf(k.notDeleted, key);
        return -1;
      }
      c.out->Printf(k.deleted, key);
      return 0;
    }
    case Command::Show:
      if (key[0] != '\0') {
        R shown{};
        if (!LookUpWithin(c, k, key, records::DomainOf(record), shown) &&
            !(k.globalWithoutDomain && records::DomainOf(record)[0] == '\0' && LookUp(c, key, "", shown))) {
          c.out->Printf(k.missing, key);
          return -1;
        }
        k.showOne(c, shown);
      } else if (p.listing) {
        int n = 0;
        R r{};
        const char* filter = records::DomainOf(record);
        for (bool ok = tvrdb::GetFirst(c.db, &r, filter); ok; ok = tvrdb::GetNext(c.db, &r)) {
          k.showItem(c, r);
          ++n;
        }
        c.out->Printf(k.count, n);
      }
      return 0;
    case Command::None:
      break;
  }
  return -1;
}

}  // namespace tvruser
