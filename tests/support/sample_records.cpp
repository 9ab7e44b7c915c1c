/*
 * Builds one fixed, filled-in record for each kind, always from zeroed memory, with texts going
 * through SetText and numbers assigned directly. The keyed overload in the header starts from
 * these records and replaces the Id, the key and whatever must be unique. The specializations are
 * declared in the header, so a new kind needs its declaration there and its body here.
 */
#include "tests/support/sample_records.h"

namespace tavrin_test {

namespace {

// Clears the bytes as a whole, padding included, where setting the fields one by one would leave
// the gaps undefined. This suits only plain structs without constructors or pointers to own.
template <class R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

}  // namespace

template <>
DOMAINSTRUCT SampleRecord<DOMAINSTRUCT>() {
  auto r = Zeroed<DOMAINSTRUCT>();
  r.Id = 12;
  SetText(r.Name, "example.org");
  SetText(r.Description, "Main domain");
  // Two names in one field: the semicolon has to come through a store or a line unchanged.
  SetText(r.AdminAlias, "postmaster;abuse");
  SetText(r.AdminMailbox, "admin");
  SetText(r.ListservAlias, "listserv");
  SetText(r.NTAccount, "mailusers");
  SetText(r.NTDomain, ".");
  SetText(r.ForwardUnknown, "catch@example.org");
  r.Flags = 0x45;
  return r;
}

// Refers to other samples by name: MailAccount "remote1" is the account sample, Responder "away"
// the responder and AddToList "fans" the list. Renaming one of them means changing it here too.
template <>
USERSTRUCT SampleRecord<USERSTRUCT>() {
  auto r = Zeroed<USERSTRUCT>();
  r.Id = 7;
  SetText(r.Alias, "jane");
  SetText(r.Domain, "example.org");
  SetText(r.Password, "s3cret");
  SetText(r.Name, "Jane Doe");
  SetText(r.Mailbox, "jane");
  SetText(r.Account, "jdoe");
  SetText(r.MailAccount, "remote1");
  // Bits 0, 6 and 12 (1 + 64 + 4096 = 4161), so a flag field cut to one byte would lose the
  // highest and show it.
  r.Flags = 0x1041;
  SetText(r.CopyIn, "in@example.org");
  SetText(r.CopyOut, "out@example.org");
  SetText(r.Responder, "away");
  SetText(r.AddToList, "fans");
  r.DeleteOlder = 30;
  r.ForwardOlder = 20;
  SetText(r.ForwardOlderTo, "archive@example.org");
  r.InfoOlder = 9;
  r.Limit = 5000;
  return r;
}

template <>
LISTSTRUCT SampleRecord<LISTSTRUCT>() {
  auto r = Zeroed<LISTSTRUCT>();
  r.Id = 3;
  SetText(r.Alias, "fans");
  SetText(r.Domain, "example.org");
  SetText(r.Name, "Fan club");
  // The keyed overload replaces all five file paths of this record: key "a" in domain "b.c" gives
  // "lists/a_b.c.mbr" as MemberFile.
  SetText(r.MemberFile, "/srv/lists/fans.mbr");
  SetText(r.IndexFile, "/srv/lists/fans.idx");
  SetText(r.OwnerAlias, "jane");
  SetText(r.OwnerDomain, "example.org");
  r.Flags = 0x301;
  r.OwnerPerm = 127;
  r.MemberPerm = 12;
  r.AllPerm = 1;
  SetText(r.Responder, "fanreply");
  SetText(r.LogFile, "/srv/lists/fans.log");
  SetText(r.HeaderFile, "/srv/lists/head.txt");
  SetText(r.FooterFile, "/srv/lists/foot.txt");
  r.MaxSize = 100;
  r.MaxRecip = 500;
  return r;
}

template <>
AUTOSTRUCT SampleRecord<AUTOSTRUCT>() {
  auto r = Zeroed<AUTOSTRUCT>();
  r.Id = 5;
  SetText(r.Name, "away");
  SetText(r.Domain, "example.org");
  SetText(r.FileName, "/srv/away.txt");
  SetText(r.ResText, "Back soon");
  r.Flags = 0x1D;  // log, text reply, begin and expiry
  SetText(r.LogFile, "/srv/away.log");
  // The begin lies before the expiry by date (9825 < 9856) although its time is the larger number
  // (24576 > 1), so code that compares times without dates gets the order wrong.
  r.BeginDate = 9825;
  r.BeginTime = 24576;
  r.ExpireDate = 9856;
  r.ExpireTime = 1;
  SetText(r.Mask, "*daemon*");
  return r;
}

template <>
EXECSTRUCT SampleRecord<EXECSTRUCT>() {
  auto r = Zeroed<EXECSTRUCT>();
  r.Id = 44;
  SetText(r.Alias, "run");
  SetText(r.Domain, "example.org");
  SetText(r.Name, "Runner");
  SetText(r.Application, "/usr/bin/prog");
  // Holds a blank and a percent sign, which show whether the text is passed on as data or split or
  // formatted on the way.
  SetText(r.Arguments, "-f %s");
  SetText(r.Keywords, "go;stop");
  SetText(r.Mailbox, "runbox");
  r.Flags = 3;
  return r;
}

template <>
ACCOUNTSTRUCT SampleRecord<ACCOUNTSTRUCT>() {
  auto r = Zeroed<ACCOUNTSTRUCT>();
  r.Id = 8;
  SetText(r.Name, "remote1");
  SetText(r.Domain, "example.org");
  SetText(r.Host, "pop.example.net");
  SetText(r.Login, "jd");
  SetText(r.Password, "pw1");
  SetText(r.Schedule, "every hour");
  SetText(r.RasProfile, "isp");
  SetText(r.RasLogin, "raslogin");
  SetText(r.RasPassword, "raspw");
  r.Flags = 0x185;
  return r;
}

template <>
ROUTESTRUCT SampleRecord<ROUTESTRUCT>() {
  // No domain is set for a route; the keyed overload writes one only for kinds that
  // records::HasDomain accepts.
  auto r = Zeroed<ROUTESTRUCT>();
  r.Id = 2;
  r.Type = 1;
  SetText(r.Filter, "To:*@partner.example");
  SetText(r.Name, "partner");
  SetText(r.Destination, "mx.partner.example");
  SetText(r.DLLName, "filter.so");
  SetText(r.Schedule, "nightly");
  SetText(r.RasProfile, "isp");
  SetText(r.RasLogin, "rl");
  SetText(r.RasPassword, "rp");
  SetText(r.EtrnNode, "partner-node");
  r.Flags = 0xA0;  // dial-up, wait for ETRN
  return r;
}

template <>
LISTMEMBER SampleRecord<LISTMEMBER>() {
  auto r = Zeroed<LISTMEMBER>();
  SetText(r.Address, "bob@example.net");
  SetText(r.Name, "Bob");
  return r;
}

template <>
LISTFILE SampleRecord<LISTFILE>() {
  auto r = Zeroed<LISTFILE>();
  // This name is also the end of Path, so only a comparison of the whole text tells the two fields
  // apart.
  SetText(r.FileName, "faq.txt");
  SetText(r.Path, "/srv/lists/faq.txt");
  SetText(r.Description, "Questions");
  r.Flags = 1;
  return r;
}

}  // namespace tavrin_test
