/*
 * Ties the placeholders and form fields of the record pages to members of the database records,
 * through tables whose rows give a name, kind, byte offset, width, flag bit and label.
 * FillRecordFields walks a table to write a record into a template line; SaveRecordFields walks
 * the same table to read a submitted form back into a record. Passwords and other fields handled
 * elsewhere sit in separate label tables, which the accessors do not hand out. FormLabel and
 * RefusalOnPage search both sorts of table to word a message with the label shown on the page. The
 * tables are constant, so concurrent pages share them.
 */
#include "control/web_record_fields.h"

#include <cstddef>
#include <cstring>

#include "common/field_text.h"
#include "common/record_walk.h"
#include "control/web_admin.h"

namespace {

// The width comes from sizeof, so it counts the terminating NUL and follows a change of the
// record's array; the longest text accepted is one character less.
#define TXT(n, R, f, label) {n, RecordKind::Text, offsetof(R, f), sizeof(R::f), 0, label}
// Width 0 makes SaveRecordFields read the value with its default limit of 64. The null label means
// a refusal about this member keeps the name it came with.
#define NUM(n, R, f) {n, RecordKind::Number, offsetof(R, f), 0, 0, nullptr}
// A checkbox that is both shown and saved. The flag word is a parameter because a list keeps its
// permissions in words other than Flags.
#define FLG(n, R, f, b) {n, RecordKind::Flag, offsetof(R, f), 0, b, nullptr}
// Shown but not saved: SaveRecordFields passes over SHOW and NOT rows, so their bits stay as the
// record had them.
#define SHOW(n, R, b) {n, RecordKind::ShowFlag, offsetof(R, Flags), 0, b, nullptr}
#define NOT(n, R, b) {n, RecordKind::NotFlag, offsetof(R, Flags), 0, b, nullptr}
// A checkbox for a bit that means "do not": checked while the bit is clear, and saved the same way
// round, unlike NOT, which is display only.
#define INV(n, R, b) {n, RecordKind::InvFlag, offsetof(R, Flags), 0, b, nullptr}

// Two rows may show one bit as a pair of choices. With DomainFlagForwardUnknown set, dom_forward
// is filled as checked and dom_reject as unchecked; with it clear, the other way round. Neither
// row is saved, so a form field of either name leaves the bit alone here.
const RecordTable kDomain{{
    NUM("dom_id", DOMAINSTRUCT, Id),
    TXT("dom_name", DOMAINSTRUCT, Name, "Name"),
    TXT("dom_desc", DOMAINSTRUCT, Description, "Description"),
    TXT("dom_adminmailbox", DOMAINSTRUCT, AdminMailbox, "Administrator mailbox"),
    TXT("dom_adminalias", DOMAINSTRUCT, AdminAlias, "Administrator aliases"),
    TXT("dom_listalias", DOMAINSTRUCT, ListservAlias, "List server aliases"),
    NOT("dom_reject", DOMAINSTRUCT, DomainFlagForwardUnknown),
    FLG("dom_sendinfo", DOMAINSTRUCT, Flags, DomainFlagInfoAdmin),
    SHOW("dom_forward", DOMAINSTRUCT, DomainFlagForwardUnknown),
    TXT("dom_forwardto", DOMAINSTRUCT, ForwardUnknown, "Forward address"),
    FLG("dom_ntusers", DOMAINSTRUCT, Flags, DomainFlagNtUsers),
    TXT("dom_ntaccount", DOMAINSTRUCT, NTAccount, "System group"),
    TXT("dom_ntdomain", DOMAINSTRUCT, NTDomain, "Account domain"),
}};

// The administrator rights, usr_admin and usr_admindom, are display rows: a form that sends them
// changes neither bit through SaveRecordFields. A flag and the value it governs, such as usr_limit
// and usr_maxsize, are separate rows, so clearing the box does not reset the number. Mailbox has
// no row here, because its meaning depends on whether the user is local or remote.
const RecordTable kUser{{
    NUM("usr_id", USERSTRUCT, Id),
    TXT("usr_alias", USERSTRUCT, Alias, "Alias"),
    TXT("usr_domain", USERSTRUCT, Domain, "Domain"),
    TXT("usr_name", USERSTRUCT, Name, "Name"),
    TXT("usr_accountname", USERSTRUCT, Account, "Login name"),
    NOT("usr_local", USERSTRUCT, UserFlagRemote),
    SHOW("usr_remote", USERSTRUCT, UserFlagRemote),
    NOT("usr_pop3", USERSTRUCT, UserFlagImap4),
    SHOW("usr_imap4", USERSTRUCT, UserFlagImap4),
    FLG("usr_limit", USERSTRUCT, Flags, UserFlagLimit),
    NUM("usr_maxsize", USERSTRUCT, Limit),
    TXT("usr_copyin", USERSTRUCT, CopyIn, "Copy incoming mail to"),
    TXT("usr_copyout", USERSTRUCT, CopyOut, "Copy outgoing mail to"),
    TXT("usr_mailaccount", USERSTRUCT, MailAccount, "Remote accounts"),
    FLG("usr_respond", USERSTRUCT, Flags, UserFlagResponder),
    TXT("usr_responder", USERSTRUCT, Responder, "Auto-responder"),
    FLG("usr_addtolist", USERSTRUCT, Flags, UserFlagAddToList),
    TXT("usr_listname", USERSTRUCT, AddToList, "List"),
    FLG("usr_deletemail", USERSTRUCT, Flags, UserFlagDeleteOlder),
    NUM("usr_deleteolder", USERSTRUCT, DeleteOlder),
    FLG("usr_forwardmail", USERSTRUCT, Flags, UserFlagForwardOlder),
    NUM("usr_forwardolder", USERSTRUCT, ForwardOlder),
    TXT("usr_forwardolderto", USERSTRUCT, ForwardOlderTo, "Forward old mail to"),
    FLG("usr_infomail", USERSTRUCT, Flags, UserFlagInfoOlder),
    NUM("usr_infoolder", USERSTRUCT, InfoOlder),
    // A refusal of the user's Flags is one of the administrator right.
    {"usr_admin", RecordKind::ShowFlag, offsetof(USERSTRUCT, Flags), 0, UserFlagAdmin, "Administrator"},
    SHOW("usr_admindom", USERSTRUCT, UserFlagAdminDomainOnly),
    FLG("usr_localonly", USERSTRUCT, Flags, UserFlagLocalOnly),
}};

// Expands to the seven permission checkboxes of one permission word; adjacent string literals
// join, so the prefix "lst_operm_" with "send" gives "lst_operm_send". The last row ends without a
// comma, which the place of use supplies.
#define PERMS(prefix, field)                                                                             \
  FLG(prefix "send", LISTSTRUCT, field, ListPermSend), FLG(prefix "add", LISTSTRUCT, field, ListPermAdd), \
      FLG(prefix "del", LISTSTRUCT, field, ListPermRemove),                                              \
      FLG(prefix "review", LISTSTRUCT, field, ListPermReview),                                           \
      FLG(prefix "index", LISTSTRUCT, field, ListPermIndex), FLG(prefix "get", LISTSTRUCT, field, ListPermGet), \
      FLG(prefix "show", LISTSTRUCT, field, ListPermLists)

// The three permission groups use the same bits in three different words, so OwnerPerm, MemberPerm
// and AllPerm are saved independently of each other. As with every Flag row, a permission missing
// from the form is taken away.
const RecordTable kList{{
    NUM("lst_id", LISTSTRUCT, Id),
    TXT("lst_alias", LISTSTRUCT, Alias, "Alias"),
    TXT("lst_domain", LISTSTRUCT, Domain, "Domain"),
    TXT("lst_name", LISTSTRUCT, Name, "Title"),
    TXT("lst_owneralias", LISTSTRUCT, OwnerAlias, "Owner alias"),
    TXT("lst_ownerdomain", LISTSTRUCT, OwnerDomain, "Owner domain"),
    FLG("lst_copytoowner", LISTSTRUCT, Flags, ListFlagCopyToOwner),
    FLG("lst_denyexpn", LISTSTRUCT, Flags, ListFlagDenyExpn),
    FLG("lst_lowprio", LISTSTRUCT, Flags, ListFlagLowPriority),
    FLG("lst_maxsize", LISTSTRUCT, Flags, ListFlagMaxSize),
    NUM("lst_msgsize", LISTSTRUCT, MaxSize),
    FLG("lst_maxrecip", LISTSTRUCT, Flags, ListFlagMaxRecip),
    NUM("lst_numrecip", LISTSTRUCT, MaxRecip),
    FLG("lst_ownertofrom", LISTSTRUCT, Flags, ListFlagOwnerToFrom),
    FLG("lst_infojoin", LISTSTRUCT, Flags, ListFlagInfoJoin),
    FLG("lst_infoleave", LISTSTRUCT, Flags, ListFlagInfoLeave),
    PERMS("lst_operm_", OwnerPerm),
    PERMS("lst_mperm_", MemberPerm),
    PERMS("lst_aperm_", AllPerm),
    TXT("lst_memberfile", LISTSTRUCT, MemberFile, "Member file"),
    TXT("lst_indexfile", LISTSTRUCT, IndexFile, "File index"),
    TXT("lst_headerfile", LISTSTRUCT, HeaderFile, "Header file"),
    TXT("lst_footerfile", LISTSTRUCT, FooterFile, "Footer file"),
    TXT("lst_infofile", LISTSTRUCT, Responder, "Auto-responder"),
    TXT("lst_logfile", LISTSTRUCT, LogFile, "Log file"),
}};

// The paired choices each hang on one bit: AutoFlagText set shows ats_nofile and clears ats_file,
// and AutoFlagBegin and AutoFlagExpire do the same for the start and end choices. The two texts
// behind the first pair, ats_filename and ats_text, are both saved whichever is chosen.
const RecordTable kAuto{{
    NUM("ats_id", AUTOSTRUCT, Id),
    TXT("ats_name", AUTOSTRUCT, Name, "Name"),
    SHOW("ats_global", AUTOSTRUCT, AutoFlagGlobal),
    NOT("ats_local", AUTOSTRUCT, AutoFlagGlobal),
    NOT("ats_file", AUTOSTRUCT, AutoFlagText),
    TXT("ats_filename", AUTOSTRUCT, FileName, "File"),
    SHOW("ats_nofile", AUTOSTRUCT, AutoFlagText),
    TXT("ats_text", AUTOSTRUCT, ResText, "Text"),
    FLG("ats_log", AUTOSTRUCT, Flags, AutoFlagLog),
    TXT("ats_logfile", AUTOSTRUCT, LogFile, "Log file"),
    NOT("ats_startnow", AUTOSTRUCT, AutoFlagBegin),
    SHOW("ats_startat", AUTOSTRUCT, AutoFlagBegin),
    NOT("ats_endnever", AUTOSTRUCT, AutoFlagExpire),
    SHOW("ats_endat", AUTOSTRUCT, AutoFlagExpire),
    FLG("ats_delete", AUTOSTRUCT, Flags, AutoFlagDeleteExpired),
    TXT("ats_mask", AUTOSTRUCT, Mask, "Originators not answered"),
}};

// Only ExecFlagMailbox is saved from this table; ExecFlagKeywords is shown by its two choice rows,
// while the keyword text itself is stored whenever the form sends it.
const RecordTable kExec{{
    NUM("exe_id", EXECSTRUCT, Id),
    TXT("exe_alias", EXECSTRUCT, Alias, "Alias"),
    TXT("exe_domain", EXECSTRUCT, Domain, "Domain"),
    TXT("exe_desc", EXECSTRUCT, Name, "Title"),
    TXT("exe_command", EXECSTRUCT, Application, "Program"),
    TXT("exe_para", EXECSTRUCT, Arguments, "Arguments"),
    FLG("exe_mailbox", EXECSTRUCT, Flags, ExecFlagMailbox),
    TXT("exe_mailboxname", EXECSTRUCT, Mailbox, "Mailbox"),
    SHOW("exe_usekeywords", EXECSTRUCT, ExecFlagKeywords),
    NOT("exe_nokeywords", EXECSTRUCT, ExecFlagKeywords),
    TXT("exe_keys", EXECSTRUCT, Keywords, "Keywords"),
}};

// The INV rows turn "do not look here" bits into positive checkboxes: a record with
// AccountFlagNoCc clear shows acc_cc checked, and a form without acc_cc sets that bit.
// acc_userlogin and acc_aliaslogin show two separate bits, so both are unchecked when neither bit
// is set.
const RecordTable kAccount{{
    NUM("acc_id", ACCOUNTSTRUCT, Id),
    TXT("acc_name", ACCOUNTSTRUCT, Name, "Name"),
    TXT("acc_host", ACCOUNTSTRUCT, Host, "Host"),
    NOT("acc_pop3", ACCOUNTSTRUCT, AccountFlagImap4),
    SHOW("acc_imap4", ACCOUNTSTRUCT, AccountFlagImap4),
    SHOW("acc_global", ACCOUNTSTRUCT, AccountFlagGlobal),
    NOT("acc_local", ACCOUNTSTRUCT, AccountFlagGlobal),
    SHOW("acc_userlogin", ACCOUNTSTRUCT, AccountFlagUserLogin),
    SHOW("acc_aliaslogin", ACCOUNTSTRUCT, AccountFlagUserAlias),
    TXT("acc_login", ACCOUNTSTRUCT, Login, "Login"),
    TXT("acc_profile", ACCOUNTSTRUCT, RasProfile, "Dial-up entry"),
    TXT("acc_raslogin", ACCOUNTSTRUCT, RasLogin, "Dial-up login"),
    FLG("acc_useras", ACCOUNTSTRUCT, Flags, AccountFlagRas),
    FLG("acc_shared", ACCOUNTSTRUCT, Flags, AccountFlagShared),
    INV("acc_recfirst", ACCOUNTSTRUCT, AccountFlagNoFirstReceived),
    INV("acc_recall", ACCOUNTSTRUCT, AccountFlagNoAllReceived),
    INV("acc_to", ACCOUNTSTRUCT, AccountFlagNoTo),
    INV("acc_cc", ACCOUNTSTRUCT, AccountFlagNoCc),
    INV("acc_xenv", ACCOUNTSTRUCT, AccountFlagNoEnvelopeTo),
    FLG("acc_delete", ACCOUNTSTRUCT, Flags, AccountFlagDelete),
    FLG("acc_uidl", ACCOUNTSTRUCT, Flags, AccountFlagUnread),
    FLG("acc_sync", ACCOUNTSTRUCT, Flags, AccountFlagSyncOutbasket),
}};

// Both rts_waitconnect and rts_waitetrn are ordinary checkboxes on separate bits, so a form can
// set both. Filter and RasPassword are left out here and have only label rows further down.
const RecordTable kRoute{{
    NUM("rts_id", ROUTESTRUCT, Id),
    TXT("rts_name", ROUTESTRUCT, Name, "Name"),
    NOT("rts_defaultfilter", ROUTESTRUCT, RouteFlagFilterDll),
    SHOW("rts_instfilter", ROUTESTRUCT, RouteFlagFilterDll),
    TXT("rts_filename", ROUTESTRUCT, DLLName, "Plug-in library"),
    NOT("rts_forward", ROUTESTRUCT, RouteFlagDelete),
    TXT("rts_dest", ROUTESTRUCT, Destination, "Destination"),
    FLG("rts_waitconnect", ROUTESTRUCT, Flags, RouteFlagWaitConnect),
    FLG("rts_waitetrn", ROUTESTRUCT, Flags, RouteFlagWaitEtrn),
    TXT("rts_nodename", ROUTESTRUCT, EtrnNode, "ETRN node"),
    FLG("rts_useras", ROUTESTRUCT, Flags, RouteFlagRas),
    TXT("rts_profile", ROUTESTRUCT, RasProfile, "Dial-up entry"),
    TXT("rts_raslogin", ROUTESTRUCT, RasLogin, "Dial-up login"),
}};

// Form fields the pages save outside the tables above (choices, passwords,
// keys read before the stored record), and the rows of a list's files: for
// their labels alone.
const RecordTable kDomainLabels{{}};
// Two rows may share an offset. FormLabel tells them apart by form name, but LabelAt knows only
// the offset and takes the first, so a refusal about Password reads "Password" and not "Password
// again". Keep the wanted label first.
const RecordTable kUserLabels{{
    TXT("usr_password1", USERSTRUCT, Password, "Password"),
    TXT("usr_password2", USERSTRUCT, Password, "Password again"),
    TXT("usr_mailbox", USERSTRUCT, Mailbox, "Mailbox folder"),
    TXT("usr_remoteaddress", USERSTRUCT, Mailbox, "Forward address"),
}};
const RecordTable kListLabels{{}};
const RecordTable kAutoLabels{{TXT("ats_domain", AUTOSTRUCT, Domain, "Domain")}};
const RecordTable kExecLabels{{}};
const RecordTable kAccountLabels{{
    TXT("acc_domain", ACCOUNTSTRUCT, Domain, "Domain"),
    TXT("acc_password", ACCOUNTSTRUCT, Password, "Password"),
    TXT("acc_raspassword", ACCOUNTSTRUCT, RasPassword, "Dial-up password"),
}};
const RecordTable kRouteLabels{{
    TXT("rts_filter", ROUTESTRUCT, Filter, "Rule"),
    TXT("rts_raspassword", ROUTESTRUCT, RasPassword, "Dial-up password"),
}};
const RecordTable kMemberLabels{{
    TXT("lmem_address", LISTMEMBER, Address, "Address"),
    TXT("lmem_name", LISTMEMBER, Name, "Name"),
}};
const RecordTable kListFileLabels{{
    TXT("lidx_name", LISTFILE, FileName, "Name"),
    TXT("lidx_path", LISTFILE, Path, "Path"),
    TXT("lidx_desc", LISTFILE, Description, "Description"),
}};

#undef TXT
#undef NUM
#undef FLG
#undef SHOW
#undef NOT
#undef INV
#undef PERMS

// The result may lack a terminating NUL when the text fills its field, so callers must bound it by
// the row's width.
const char* TextAt(const void* record, const RecordField& f) {
  return static_cast<const char*>(record) + f.offset;
}
// Copies four bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. Every Number or flag member named in a table must therefore be 32 bits wide.
int32_t NumberAt(const void* record, const RecordField& f) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + f.offset, sizeof v);
  return v;
}
void SetNumberAt(void* record, const RecordField& f, int32_t v) {
  std::memcpy(static_cast<char*>(record) + f.offset, &v, sizeof v);
}

