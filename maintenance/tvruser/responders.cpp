// AUTO and EXEC: auto-responders and program aliases.
#include "common/records.h"
#include "maintenance/tvruser/table_flow.h"

namespace tvruser {

namespace {

// L comes from -f alone, while G and N are also set by CompleteAuto from the domain and the file
// name.
constexpr FlagLetter kAutoFlags[] = {{'L', AutoFlagLog}, {'G', AutoFlagGlobal}, {'N', AutoFlagText}};

using A = AUTOSTRUCT;
// The kind has no special handler, so a letter without a row here ends the command as an unknown
// parameter.
constexpr FieldOption<A> kAutoFields[] = {
    TextOption<&A::Name>('n'),
    TextOption<&A::Domain>('d'),
    TextOption<&A::FileName>('i'),
    TextOption<&A::ResText>('m'),
    LettersOption<&A::Flags>('f', kAutoFlags),
    TextOption<&A::LogFile>('l'),
    TextOption<&A::Mask>('k'),
};
// The domain is no required key, because a responder without one is stored as the global one.
constexpr KeyOption kAutoKeys[] = {{'n', "No auto respond alias is given\n"}};

// Runs after every option is in its field and before the save, so it judges the finished record,
// which for an EDIT includes stored values.
bool CompleteAuto(Context&, A& a, const CommandState& st) {
  // Without a domain the responder answers for every domain; without a file
  // it sends its text.
  DeriveFlag(a.Flags, AutoFlagGlobal, a.Domain[0] == '\0', st, 'd');
  // EDIT -n x -i reply.txt on a text responder leaves FileName filled, so the text bit is cleared;
  // with -f also given, the bit stays as the flags left it.
  DeriveFlag(a.Flags, AutoFlagText, a.FileName[0] == '\0', st, 'i');
  return true;
}

// Designated initializers must keep the member order of TableKind. What is left out keeps its
// default: no key rule on ADD and no step before the save.
const TableKind<A> kAutoKind = {
    .fields = kAutoFields,
    .keys = kAutoKeys,
    .keyLetter = 'n',
    .domainLetter = 'd',
    .globalWithoutDomain = true,
    .exists = "Auto respond %s does already exist\n",
    .missing = "Auto respond %s does not exist\n",
    .written = "Write auto respond %s OK\n",
    .notWritten = "Could not write auto respond: %s\n",
    .deleted = "Delete auto respond %s OK\n",
    .notDeleted = "Could not delete auto respond: %s\n",
    .count = "%d auto responder existing\n\n",
    .complete = CompleteAuto,
    .showOne =
        [](Context& c, const A& a) {
          c.out->Printf(
              "Name, domain, filename, messagetext, logfile\n%s, %s, "
              "%s, %s, %s\n\n",
              a.Name, a.Domain, a.FileName, a.ResText, a.LogFile);
        },
    .showItem = [](Context& c, const A& a) { c.out->Printf("Name, domain\n%s, %s\n\n", a.Name, a.Domain); },
};

// Both bits also follow their fields in CompleteExec, so -f is not needed to switch them on.
constexpr FlagLetter kExecFlags[] = {{'K', ExecFlagKeywords}, {'M', ExecFlagMailbox}};

using E = EXECSTRUCT;
// The key letter here is 'a'; 'n' is an ordinary field, unlike in the responder table.
constexpr FieldOption<E> kExecFields[] = {
    TextOption<&E::Alias>('a'),     TextOption<&E::Domain>('d'),
    TextOption<&E::Name>('n'),      TextOption<&E::Application>('i'),
    TextOption<&E::Arguments>('g'), TextOption<&E::Keywords>('k'),
    TextOption<&E::Mailbox>('m'),   LettersOption<&E::Flags>('f', kExecFlags),
};
// ADD, EDIT and DELETE each ask for these in this order, so even a DELETE needs -i. SHOW skips the
// check.
constexpr KeyOption kExecKeys[] = {
    {'a', "No executable alias is given\n"},
    {'d', "No domain is given\n"},
    {'i', "No filename is given\n"},
};

// The sense is the reverse of CompleteAuto: a filled field sets its bit, not an empty one.
bool CompleteExec(Context&, E& e, const CommandState& st) {
  // EDIT with an empty -k and no -f clears the keyword bit; an EDIT that leaves out -k cannot
  // clear it.
  DeriveFlag(e.Flags, ExecFlagKeywords, e.Keywords[0] != '\0', st, 'k');
  DeriveFlag(e.Flags, ExecFlagMailbox, e.Mailbox[0] != '\0', st, 'm');
  return true;
}

// checkDomain applies to SHOW as well, so a SHOW ALL without -d stops with "No domain is given".
// AliasFault judges the alias on ADD alone, which keeps older records reachable for EDIT and
// DELETE.
const TableKind<E> kExecKind = {
    .fields = kExecFields,
    .keys = kExecKeys,
    .keyLetter = 'a',
    .domainLetter = 'd',
    .checkDomain = true,
    .keyFault = AliasFault,
    .exists = "Executable %s does already exist\n",
    .missing = "Executable %s does not exist\n",
    .written = "Write executable %s OK\n",
    .notWritten = "Could not write executable: %s\n",
    .deleted = "Delete executable %s OK\n",
    .notDeleted = "Could not delete executable: %s\n",
    .count = "%d executable existing\n\n",
    .complete = CompleteExec,
    .showOne =
        [](Context& c, const E& e) {
          c.out->Printf(
              "Alias, Domain, name, filename, argument, "
              "keywords\n%s, %s, %s, %s, %s, %s\n",
              e.Alias, e.Domain, e.Name, e.Application, e.Arguments, e.Keywords);
        },
    .showItem =
        [](Context& c, const E& e) {
          c.out->Printf("Alias, Domain, name\n%s, %s, %s\n\n", e.Alias, e.Domain, e.Name);
        },
};

}  // namespace

// The result is 0, -1 or kRefusedValue, which the program turns into its exit code.
int ConfigureAuto(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kAutoKind);
}

int ConfigureExec(Context& c, Command command, std::string_view parameters) {
  return RunTableCommand(c, command, parameters, kExecKind);
}

}  // namespace tvruser
