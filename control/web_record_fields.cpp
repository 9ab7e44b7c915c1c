#include "control/web_record_fields.h"

#include <cstddef>
#include <cstring>

#include "common/field_text.h"
#include "control/web_admin.h"

namespace {

#define TXT(n, R, f) {n, RecordKind::Text, offsetof(R, f), sizeof(R::f), 0}
#define NUM(n, R, f) {n, RecordKind::Number, offsetof(R, f), 0, 0}
#define FLG(n, R, f, b) {n, RecordKind::Flag, offsetof(R, f), 0, b}
#define SHOW(n, R, b) {n, RecordKind::ShowFlag, offsetof(R, Flags), 0, b}
#define NOT(n, R, b) {n, RecordKind::NotFlag, offsetof(R, Flags), 0, b}
#define INV(n, R, b) {n, RecordKind::InvFlag, offsetof(R, Flags), 0, b}

const RecordTable kDomain{{
    NUM("dom_id", DOMAINSTRUCT, Id),
    TXT("dom_name", DOMAINSTRUCT, Name),
    TXT("dom_desc", DOMAINSTRUCT, Description),
    TXT("dom_adminmailbox", DOMAINSTRUCT, AdminMailbox),
    TXT("dom_adminalias", DOMAINSTRUCT, AdminAlias),
    TXT("dom_listalias", DOMAINSTRUCT, ListservAlias),
    NOT("dom_reject", DOMAINSTRUCT, DomainFlagForwardUnknown),
    FLG("dom_sendinfo", DOMAINSTRUCT, Flags, DomainFlagInfoAdmin),
    SHOW("dom_forward", DOMAINSTRUCT, DomainFlagForwardUnknown),
    TXT("dom_forwardto", DOMAINSTRUCT, ForwardUnknown),
    FLG("dom_ntusers", DOMAINSTRUCT, Flags, DomainFlagNtUsers),
    TXT("dom_ntaccount", DOMAINSTRUCT, NTAccount),
    TXT("dom_ntdomain", DOMAINSTRUCT, NTDomain),
}};

const RecordTable kUser{{
    NUM("usr_id", USERSTRUCT, Id),
    TXT("usr_alias", USERSTRUCT, Alias),
    TXT("usr_domain", USERSTRUCT, Domain),
    TXT("usr_name", USERSTRUCT, Name),
    TXT("usr_accountname", USERSTRUCT, Account),
    NOT("usr_local", USERSTRUCT, UserFlagRemote),
    SHOW("usr_remote", USERSTRUCT, UserFlagRemote),
    NOT("usr_pop3", USERSTRUCT, UserFlagImap4),
    SHOW("usr_imap4", USERSTRUCT, UserFlagImap4),
    FLG("usr_limit", USERSTRUCT, Flags, UserFlagLimit),
    NUM("usr_maxsize", USERSTRUCT, Limit),
    TXT("usr_copyin", USERSTRUCT, CopyIn),
    TXT("usr_copyout", USERSTRUCT, CopyOut),
    TXT("usr_mailaccount", USERSTRUCT, MailAccount),
    FLG("usr_respond", USERSTRUCT, Flags, UserFlagResponder),
    TXT("usr_responder", USERSTRUCT, Responder),
    FLG("usr_addtolist", USERSTRUCT, Flags, UserFlagAddToList),
    TXT("usr_listname", USERSTRUCT, AddToList),
    FLG("usr_deletemail", USERSTRUCT, Flags, UserFlagDeleteOlder),
    NUM("usr_deleteolder", USERSTRUCT, DeleteOlder),
    FLG("usr_forwardmail", USERSTRUCT, Flags, UserFlagForwardOlder),
    NUM("usr_forwardolder", USERSTRUCT, ForwardOlder),
    TXT("usr_forwardolderto", USERSTRUCT, ForwardOlderTo),
    FLG("usr_infomail", USERSTRUCT, Flags, UserFlagInfoOlder),
    NUM("usr_infoolder", USERSTRUCT, InfoOlder),
    SHOW("usr_admin", USERSTRUCT, UserFlagAdmin),
    SHOW("usr_admindom", USERSTRUCT, UserFlagAdminDomainOnly),
    FLG("usr_localonly", USERSTRUCT, Flags, UserFlagLocalOnly),
}};

#define PERMS(prefix, field)                                                                             \
  FLG(prefix "send", LISTSTRUCT, field, ListPermSend), FLG(prefix "add", LISTSTRUCT, field, ListPermAdd), \
      FLG(prefix "del", LISTSTRUCT, field, ListPermRemove),                                              \
      FLG(prefix "review", LISTSTRUCT, field, ListPermReview),                                           \
      FLG(prefix "index", LISTSTRUCT, field, ListPermIndex), FLG(prefix "get", LISTSTRUCT, field, ListPermGet), \
      FLG(prefix "show", LISTSTRUCT, field, ListPermLists)

const RecordTable kList{{
    NUM("lst_id", LISTSTRUCT, Id),
    TXT("lst_alias", LISTSTRUCT, Alias),
    TXT("lst_domain", LISTSTRUCT, Domain),
    TXT("lst_name", LISTSTRUCT, Name),
    TXT("lst_owneralias", LISTSTRUCT, OwnerAlias),
    TXT("lst_ownerdomain", LISTSTRUCT, OwnerDomain),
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
    TXT("lst_memberfile", LISTSTRUCT, MemberFile),
    TXT("lst_indexfile", LISTSTRUCT, IndexFile),
    TXT("lst_headerfile", LISTSTRUCT, HeaderFile),
    TXT("lst_footerfile", LISTSTRUCT, FooterFile),
    TXT("lst_infofile", LISTSTRUCT, Responder),
    TXT("lst_logfile", LISTSTRUCT, LogFile),
}};

const RecordTable kAuto{{
    NUM("ats_id", AUTOSTRUCT, Id),
    TXT("ats_name", AUTOSTRUCT, Name),
    SHOW("ats_global", AUTOSTRUCT, AutoFlagGlobal),
    NOT("ats_local", AUTOSTRUCT, AutoFlagGlobal),
    NOT("ats_file", AUTOSTRUCT, AutoFlagText),
    TXT("ats_filename", AUTOSTRUCT, FileName),
    SHOW("ats_nofile", AUTOSTRUCT, AutoFlagText),
    TXT("ats_text", AUTOSTRUCT, ResText),
    FLG("ats_log", AUTOSTRUCT, Flags, AutoFlagLog),
    TXT("ats_logfile", AUTOSTRUCT, LogFile),
    NOT("ats_startnow", AUTOSTRUCT, AutoFlagBegin),
    SHOW("ats_startat", AUTOSTRUCT, AutoFlagBegin),
    NOT("ats_endnever", AUTOSTRUCT, AutoFlagExpire),
    SHOW("ats_endat", AUTOSTRUCT, AutoFlagExpire),
    FLG("ats_delete", AUTOSTRUCT, Flags, AutoFlagDeleteExpired),
    TXT("ats_mask", AUTOSTRUCT, Mask),
}};

const RecordTable kExec{{
    NUM("exe_id", EXECSTRUCT, Id),
    TXT("exe_alias", EXECSTRUCT, Alias),
    TXT("exe_domain", EXECSTRUCT, Domain),
    TXT("exe_desc", EXECSTRUCT, Name),
    TXT("exe_command", EXECSTRUCT, Application),
    TXT("exe_para", EXECSTRUCT, Arguments),
    FLG("exe_mailbox", EXECSTRUCT, Flags, ExecFlagMailbox),
    TXT("exe_mailboxname", EXECSTRUCT, Mailbox),
    SHOW("exe_usekeywords", EXECSTRUCT, ExecFlagKeywords),
    NOT("exe_nokeywords", EXECSTRUCT, ExecFlagKeywords),
    TXT("exe_keys", EXECSTRUCT, Keywords),
}};

const RecordTable kAccount{{
    NUM("acc_id", ACCOUNTSTRUCT, Id),
    TXT("acc_name", ACCOUNTSTRUCT, Name),
    TXT("acc_host", ACCOUNTSTRUCT, Host),
    NOT("acc_pop3", ACCOUNTSTRUCT, AccountFlagImap4),
    SHOW("acc_imap4", ACCOUNTSTRUCT, AccountFlagImap4),
    SHOW("acc_global", ACCOUNTSTRUCT, AccountFlagGlobal),
    NOT("acc_local", ACCOUNTSTRUCT, AccountFlagGlobal),
    SHOW("acc_userlogin", ACCOUNTSTRUCT, AccountFlagUserLogin),
    SHOW("acc_aliaslogin", ACCOUNTSTRUCT, AccountFlagUserAlias),
    TXT("acc_login", ACCOUNTSTRUCT, Login),
    TXT("acc_profile", ACCOUNTSTRUCT, RasProfile),
    TXT("acc_raslogin", ACCOUNTSTRUCT, RasLogin),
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

const RecordTable kRoute{{
    NUM("rts_id", ROUTESTRUCT, Id),
    TXT("rts_name", ROUTESTRUCT, Name),
    NOT("rts_defaultfilter", ROUTESTRUCT, RouteFlagFilterDll),
    SHOW("rts_instfilter", ROUTESTRUCT, RouteFlagFilterDll),
    TXT("rts_filename", ROUTESTRUCT, DLLName),
    NOT("rts_forward", ROUTESTRUCT, RouteFlagDelete),
    TXT("rts_dest", ROUTESTRUCT, Destination),
    FLG("rts_waitconnect", ROUTESTRUCT, Flags, RouteFlagWaitConnect),
    FLG("rts_waitetrn", ROUTESTRUCT, Flags, RouteFlagWaitEtrn),
    TXT("rts_nodename", ROUTESTRUCT, EtrnNode),
    FLG("rts_useras", ROUTESTRUCT, Flags, RouteFlagRas),
    TXT("rts_profile", ROUTESTRUCT, RasProfile),
    TXT("rts_raslogin", ROUTESTRUCT, RasLogin),
}};

#undef TXT
#undef NUM
#undef FLG
#undef SHOW
#undef NOT
#undef INV
#undef PERMS

const char* TextAt(const void* record, const RecordField& f) {
  return static_cast<const char*>(record) + f.offset;
}
int32_t NumberAt(const void* record, const RecordField& f) {
  int32_t v;
  std::memcpy(&v, static_cast<const char*>(record) + f.offset, sizeof v);
  return v;
}
void SetNumberAt(void* record, const RecordField& f, int32_t v) {
  std::memcpy(static_cast<char*>(record) + f.offset, &v, sizeof v);
}

}  // namespace

const RecordTable& DomainFields() { return kDomain; }
const RecordTable& UserFields() { return kUser; }
const RecordTable& ListFields() { return kList; }
const RecordTable& AutoFields() { return kAuto; }
const RecordTable& ExecFields() { return kExec; }
const RecordTable& AccountFields() { return kAccount; }
const RecordTable& RouteFields() { return kRoute; }

void FillRecordFields(std::string& line, const RecordTable& table, const void* record) {
  for (const RecordField& f : table.fields) {
    if (!HasPlaceholder(line, f.name)) continue;
    switch (f.kind) {
      case RecordKind::Text: {
        const char* text = TextAt(record, f);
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

std::string SaveRecordFields(const std::string& form, const RecordTable& table, void* record) {
  std::string value, tooLong;
  for (const RecordField& f : table.fields) {
    // A text is read one character past what its field holds, so a longer
    // one is told rather than cut.
    const bool present = GetFormField(form, f.name, value, f.width ? f.width : 64);
    switch (f.kind) {
      case RecordKind::Text:
        if (present && value.size() >= f.width) {
          if (tooLong.empty()) tooLong = TooLongReason(f.name, f.width - 1);
        } else if (present) {
          char* text = static_cast<char*>(record) + f.offset;
          std::memset(text, 0, f.width);
          std::memcpy(text, value.data(), value.size());
        }
        break;
      case RecordKind::Number:
        if (present) SetNumberAt(record, f, static_cast<int32_t>(FormNumber(value)));
        break;
      case RecordKind::Flag:
        SetNumberAt(record, f, present ? (NumberAt(record, f) | f.bit) : (NumberAt(record, f) & ~f.bit));
        break;
      case RecordKind::InvFlag:
        SetNumberAt(record, f, present ? (NumberAt(record, f) & ~f.bit) : (NumberAt(record, f) | f.bit));
        break;
      case RecordKind::ShowFlag:
      case RecordKind::NotFlag: break;
    }
  }
  return tooLong;
}
