// Programs for the program aliases of tests that end a deliverer at a
// point: shell scripts in a folder of their own that every account may
// reach and write (a service run as root runs programs as another
// account). Each run notes its pid; while the test blocks a program, its
// runs sleep (until the test ends them by their pids, which the folder's
// end does for whatever still runs).
//
//   TestPrograms programs;
//   EXECSTRUCT e = ProgramAliasRecord("pz", "mail.test", programs.Add("pz"));
//   programs.Block("pz"); ... programs.Runs("pz") ...
//
// Header only: the test that includes it links the common module itself.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/records.h"
#include "tests/support/temp_home.h"

namespace tavrin_test {

class TestPrograms {
 public:
  TestPrograms() {
    char name[] = "/tmp/tavrin-programs-XXXXXX";
    if (::mkdtemp(name) != nullptr) dir_ = name;
    EXPECT_FALSE(dir_.empty());
    EXPECT_EQ(::chmod(dir_.c_str(), 0777), 0);
  }
  ~TestPrograms() {
    for (const std::string& name : names_)
      for (int pid : Runs(name)) EndIfBlocked(pid);
    std::filesystem::remove_all(dir_);
  }
  TestPrograms(const TestPrograms&) = delete;
  TestPrograms& operator=(const TestPrograms&) = delete;

  // The script of program `name`; its path.
  std::string Add(const std::string& name) {
    const std::string script = dir_ + "/" + name + ".sh";
    WriteTestFile(script, "#!/bin/sh\necho $$ >> " + dir_ + "/" + name + ".runs\n[ -f " + dir_ + "/" + name +
                              ".block ] && exec sleep 600\nexit 0\n");
    EXPECT_EQ(::chmod(script.c_str(), 0755), 0);
    names_.push_back(name);
    return script;
  }
  void Block(const std::string& name) { WriteTestFile(dir_ + "/" + name + ".block", ""); }
  // Ends run `pid` once it sleeps blocked, unless it ended (nor a process
  // that took its pid since).
  static void EndIfBlocked(int pid) {
    for (;;) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (command == std::string("sleep\0" "600\0", 10)) {
        ::kill(pid, SIGKILL);
        return;
      }
      // Still the script, on its way to its sleep or its end.
      if (command.find("/tavrin-programs-") == std::string::npos) return;
      ::usleep(10000);
    }
  }
  void Unblock(const std::string& name) { std::filesystem::remove(dir_ + "/" + name + ".block"); }
  // The pids of its runs so far, in their order.
  std::vector<int> Runs(const std::string& name) const {
    std::vector<int> pids;
    std::ifstream in(dir_ + "/" + name + ".runs");
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

 private:
  std::string dir_;
  std::vector<std::string> names_;
};

// Program alias alias@domain running `program`; with `keepIn` it stores
// the message in that mailbox first.
inline EXECSTRUCT ProgramAliasRecord(const std::string& alias, const std::string& domain, const std::string& program,
                                     const std::string& keepIn = "") {
  EXECSTRUCT e{};
  CopyBounded(e.Alias, alias.c_str(), sizeof e.Alias);
  CopyBounded(e.Domain, domain.c_str(), sizeof e.Domain);
  CopyBounded(e.Name, alias.c_str(), sizeof e.Name);
  CopyBounded(e.Application, program.c_str(), sizeof e.Application);
  if (!keepIn.empty()) {
    CopyBounded(e.Mailbox, keepIn.c_str(), sizeof e.Mailbox);
    e.Flags = ExecFlagMailbox;
  }
  return e;
}

}  // namespace tavrin_test
