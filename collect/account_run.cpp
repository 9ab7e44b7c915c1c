#include "collect/account_run.h"

#include <map>
#include <memory>

#include "collect/remote_client.h"
#include "common/address.h"
#include "common/dialup.h"
#include "common/ascii.h"
#include "common/eventlog.h"
#include "mailproc/account_scope.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "userdb/tvr_db.h"

namespace {

void LogSystem(const CollectorKind& kind, int32_t level, const std::string& text, const char* host = "SYSTEM") {
  WriteLogLine(level, 0, host, nullptr, "***", text.c_str(), -1, kind.logPrefix, nullptr, false);
}

// The dial-up line and the host of one collection; released on every way out.
class Connection {
 public:
  Connection(const ACCOUNTSTRUCT& a, const CollectorKind& kind) : a_(a), kind_(kind) {}
  ~Connection() {
    if (rasOpen_) CloseSharedRasConnection(a_.RasProfile, kind_.rasOwner);
  }

  // Dial-up (when the account wants it) and the host lookup.
  bool Prepare() {
    if (a_.Flags & AccountFlagRas) {
      std::string err;
      if (OpenSharedRasConnection(a_.RasProfile, a_.RasLogin, a_.RasPassword, err, kind_.rasOwner) == 0) {
        LogSystem(kind_, 0, "Could not open dial-up profile '" + std::string(a_.RasProfile) + "';" + err + "\r\n");
        return false;
      }
      rasOpen_ = true;
    }
    // An unknown host ends the run without a log line of its own.
    return ResolveRemoteHost(a_.Host, dotted_, peer_);
  }

  platform::UniqueFd Connect() {
    platform::UniqueFd sock = ConnectRemoteHost(dotted_, kind_.port, kind_.stopping);
    if (!sock) LogSystem(kind_, 1, "Connection timed out\r\n", dotted_.c_str());
    return sock;
  }

  const std::string& dotted() const { return dotted_; }
  const std::string& peer() const { return peer_; }

 private:
  const ACCOUNTSTRUCT& a_;
  const CollectorKind& kind_;
  bool rasOpen_ = false;
  std::string dotted_, peer_;
};

// Gives the row back whatever happens.
struct RowRelease {
  RemoteAccountTable& table;
  const CollectionRequest& request;
  ~RowRelease() { table.Finish(request); }
};

// Whether the account is the one the user's domain reaches by its name,
// asked once per domain and run.
class DomainScope {
 public:
  explicit DomainScope(const ACCOUNTSTRUCT& a) : a_(a) {}
  bool Serves(const std::string& domain) {
    const std::string key = AsciiLowerCopy(domain);
    auto it = known_.find(key);
    if (it == known_.end()) it = known_.emplace(key, AccountServesDomain(a_, domain)).first;
    return it->second;
  }

 private:
  const ACCOUNTSTRUCT& a_;
  std::map<std::string, bool> known_;
};

}  // namespace

bool RunAccountCollection(const CollectionRequest& request, RemoteAccountTable& table, const CollectorKind& kind) {
  RowRelease release{table, request};
  ACCOUNTSTRUCT a{};
  if (!ReadAccountOfDomain(request.accountName, request.accountDomain, &a)) return false;
  const int64_t limit = CollectionSizeLimit(request.scheduleEntry);

  if (a.Flags & AccountFlagShared) {
    LogSystem(kind, 3,
              "Connecting to " + std::string(a.Host) + " for shared POP account '" + a.Name + "'\r\n");
    Connection conn(a, kind);
    if (!conn.Prepare()) return false;
    platform::UniqueFd sock = conn.Connect();
    if (!sock) return false;
    MailboxRun run;
    run.sock = sock.get();
    run.account = &a;
    run.shared = true;
    run.login = a.Login;
    run.password = a.Password;
    run.serverAddress = conn.dotted();
    run.peerText = conn.peer();
    run.sizeLimit = limit;
    bool ok = kind.fetch(run);
    sock.reset();
    LogSystem(kind, 3, "Connection closed\r\n");
    return ok;
  }

  std::unique_ptr<Connection> conn;
  bool ok = true;
  DomainScope scope(a);
  USERSTRUCT u{};
  int32_t lastId = 0;
  for (int pos = 0; TVR_DB_GetUserPos(MailDb(), pos, nullptr, &u); ++pos) {
    // A positioned read gives the next user at or after the position: the
    // same user again after a gap in the listing.
    if (pos > 0 && u.Id == lastId) continue;
    lastId = u.Id;
    if (!u.MailAccount[0] || !MatchPatternList(a.Name, u.MailAccount, ';')) continue;
    if (!scope.Serves(u.Domain)) {
      // Another domain's account: never collected for this user, whoever
      // named it in his record.
      if (!IsGlobalAccount(a))
        LogSystem(kind, 1,
                  "User <" + std::string(u.Alias) + "@" + u.Domain + "> names account '" + a.Name + "' of domain " +
                      a.Domain + "; it is not collected for him\r\n");
      continue;
    }
    if (kind.stopping && kind.stopping()) break;
    if (!conn) {
      conn = std::make_unique<Connection>(a, kind);
      if (!conn->Prepare()) return false;
    } else {
      platform::SleepMs(1000);
    }
    platform::UniqueFd sock = conn->Connect();
    if (!sock) return false;
    LogSystem(kind, 3,
              "Connecting to " + std::string(a.Host) + " for user <" + u.Alias + "@" + u.Domain + ">\r\n",
              conn->dotted().c_str());
    MailboxRun run;
    run.sock = sock.get();
    run.account = &a;
    run.userAlias = u.Alias;
    run.userDomain = u.Domain;
    run.login = a.Login;
    run.password = a.Password;
    run.logUser = u.Alias;
    if (kind.perUserLogin) kind.perUserLogin(a, u, run);
    run.serverAddress = conn->dotted();
    run.peerText = conn->peer();
    run.sizeLimit = limit;
    ok = kind.fetch(run) && ok;
    sock.reset();
    LogSystem(kind, 3, "Connection closed\r\n");
  }
  return ok;
}
