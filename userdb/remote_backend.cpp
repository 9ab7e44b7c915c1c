#include "userdb/remote_backend.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/sockline.h"
#include "common/streamlines.h"

namespace userdb {
namespace {

constexpr int32_t kBufferSize = 8192;
// The first wait is the server's time to act (a save may touch a big
// database); once an answer has begun, its rest follows quickly.
constexpr int kFirstWaitMs = 20000;
constexpr int kNextWaitMs = 2000;

bool Travels(const char* text) { return !text || !std::strpbrk(text, "|\r\n"); }

template <size_t N>
std::string Str(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

std::string Join(const std::vector<std::string>& fields) {
  std::string s;
  for (size_t i = 0; i < fields.size(); ++i) s += (i ? "|" : "") + fields[i];
  return s + "\r\n";
}

class RemoteBackend final : public Backend {
 public:
  explicit RemoteBackend(const BackendConfig& c) : sock_(c.socket) {}

  int Open() override { return sock_; }
  void Close() override {}  // the socket is the caller's

  // --- Domains and routes: no domain argument ---------------------------------
  int GetDomainPos(DOMAINSTRUCT* out, const std::string&, Walk walk, int pos) override {
    return Walked(out, "DOMAIN", walk, pos, nullptr, false) ? Found(pos) : -1;
  }
  bool GetDomain(DOMAINSTRUCT* out, const std::string&, const char* name) override {
    return Lookup(out, "DOMAIN", name, nullptr, false);
  }
  int SaveDomain(DOMAINSTRUCT* r, const std::string&, const char*) override { return Save(r, "DOMAIN"); }
  int DeleteDomain(DOMAINSTRUCT* r, const std::string&, const char*) override {
    return Delete("DOMAIN", {Str(r->Name), "", "", "", "", "", "", "", "", std::to_string(r->Id)});
  }

  int GetRoutePos(ROUTESTRUCT* out, const std::string&, Walk walk, int pos) override {
    return Walked(out, "ROUTE", walk, pos, nullptr, false) ? Found(pos) : -1;
  }
  bool GetRoute(ROUTESTRUCT* out, const std::string&, const char* name) override {
    return Lookup(out, "ROUTE", name, nullptr, false);
  }
  int SaveRoute(ROUTESTRUCT* r, const std::string&) override { return Save(r, "ROUTE"); }
  int DeleteRoute(ROUTESTRUCT* r, const std::string&) override {
    return Delete("ROUTE", {"", "0", Str(r->Name), "", "", "", "", "", "", "", std::to_string(r->Id)});
  }

  // --- Kinds with a domain ------------------------------------------------------
  int GetUserPos(USERSTRUCT* out, const std::string&, Walk walk, int pos, const char* filter) override {
    return Walked(out, "USER", walk, pos, filter, true) ? Found(pos) : -1;
  }
  bool GetUser(USERSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup(out, "USER", alias, domain, true);
  }
  int SaveUser(USERSTRUCT* r, const std::string&, const char*) override { return Save(r, "USER"); }
  int DeleteUser(USERSTRUCT* r, const std::string&, const char*) override {
    return Delete("USER", {Str(r->Alias), Str(r->Domain), "", "", "", "", "0", "", "", "", "", "0", "0", "", "0",
                           std::to_string(r->Id)});
  }
  bool AuthenticateUser(USERSTRUCT*, const std::string&, const char*, const char*) override { return false; }
  bool GetUserByAccount(USERSTRUCT*, const std::string&, const char*) override { return false; }

  int GetListPos(LISTSTRUCT* out, const std::string&, Walk walk, int pos, const char* filter) override {
    return Walked(out, "LIST", walk, pos, filter, true) ? Found(pos) : -1;
  }
  bool GetList(LISTSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup(out, "LIST", alias, domain, true);
  }
  int SaveList(LISTSTRUCT* r, const std::string&, const char*) override { return Save(r, "LIST"); }
  int DeleteList(LISTSTRUCT* r, const std::string&, const char*) override {
    return Delete("LIST", {Str(r->Alias), Str(r->Domain), "", "", "", "", "0", "", "", "", "0", "0", "0", "", "",
                           "0", "0", std::to_string(r->Id)});
  }

  int GetAutoPos(AUTOSTRUCT* out, const std::string&, Walk walk, int pos, const char* filter) override {
    return Walked(out, "AUTO", walk, pos, filter, true) ? Found(pos) : -1;
  }
  bool GetAuto(AUTOSTRUCT* out, const std::string&, const char* name, char* domain) override {
    return Lookup(out, "AUTO", name, domain, true);
  }
  int SaveAuto(AUTOSTRUCT* r, const std::string&, const char*) override { return Save(r, "AUTO"); }
  int DeleteAuto(AUTOSTRUCT* r, const std::string&, const char*) override {
    // The Domain goes where the AUTO parser reads it (sixth field), so the
    // server deletes the responder of that domain.
    return Delete("AUTO", {Str(r->Name), "", "0", "", "", Str(r->Domain), "", std::to_string(r->Id)});
  }

  int GetExecPos(EXECSTRUCT* out, const std::string&, Walk walk, int pos, const char* filter) override {
    return Walked(out, "EXEC", walk, pos, filter, true) ? Found(pos) : -1;
  }
  bool GetExec(EXECSTRUCT* out, const std::string&, const char* alias, char* domain) override {
    return Lookup(out, "EXEC", alias, domain, true);
  }
  int SaveExec(EXECSTRUCT* r, const std::string&, const char*) override { return Save(r, "EXEC"); }
  int DeleteExec(EXECSTRUCT* r, const std::string&, const char*) override {
    return Delete("EXEC", {Str(r->Alias), Str(r->Domain), "", "", "", "", "0", "", std::to_string(r->Id)});
  }

  int GetAccountPos(ACCOUNTSTRUCT* out, const std::string&, Walk walk, int pos, const char* filter) override {
    return Walked(out, "POPA", walk, pos, filter, true) ? Found(pos) : -1;
  }
  bool GetAccount(ACCOUNTSTRUCT* out, const std::string&, const char* name, char* domain) override {
    return Lookup(out, "POPA", name, domain, true);
  }
  int SaveAccount(ACCOUNTSTRUCT* r, const std::string&, const char*) override { return Save(r, "POPA"); }
  int DeleteAccount(ACCOUNTSTRUCT* r, const std::string&, const char*) override {
    return Delete("POPA", {Str(r->Name), "", "", "", "0", "", "", "", Str(r->Domain), "", "", std::to_string(r->Id)});
  }

  // --- List members and files -------------------------------------------------
  bool GetListMemberPos(LISTMEMBER* out, const char* file, int pos) override {
    if (!Travels(file)) return false;
    std::string req = "GETSTREAM MEMBER " + std::string(file ? file : "") + "|#" + std::to_string(pos) + "\r\n";
    return Get(out, req) && out->Address[0] != '\0';
  }
  bool AddListMember(const LISTMEMBER* m, const char* file) override {
    if (Travels(file) && Travels(m->Address) && Travels(m->Name))
      Exchange(Join({"PUTSTREAM LIST ADDMEMBER", file ? file : "", Str(m->Address), Str(m->Name)}), nullptr);
    return false;  // the request is sent; no success is reported for it
  }
  int DeleteListMember(const LISTMEMBER* m, const char* file) override {
    if (Travels(file) && Travels(m->Address) && Travels(m->Name))
      Exchange(Join({"PUTSTREAM LIST DELETEMEMBER", file ? file : "", Str(m->Address), Str(m->Name)}), nullptr);
    return 1;
  }
  bool GetListFilePos(LISTFILE* out, const char* file, int pos) override {
    if (!Travels(file)) return false;
    std::string req = "GETSTREAM LFILE " + std::string(file ? file : "") + "|#" + std::to_string(pos) + "\r\n";
    return Get(out, req) && out->FileName[0] != '\0';
  }
  bool AddListFile(const LISTFILE* f, const char* file) override {
    if (Travels(file) && Travels(f->FileName) && Travels(f->Path) && Travels(f->Description))
      Exchange(Join({"PUTSTREAM LIST ADDLFILE", file ? file : "", Str(f->FileName), Str(f->Path),
                     Str(f->Description), std::to_string(f->Flags)}),
               nullptr);
    return false;
  }
  int DeleteListFile(const LISTFILE* f, const char* file) override {
    if (Travels(file) && Travels(f->FileName) && Travels(f->Path) && Travels(f->Description))
      Exchange(Join({"PUTSTREAM LIST DELETELFILE", file ? file : "", Str(f->FileName), Str(f->Path),
                     Str(f->Description), std::to_string(f->Flags)}),
               nullptr);
    return 1;
  }

 private:
  static int Found(int pos) { return pos < 0 ? 0 : pos; }

  // Sends `request` and reads the answer into `answer` (when given) until
  // `end` arrived: CRLF after a record line, ">" after a PUTSTREAM (whose
  // answer "<Id>>" has no line end, so waiting for one would cost a
  // time-out on every save). False when the request could not be sent or
  // nothing came back.
  bool Exchange(const std::string& request, std::string* answer, const char* end = ">") {
    std::lock_guard<std::mutex> g(mu_);
    if (sock_ <= 0) return false;
    if (!SendAll(sock_, request.data(), static_cast<int32_t>(request.size()))) return false;
    std::string got;
    int waitMs = kFirstWaitMs;
    while (got.find(end) == std::string::npos && got.size() < static_cast<size_t>(kBufferSize)) {
      pollfd p{sock_, POLLIN, 0};
      int r = ::poll(&p, 1, waitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char chunk[512];
      ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
      waitMs = kNextWaitMs;
    }
    if (got.empty()) return false;
    if (answer) *answer = std::move(got);
    return true;
  }

  // A GET: the answer's first line parsed into `out`. Nothing back: `out`
  // stays as it was and the result is false.
  template <class R>
  bool Get(R* out, const std::string& request) {
    std::string answer;
    if (!Exchange(request, &answer, "\r\n")) return false;
    size_t eol = answer.find("\r\n");
    ParseRecordLine(std::string_view(answer).substr(0, eol), out);
    return true;
  }

  static const char* KeyOf(const DOMAINSTRUCT& r) { return r.Name; }
  static const char* KeyOf(const ROUTESTRUCT& r) { return r.Name; }
  static const char* KeyOf(const USERSTRUCT& r) { return r.Alias; }
  static const char* KeyOf(const LISTSTRUCT& r) { return r.Alias; }
  static const char* KeyOf(const EXECSTRUCT& r) { return r.Alias; }
  static const char* KeyOf(const AUTOSTRUCT& r) { return r.Name; }
  static const char* KeyOf(const ACCOUNTSTRUCT& r) { return r.Name; }

  template <class R>
  bool Walked(R* out, const char* kind, Walk walk, int pos, const char* filter, bool hasDomain) {
    if (!Travels(filter)) return false;
    std::string word = walk == Walk::First ? "#~" : walk == Walk::Next ? "#+" : "#" + std::to_string(pos);
    std::string req = std::string("GETSTREAM ") + kind + " " + word;
    if (hasDomain) req += "|" + std::string(filter ? filter : "");
    req += "\r\n";
    return Get(out, req) && KeyOf(*out)[0] != '\0';
  }

  template <class R>
  bool Lookup(R* out, const char* kind, const char* key, const char* domain, bool hasDomain) {
    // A key beginning with "#" would be read as a cursor word by the server.
    if (!key || key[0] == '#' || !Travels(key) || !Travels(domain)) {
      std::memset(out, 0, sizeof *out);
      return false;
    }
    std::string req = std::string("GETSTREAM ") + kind + " " + key;
    if (hasDomain) req += "|" + std::string(domain ? domain : "");
    req += "\r\n";
    return Get(out, req) && KeyOf(*out)[0] != '\0';
  }

  template <class R>
  int Save(R* r, const char* kind) {
    std::string line;
    if (!FormatRecordLine(*r, &line)) return -1;  // cannot travel on one line
    // The request carries the record's fields with no "|" after the last.
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, "|\r\n") == 0) line.erase(line.size() - 3, 1);
    std::string answer;
    if (Exchange(std::string("PUTSTREAM ") + kind + " EDIT|" + line, &answer)) {
      size_t gt = answer.find('>');
      if (gt != std::string::npos) r->Id = static_cast<int32_t>(std::strtol(answer.substr(0, gt).c_str(), nullptr, 10));
    }
    return 0;
  }

  int Delete(const char* kind, std::vector<std::string> fields) {
    for (const std::string& f : fields)
      if (!Travels(f.c_str())) return 1;
    fields.insert(fields.begin(), std::string("PUTSTREAM ") + kind + " DELETE");
    Exchange(Join(fields), nullptr);
    return 1;
  }

  int sock_;
  std::mutex mu_;  // one request and answer at a time on sock_
};

}  // namespace

std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig& config) {
  return std::make_unique<RemoteBackend>(config);
}

}  // namespace userdb