// The tables of R's page: the saved fields and those kept for labels.
template <class R>
struct PageTables;
// The primary template is only declared, so using a record type without a specialization fails to
// compile. The saved table stands first, which gives its labels precedence over the label table's.
template <>
struct PageTables<DOMAINSTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kDomain, &kDomainLabels};
};
template <>
struct PageTables<USERSTRUCT> {
  // A local user's Mailbox is the folder; a remote user's (the forward
  // address) is refused by the rules of forward addresses.
  static constexpr const RecordTable* kAll[] = {&kUser, &kUserLabels};
};
template <>
struct PageTables<LISTSTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kList, &kListLabels};
};
template <>
struct PageTables<AUTOSTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kAuto, &kAutoLabels};
};
template <>
struct PageTables<EXECSTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kExec, &kExecLabels};
};
template <>
struct PageTables<ACCOUNTSTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kAccount, &kAccountLabels};
};
template <>
struct PageTables<ROUTESTRUCT> {
  static constexpr const RecordTable* kAll[] = {&kRoute, &kRouteLabels};
};
template <>
struct PageTables<LISTMEMBER> {
  static constexpr const RecordTable* kAll[] = {&kMemberLabels};
};
template <>
struct PageTables<LISTFILE> {
  static constexpr const RecordTable* kAll[] = {&kListFileLabels};
};

