#include "userdb/remote_backend.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/record_traits.h"
#include "common/sockline.h"
#include "common/stream_fields.h"
#include "common/streamlines.h"

namespace userdb {
namespace {

constexpr int32_t kBufferSize = 8192;
// The first wait is the server's time to act (a save may touch a big
// database); once an answer has begun, its rest follows quickly.
constexpr int kFirstWaitMs = 20000;
constexpr int kNextWaitMs = 2000;

bool Travels(const char* text) { return !text || !std::strpbrk(text, "|\r\n"); }

// The DELETE request of each kind after "PUTSTREAM <word> DELETE|": the
// record's key (%K), domain (%D) and Id (%I) at the places where the
// server's parser reads them, every other place empty or "0".
template <class R>
constexpr const char* kDeleteFields = nullptr;
template <>
constexpr const char* kDeleteFields<DOMAINSTRUCT> = "%K|||||||||%I";
template <>
constexpr const char* kDeleteFields<USERSTRUCT> = "%K|%D|||||0|||||0|0||0|%I";
template <>
constexpr const char* kDeleteFields<LISTSTRUCT> = "%K|%D|||||0||||0|0|0|||0|0|%I";
template <>
constexpr const char* kDeleteFields<AUTOSTRUCT> = "%K||0|||%D||%I";
template <>
constexpr const char* kDeleteFields<EXECSTRUCT> = "%K|%D|||||0||%I";
template <>
constexpr const char* kDeleteFields<ACCOUNTSTRUCT> = "%K||||0||||%D|||%I";
template <>
constexpr const char* kDeleteFields<ROUTESTRUCT> = "|0|%K||||||||%I";

class RemoteBackend final : public Backend {
 public:
  explicit RemoteBackend(const BackendConfig& c) : sock_(c.socket) {}

  int Open() override { return sock_; }
  void Close() override {}  // the socket is the caller's

  int GetPos(TableRecord out, const std::string&, Walk walk, int pos, const char* filter) override {
    return std::visit([&](auto* r) { return Walked(r, walk, pos, filter) ? Found(pos) : -1; }, out);
  }
  bool Get(TableRecord out, const std::string&, const char* key, char* domain) override {
    return std::visit([&](auto* r) { return Lookup(r, key, domain); }, out);
  }
  int Save(TableRecord record, const std::string&, const char*, TableRecord) override {
    return std::visit([&](auto* r) { return SaveRecord(r); }, record);
  }
  int Delete(TableRecord record, const std::string&, const char*) override {
    return std::visit([&](auto* r) { return DeleteRecord(*r); }, record);
  }
  bool AuthenticateUser(USERSTRUCT*, const std::string&, const char*, const char*) override { return false; }
  bool GetUserByAccount(USERSTRUCT*, const std::string&, const char*) override { return false; }

  // --- List members and files -------------------------------------------------
  bool GetRowPos(ListRow out, const char* file, int pos) override {
    return std::visit(
        [&](auto* r) {
          using Row = std::remove_pointer_t<decltype(r)>;
          if (!Travels(file)) return false;
          std::string req = std::string("GETSTREAM ") + records::Kind<Row>::kWord + " " + (file ? file : "") +
                            "|#" + std::to_string(pos) + "\r\n";
          return Get(r, req) && records::KeyOf(*r)[0] != '\0';
        },
        out);
  }
  // The server answers "1>" for a row it wrote (a delete also when no row
  // matched) and "0>" for one it refused.
  bool AddRow(ListRow row, const char* file) override { return RowRequest(row, "ADD", file); }
  int DeleteRow(ListRow row, const char* file) override { return RowRequest(row, "DELETE", file) ? 1 : 0; }

 private:
  static int Found(int pos) { return pos < 0 ? 0 : pos; }

  // Sends `request` and reads the answer into `answer` (when given) until
  // `end` arrived: CRLF after a record line, ">" after a PUTSTREAM (whose
  // answer "<Id>>" has no line end, so waiting for one would cost a
  // time-out on every save). False when the request could not be sent or
  // the answer did not come whole (the connection dropped or fell silent):
  // the server was not reached, which the call reports as a store that did
  // not answer - never as "not found", nor as a store or delete made.
  bool Exchange(const std::string& request, std::string* answer, const char* end = ">") {
    std::lock_guard<std::mutex> g(mu_);
    auto unanswered = [] {
      NoteStoreUnavailable();
      return false;
    };
    if (sock_ <= 0) return unanswered();
    if (!SendAll(sock_, request.data(), static_cast<int32_t>(request.size()))) return unanswered();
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
    // A part of an answer is none: "<Id" cut before its ">" is no Id.
    if (got.find(end) == std::string::npos) return unanswered();
    if (answer) *answer = std::move(got);
    return true;
  }

