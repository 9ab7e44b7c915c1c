#include "mailproc/login_check.h"

#include <algorithm>

#include "common/address.h"
#include "common/firewall.h"
#include "common/login_text.h"
#include "mailproc/login_user.h"
#include "mailproc/maildb.h"
#include "mailproc/system_logon.h"
#include "platform/shortage.h"

namespace {

// Why a check could not be made: what could not be read, and for what.
std::string Unread(const platform::ShortageWatch& shortage, const char* what) {
  return std::string(what) + " could not be read (" +
         (shortage.seen() ? "the server is short of resources" : "the user database does not answer") +
         "): nothing counted";
}

// Who a login name may be, before any password is tried.
struct Resolved {
  LoginUserResult found = LoginUserResult::NoSuchUser;
  std::string unavailable;  // found Unavailable: why, for the log
  std::vector<USERSTRUCT> users;
  std::string local, domain;  // the name parsed: local part and domain
  std::string systemAccount;  // no user, and a system account holds the name
  std::vector<std::string> identities;
};

Resolved Resolve(const LoginRequest& request) {
  Resolved r;
  {
    std::string copy = request.name;
    ParseHeaderAddress(copy, r.local, r.domain, nullptr);
  }
  if (r.local.empty()) r.local = request.name;
  r.found = FindLoginUsers(request.name, r.users);
  if (r.found == LoginUserResult::Unavailable) {
    r.unavailable = LoginUserReason(r.found);
    return r;
  }
  for (const USERSTRUCT& u : r.users) r.identities.push_back(LoginIdentityOfUser(u.Alias, u.Domain));
  if (!r.identities.empty()) return r;
  bool held = false;
  if (request.systemAccounts) {
    const MailDbWatch db;
    const platform::ShortageWatch shortage;
    held = SystemAccountHeld(r.local, request.systemDomainFromName ? r.domain : std::string());
    // A name no account was found for, where the domains or the accounts
    // could not be read, may still be an account's.
    if (!held && (db.Unanswered() || shortage.seen())) {
      r.found = LoginUserResult::Unavailable;
      r.unavailable = Unread(shortage, "the system accounts");
      return r;
    }
  }
  if (held) {
    r.systemAccount = r.local;
    r.identities.push_back(LoginIdentityOfSystemAccount(r.local));
  } else {
    // Nobody: every spelling of the name still meets one count.
    r.identities.push_back(LoginIdentityOfName(r.local, r.domain));
  }
  return r;
}

std::string Seconds(int32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// Whom the guard counted a failure for, as the log names it: the user (the
// first, when the name is several users'), the system account, or the
// name that names nobody (the client's text: cleaned).
std::string Counted(const Resolved& who) {
  if (!who.users.empty()) {
    std::string text = std::string(who.users.front().Alias) + "@" + who.users.front().Domain;
    if (who.users.size() > 1) text += " and " + std::to_string(who.users.size() - 1) + " more";
    return CleanForLog(text);
  }
  const std::string& id = who.identities.front();
  return (who.systemAccount.empty() ? "the unknown name " : "the system account ") + CleanForLog(id.substr(2));
}

// The part of `who` the ticket lets be checked (users and identities stay
// side by side).
Resolved Covered(const Resolved& who, const LoginGuard::Ticket& ticket) {
  Resolved part = who;
  part.users.clear();
  part.identities.clear();
  for (size_t i = 0; i < who.identities.size(); ++i) {
    if (!ticket.Covers(i)) continue;
    if (i < who.users.size()) part.users.push_back(who.users[i]);
    part.identities.push_back(who.identities[i]);
  }
  return part;
}

}  // namespace

std::vector<std::string> LoginIdentities(const LoginRequest& request) { return Resolve(request).identities; }

LoginResult CheckLogin(const LoginRequest& request, LoginGuard& guard) {
  LoginResult result;
  // Every door's login passes here, so no door can look up a name or try a
  // password cut at a NUL. Nothing is tried, so nothing is counted.
  if (!IsLoginName(request.name) || !IsLoginPassword(request.password)) {
    result.verdict = LoginVerdict::Refused;
    result.reason = IsLoginName(request.name) ? "the password holds a NUL: refused unchecked"
                                              : "the name holds a control character: refused unchecked";
    return result;
  }
  const Resolved who = Resolve(request);
  if (who.found == LoginUserResult::Unavailable) {
    result.verdict = LoginVerdict::Unavailable;
    result.reason = who.unavailable;
    return result;
  }
  // A refusal that rests on what could not be read decides nothing: the
  // client is to come back, and nothing is counted against it.
  auto unavailable = [&](const std::string& reason) {
    result = LoginResult();
    result.verdict = LoginVerdict::Unavailable;
    result.reason = reason;
    return result;
  };

  const LoginGuard::Ticket ticket = guard.Admit(request.clientAddress, who.identities);
  if (!ticket.Admitted()) {
    const bool busy = ticket.verdict() == LoginGuard::Verdict::Busy;
    result.verdict = busy ? LoginVerdict::Busy : LoginVerdict::Paused;
    result.delayMs = ticket.WaitMs();
    result.reason = busy ? "not checked: another login from the address or for the user is being checked after "
                           "failed logins"
                         : "not checked: too many failed logins from the address or for the user (the next check in " +
                               Seconds(result.delayMs) + ")";
    return result;
  }

  // What this check may try: every user the name may be, or (from an
  // address known for some of them, while the others' pauses run) those.
  const Resolved tried = ticket.CoversAll() ? who : Covered(who, ticket);

  auto refuse = [&](const std::string& reason) {
    const LoginGuard::Failure f = guard.Failed(request.clientAddress, tried.identities);
    result.verdict = LoginVerdict::Refused;
    result.delayMs = f.pauseMs;
    result.reason = reason + " (failure " + std::to_string(f.identityFailures) + " for " + Counted(tried) +
                    "; the next check in " + Seconds(f.pauseMs) + ")";
    if (!ticket.CoversAll()) {
      // The password may be another's whose pause runs: not a failure to
      // answer, but a login to come back with.
      result.verdict = LoginVerdict::Paused;
      result.delayMs = std::max(f.pauseMs, ticket.WaitMs());
      result.reason += "; not checked for the other users of the name (the next check in " +
                       Seconds(ticket.WaitMs()) + ")";
    }
    return result;
  };

  // A user the port does not serve, with his right password: answered as
  // `refuse` would answer a wrong one, after as long, with nothing counted.
  auto refuseUncounted = [&](const std::string& reason) {
    result.verdict = LoginVerdict::Refused;
    result.delayMs = guard.Look(request.clientAddress, tried.identities).failurePauseMs;
    result.reason = reason + " (the password was right: no failure counted)";
    if (!ticket.CoversAll()) {
      result.verdict = LoginVerdict::Paused;
      result.delayMs = std::max(result.delayMs, ticket.WaitMs());
    }
    return result;
  };

  if (request.maxPassword != 0 && request.password.size() > request.maxPassword) return refuse("password too long");

  if (!tried.users.empty()) {
    const LoginUserResult picked = PickLoginUser(tried.users, request.password, result.user);
    if (picked != LoginUserResult::Found) return refuse(LoginUserReason(picked));
    const std::string address = std::string(result.user.Alias) + "@" + result.user.Domain;
    const platform::ShortageWatch shortage;
    if (request.firewallService != 0 &&
        CheckFirewall(request.clientAddress.c_str(), request.firewallService, nullptr, address.c_str()) != 1) {
      if (shortage.seen()) return unavailable(Unread(shortage, "the firewall rules"));
      result.verdict = LoginVerdict::FirewallRefused;
      result.reason = "refused by the firewall rules";
      return result;
    }
    if (request.serves && !request.serves(result.user)) return refuseUncounted(request.notServed);
    guard.Succeeded(request.clientAddress, LoginIdentityOfUser(result.user.Alias, result.user.Domain));
    result.verdict = LoginVerdict::LoggedIn;
    result.reason = "accepted";
    return result;
  }

  if (who.systemAccount.empty()) return refuse(LoginUserReason(LoginUserResult::NoSuchUser));
  std::string reason = LoginUserReason(LoginUserResult::NoSuchUser);
  const MailDbWatch db;
  const platform::ShortageWatch shortage;
  switch (SystemAccountLogon(who.systemAccount, request.systemDomainFromName ? who.domain : std::string(),
                             request.password, reason)) {
    case SystemLogon::Accepted:
      guard.Succeeded(request.clientAddress, who.identities.front());
      result.verdict = LoginVerdict::LoggedIn;
      result.systemAccount = who.systemAccount;
      result.reason = "accepted";
      return result;
    case SystemLogon::Refused:
    case SystemLogon::None:
      break;
  }
  if (db.Unanswered() || shortage.seen()) return unavailable(Unread(shortage, "the system account"));
  return refuse(reason);
}
