/*
 * Works out where a collection's UID files and removal ledger lie and looks up or appends UIDs
 * there. The path functions only build names and answer "" for unsafe ones. The four UID functions
 * all pass through UidFile, which has TakeOverCollectionFile prepare the file before it is read or
 * appended to. A caller that takes a path from CollectionLedgerFile has to make that call itself.
 */
#include "collect/account_files.h"

#include <unistd.h>

#include "common/ascii.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

constexpr const char* kDomainsFolder = "/domains/";
constexpr const char* kLedgerFolder = "/removing/";

std::string CacheFolder() { return GetServerSettings()->CachePath; }

// The folder of the account's own files; "" when its domain is unsafe.
std::string AccountFolder(const ACCOUNTSTRUCT& a) {
  // Lower case makes "Local.Test" and "local.test" share one folder.
  const std::string domain = AsciiLowerCopy(a.Domain);
  if (domain.empty()) return CacheFolder();
  if (!platform::IsPlainFileName(domain)) return std::string();
  return CacheFolder() + kDomainsFolder + domain;
}

std::string SharedUidName(const std::string& account, CollectorProtocol protocol) {
  return protocol == CollectorProtocol::Pop3 ? account + ".uid" : "." + account;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

std::string CollectionUidFile(const ACCOUNTSTRUCT& account, CollectorProtocol protocol,
                              const std::string& userDomain) {
  const std::string name = account.Name;
  if (!platform::IsPlainFileName(name)) return std::string();
  // A per-user run never looks at the account's own Domain: account isp for users of local.test
  // gives isp.local.test.uid, or local.test.isp for IMAP4, directly in the cache folder.
  if (!userDomain.empty()) {
    if (!platform::IsPlainFileName(userDomain)) return std::string();
    return CacheFolder() + "/" +
           (protocol == CollectorProtocol::Pop3 ? name + "." + userDomain + ".uid" : userDomain + "." + name);
  }
  const std::string folder = AccountFolder(account);
  return folder.empty() ? std::string() : folder + "/" + SharedUidName(name, protocol);
}

std::string CollectionLedgerFile(const ACCOUNTSTRUCT& account) {
  const std::string name = account.Name;
  const std::string folder = AccountFolder(account);
  if (!platform::IsPlainFileName(name) || folder.empty()) return std::string();
  return folder + kLedgerFolder + name;
}

namespace {

// The UID file of a run, taken over at its first use; "" when the names are
// unsafe.
std::string UidFile(const ACCOUNTSTRUCT& account, CollectorProtocol protocol, const std::string& qualifier) {
  std::string path = CollectionUidFile(account, protocol, qualifier);
  return TakeOverCollectionFile(account, path) ? path : std::string();
}

// False can also mean that the names are unsafe or the file could not be prepared, not just that
// the UID is new.
bool UidKnown(const ACCOUNTSTRUCT& account, CollectorProtocol protocol, const std::string& qualifier,
              const std::string& uid) {
  const std::string path = UidFile(account, protocol, qualifier);
  return !path.empty() && UidFileContains(path, uid);
}

bool RememberUid(const ACCOUNTSTRUCT& account, CollectorProtocol protocol, const std::string& qualifier,
                 const std::string& uid) {
  const std::string path = UidFile(account, protocol, qualifier);
  return !path.empty() && UidFileAppend(path, uid);
}

}  // namespace

bool ImapUidKnown(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid) {
  return UidKnown(account, CollectorProtocol::Imap4, qualifier, uid);
}

bool ImapRememberUid(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid) {
  return RememberUid(account, CollectorProtocol::Imap4, qualifier, uid);
}

bool Pop3UidKnown(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid) {
  return UidKnown(account, CollectorProtocol::Pop3, qualifier, uid);
}

bool Pop3RememberUid(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid) {
  return RememberUid(account, CollectorProtocol::Pop3, qualifier, uid);
}

bool TakeOverCollectionFile(const ACCOUNTSTRUCT& account, const std::string& path) {
  if (path.empty()) return false;
  const std::string folder = AccountFolder(account);
  const std::string own = folder + "/";
  // Only the files in a domain's folder have a name of their own.
  if (account.Domain[0] == '\0' || path.compare(0, own.size(), own) != 0) return true;
  // An existing file is left alone even when empty; copying again would bring back entries removed
  // since.
  if (Exists(path)) return true;
  // The part below the domain folder is kept whole, so domains/local.test/removing/isp starts from
  // removing/isp.
  const std::string rest = path.substr(own.size());
  const std::string old = CacheFolder() + "/" + rest;
  std::string text;
  // An old file that cannot be read stops here before anything is created. An empty file made now
  // would pass the check above next time, and the old records would never be copied. With no old
  // file, text stays empty and an empty file is written.
  if (Exists(old) && !platform::ReadFile(old, text)) return false;
  const size_t slash = path.rfind('/');
  // For a ledger this also makes the removing folder inside the domain's folder.
  return platform::MakeDirs(path.substr(0, slash), 0700) && platform::WriteFileAtomic(path, text, 0600);
}