// Holds the tables FormLabel searches. The label tables without rows are left out; a label table
// that gains its first row must be added here, or its form names come back unlabelled.
const RecordTable* const kEveryTable[] = {&kDomain,       &kUser,          &kList,       &kAuto,
                                          &kExec,         &kAccount,       &kRoute,      &kUserLabels,
                                          &kAutoLabels,   &kAccountLabels, &kRouteLabels, &kMemberLabels,
                                          &kListFileLabels};

// The label of the first labelled field of R's page at `offset`, or null
// (a flag word is labelled by the one flag its refusals are about).
template <class R>
const char* LabelAt(size_t offset) {
  // Rows without a label are passed over, not taken as an answer, so several rows on one flag word
  // can precede the labelled one. For USERSTRUCT's Flags the search runs past usr_local and the
  // others to usr_admin and gives "Administrator".
  for (const RecordTable* table : PageTables<R>::kAll)
    for (const RecordField& f : table->fields)
      if (f.offset == offset && f.label != nullptr) return f.label;
  return nullptr;
}

}  // namespace

// Compares the name exactly, case included. An unknown name, or one whose row has no label, is
// returned as it is, so the message still names something.
std::string FormLabel(std::string_view formId) {
  for (const RecordTable* table : kEveryTable)
    for (const RecordField& f : table->fields)
      if (f.label != nullptr && formId == f.name) return f.label;
  return std::string(formId);
}

