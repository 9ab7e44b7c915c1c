// The records of the user database: domains, users, mailing lists,
// auto-responders, program aliases, remote mail accounts and static routes,
// plus the member and file rows of a mailing list. Every program passes them
// across the TVR_DB_ interface (userdb/tvr_db.h) as these plain structures.
//
// Text fields are fixed-width char arrays holding an 8-bit text of at most
// width - 1 characters and a terminating NUL; numbers are 32-bit signed.
// Password fields hold the plain text while in memory (the stores keep them
// scrambled when the database was opened with password scrambling).
//
// In memory these structures have the compiler's natural layout. On disk
// (the flat-file store, the installer, the reorganisation tool, the
// converter, import and export) each record is a packed little-endian image
// of exactly k...RecordSize bytes, with several 32-bit fields at odd offsets
// in USERSTRUCT; userdb/record_codec.h converts between the two field by
// field. Never write one of these structures to a file as it lies in memory.
//
// Types only: no functions, no dependencies beyond <cstdint>.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Record sizes of the on-disk images (bytes).
inline constexpr int32_t kDomainRecordSize = 1560;
inline constexpr int32_t kUserRecordSize = 2234;
inline constexpr int32_t kListRecordSize = 2096;
inline constexpr int32_t kAutoRecordSize = 1556;
inline constexpr int32_t kExecRecordSize = 1684;
inline constexpr int32_t kAccountRecordSize = 1448;
inline constexpr int32_t kRouteRecordSize = 2068;
inline constexpr int32_t kListMemberRecordSize = 256;
inline constexpr int32_t kListFileRecordSize = 652;

// ---------------------------------------------------------------------------
// One mail domain served by the system. Key `Name`.
struct DOMAINSTRUCT {
  int32_t Id;                 // record Id; below 1: not stored yet
  char Name[128];             // the domain name (key)
  char Description[260];
  char AdminAlias[260];       // administrator aliases, ";"-separated; the first is the default
  char AdminMailbox[128];     // mailbox that mail to those aliases goes to
  char ListservAlias[260];    // aliases of the domain's list server, ";"-separated
  char NTAccount[128];        // system group whose members are local users (DomainFlagNtUsers)
  char NTDomain[128];         // account domain of those users; "." is the local machine
  char ForwardUnknown[260];   // where mail to unknown users goes (DomainFlagForwardUnknown)
  int32_t Flags;              // DomainFlag...
};

// One user (mailbox). Key `Alias` within `Domain`; mail clients log in by `Account`.
struct USERSTRUCT {
  int32_t Id;
  char Alias[128];            // local part of the user's address (key)
  char Domain[128];           // the user's domain; the flat store also accepts a "*" pattern
  char Password[81];          // login password (plain in memory)
  char Name[128];             // full name
  char Mailbox[128];          // mailbox directory below MailPath; with UserFlagRemote the forward address
  char Account[81];           // login name of POP3 and IMAP4 clients
  char MailAccount[255];      // remote mail accounts collected into this mailbox
  int32_t Flags;              // UserFlag...
  char CopyIn[255];           // copy address for mail delivered to this user
  char CopyOut[255];          // copy address for mail sent by this user
  char Responder[260];        // auto-responder answering this user's mail (UserFlagResponder)
  char AddToList[260];        // list each originator is added to (UserFlagAddToList)
  int32_t DeleteOlder;        // days (UserFlagDeleteOlder)
  int32_t ForwardOlder;       // days (UserFlagForwardOlder)
  char ForwardOlderTo[251];   // address old mail is forwarded to
  int32_t InfoOlder;          // days (UserFlagInfoOlder)
  int32_t Limit;              // mailbox size limit in KBytes (UserFlagLimit)
};

// One mailing list. Key `Alias` within `Domain`.
struct LISTSTRUCT {
  int32_t Id;
  char Alias[128];            // the list's local part (key)
  char Domain[128];
  char Name[128];             // the list's title
  char MemberFile[260];       // full path of the member file (LISTMEMBER rows)
  char IndexFile[260];        // full path of the file index (LISTFILE rows)
  char OwnerAlias[128];
  char OwnerDomain[128];
  int32_t Flags;              // ListFlag...
  int32_t OwnerPerm;          // ListPerm... bits of the owner
  int32_t MemberPerm;         // ListPerm... bits of members
  int32_t AllPerm;            // ListPerm... bits of everybody else
  char Responder[128];        // auto-responder used by the list
  char LogFile[260];
  char HeaderFile[260];       // text put ahead of each distributed message
  char FooterFile[260];       // text put after each distributed message
  int32_t MaxSize;            // largest message in KBytes (ListFlagMaxSize)
  int32_t MaxRecip;           // most recipients (ListFlagMaxRecip)
};

