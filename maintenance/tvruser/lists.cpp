// LIST: the mailing list records. A new list gets its member file and file
// index below ConfigPath, named after the list, the postmaster of its domain
// as owner and the usual permissions.
#include "common/records.h"
#include "maintenance/tvruser/table_flow.h"

namespace tvruser {

namespace {

// A letter can mean something else in the permission table below: 'A' given with -f sets
// ListFlagToAll, while with -p, -m or -w it sets ListPermAdd.
constexpr FlagLetter kListFlags[] = {
    {'T', ListFlagOwnerToFrom},  {'P', ListFlagLowPriority}, {'C', ListFlagCopyToOwner},
    {'N', ListFlagDenyExpn},     {'X', ListFlagMaxSize},     {'M', ListFlagMaxRecip},
    {'W', ListFlagReplyToOwner}, {'Y', ListFlagReplyToList}, {'A', ListFlagToAll},
    {'S', ListFlagToList},       {'J', ListFlagInfoJoin},    {'V', ListFlagInfoLeave},
};
constexpr FlagLetter kListPermissions[] = {
    {'A', ListPermAdd},   {'D', ListPermRemove}, {'S', ListPermSend}, {'R', ListPermReview},
    {'L', ListPermLists}, {'I', ListPermIndex},  {'G', ListPermGet},
};

using L = LISTSTRUCT;
constexpr FieldOption<L> kListFields[] = {
    TextOption<&L::Alias>('a'),
    TextOption<&L::Domain>('d'),
    TextOption<&L::Name>('n'),
    TextOption<&L::MemberFile>('b'),
    TextOption<&L::IndexFile>('i'),
    TextOption<&L::OwnerAlias>('e'),
    TextOption<&L::OwnerDomain>('o'),
    LettersOption<&L::Flags>('f', kListFlags),
    LettersOption<&L::OwnerPerm>('p', kListPermissions),
    LettersOption<&L::MemberPerm>('m', kListPermissions),
    LettersOption<&L::AllPerm>('w', kListPermissions),
    TextOption<&L::Responder>('r'),
    TextOption<&L::LogFile>('l'),
    TextOption<&L::HeaderFile>('h'),
    TextOption<&L::FooterFile>('t'),
    NumberOption<&L::MaxSize>('s'),
    NumberOption<&L::MaxRecip>('c'),
};
constexpr KeyOption kListKeys[] = {{'a', "No mailing list alias is given\n"}, {'d', "No domain is given\n"}};

// Everything in the permission table except ListPermGet.
constexpr int32_t kDefaultOwnerPerm =
    ListPermAdd | ListPermRemove | ListPermSend | ListPermReview | ListPermLists | ListPermIndex;
// Leaves out ListPermRemove and ListPermLists.
constexpr int32_t kDefaultMemberPerm =
    ListPermAdd | ListPermSend | ListPermReview | ListPermIndex | ListPermGet;

// Fills an empty file field with a path built from the configuration folder, the alias and the
// extension: "/cfg", "news" and ".mls" give "/cfg/news.mls". A name already present stays. An
// empty alias counts as success with nothing filled, since the path would have no list name in it.
// Only a path too long for the field fails, reported under the letter of the option that sets that
// field.
template <size_t N>
bool DefaultFile(Context& c, char (&field)[N], const L& l, const char* extension, char letter) {
  if (field[0] != '\0' || l.Alias[0] == '\0') return true;
  if (SetField(field, c.configPath + "/" + l.Alias + extension)) return true;
  PrintTooLong(c, letter, N - 1);
  return false;
}

// Replaces what is still empty or zero, so the options must be applied before it runs. Zero means
// "not set" for the owner and member permissions: a value of blanks alone reads as 0 and therefore
// ends with the defaults too. AllPerm gets no default and stays as it is.
bool CompleteList(Context& c, L& l, const CommandState&) {
  // The steps that can report a failure come first, and || stops at the first one, so at most one
  // message appears.
  if (!DefaultFile(c, l.MemberFile, l, ".mls", 'b') || !DefaultFile(c, l.IndexFile, l, ".mis", 'i'))
    return false;
  if (l.OwnerDomain[0] == '\0') SetField(l.OwnerDomain, l.Domain);
  if (l.OwnerAlias[0] == '\0') SetField(l.OwnerAlias, "Postmaster");
  if (l.OwnerPerm == 0) l.OwnerPerm = kDefaultOwnerPerm;
  if (l.MemberPerm == 0) l.MemberPerm = kDefaultMemberPerm;
  return true;
}

void ShowList(Context& c, const L& l) {
  c.out->Printf("Alias, Domain, Name, Owneralias, Ownerdomain\n%s, %s, %s, %s, %s\n", l.Alias, l.Domain,
                l.Name, l.OwnerAlias, l.OwnerDomain);
}

void ShowListItem(Context& c, const L& l) {
  c.out->Printf("Alias, Domain, Name\n%s, %s, %s\n\n", l.Alias, l.Domain, l.Name);
}

const TableKind<L> kListKind = {
    .fields = kListFields,
    .keys = kListKeys,
    .keyLetter = 'a',
    .domainLetter = 'd',
    .checkDomain = true,
    .keyFault = AliasFault,
    .exists = "Mailing list %s does already exist\n",
    .missing = "Mailing list %s does not exist\n",
    .written = "Write list %s OK\n",
    .notWritten = "Could not write list: %s\n",
    .deleted = "Delete list %s OK\n",
    .notDeleted = "Could not delete list: %s\n",
    .count = "%d list existing\n\n",
    .complete = CompleteList,
    .showOne = ShowList,
    .showItem = ShowListItem,
};

}  // namespace

int ConfigureList(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kListKind);
}

}  // namespace tvruser