// Rewords a refusal of the form "field: reason", where the field is a member's name in the
// record's field list, with that member's page label. If the name is the one listed for
// DOMAINSTRUCT's NTAccount, the result starts "System group: ". Text without ": ", with an unknown
// name or for a member without a label comes back unchanged.
template <class R>
std::string RefusalOnPage(const std::string& refusal) {
  const size_t colon = refusal.find(": ");
  if (colon == std::string::npos) return refusal;
  const std::string_view field = std::string_view(refusal).substr(0, colon);
  // An empty record that serves only to measure member offsets; static, so one per record type is
  // built and reused.
  static const R probe{};
  const char* label = nullptr;
  // Calls the lambda once per member, with a type that carries the member's name and pointer. The
  // return inside ends only that one call, so the test of label is what keeps the first match.
  records::ForEachFieldOf<R>([&](auto f) {
    using F = decltype(f);
    if (label != nullptr || field != F::spec.name) return;
    // A pointer to member gives no offset directly, so the distance from the start of the probe is
    // taken; it matches the offsetof values in the tables.
    const auto* at = reinterpret_cast<const char*>(&(probe.*F::spec.member));
    label = LabelAt<R>(static_cast<size_t>(at - reinterpret_cast<const char*>(&probe)));
  });
  // The substring starts at the colon, so the separator and the reason are kept as they were.
  return label != nullptr ? label + refusal.substr(colon) : refusal;
}