// One auto-responder. Key `Name` within `Domain`; an empty `Domain` answers for every domain.
struct AUTOSTRUCT {
  int32_t Id;
  char Name[128];             // the responder's name (key)
  char Domain[128];           // empty with AutoFlagGlobal
  char FileName[260];         // file whose text is the reply
  char ResText[260];          // reply text used instead of the file (AutoFlagText)
  int32_t Flags;              // AutoFlag...
  char LogFile[244];          // log of the replies sent (AutoFlagLog)
  int32_t BeginDate;          // DOS date word (AutoFlagBegin)
  int32_t BeginTime;          // DOS time word
  int32_t ExpireDate;         // DOS date word (AutoFlagExpire)
  int32_t ExpireTime;         // DOS time word
  char Mask[512];             // originators that are not answered, ";"-separated patterns
};

// One program alias: a local address whose mail runs a program. Key `Alias` within `Domain`.
struct EXECSTRUCT {
  int32_t Id;
  char Alias[128];            // local part (key)
  char Domain[128];
  char Name[128];             // title
  char Application[260];      // program to run
  char Arguments[260];        // its arguments, with placeholders
  char Keywords[512];         // keyword definitions (ExecFlagKeywords)
  char Mailbox[260];          // mailbox that also receives the message (ExecFlagMailbox)
  int32_t Flags;              // ExecFlag...
};

// One remote POP3 or IMAP4 account that the server collects. Key `Name` within `Domain`.
struct ACCOUNTSTRUCT {
  int32_t Id;
  char Name[32];              // the account's name (key; at most 31 characters)
  char Domain[128];           // empty with AccountFlagGlobal
  char Host[128];             // remote server
  char Login[128];            // login name at the remote server
  char Password[128];         // password at the remote server (plain in memory)
  char Schedule[512];         // collection schedule (schedule text)
  char RasProfile[128];       // dial-up entry (AccountFlagRas)
  char RasLogin[128];
  char RasPassword[128];      // plain in memory
  int32_t Flags;              // AccountFlag...
};

// One static route. Key `Name`; routes belong to no domain.
struct ROUTESTRUCT {
  int32_t Id;
  int32_t Type;               // RouteType...
  char Filter[512];           // the route's rule expression
  char Name[128];             // the route's name (key)
  char Destination[260];      // target address, host or domain, by Type
  char DLLName[260];          // filter plug-in library (RouteFlagFilterDll)
  char Schedule[512];         // schedule of the route's queue
  char RasProfile[128];       // dial-up entry (RouteFlagRas)
  char RasLogin[128];
  char RasPassword[80];       // plain in memory
  char EtrnNode[48];          // node name that releases the queue by ETRN (RouteFlagWaitEtrn)
  int32_t Flags;              // RouteFlag...
};

// One member of a mailing list: a row of the list's member file. No Id.
struct LISTMEMBER {
  char Address[128];          // the member's mail address; deletes find the member by it
  char Name[128];
};

// One file a list server offers: a row of the list's file index. No Id.
struct LISTFILE {
  char FileName[260];         // the name the file is offered under; deletes find the row by it
  char Path[260];             // full path of the file
  char Description[128];      // shown by INDEX
  int32_t Flags;              // ListFileFlag...
};

// ---------------------------------------------------------------------------
// DomainFlags
inline constexpr int32_t DomainFlagNtUsers = 0x1;
inline constexpr int32_t DomainFlagInfoAdmin = 0x2;
inline constexpr int32_t DomainFlagForwardUnknown = 0x4;
inline constexpr int32_t DomainFlagSearchOtherDomains = 0x8;
// Two bits telling what ForwardUnknown names.
inline constexpr int32_t DomainForwardKind = 0x30;
inline constexpr int32_t DomainForwardAddress = 0x00;      // a mail address
inline constexpr int32_t DomainForwardDomain = 0x20;       // a mail domain
inline constexpr int32_t DomainForwardHost = 0x10;         // a remote mail host
inline constexpr int32_t DomainForwardOriginalHost = 0x30; // the original domain used as host
inline constexpr int32_t DomainFlagInfoOriginator = 0x40;

