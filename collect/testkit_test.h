// Test support for the collectors' dialogue tests (IMAP4 and POP3): the
// mailbox run of the local user joe of mail.test, collecting `account` from
// 127.0.0.1 as `login` with the password "remote-secret", over `sock`.
#pragma once

#include <string>

#include "collect/account_run.h"

inline MailboxRun JoeMailboxRun(int sock, const ACCOUNTSTRUCT& account, const std::string& login) {
  MailboxRun run;
  run.sock = sock;
  run.account = &account;
  run.userAlias = "joe";
  run.userDomain = "mail.test";
  run.logUser = "joe";
  run.login = login;
  run.password = "remote-secret";
  run.serverAddress = "127.0.0.1";
  return run;
}