// The template's body is visible only in this source file, so each record type that callers use
// needs an instantiation here; without it their link fails.
template std::string RefusalOnPage<DOMAINSTRUCT>(const std::string&);
template std::string RefusalOnPage<USERSTRUCT>(const std::string&);
template std::string RefusalOnPage<LISTSTRUCT>(const std::string&);
template std::string RefusalOnPage<AUTOSTRUCT>(const std::string&);
template std::string RefusalOnPage<EXECSTRUCT>(const std::string&);
template std::string RefusalOnPage<ACCOUNTSTRUCT>(const std::string&);
template std::string RefusalOnPage<ROUTESTRUCT>(const std::string&);
template std::string RefusalOnPage<LISTMEMBER>(const std::string&);
template std::string RefusalOnPage<LISTFILE>(const std::string&);

// Only the saved tables are handed out. As the password rows are not among them, filling a page
// from these tables cannot write a stored password into it.
const RecordTable& DomainFields() { return kDomain; }
const RecordTable& UserFields() { return kUser; }
const RecordTable& ListFields() { return kList; }
const RecordTable& AutoFields() { return kAuto; }
const RecordTable& ExecFields() { return kExec; }
const RecordTable& AccountFields() { return kAccount; }
const RecordTable& RouteFields() { return kRoute; }