// UserFlags
inline constexpr int32_t UserFlagRemote = 0x1;
inline constexpr int32_t UserFlagPopLookup = 0x2;
inline constexpr int32_t UserFlagAdmin = 0x4;
inline constexpr int32_t UserFlagListManager = 0x8;
inline constexpr int32_t UserFlagResponder = 0x10;
inline constexpr int32_t UserFlagAddToList = 0x20;
inline constexpr int32_t UserFlagImap4 = 0x40;
inline constexpr int32_t UserFlagLimit = 0x80;
inline constexpr int32_t UserFlagDeleteOlder = 0x100;
inline constexpr int32_t UserFlagForwardOlder = 0x200;
inline constexpr int32_t UserFlagLocalOnly = 0x400;
inline constexpr int32_t UserFlagAdminDomainOnly = 0x800;
inline constexpr int32_t UserFlagInfoOlder = 0x1000;

// ListFlags
inline constexpr int32_t ListFlagOwnerToFrom = 0x1;
inline constexpr int32_t ListFlagLowPriority = 0x2;
inline constexpr int32_t ListFlagCopyToOwner = 0x8;
inline constexpr int32_t ListFlagDenyExpn = 0x10;
inline constexpr int32_t ListFlagMaxSize = 0x100;
inline constexpr int32_t ListFlagMaxRecip = 0x200;
inline constexpr int32_t ListFlagReplyToOwner = 0x400;
inline constexpr int32_t ListFlagReplyToList = 0x800;
inline constexpr int32_t ListFlagToAll = 0x1000;
inline constexpr int32_t ListFlagToList = 0x2000;
inline constexpr int32_t ListFlagInfoJoin = 0x4000;
inline constexpr int32_t ListFlagInfoLeave = 0x8000;

// ListPerm (OwnerPerm, MemberPerm, AllPerm)
inline constexpr int32_t ListPermAdd = 0x1;
inline constexpr int32_t ListPermRemove = 0x2;
inline constexpr int32_t ListPermSend = 0x4;
inline constexpr int32_t ListPermReview = 0x8;
inline constexpr int32_t ListPermLists = 0x10;
inline constexpr int32_t ListPermIndex = 0x20;
inline constexpr int32_t ListPermGet = 0x40;

// AutoFlags
inline constexpr int32_t AutoFlagLog = 0x1;
inline constexpr int32_t AutoFlagGlobal = 0x2;
inline constexpr int32_t AutoFlagText = 0x4;
inline constexpr int32_t AutoFlagBegin = 0x8;
inline constexpr int32_t AutoFlagExpire = 0x10;
inline constexpr int32_t AutoFlagDeleteExpired = 0x20;

// ExecFlags
inline constexpr int32_t ExecFlagKeywords = 0x1;
inline constexpr int32_t ExecFlagMailbox = 0x2;

// AccountFlags
inline constexpr int32_t AccountFlagShared = 0x1;
inline constexpr int32_t AccountFlagRas = 0x2;
inline constexpr int32_t AccountFlagUserLogin = 0x4;
inline constexpr int32_t AccountFlagGlobal = 0x20;
inline constexpr int32_t AccountFlagImap4 = 0x40;
inline constexpr int32_t AccountFlagDelete = 0x80;
inline constexpr int32_t AccountFlagUnread = 0x100;
inline constexpr int32_t AccountFlagNoFirstReceived = 0x200;
inline constexpr int32_t AccountFlagNoAllReceived = 0x400;
inline constexpr int32_t AccountFlagNoTo = 0x800;
inline constexpr int32_t AccountFlagNoCc = 0x1000;
inline constexpr int32_t AccountFlagNoEnvelopeTo = 0x2000;
inline constexpr int32_t AccountFlagSyncOutbasket = 0x4000;
inline constexpr int32_t AccountFlagUserAlias = 0x8000;

// RouteType
inline constexpr int32_t RouteTypeAddress = 0;  // forward to a mail address
inline constexpr int32_t RouteTypeHost = 1;     // forward to a remote mail host
inline constexpr int32_t RouteTypeDomain = 2;   // forward to a mail domain

// RouteFlags
inline constexpr int32_t RouteFlagDomainAsHost = 0x4;
inline constexpr int32_t RouteFlagFilterDll = 0x8;
inline constexpr int32_t RouteFlagDelete = 0x10;
inline constexpr int32_t RouteFlagRas = 0x20;
inline constexpr int32_t RouteFlagWaitConnect = 0x40;
inline constexpr int32_t RouteFlagWaitEtrn = 0x80;

// ListFileFlags
inline constexpr int32_t ListFileFlagMime = 0x1;
