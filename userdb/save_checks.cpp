/*
 * Judges a record before it is stored, in two stages that both answer with a reason text, empty
 * meaning acceptable. CheckSave looks at the record alone: it trims and tests the key, then scans
 * the text fields for characters that would split a record line. JudgeSave then weighs the saved
 * record against what the caller found in the store and returns change, add or refuse. The
 * trimming happens in the caller's record, so CheckSave has to run before the keys are compared or
 * looked up. No state is kept between calls.
 */
#include "userdb/save_checks.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/record_traits.h"
#include "common/record_walk.h"
#include "common/value_rules.h"
#include "userdb/flatfile_index.h"
#include "userdb/member_rows.h"
#include "userdb/record_fields.h"

namespace userdb {

namespace {

// Removes every leading and trailing blank in place.
template <size_t N>
void TrimBlanks(char (&text)[N]) {
  // Looking at N - 1 characters at most leaves room for the terminator written below, even when
  // the field arrives without one.
  size_t len = strnlen(text, N - 1);
  size_t start = 0;
  while (start < len && text[start] == ' ') ++start;
  while (len > start && text[len - 1] == ' ') --len;
  // Source and target overlap when blanks are cut from the front, which memmove allows and memcpy
  // does not. "  bob " has start 2 and len 5, so 3 characters move and the terminator lands at
  // index 3.
  std::memmove(text, text + start, len - start);
  text[len - start] = '\0';
}

// The view ends at the terminator or at the array's end, so an unterminated field is not read past
// its bounds. It points into the record and goes stale once the field is changed.
template <size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// The text stays trimmed even when the answer is false: " a b " becomes "a b" and fails for its
// inner blank. Only the space character counts as a blank here.
template <size_t N>
bool TrimmedWord(char (&text)[N]) {
  TrimBlanks(text);
  const std::string_view v = Text(text);
  return !v.empty() && v.find(' ') == std::string_view::npos;
}

// A key that names a folder or a file: one word, no "/" or "\", and no
// "..", so that neither the key itself nor a path built from it leaves its
// folder.
template <size_t N>
std::string PathWordFault(const char* name, char (&text)[N]) {
  // Trimming has to come before the view is taken, or the view would keep the old length.
  const bool word = TrimmedWord(text);
  const std::string_view v = Text(text);
  if (v.empty()) return std::string(name) + ": a key is never empty";
  // ".." is refused anywhere in the key, so "a..b" fails too, while a single dot inside a name
  // such as "example.org" passes.
  if (word && v != "." && v.find_first_of("/\\") == std::string_view::npos && v.find("..") == std::string_view::npos)
    return std::string();
  return std::string(name) + ": \"" + std::string(v) +
         "\" is no key: a key is one word, without blanks, \"/\", \"\\\" or \"..\"";
}

template <size_t N>
std::string NotEmpty(const char* name, const char (&text)[N]) {
  return text[0] != '\0' ? std::string() : std::string(name) + ": a key is never empty";
}

// The first text field holding "|", CR or LF, named.
template <class R>
std::string LineFault(const R& r) {
  std::string fault;
  // The walk over the fields has no early exit, so the test for an empty fault keeps the first
  // reason and skips the later fields. The constexpr test keeps Text from being compiled for
  // fields that are not character arrays.
  records::ForEachFieldOf<R>([&](auto field) {
    using F = decltype(field);
    if constexpr (F::kText) {
      if (fault.empty() && Text(r.*F::spec.member).find_first_of("|\r\n") != std::string_view::npos)
        fault = std::string(F::spec.name) + ": a text holding \"|\" or a line break cannot travel in a record line";
    }
  });
  return fault;
}

// The key's own rule, for every kind: a word that names no path where the
// key is part of one (domains, and the alias and domain of users, lists and
// program aliases; trimmed in place), else a text that is not empty.
std::string KeyFault(DOMAINSTRUCT& r) { return PathWordFault("Name", r.Name); }
// For a domain record the plain overload above wins over this template.
template <class R>
std::string KeyFault(R& r) {
  if constexpr (records::Kind<R>::kAddress) {
    const std::string alias = PathWordFault("Alias", r.Alias);
    const std::string domain = PathWordFault("Domain", r.Domain);  // trimmed whatever the alias
    return !alias.empty() ? alias : domain;
  } else {
    return NotEmpty("Name", r.Name);
  }
}

template <class R>
std::string KeyAndLineFault(R& r) {
  // The key goes first because its check also trims; a bad key is therefore reported ahead of a
  // bad character in another field.
  if (std::string why = KeyFault(r); !why.empty()) return why;
  return LineFault(r);
}

}  // namespace

template <class R>
bool TextFieldsFitLine(const R& r) {
  return LineFault(r).empty();
}

std::string CheckSave(DOMAINSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(USERSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(LISTSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(EXECSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(AUTOSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(ACCOUNTSTRUCT& r) { return KeyAndLineFault(r); }
std::string CheckSave(ROUTESTRUCT& r) { return KeyAndLineFault(r); }

std::string CheckSave(LISTMEMBER& r) {
  // MemberRowRefusal is asked after this line so that it sees the trimmed address.
  if (!TrimmedWord(r.Address)) return "Address: a member's address is one word, never empty";
  if (std::string why = MemberRowRefusal(r); !why.empty()) return why;
  return LineFault(r);
}
std::string CheckSave(LISTFILE& r) {
  if (std::string why = NotEmpty("FileName", r.FileName); !why.empty()) return why;
  return LineFault(r);
}

namespace {

// A kind without its own noun would hand RecordName a null pointer to append to a string, which is
// undefined, so a new kind needs a specialization here.
template <class R>
constexpr const char* kNoun = nullptr;
template <>
constexpr const char* kNoun<DOMAINSTRUCT> = "domain";
template <>
constexpr const char* kNoun<USERSTRUCT> = "user";
template <>
constexpr const char* kNoun<LISTSTRUCT> = "list";
template <>
constexpr const char* kNoun<AUTOSTRUCT> = "responder";
template <>
constexpr const char* kNoun<EXECSTRUCT> = "program alias";
template <>
constexpr const char* kNoun<ACCOUNTSTRUCT> = "remote account";
template <>
constexpr const char* kNoun<ROUTESTRUCT> = "route";

// Null counts as empty text, so two records of a kind without a domain agree on their domains.
bool SameText(const char* a, const char* b) { return KeyEqual(a ? a : "", b ? b : ""); }

// The rule a new key follows: a domain's name is a domain name, the alias
// of a user, list or program alias the local part of an address; either
// behind the "~" of a hidden record.
template <class R>
std::string KeyRuleFault(const R& r) {
  // Only the view is shortened; the record keeps its "~". Just one is taken off, so "~~bob" is
  // judged as "~bob".
  std::string_view key = Text(r.*records::Kind<R>::kKey);
  // A "~" ahead of it hides the record from listings; the rest is the key.
  if (!key.empty() && key.front() == '~') key.remove_prefix(1);
  std::string why;
  if constexpr (std::is_same_v<R, DOMAINSTRUCT>) {
    why = DomainFault(key);
    if (!why.empty()) return "Name: \"" + std::string(key) + "\" is no domain name: " + why;
  } else if constexpr (records::Kind<R>::kAddress) {
    why = AliasFault(key);
    if (!why.empty()) return "Alias: \"" + std::string(key) + "\" is no alias: " + why;
  }
  // Kinds that match neither branch arrive here with an empty reason: their new keys follow no
  // further rule.
  return why;
}

// An Add, unless the new key breaks its rule.
template <class R>
SaveVerdict Added(const R& saved) {
  SaveVerdict v;
  v.refusal = KeyRuleFault(saved);
  v.way = v.refusal.empty() ? SaveWay::Add : SaveWay::Refuse;
  return v;
}

}  // namespace

template <class R>
std::string RecordName(const R& r) {
  std::string name = std::string("the ") + kNoun<R> + " " + std::string(Text(r.*records::Kind<R>::kKey));
  if constexpr (records::HasDomain<R>) {
    const std::string_view domain = Text(r.*records::Kind<R>::kDomain);
    if (!domain.empty()) name += "@" + std::string(domain);
  }
  return name;
}

template <class R>
bool HoldsKeyOf(const R& stored, const R& saved) {
  return SameText(records::KeyOf(stored), records::KeyOf(saved)) &&
         SameText(records::DomainOf(stored), records::DomainOf(saved));
}

template <class R>
SaveVerdict JudgeSave(const R& saved, const HeldKey& key, const R* byId, const char* domainLimit) {
  SaveVerdict v;
  // This must be asked before held, which is also true in this case. With stored Ids 5 and 7 under
  // one key, a save with Id 7 is a change, while one with Id 0 is refused naming the first Id.
  if (key.withId) {
    v.way = SaveWay::Change;
    return v;
  }
  if (key.held) {
    v.way = SaveWay::Refuse;
    v.refusal = RecordName(saved) + " is stored already (Id " + std::to_string(key.firstId) +
                "): a save changes it only under that Id, and never stores a second one";
    return v;
  }
  // A null byId with an Id above 0 means that no stored record has that Id, and the save counts as
  // new.
  if (!NeedsIdHolder(saved, key) || byId == nullptr) return Added(saved);
  const char* owner = records::OwnerDomainOf(*byId);
  // Tested before the cases below, so a limited caller can neither move another domain's record
  // nor read its name in the last refusal.
  if (domainLimit && owner && !SameText(owner, domainLimit)) {
    v.way = SaveWay::Refuse;
    v.refusal = "Id " + std::to_string(saved.Id) + " names a record of another domain";
    return v;
  }
  if (records::HasDomain<R> && SameText(records::KeyOf(*byId), records::KeyOf(saved))) {
    v.way = SaveWay::Change;  // moved into the saved domain
    return v;
  }
  v.way = SaveWay::Refuse;
  v.refusal = "Id " + std::to_string(saved.Id) + " names " + RecordName(*byId) + ", not " + RecordName(saved) +
              ": a save under an Id changes that record alone, under its own name";
  return v;
}

// The template bodies are visible in this source file alone, so other sources link against these
// instantiations; a further record type needs its own line.
template bool TextFieldsFitLine<DOMAINSTRUCT>(const DOMAINSTRUCT&);
template bool TextFieldsFitLine<USERSTRUCT>(const USERSTRUCT&);
template bool TextFieldsFitLine<LISTSTRUCT>(const LISTSTRUCT&);
template bool TextFieldsFitLine<AUTOSTRUCT>(const AUTOSTRUCT&);
template bool TextFieldsFitLine<EXECSTRUCT>(const EXECSTRUCT&);
template bool TextFieldsFitLine<ACCOUNTSTRUCT>(const ACCOUNTSTRUCT&);
template bool TextFieldsFitLine<ROUTESTRUCT>(const ROUTESTRUCT&);
template bool TextFieldsFitLine<LISTMEMBER>(const LISTMEMBER&);
template bool TextFieldsFitLine<LISTFILE>(const LISTFILE&);

// KeyFault trims first, so the rule for new keys judges the key as it will be stored.
template <class R>
std::string NewKeyFault(R& r) {
  if (std::string why = KeyFault(r); !why.empty()) return why;
  return KeyRuleFault(r);
}

// The order matters: CheckSave trims the keys that the two later checks read, and the field rules,
// the only ones to use the scene, run last.
template <class R>
std::string NewRecordFault(R& r, const SaveScene& scene) {
  if (std::string why = CheckSave(r); !why.empty()) return why;
  if (std::string why = KeyRuleFault(r); !why.empty()) return why;
  return FieldFault(r, scene);
}

#define TAVRIN_SAVE_JUDGED(R)                                  \
  template std::string NewKeyFault<R>(R&);                      \
  template std::string NewRecordFault<R>(R&, const SaveScene&); \
  template std::string RecordName<R>(const R&);                \
  template bool HoldsKeyOf<R>(const R&, const R&);             \
  template SaveVerdict JudgeSave<R>(const R&, const HeldKey&, const R*, const char*);
TAVRIN_SAVE_JUDGED(DOMAINSTRUCT)
TAVRIN_SAVE_JUDGED(USERSTRUCT)
TAVRIN_SAVE_JUDGED(LISTSTRUCT)
TAVRIN_SAVE_JUDGED(AUTOSTRUCT)
TAVRIN_SAVE_JUDGED(EXECSTRUCT)
TAVRIN_SAVE_JUDGED(ACCOUNTSTRUCT)
TAVRIN_SAVE_JUDGED(ROUTESTRUCT)
#undef TAVRIN_SAVE_JUDGED

}  // namespace userdb
