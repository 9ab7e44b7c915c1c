/*
 * Sets up and resets the mail state that one fuzzing process keeps across its inputs. Settings go
 * in first, then the database is opened and made the process's handle. Domains and users are saved
 * through that handle, so they can only be added after the open. A failed open or save aborts.
 * Clearing after an input leaves the config folder alone, so the saved records serve the whole
 * run.
 */
#include "fuzz/fuzz_mail.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/address.h"
#include "common/records.h"
#include "fuzz/fuzz_home.h"
#include "mailproc/maildb.h"
#include "mailproc/routetable.h"
#include "userdb/tvr_db.h"

namespace fuzz_support {

uint64_t HashInput(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

void OpenMailDatabase(const std::string& configPath) {
  if (TVR_DB_InitDatabase(1, configPath.c_str(), 0, false) == 0) abort();
  SetMailDatabaseHandle(1);
}

void AddDomain(const char* name, const char* forward) {
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, name, sizeof d.Name);
  CopyBounded(d.AdminAlias, "postmaster", sizeof d.AdminAlias);
  CopyBounded(d.AdminMailbox, "admin", sizeof d.AdminMailbox);
  CopyBounded(d.ListservAlias, "listserv", sizeof d.ListservAlias);
  CopyBounded(d.ForwardUnknown, forward, sizeof d.ForwardUnknown);
  if (TVR_DB_SaveDomain(MailDb(), &d) < 0) abort();
}

void AddUser(const char* alias, const char* domain, const char* mailbox, const char* password,
             int32_t flags) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, alias, sizeof u.Alias);
  CopyBounded(u.Domain, domain, sizeof u.Domain);
  CopyBounded(u.Mailbox, mailbox, sizeof u.Mailbox);
  CopyBounded(u.Account, alias, sizeof u.Account);
  CopyBounded(u.Password, password, sizeof u.Password);
  CopyBounded(u.Name, "Joe Bloggs", sizeof u.Name);
  u.Flags = flags;
  if (TVR_DB_SaveUser(MailDb(), &u) < 0) abort();
}

void OpenJoesHome(ServerSettingsBlock server, int32_t joeFlags) {
  server.Domain = "mail.test";
  SetServerSettings(server);
  SetSmtpSettings(SmtpSettingsBlock());
  OpenMailDatabase(MakeFuzzHome().config);
  AddDomain("mail.test");
  AddUser("joe", "mail.test", "mail.test/joe", "secret", joeFlags);
  LoadRouteTable();
}

void ClearAfterInput() {
  const FuzzHome& home = MakeFuzzHome();
  EmptyFolder(home.mail);
  RemoveFilesBelow(home.temp);
  TruncateFilesBelow(home.log);
}

// With "ab\ncd" and pos 0 this returns "ab\n" and sets pos to 3, then "cd" and 5. At the end of
// the input it returns an empty view and pos stays, so callers loop while pos < size.
std::string_view NextLine(std::string_view input, size_t& pos) {
  size_t lf = input.find('\n', pos);
  size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
  std::string_view line = input.substr(pos, end - pos);
  pos = end;
  return line;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  // A folder that cannot be opened sets ec and ends the loop before its first pass, so a missing
  // one counts as empty.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    std::filesystem::remove_all(it->path(), ec);
}

}  // namespace fuzz_support
