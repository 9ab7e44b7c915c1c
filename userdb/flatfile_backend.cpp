// Back end 1: the TVR_DB_ calls on the flat files. A thin adapter: the
// store functions are stateless, so the object only remembers whether
// passwords are kept scrambled.
#include "userdb/backend.h"
#include "userdb/flatfile_store.h"

namespace userdb {

namespace {

class FlatFileBackend final : public Backend {
 public:
  explicit FlatFileBackend(const BackendConfig& config) : scramble_(config.scramble) {}

  // Nothing on disk is touched here, so a missing folder shows only in later calls; OpenDatabase
  // returns 0 only when no back end was made.
  int Open() override { return 1; }
  // With nothing to release, a call on another thread that still holds its shared_ptr can finish
  // after CloseDatabase.
  void Close() override {}

  // The walk kind is ignored. The result is the position found, so a listing goes on from it plus
  // one; negative ends it.
  int GetPos(TableRecord out, const std::string& table, Walk, int pos, const char* filter) override {
    return std::visit([&](auto* r) { return FileGetPos(r, table, pos, filter, scramble_); }, out);
  }
  bool Get(TableRecord out, const std::string& table, const char* key, char* domain) override {
    return std::visit([&](auto* r) { return FileGet(r, table, key, domain, scramble_); }, out);
  }
  int Save(TableRecord record, const std::string& table, const char* limit, TableRecord replaced) override {
    return std::visit(
        [&](auto* r) {
          using R = std::remove_pointer_t<decltype(r)>;
          // Both variants must hold the same record type, even for a null pointer: std::get throws
          // std::bad_variant_access otherwise.
          return FileSaveReplacing(r, table, scramble_, limit, std::get<R*>(replaced));
        },
        record);
  }
  int Delete(TableRecord record, const std::string& table, const char* limit) override {
    return std::visit([&](auto* r) { return FileDelete(r, table, limit); }, record);
  }

  bool ReadEvery(TableRecords out, const std::string& table) override {
    return std::visit([&](auto* v) { return FileReadEvery(*v, table, scramble_); }, out);
  }

  bool AuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                        const char* password) override {
    // Users may share a login name; the password picks among them, whereas GetUserByAccount takes
    // the first in listing order.
    return FileAuthenticateUser(out, table, account, password, scramble_);
  }
  bool GetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account) override {
    return FileGetUserByAccount(out, table, account, scramble_);
  }
  int GetUsersByAccount(USERSTRUCT* out, int max, const std::string& table, const char* account) override {
    return FileGetUsersByAccount(out, max, table, account, scramble_);
  }

 private:
  // Fixed for the object's life: another setting takes a new OpenDatabase.
  const bool scramble_;
};

}  // namespace

// The location is not kept, because each call brings its full table path.
std::unique_ptr<Backend> CreateFlatFileBackend(const BackendConfig& config) {
  return std::make_unique<FlatFileBackend>(config);
}

}  // namespace userdb
