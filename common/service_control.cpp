// Service control on the Linux back end (platform/service.h). Only the path
// of the service-manager systems exists here: IsWindowsNt holds on Linux.
#include "common/service_control.h"

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "common/ascii.h"
#include "common/service_skeleton.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/version.h"

namespace {

// Upper bound for the waits after a start or stop. It is atomic because the test setter may change
// it while another thread is about to wait.
std::atomic<int32_t> g_waitLimit{ServicePendingWaitLimit};

// A service the manager can "open": registered, or running on its own (a
// console run reports its state as a service does).
bool Opened(const ServiceSkeleton& s) {
  // Stays 0 unless the query fills it in, so an unregistered service without a process counts as
  // not there.
  int pid = 0;
  platform::ServiceQueryState(s.serviceName, &pid);
  return platform::ServiceIsRegistered(s.serviceName) || pid > 0;
}

// Returns -1 when the stop cannot be sent. Otherwise it blocks up to the wait limit, and any state
// but stopped is reported as stop pending.
int32_t Stop(const ServiceSkeleton& s) {
  if (!platform::ServiceSendStop(s.serviceName)) return -1;
  int state = platform::ServiceWaitAfter(s.serviceName, platform::ServiceControlSent::Stop, g_waitLimit.load());
  return state == platform::kServiceStopped ? SuiteStateStopped : SuiteStateStopPending;
}

}  // namespace

// Null for a number without a skeleton; the text belongs to the skeleton, so callers must not free
// it.
const char* SuiteServiceName(int32_t service) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  return s ? s->serviceName : nullptr;
}

const char* SuiteServiceDisplayName(int32_t service) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  return s ? s->displayName : nullptr;
}

const char* SuiteServiceProgram(int32_t service) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  return s ? s->program : nullptr;
}

// Returns a service state, or -1. Create and Remove return -1 even after doing their work, so for
// these two the result says nothing about success; a caller has to query afterwards.
int32_t ControlSuiteService(int32_t service, int32_t action) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  if (!s) return -1;
  // The manager itself: the registry store must be there.
  if (!platform::RegOpenStore()) return -1;
  switch (action) {
    case ServiceQuery:
      if (!Opened(*s)) return -1;
      return platform::ServiceQueryState(s->serviceName);
    case ServiceCreate: {
      platform::ServiceConfig cfg;
      cfg.imagePath = platform::JoinPath(platform::TavrinBin(), s->program);
      cfg.displayName = s->displayName;
      cfg.startType = platform::kServiceDemandStart;
      platform::ServiceRegister(s->serviceName, cfg);
      return -1;
    }
    case ServiceStart: {
      // Opened is not asked first: a service that cannot be started shows as a failed start.
      if (!platform::ServiceStartProcess(s->serviceName)) return -1;
      int state = platform::ServiceWaitAfter(s->serviceName, platform::ServiceControlSent::Start, g_waitLimit.load());
      return state == platform::kServiceStartPending ? SuiteStateStartPending : SuiteStateRunning;
    }
    case ServiceStop:
      if (!Opened(*s)) return -1;
      return Stop(*s);
    case ServiceRemove:
      // Asks for registration, not Opened, so a console run that was never registered is not
      // stopped here. The stop comes before the unregistering, and its result is ignored: a
      // service still stopping is unregistered all the same.
      if (!platform::ServiceIsRegistered(s->serviceName)) return -1;
      Stop(*s);
      platform::ServiceUnregister(s->serviceName);
      return -1;
    case ServiceReload: {
      if (!Opened(*s)) return -1;
      // Read before the reload is sent, so the caller gets the state from before it.
      int state = platform::ServiceQueryState(s->serviceName);
      if (!platform::ServiceSendReload(s->serviceName)) return -1;
      // Holds the caller for a second, which SendRunNowRequest passes on to its own callers when
      // the service runs.
      platform::SleepMs(1000);
      return state;
    }
    default:
      return -1;
  }
}