  // A GET: the answer's first line parsed into `out`. Nothing back (or not
  // all of it), or a refusal (the server could not read it now, and ends
  // the session): `out` stays as it was, the result is false, and the call
  // reports that the store did not answer - no record is not "no such
  // record".
  template <class R>
  bool Get(R* out, const std::string& request) {
    std::string answer;
    if (!Exchange(request, &answer, "\r\n")) return false;
    size_t eol = answer.find("\r\n");
    const std::string_view line = std::string_view(answer).substr(0, eol);
    if (IsRefusedStore(line)) {
      NoteStoreUnavailable();
      return false;
    }
    ParseRecordLine(line, out);
    return true;
  }

  // "PUTSTREAM LIST ADDMEMBER|<file>|<row fields>" and its like; nothing is
  // sent when a value would not travel on one line. True when the server
  // answered that it did it.
  bool RowRequest(ListRow row, const char* op, const char* file) {
    return std::visit(
        [&](auto* r) {
          using Row = std::remove_pointer_t<decltype(r)>;
          std::string line;
          if (!Travels(file) || !FormatRecordLine(*r, &line)) return false;
          line.erase(line.size() - 3);  // the "|" and CRLF after the last field
          const char* what = std::is_same_v<Row, LISTMEMBER> ? "MEMBER|" : "LFILE|";
          std::string answer;
          if (!Exchange(std::string("PUTSTREAM LIST ") + op + what + (file ? file : "") + "|" + line + "\r\n", &answer))
            return false;
          if (Refused(answer)) return false;
          size_t at = answer.find_first_not_of("> \t\r\n");  // a prompt left from before
          return at != std::string::npos && answer.compare(at, 2, "1>") == 0;
        },
        row);
  }

  template <class R>
  bool Walked(R* out, Walk walk, int pos, const char* filter) {
    if (!Travels(filter)) return false;
    std::string word = walk == Walk::First ? "#~" : walk == Walk::Next ? "#+" : "#" + std::to_string(pos);
    std::string req = std::string("GETSTREAM ") + records::Kind<R>::kWord + " " + word;
    if constexpr (records::HasDomain<R>) req += "|" + std::string(filter ? filter : "");
    req += "\r\n";
    return Get(out, req) && records::KeyOf(*out)[0] != '\0';
  }

  template <class R>
  bool Lookup(R* out, const char* key, const char* domain) {
    if constexpr (!records::HasDomain<R>) domain = nullptr;
    // A key beginning with "#" would be read as a cursor word by the server.
    if (!key || key[0] == '#' || !Travels(key) || !Travels(domain)) {
      std::memset(out, 0, sizeof *out);
      return false;
    }
    std::string req = std::string("GETSTREAM ") + records::Kind<R>::kWord + " " + key;
    if constexpr (records::HasDomain<R>) req += "|" + std::string(domain ? domain : "");
    req += "\r\n";
    return Get(out, req) && records::KeyOf(*out)[0] != '\0';
  }

  template <class R>
  int SaveRecord(R* r) {
    std::string line;
    if (!FormatRecordLine(*r, &line)) return -1;  // cannot travel on one line
    // The request carries the record's fields with no "|" after the last.
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, "|\r\n") == 0) line.erase(line.size() - 3, 1);
    std::string answer;
    const int32_t sentId = r->Id;
    if (!Exchange(std::string("PUTSTREAM ") + records::Kind<R>::kWord + " EDIT|" + line, &answer)) return -1;
    if (Refused(answer)) return -1;  // the record keeps the Id it had
    size_t gt = answer.find('>');
    if (gt != std::string::npos) r->Id = static_cast<int32_t>(std::strtol(answer.substr(0, gt).c_str(), nullptr, 10));
    // A server that answers the Id as sent for a refusal: a new record that
    // comes back without one was not stored.
    if (sentId == 0 && r->Id == 0) return -1;
    return 0;
  }

  template <class R>
  int DeleteRecord(const R& r) {
    const char* key = records::KeyOf(r);
    const char* domain = records::DomainOf(r);
    if (!Travels(key) || !Travels(domain)) return 1;
    std::string line = std::string("PUTSTREAM ") + records::Kind<R>::kWord + " DELETE|";
    for (const char* p = kDeleteFields<R>; *p; ++p) {
      if (p[0] == '%' && p[1] == 'K') {
        line += key;
      } else if (p[0] == '%' && p[1] == 'D') {
        line += domain;
      } else if (p[0] == '%' && p[1] == 'I') {
        line += std::to_string(r.Id);
      } else {
        line += *p;
        continue;
      }
      ++p;
    }
    std::string answer;
    return Exchange(line + "\r\n", &answer) && !Refused(answer) ? 1 : 0;
  }

  // An answer that refuses the store: its reason goes to the caller
  // (TVR_DB_GetLastRefusal).
  static bool Refused(const std::string& answer) {
    std::string why;
    if (!IsRefusedStore(answer, &why)) return false;
    NoteStoreRefusal(why.empty() ? std::string("the server refused it") : why);
    return true;
  }

  int sock_;
  std::mutex mu_;  // one request and answer at a time on sock_
};

}  // namespace

std::unique_ptr<Backend> CreateRemoteBackend(const BackendConfig& config) {
  return std::make_unique<RemoteBackend>(config);
}

}  // namespace userdb
