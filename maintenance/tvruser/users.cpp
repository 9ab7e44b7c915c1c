// USER and DOMAIN. Deleting a domain deletes its users, lists, responders,
// program aliases and remote accounts first (routes belong to no domain).
#include "common/new_password.h"
#include "common/records.h"
#include "maintenance/tvruser/table_flow.h"
#include "userdb/tvr_db.h"

namespace tvruser {

namespace {

constexpr FlagLetter kUserFlags[] = {
    {'E', UserFlagRemote},      {'P', UserFlagPopLookup},    {'A', UserFlagAdmin}, {'M', UserFlagListManager},
    {'R', UserFlagResponder},   {'L', UserFlagAddToList},    {'I', UserFlagImap4}, {'S', UserFlagLimit},
    {'D', UserFlagDeleteOlder}, {'F', UserFlagForwardOlder},
};

using U = USERSTRUCT;
constexpr FieldOption<U> kUserFields[] = {
    TextOption<&U::Alias>('a'),          TextOption<&U::Domain>('d'),
    TextOption<&U::Password>('p'),       TextOption<&U::Name>('n'),
    TextOption<&U::Mailbox>('m'),        TextOption<&U::Account>('b'),
    TextOption<&U::MailAccount>('c'),    LettersOption<&U::Flags>('f', kUserFlags),
    TextOption<&U::CopyIn>('i'),         TextOption<&U::CopyOut>('o'),
    TextOption<&U::Responder>('r'),      TextOption<&U::AddToList>('l'),
    NumberOption<&U::DeleteOlder>('e'),  NumberOption<&U::ForwardOlder>('w'),
    TextOption<&U::ForwardOlderTo>('t'), NumberOption<&U::Limit>('s'),
};
constexpr KeyOption kUserKeys[] = {{'a', "No user alias is given\n"}, {'d', "No domain is given\n"}};

// No user is stored with an empty password: it would open the mailbox to
// anybody. A user added without -p gets a random one, left in a file of
// ConfigPath that only the owner can read; -p given without a value is
// refused, by ADD as by EDIT: it names no password, and a made one would
// be one nobody asked for.
int GivePassword(Context& c, U& u, CommandState& st) {
  if (u.Flags & UserFlagRemote) return 0;  // forwards only: never logs in
  if (u.Password[0] != '\0') return 0;
  if (st.Given('p'))
    return RefuseValue(c, Option{'p', ""}, "an empty password is not allowed (ADD without -p makes a random one)");
  if (st.command != Command::Add) return 0;
  const std::string password = RandomPassword();
  const std::string name = std::string(u.Alias) + "@" + u.Domain;
  StagedPasswordFile file = StagePasswordFile(c.configPath, name, password);
  if (file.staged.empty()) {
    c.out->Printf("Cannot write the password of %s\n", name.c_str());
    return -1;
  }
  SetField(u.Password, password);
  st.madeFileNote = "The password of " + name + " is in ";
  st.madeFile = std::move(file);
  return 0;
}

bool CompleteUser(Context& c, U& u, const CommandState&) {
  // The mailbox folder below MailPath and the login name default to the
  // address; a default that does not fit asks for the option instead.
  if (u.Mailbox[0] == '\0' && u.Alias[0] != '\0' && u.Domain[0] != '\0' &&
      !SetField(u.Mailbox, std::string(u.Domain) + "/" + u.Alias)) {
    PrintTooLong(c, 'm', sizeof u.Mailbox - 1);
    return false;
  }
  if (u.Account[0] == '\0' && !SetField(u.Account, u.Alias)) {
    PrintTooLong(c, 'b', sizeof u.Account - 1);
    return false;
  }
  return true;
}

void ShowUser(Context& c, const U& u) {
  c.out->Printf("Alias, Domain, Name, Mailbox\n%s, %s, %s, %s\n", u.Alias, u.Domain, u.Name, u.Mailbox);
}

void ShowUserItem(Context& c, const U& u) {
  c.out->Printf("Alias, Domain, Name, Mailbox\n%s, %s, %s, %s\n\n", u.Alias, u.Domain, u.Name, u.Mailbox);
}

const TableKind<U> kUserKind = {
    .fields = kUserFields,
    .keys = kUserKeys,
    .keyLetter = 'a',
    .domainLetter = 'd',
    .checkDomain = true,
    .keyFault = AliasFault,
    .exists = "User %s does already exist\n",
    .missing = "User %s does not exist\n",
    .written = "Write user %s OK\n",
    .notWritten = "Could not write user: %s\n",
    .deleted = "Delete user %s OK\n",
    .notDeleted = "Could not delete user: %s\n",
    .count = "%d user existing\n\n",
    .complete = CompleteUser,
    .beforeSave = GivePassword,
    .showOne = ShowUser,
    .showItem = ShowUserItem,
};

constexpr FlagLetter kDomainFlags[] = {
    {'N', DomainFlagNtUsers},
    {'U', DomainFlagInfoAdmin},
    {'F', DomainFlagForwardUnknown},
    {'S', DomainFlagSearchOtherDomains},
};

using D = DOMAINSTRUCT;
constexpr FieldOption<D> kDomainFields[] = {
    TextOption<&D::Name>('n'),           TextOption<&D::Description>('h'),
    TextOption<&D::AdminAlias>('a'),     TextOption<&D::AdminMailbox>('m'),
    TextOption<&D::ListservAlias>('s'),  TextOption<&D::NTAccount>('g'),
    TextOption<&D::ForwardUnknown>('u'), LettersOption<&D::Flags>('f', kDomainFlags),
};

// Deletes every record of kind R in `domain`, one first record at a time;
// false at the first deletion that fails.
template <class R>
bool DeleteAllOfDomain(Context& c, const char* domain) {
  R r{};
  int32_t lastId = 0;
  bool first = true;
  while (tvrdb::GetFirst(c.db, &r, domain)) {
    // A store that reports a deletion but still lists the record would
    // otherwise keep this loop going for ever.
    if (!first && r.Id == lastId) return false;
    first = false;
    lastId = r.Id;
    if (tvrdb::Delete(c.db, &r) != 1) return false;
  }
  return true;
}

void DeleteDomainContents(Context& c, const char* domain) {
  DeleteAllOfDomain<USERSTRUCT>(c, domain);
  DeleteAllOfDomain<LISTSTRUCT>(c, domain);
  DeleteAllOfDomain<AUTOSTRUCT>(c, domain);
  DeleteAllOfDomain<EXECSTRUCT>(c, domain);
  DeleteAllOfDomain<ACCOUNTSTRUCT>(c, domain);
}

}  // namespace

int ConfigureUser(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kUserKind);
}

