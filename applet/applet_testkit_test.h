// What the applet's tests share: a home with the settings of a small
// server (every port 0, so each service binds one the system chooses), its
// administrators in the user database, the real service programs started
// through the home's service manager and stopped by pid, a control-protocol
// server run from a script, and message boxes and dialogs answered by the
// test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "applet/services.h"
#include "common/address.h"
#include "common/records.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "guikit/test_services.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/service.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"

namespace applet_test {

inline const char* kAdminPassword = "Admin-Pw1";
inline const char* kBossPassword = "Boss-Pw1";

// The home's stored settings: a server for "a.test" whose every port is 0.
inline void WriteServerSettings(const tavrin_test::TempHome& home) {
  ServerSettingsBlock g;
  g.HostName = "mail.a.test";
  g.Domain = "a.test";
  g.NameServer = "127.0.0.1";
  g.InstallPath = home.path();
  g.ConfigPath = home / "config";
  g.LogPath = home / "log";
  g.TempPath = home / "temp";
  g.CachePath = home / "cache";
  g.MailPath = home / "mail";
  g.HTMLPath = home / "html";
  g.AdministratorName = "postmaster";
  g.LogLevel = 3;
  g.Port = 0;
  g.PasswordPort = 0;
  g.WebPort = 0;
  g.ClientTimeout = 30;
  g.ConnectTimeout = 90;
  g.CommandTimeout = 30;
  g.DnsTimeout = 180;
  g.Flags = SysFlagWindowsNt | SysFlagHangUpIdle;
  for (const std::string* dir : {&g.ConfigPath, &g.LogPath, &g.TempPath, &g.CachePath, &g.MailPath})
    ASSERT_TRUE(platform::MakeDirs(*dir)) << *dir;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
  ASSERT_TRUE(LoadGlobalSettings());
  SmtpSettingsBlock s;
  s.Port = 0;
  s.PortEx = 0;
  s.MaxThreads = 4;
  s.ReturnTimer = 259200;
  s.WarnTimer = 86400;
  s.Flags = SmtpFlagEsmtp | SmtpFlagNoRelayAddress;
  SetSmtpSettings(s);
  ASSERT_TRUE(SaveSmtpSettings());
  Pop3SettingsBlock p;
  SetPop3Settings(p);
  ASSERT_TRUE(SavePop3Settings());
  Imap4SettingsBlock i;
  SetImap4Settings(i);
  ASSERT_TRUE(SaveImap4Settings());
}

inline void AddUser(const char* alias, const char* password, int32_t flags) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, alias, sizeof u.Alias);
  CopyBounded(u.Domain, "a.test", sizeof u.Domain);
  CopyBounded(u.Password, password, sizeof u.Password);
  CopyBounded(u.Account, alias, sizeof u.Account);
  u.Flags = flags;
  ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0) << alias;
}

// A full administrator "admin" and a domain administrator "boss".
inline void AddAdministrators() {
  ASSERT_NE(OpenServiceUserDatabase(), 0);
  AddUser("admin", kAdminPassword, UserFlagAdmin);
  AddUser("boss", kBossPassword, UserFlagAdmin | UserFlagAdminDomainOnly);
  TVR_DB_CloseDatabase(nullptr);
}

inline int ReadPort(const tavrin_test::TempHome& home, const std::string& service) {
  std::string text;
  if (!platform::ReadFile(home / ("run/" + service + ".port"), text)) return 0;
  return atoi(text.c_str());
}

// The pid of a running service (its state file), else 0.
inline int ServicePid(const char* name) {
  int pid = 0;
  platform::ServiceQueryState(name, &pid);
  return pid;
}