// Fills the line in place and leaves placeholders that are not in the table for others. The record
// must be of the type the table was built for: it arrives as a void pointer and nothing checks it.
void FillRecordFields(std::string& line, const RecordTable& table, const void* record) {
  for (const RecordField& f : table.fields) {
    if (!HasPlaceholder(line, f.name)) continue;
    switch (f.kind) {
      case RecordKind::Text: {
        const char* text = TextAt(record, f);
        // strnlen stops at the field's width, so a text without a NUL is not read past its array.
        SetTextPlaceholder(line, f.name, std::string_view(text, strnlen(text, f.width)));
        break;
      }
      case RecordKind::Number: SetNumberPlaceholder(line, f.name, NumberAt(record, f)); break;
      case RecordKind::Flag:
      case RecordKind::ShowFlag: SetCheckedPlaceholder(line, f.name, (NumberAt(record, f) & f.bit) != 0); break;
      case RecordKind::NotFlag:
      case RecordKind::InvFlag: SetCheckedPlaceholder(line, f.name, (NumberAt(record, f) & f.bit) == 0); break;
    }
  }
}

// Returns an empty string when every text fitted, otherwise the reason for the first that did not.
// The loop goes on after such a text, so the record may already hold other new values; a caller
// must not store it when a reason comes back.
std::string SaveRecordFields(const std::string& form, const RecordTable& table, void* record) {
  std::string value, tooLong;
  for (const RecordField& f : table.fields) {
    // A text is read one character past what its field holds, so a longer
    // one is told rather than cut.
    const bool present = GetFormField(form, f.name, value, f.width ? f.width : 64);
    switch (f.kind) {
      case RecordKind::Text:
        // With a width of 64, a text of 63 characters is stored; one of 64 is refused with 63
        // given as the limit, and the member keeps its old value.
        if (present && value.size() >= f.width) {
          if (tooLong.empty()) tooLong = TooLongReason(f.label != nullptr ? f.label : f.name, f.width - 1);
        } else if (present) {
          char* text = static_cast<char*>(record) + f.offset;
          // Clearing the whole field first supplies the terminating NUL and removes the tail of a
          // longer old text. A field sent empty therefore empties the member, while an absent one
          // leaves it alone.
          std::memset(text, 0, f.width);
          std::memcpy(text, value.data(), value.size());
        }
        break;
      case RecordKind::Number:
        // A value without digits is stored as 0, as FormNumber returns that; an absent field keeps
        // the stored number.
        if (present) SetNumberAt(record, f, static_cast<int32_t>(FormNumber(value)));
        break;
      case RecordKind::Flag:
        // Browsers do not send an unchecked box, so absence means off. A form must therefore carry
        // all the checkboxes of its table: with flag word 5 and bit 4, a form lacking the field
        // leaves 1.
        SetNumberAt(record, f, present ? (NumberAt(record, f) | f.bit) : (NumberAt(record, f) & ~f.bit));
        break;
      case RecordKind::InvFlag:
        // The reverse of Flag: a checked box clears the bit and an absent one sets it, so a form
        // that omits acc_to turns AccountFlagNoTo on.
        SetNumberAt(record, f, present ? (NumberAt(record, f) & ~f.bit) : (NumberAt(record, f) | f.bit));
        break;
      case RecordKind::ShowFlag:
      case RecordKind::NotFlag: break;
    }
  }
  return tooLong;
}
