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

  int Open() override { return 1; }
  void Close() override {}

  int GetDomainPos(DOMAINSTRUCT* out, const std::string& table, Walk, int pos) override {
    return FileGetPos(out, table, pos, nullptr, scramble_);
  }
  bool GetDomain(DOMAINSTRUCT* out, const std::string& table, const char* name) override {
    return FileGet(out, table, name, nullptr, scramble_);
  }
  int SaveDomain(DOMAINSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteDomain(DOMAINSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }

  int GetUserPos(USERSTRUCT* out, const std::string& table, Walk, int pos, const char* filter) override {
    return FileGetPos(out, table, pos, filter, scramble_);
  }
  bool GetUser(USERSTRUCT* out, const std::string& table, const char* alias, char* domain) override {
    return FileGet(out, table, alias, domain, scramble_);
  }
  int SaveUser(USERSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteUser(USERSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }
  bool AuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                        const char* password) override {
    return FileAuthenticateUser(out, table, account, password, scramble_);
  }
  bool GetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account) override {
    return FileGetUserByAccount(out, table, account, scramble_);
  }

  int GetListPos(LISTSTRUCT* out, const std::string& table, Walk, int pos, const char* filter) override {
    return FileGetPos(out, table, pos, filter, scramble_);
  }
  bool GetList(LISTSTRUCT* out, const std::string& table, const char* alias, char* domain) override {
    return FileGet(out, table, alias, domain, scramble_);
  }
  int SaveList(LISTSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteList(LISTSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }

  int GetAutoPos(AUTOSTRUCT* out, const std::string& table, Walk, int pos, const char* filter) override {
    return FileGetPos(out, table, pos, filter, scramble_);
  }
  bool GetAuto(AUTOSTRUCT* out, const std::string& table, const char* name, char* domain) override {
    return FileGet(out, table, name, domain, scramble_);
  }
  int SaveAuto(AUTOSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteAuto(AUTOSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }

  int GetExecPos(EXECSTRUCT* out, const std::string& table, Walk, int pos, const char* filter) override {
    return FileGetPos(out, table, pos, filter, scramble_);
  }
  bool GetExec(EXECSTRUCT* out, const std::string& table, const char* alias, char* domain) override {
    return FileGet(out, table, alias, domain, scramble_);
  }
  int SaveExec(EXECSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteExec(EXECSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }

  int GetAccountPos(ACCOUNTSTRUCT* out, const std::string& table, Walk, int pos, const char* filter) override {
    return FileGetPos(out, table, pos, filter, scramble_);
  }
  bool GetAccount(ACCOUNTSTRUCT* out, const std::string& table, const char* name, char* domain) override {
    return FileGet(out, table, name, domain, scramble_);
  }
  int SaveAccount(ACCOUNTSTRUCT* r, const std::string& table, const char* limit) override {
    return FileSave(r, table, scramble_, limit);
  }
  int DeleteAccount(ACCOUNTSTRUCT* r, const std::string& table, const char* limit) override {
    return FileDelete(r, table, limit);
  }

  int GetRoutePos(ROUTESTRUCT* out, const std::string& table, Walk, int pos) override {
    return FileGetPos(out, table, pos, nullptr, scramble_);
  }
  bool GetRoute(ROUTESTRUCT* out, const std::string& table, const char* name) override {
    return FileGet(out, table, name, nullptr, scramble_);
  }
  int SaveRoute(ROUTESTRUCT* r, const std::string& table) override {
    return FileSave(r, table, scramble_, nullptr);
  }
  int DeleteRoute(ROUTESTRUCT* r, const std::string& table) override { return FileDelete(r, table, nullptr); }

 private:
  const bool scramble_;
};

}  // namespace

std::unique_ptr<Backend> CreateFlatFileBackend(const BackendConfig& config) {
  return std::make_unique<FlatFileBackend>(config);
}

}  // namespace userdb
