// The rule file and the rule walk. The walk keeps the historical semantics:
// every rule that applies must admit the client, so a granting rule for a
// network also refuses everybody outside it.
#include "common/firewall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/log_throttle.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

constexpr size_t kOffIndex = 0;
constexpr size_t kOffFlags = 4;
constexpr size_t kOffIp = 8;
constexpr size_t kOffMask = kOffIp + kFirewallIpWidth;
constexpr size_t kOffAddress = kOffMask + kFirewallMaskWidth;
static_assert(kOffMask == 24 && kOffAddress == 40, "firewall record field offsets");
static_assert(kOffAddress + kFirewallAddressWidth == kFirewallRecordSize,
              "firewall records are 168 bytes");

void PutInt32(std::string& out, size_t off, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[off + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

int32_t GetInt32(const unsigned char* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutText(std::string& out, size_t off, size_t width, const std::string& text) {
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  // Only up to the first NUL: the field is a C string.
  size_t nul = text.find('\0');
  if (nul != std::string::npos && nul < n) n = nul;
  out.replace(off, n, text, 0, n);
}

std::string GetText(const unsigned char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  if (n == width) n = width - 1;  // an unterminated field is cut as the reader's buffer would
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string WriterLockPath() {
  return platform::JoinPath(GetServerSettings()->ConfigPath, ".firewall.lock");
}

// flock on a file of its own: the rule file itself is replaced by rename,
// so a lock on it would be a lock on a file that is about to disappear.
struct WriterLock : platform::ExclusiveFileLock {
  WriterLock() : ExclusiveFileLock(WriterLockPath()) {}
};

std::string EncodeAll(const std::vector<FIREWALLSTRUCT>& rules) {
  std::string data;
  data.reserve(rules.size() * kFirewallRecordSize);
  for (const auto& r : rules) data += EncodeFirewallRecord(r);
  return data;
}

// Dotted text split at "." (empty pieces skipped, as a tokenizer does);
// each piece converted like atoi.
std::vector<long> Octets(const char* text) {
  std::vector<long> out;
  std::string s = text ? text : "";
  size_t start = 0;
  while (start <= s.size() && out.size() < 4) {
    size_t dot = s.find('.', start);
    if (dot == std::string::npos) dot = s.size();
    if (dot > start) out.push_back(std::atol(s.substr(start, dot - start).c_str()));
    start = dot + 1;
  }
  return out;
}

bool InsideRule(const FIREWALLSTRUCT& rule, const char* client) {
  if (rule.ip == "0.0.0.0") return true;
  std::vector<long> c = Octets(client);
  std::vector<long> r = Octets(rule.ip.c_str());
  std::vector<long> m = Octets(rule.mask.c_str());
  for (size_t i = 0; i < 4 && i < c.size() && i < r.size() && i < m.size(); ++i)
    if ((c[i] & m[i]) != (r[i] & m[i])) return false;
  return true;
}

const char* LogPrefixOf(int32_t service) {
  switch (service) {
    case FwPop3:
      return "p";
    case FwImap4:
      return "i";
    default:
      return "s";  // SMTP, and the control service, which keeps no log of its own
  }
}

}  // namespace

std::string EncodeFirewallRecord(const FIREWALLSTRUCT& rule) {
  std::string out(kFirewallRecordSize, '\0');
  PutInt32(out, kOffIndex, rule.index);
  PutInt32(out, kOffFlags, rule.flags);
  PutText(out, kOffIp, kFirewallIpWidth, rule.ip);
  PutText(out, kOffMask, kFirewallMaskWidth, rule.mask);
  PutText(out, kOffAddress, kFirewallAddressWidth, rule.address);
  return out;
}

FIREWALLSTRUCT DecodeFirewallRecord(const unsigned char* data) {
  FIREWALLSTRUCT r;
  r.index = GetInt32(data + kOffIndex);
  r.flags = GetInt32(data + kOffFlags);
  r.ip = GetText(data + kOffIp, kFirewallIpWidth);
  r.mask = GetText(data + kOffMask, kFirewallMaskWidth);
  r.address = GetText(data + kOffAddress, kFirewallAddressWidth);
  return r;
}

std::string FirewallFilePath() {
  return platform::FindNoCase(GetServerSettings()->ConfigPath, "firewall.dat");
}

int ReadFirewallRules(std::vector<FIREWALLSTRUCT>& rules, std::string* err) {
  rules.clear();
  std::string path = FirewallFilePath();
  platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY);
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    if (err) *err = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  std::string data, block;
  for (;;) {
    if (!platform::ReadUpTo(fd.get(), block, 65536)) {
      if (err) *err = "cannot read " + path + ": " + std::strerror(errno);
      return -1;
    }
    if (block.empty()) break;
    data += block;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t off = 0; off + kFirewallRecordSize <= data.size(); off += kFirewallRecordSize)
    rules.push_back(DecodeFirewallRecord(p + off));
  return 1;
}

bool WriteFirewallRules(const std::vector<FIREWALLSTRUCT>& rules, std::string* err) {
  WriterLock lock;
  if (!lock.ok()) {
    if (err) *err = "cannot lock " + WriterLockPath() + ": " + std::strerror(errno);
    return false;
  }
  return platform::WriteFileAtomic(FirewallFilePath(), EncodeAll(rules), 0644, err);
}

bool AppendFirewallRule(const FIREWALLSTRUCT& rule, std::string* err) {
  return AppendFirewallRules({rule}, err);
}

bool AppendFirewallRules(const std::vector<FIREWALLSTRUCT>& added, std::string* err) {
  WriterLock lock;
  if (!lock.ok()) {
    if (err) *err = "cannot lock " + WriterLockPath() + ": " + std::strerror(errno);
    return false;
  }
  std::vector<FIREWALLSTRUCT> rules;
  if (ReadFirewallRules(rules, err) < 0) return false;
  rules.insert(rules.end(), added.begin(), added.end());
  return platform::WriteFileAtomic(FirewallFilePath(), EncodeAll(rules), 0644, err);
}

int CheckFirewallRules(const std::vector<FIREWALLSTRUCT>& rules, const char* client,
                       int32_t service, std::string* matched, const char* sender) {
  if (matched) matched->clear();
  if (client == nullptr || *client == '\0') return 1;
  for (const auto& rule : rules) {
    if ((rule.flags & service) == 0) continue;
    bool senderOk = true;
    if ((rule.flags & FwDomain) && !rule.address.empty()) {
      if (sender == nullptr) continue;
      if (matched) *matched = "*@" + rule.address;
      const char* at = std::strchr(sender, '@');
      senderOk = at != nullptr && AsciiEqualNoCase(at + 1, rule.address);
    } else if ((rule.flags & FwAddress) && !rule.address.empty()) {
      if (sender == nullptr) continue;
      if (matched) *matched = rule.address;
      senderOk = AsciiEqualNoCase(sender, rule.address);
    }
    if (!senderOk) continue;  // leaves the verdict as it was
    bool deny = (rule.flags & FwDeny) != 0;
    bool allowed = InsideRule(rule, client) ? !deny : deny;
    if (!allowed) return 0;
  }
  return 1;
}

namespace {

// What a file looked like: the rules read from it hold while it does.
struct FileFacts {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;

  static FileFacts Of(const std::string& path) {
    FileFacts f;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return f;
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return f;
  }
  bool operator==(const FileFacts& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs;
  }
};

// The rules as the last check read them. Every connection and every MAIL
// is checked: the file is read again only when it changed (a writer
// replaces it whole), or, while there is none under its exact name, when the
// folder that would hold it changed (a file of that name in another case
// is read, and looked at too).
struct RuleCache {
  std::mutex mutex;
  bool valid = false;
  std::string config;
  FileFacts file, folder, other;
  std::string otherPath;
  int rc = 0;
  std::vector<FIREWALLSTRUCT> rules;
};

RuleCache& Cache() {
  static auto* cache = new RuleCache;  // checks may run during static destruction
  return *cache;
}

int ReadFirewallRulesSeen(std::vector<FIREWALLSTRUCT>& rules, std::string* err) {
  const std::string config = GetServerSettings()->ConfigPath;
  const FileFacts file = FileFacts::Of(platform::JoinPath(config, "firewall.dat"));
  const FileFacts folder = file.exists ? FileFacts{} : FileFacts::Of(config);
  RuleCache& c = Cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.valid && c.config == config && c.file == file && c.folder == folder &&
        (c.otherPath.empty() || c.other == FileFacts::Of(c.otherPath))) {
      rules = c.rules;
      return c.rc;
    }
  }
  const int rc = ReadFirewallRules(rules, err);
  if (rc < 0) return rc;
  std::lock_guard<std::mutex> lock(c.mutex);
  c.valid = true;
  c.config = config;
  c.file = file;
  c.folder = folder;
  c.otherPath.clear();
  c.other = FileFacts{};
  if (!file.exists) {
    const std::string found = FirewallFilePath();
    if (found != platform::JoinPath(config, "firewall.dat")) {
      c.otherPath = found;
      c.other = FileFacts::Of(found);
    }
  }
  c.rc = rc;
  c.rules = rules;
  return rc;
}

}  // namespace

int CheckFirewall(const char* client, int32_t service, std::string* matched, const char* sender) {
  if (matched) matched->clear();
  if (client == nullptr || *client == '\0') return 1;
  std::vector<FIREWALLSTRUCT> rules;
  std::string err;
  int rc = ReadFirewallRulesSeen(rules, &err);
  if (rc == 0) return 1;
  if (rc < 0) {
    // Once in a while, not once per client of a flood (a process out of
    // descriptors cannot read the rules for any of them).
    static auto* unreadable = new LogThrottle;  // checks may run during static destruction
    int64_t times = 0;
    if (unreadable->Occurred(times)) {
      std::string text = "Connection from " + std::string(client) + " refused; the firewall rules cannot be read (" +
                         err + ")" + LogThrottle::Times(times) + "\r\n";
      WriteLogLine(1, 0, "SYSTEM", "SYSTEM", "***", text.c_str(), static_cast<int32_t>(text.size()),
                   LogPrefixOf(service), nullptr, false);
    }
    return 0;
  }
  return CheckFirewallRules(rules, client, service, matched, sender);
}