// Services started through the home's service manager; the destructor
// stops what still runs, by pid.
class ManagedServices {
 public:
  ~ManagedServices() { StopAll(); }
  void StopAll() {
    for (int32_t code : {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4, SuiteServiceControl}) {
      int pid = ServicePid(SuiteServiceName(code));
      if (pid <= 0) continue;
      platform::KillProcess(pid, SIGTERM);
      if (!tavrin_test::WaitUntil([&] { return ServicePid(SuiteServiceName(code)) == 0; })) {
        platform::KillProcess(pid, SIGKILL);
        tavrin_test::WaitUntil([&] { return ServicePid(SuiteServiceName(code)) == 0; });
      }
    }
  }
  // Registers and starts the service; true once it runs.
  bool Start(int32_t code) {
    ControlSuiteService(code, ServiceCreate);
    return ControlSuiteService(code, ServiceStart) == SuiteStateRunning &&
           tavrin_test::WaitUntil([&] { return ServicePid(SuiteServiceName(code)) > 0; });
  }
};

// A control-protocol server run from a script on a thread of its own: it
// accepts one connection on a loopback port it owns and runs `serve`.
class ScriptedServer {
 public:
  ScriptedServer() : listener_(tavrin_test::LoopbackSocket::Listening()) {}
  ~ScriptedServer() { Join(); }
  int port() const { return listener_.port(); }

  void Start(std::function<void(ScriptedServer&)> serve) {
    thread_ = std::thread([this, serve] {
      fd_ = accept(listener_.fd(), nullptr, nullptr);
      if (fd_ >= 0) serve(*this);
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
    });
  }
  // Also ends a wait for a client that never came.
  void Join() {
    shutdown(listener_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  // One line without its CRLF; false at the end of the stream.
  bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (recv(fd_, &c, 1, 0) == 1) {
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line += c;
    }
    return false;
  }
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One byte per write: the client meets the answer split over many reads.
  void SendBytewise(const std::string& bytes) {
    for (char c : bytes) {
      ::send(fd_, &c, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Close() {
    shutdown(fd_, SHUT_RDWR);
  }
  // The login of a full administrator, answered as the real server does.
  bool Login(const std::string& version = "310") {
    std::string line;
    Send("TAVRIN Control-Service ready\r\nUsername: ");
    if (!ReadLine(line)) return false;
    Send("Password: ");
    if (!ReadLine(line)) return false;
    Send("Login OK\r\n>");
    if (!ReadLine(line) || line != "VERS") return false;
    Send(version + "\r\n>");
    return true;
  }

 private:
  tavrin_test::LoopbackSocket listener_;
  std::thread thread_;
  int fd_ = -1;
};

// Answers one of the reads the configuration dialog makes of a server
// (its settings lines, dial-up entries, firewall rules, logs, service
// states) with the lines given; false for any other line.
struct DialogReads {
  std::string control, system, service;
  std::string state = "  TavrinSmtp:  Running\r\n>";
  bool controlBytewise = false;  // the CONTROL line one byte per write
  bool Answer(ScriptedServer& s, const std::string& line) const {
    if (line == "GETSTREAM CONTROL") controlBytewise ? s.SendBytewise(control) : s.Send(control);
    else if (line == "GETSTREAM SYSTEM") s.Send(system);
    else if (line == "GETSTREAM SERVICE") s.Send(service);
    else if (line == "GETSTREAM RASENTRY") s.Send("|\r\n");
    else if (line.rfind("GETSTREAM FIREWALL ", 0) == 0) s.Send("\r\n");
    else if (line.rfind("GETSTREAM LOGS ", 0) == 0) s.Send("|\r\n");
    else if (line == "STATE") s.Send(state);
    else return false;
    return true;
  }
};

// The connect dialog, answered by the test: each call takes the next
// answer (false: cancelled) and records what it was shown.
struct ScriptedConnect {
  std::deque<std::pair<bool, applet::ConnectRequest>> answers;
  std::vector<applet::ConnectRequest> shown;
  ScriptedConnect() {
    applet::SetConnectDialog([this](QWidget*, applet::ConnectRequest& r) {
      shown.push_back(r);
      if (answers.empty()) return false;
      auto [ok, answer] = answers.front();
      answers.pop_front();
      if (ok) r = answer;
      return ok;
    });
  }
  ~ScriptedConnect() { applet::SetConnectDialog(nullptr); }
};

}  // namespace applet_test