int ConfigureDomain(Context& c, Command command, std::string_view parameters) {
  const Parameters p = ParseParameters(parameters);
  D record{};
  if (command != Command::Show) {
    const std::string* name = p.Last('n');
    if (name == nullptr || name->empty()) {
      c.out->Printf("No domain is given\n");
      return -1;
    }
    if (name->size() >= sizeof record.Name) {
      PrintTooLong(c, 'n', sizeof record.Name - 1);
      return -1;
    }
    if (command == Command::Add)
      if (std::string why = DomainFault(*name); !why.empty()) return RefuseValue(c, Option{'n', *name}, why);
    const bool found = TVR_DB_GetDomain(c.db, name->c_str(), &record);
    if (command == Command::Add && found) {
      c.out->Printf("Domain %s does already exist\n", name->c_str());
      return -1;
    }
    if (command != Command::Add && !found) {
      c.out->Printf("Domain %s does not exist\n", name->c_str());
      return -1;
    }
  }
  if (p.listing) {
    int n = 0;
    D d{};
    for (bool ok = TVR_DB_GetFirstDomain(c.db, &d); ok; ok = TVR_DB_GetNextDomain(c.db, &d)) {
      c.out->Printf("Domain, Description\n%s, %s\n\n", d.Name, d.Description);
      ++n;
    }
    c.out->Printf("%d domain existing\n\n", n);
    return 0;
  }
  // EDIT and DELETE work on the stored domain; ADD and SHOW start empty.
  if (command == Command::Add || command == Command::Show) record = D{};
  for (const Option& o : p.options) {
    size_t width = 0;
    std::string why;
    FieldResult r = ApplyFieldOption<D>(record, kDomainFields, o, &width, &why);
    if (r == FieldResult::TooLong) {
      PrintTooLong(c, o.letter, width);
      return -1;
    }
    if (r == FieldResult::BadValue) return RefuseValue(c, o, why);
    if (r == FieldResult::Unknown) {
      PrintUnknownParameter(c, o);
      return -1;
    }
  }
  switch (command) {
    case Command::Add:
    case Command::Edit:
      if (TVR_DB_SaveDomain(c.db, &record) < 0) {
        c.out->Printf("Could not write domain: %s\n", record.Name);
        PrintStoreRefusal(c);
        return -1;
      }
      c.out->Printf("Write domain %s OK\n", record.Name);
      return 0;
    case Command::Delete: {
      D again{};
      const std::string name = record.Name;
      if (!TVR_DB_GetDomain(c.db, name.c_str(), &again)) {
        c.out->Printf("Could not delete domain: %s\n", name.c_str());
        return -1;
      }
      DeleteDomainContents(c, again.Name);
      if (TVR_DB_DeleteDomain(c.db, &again) != 1) {
        c.out->Printf("Could not delete domain: %s\n", name.c_str());
        return -1;
      }
      c.out->Printf("Delete domain %s OK\n", name.c_str());
      return 0;
    }
    case Command::Show:
      if (record.Name[0] != '\0') {
        D shown{};
        if (!TVR_DB_GetDomain(c.db, record.Name, &shown)) {
          c.out->Printf("Domain %s does not exist\n", record.Name);
          return -1;
        }
        c.out->Printf("Domain, Description\n%s, %s\n\n", shown.Name, shown.Description);
      }
      return 0;
    case Command::None:
      break;
  }
  return -1;
}

}  // namespace tvruser
