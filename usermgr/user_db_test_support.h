// For the user manager's tests: a temporary TAVRIN_HOME whose config folder
// is opened as the flat-file user database, with helpers that store records
// through the user database library, as the services would find them. Each
// record starts as the shared sample of its kind (every field set, the
// files of lists and responders named in the configuration folder, where
// the store keeps them), with the fields a test names set as it names them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/record_paths.h"
#include "common/records.h"
#include "platform/home.h"
#include "tests/support/sample_records.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace usermgr_test {

using tavrin_test::SampleRecord;
// Sets a text field of a record, zero-filled and cut to its width.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  tavrin_test::SetText(field, text);
}

class UserDbFixture : public testing::Test {
 protected:
  void SetUp() override {
    config_ = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(config_));
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, config_.c_str(), 0, false), 1);
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // no domain filter left from another test
  }
  void TearDown() override { TVR_DB_CloseDatabase(nullptr); }

  void Domain(const std::string& name, int32_t flags = 0, const std::string& description = "") {
    DOMAINSTRUCT d = SampleRecord<DOMAINSTRUCT>(name);
    Put(d.Description, description);
    d.Flags = flags;
    ASSERT_GE(TVR_DB_SaveDomain(1, &d), 0) << name;
  }
  void User(const std::string& alias, const std::string& domain, const std::string& name = "",
            const std::string& mailbox = "", int32_t flags = 0) {
    USERSTRUCT u = SampleRecord<USERSTRUCT>(alias, domain);
    Put(u.Name, name);
    Put(u.Mailbox, mailbox.empty() ? domain + "/" + alias : mailbox);
    u.Flags = flags;
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0) << alias;
  }
  void List(const std::string& alias, const std::string& domain, const std::string& description = "") {
    LISTSTRUCT l = SampleRecord<LISTSTRUCT>(alias, domain);
    StoreRecordPaths(l, "/srv/lists");  // the sample's files named in the configuration folder
    Put(l.Name, description);
    // The first list of an alias has "<alias>.mls" (Member and ListFile
    // name its files so); one of another domain files of its own.
    const std::string base = config_ + "/" + alias + (Taken(config_ + "/" + alias + ".mls") ? "_" + domain : "");
    Put(l.MemberFile, base + ".mls");
    Put(l.IndexFile, base + ".mis");
    Put(l.OwnerAlias, "owner");
    Put(l.OwnerDomain, domain);
    ASSERT_GE(TVR_DB_SaveList(1, &l), 0) << alias;
  }
  void Member(const std::string& list, const std::string& address, const std::string& name) {
    LISTMEMBER m{};
    Put(m.Address, address);
    Put(m.Name, name);
    ASSERT_TRUE(TVR_DB_SaveListMember(1, &m, (config_ + "/" + list + ".mls").c_str()));
  }
  void ListFile(const std::string& list, const std::string& file, const std::string& description) {
    LISTFILE f{};
    Put(f.FileName, file);
    Put(f.Description, description);
    ASSERT_TRUE(TVR_DB_SaveListFile(1, &f, (config_ + "/" + list + ".mis").c_str()));
  }
  void Auto(const std::string& name, const std::string& domain, bool global, const std::string& file = "",
            bool log = true) {
    AUTOSTRUCT a = SampleRecord<AUTOSTRUCT>(name, domain);
    StoreRecordPaths(a, "/srv");  // the sample's files named in the configuration folder
    Put(a.FileName, file);
    if (!log) Put(a.LogFile, "");
    a.Flags = global ? AutoFlagGlobal : 0;
    ASSERT_GE(TVR_DB_SaveAuto(1, &a), 0) << name;
  }
  void Exec(const std::string& alias, const std::string& domain, const std::string& app) {
    EXECSTRUCT e = SampleRecord<EXECSTRUCT>(alias, domain);
    Put(e.Name, alias + " program");
    Put(e.Application, app);
    ASSERT_GE(TVR_DB_SaveExec(1, &e), 0) << alias;
  }
  void Account(const std::string& name, const std::string& domain, bool global, bool shared = false) {
    ACCOUNTSTRUCT a = SampleRecord<ACCOUNTSTRUCT>(name, domain);
    Put(a.Host, "pop." + name + ".test");
    a.Flags = (global ? AccountFlagGlobal : 0) | (shared ? AccountFlagShared : 0);
    ASSERT_GE(TVR_DB_SaveAccount(1, &a), 0) << name;
  }
  void Route(const std::string& name, int32_t type, const std::string& destination) {
    ROUTESTRUCT r = SampleRecord<ROUTESTRUCT>(name);
    r.Type = type;
    Put(r.Destination, destination);
    ASSERT_GE(TVR_DB_SaveRoute(1, &r), 0) << name;
  }

  // Whether a stored list names `file` as its member file.
  static bool Taken(const std::string& file) {
    LISTSTRUCT l;
    for (int pos = 0; TVR_DB_GetListPos(1, pos, nullptr, &l); ++pos)
      if (file == l.MemberFile) return true;
    return false;
  }

  tavrin_test::TempHome home_;
  std::string config_;
};

}  // namespace usermgr_test