int32_t GetFileVersionString(const char* programName, const char** version) {
  // A name with a slash is refused, so the lookup stays with names directly in the program folder.
  if (!programName || !*programName || std::string(programName).find('/') != std::string::npos) return 0;
  std::string name = programName;
  std::string path = platform::JoinPath(platform::TavrinBin(), name);
  std::string text;
  bool found = platform::ReadFileVersion(path, text);
  // The name is tried as given first, then without its last four characters: "tool.exe" falls back
  // to "tool".
  if (!found && AsciiEndsWithNoCase(name, ".exe"))
    found = platform::ReadFileVersion(path.substr(0, path.size() - 4), text);
  if (!found) return 0;
  // Texts are kept for the life of the process: callers hold the pointer.
  static std::mutex mutex;
  // A set never moves its elements on insert, so pointers handed out earlier stay valid; a vector
  // could move them. Equal texts share one element, so repeated calls do not make it grow.
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> lock(mutex);
  if (version) *version = texts.insert(text).first->c_str();
  return 1;
}

int32_t FindProcessByName(const char* imageName) {
  if (!imageName) return 0;
  return platform::FindProcessByImageName(imageName);
}

bool RegisterService95() { return true; }

// Leaves the request in the "Update" value that TakeRunNowRequest reads. The value must be written
// before the reload, or the service could look too early. A service that is not running is not
// started; the value stays for a later take. True means that the request was written, not that the
// reload worked.
bool SendRunNowRequest(int32_t service, const std::string& accountName) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  if (!s || service == SuiteServiceControl) return false;
  // The SMTP service gets the number 1, and accountName is ignored for it; the others get the
  // account name as text.
  bool written = service == SuiteServiceSmtp
                     ? platform::RegWriteDword(platform::Hive::LocalMachine, s->parametersKey, "Update", 1)
                     : platform::RegWriteString(platform::Hive::LocalMachine, s->parametersKey, "Update", accountName);
  if (!written) return false;
  if (ControlSuiteService(service, ServiceQuery) == SuiteStateRunning) ControlSuiteService(service, ServiceReload);
  return true;
}

// Takes at most one request: 1 means that it was removed from the registry and copied to out, 0
// that out was left untouched.
int32_t TakeRunNowRequest(int32_t service, RunNowRequest& out) {
  const ServiceSkeleton* s = SuiteServiceSkeleton(service);
  if (!s || service == SuiteServiceControl) return 0;
  std::vector<platform::RegValue> values;
  if (!platform::RegReadKey(platform::Hive::LocalMachine, s->parametersKey, values)) return 0;
  for (const auto& v : values) {
    if (!AsciiEqualNoCase(v.name, "Update")) continue;
    size_t bytes = 0;  // the size Windows would report for the value
    switch (v.type) {
      // Terminators count: "abc" is 4 bytes, and a list of "a" and "bc" is 1 + 2 + 3 = 6.
      case platform::RegType::String: bytes = v.text.size() + 1; break;
      case platform::RegType::Dword: bytes = 4; break;
      case platform::RegType::MultiString:
        bytes = 1;
        for (const auto& m : v.multi) bytes += m.size() + 1;
        break;
      case platform::RegType::None: return 0;
    }
    // Checked before the delete, so a value that is too large stays in the registry.
    if (bytes > s->runNowBytes) return 0;
    // Another reader (a second reload racing this one) may have taken it:
    // only the one whose delete succeeds acts on it.
    if (!platform::RegDeleteValue(platform::Hive::LocalMachine, s->parametersKey, "Update")) return 0;
    // Filled only after the delete has succeeded. A multi-string request sets neither isDword nor
    // isString.
    out = RunNowRequest{};
    out.isDword = v.type == platform::RegType::Dword;
    out.isString = v.type == platform::RegType::String;
    out.dword = v.dword;
    out.text = v.text;
    return 1;
  }
  return 0;
}

bool SetSmtpUpdating() {
  return platform::RegWriteDword(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating", 1);
}

// Success is judged by the value being gone, not by the delete, so clearing an absent mark also
// gives true.
bool ClearSmtpUpdating() {
  platform::RegDeleteValue(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating");
  return platform::RegValueType(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating") ==
         platform::RegType::None;
}

// A failed read or a number other than 1 counts as not updating.
bool IsSmtpUpdating() {
  uint32_t v = 0;
  return platform::RegReadDword(platform::Hive::LocalMachine, kSmtpParametersKey, "Updating", v) && v == 1;
}

// Zero or a negative number restores the default limit.
void SetServicePendingWaitLimitForTest(int32_t seconds) {
  g_waitLimit.store(seconds > 0 ? seconds : ServicePendingWaitLimit);
}
