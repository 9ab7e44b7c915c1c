#include "platform/accounts.h"

#include <grp.h>
#include <mutex>
#include <set>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/shortage.h"

namespace platform {

namespace {

// Answers PAM's password prompts with the password and nothing else.
int Converse(int n, const struct pam_message** msg, struct pam_response** resp, void* data) {
  if (n <= 0) return PAM_CONV_ERR;
  auto* r = static_cast<pam_response*>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  const char* password = static_cast<const char*>(data);
  for (int i = 0; i < n; ++i) {
    if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      r[i].resp = strdup(password);
      if (!r[i].resp) {
        for (int j = 0; j < i; ++j) free(r[j].resp);
        free(r);
        return PAM_BUF_ERR;
      }
    }
  }
  *resp = r;
  return PAM_SUCCESS;
}

size_t BufferSize(int which) {
  long n = sysconf(which);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

// Runs one of the reentrant account lookups (getpwnam_r and its kin) into
// `buf`, which starts at the size `sizeName` suggests and doubles while the
// lookup answers ERANGE, up to 1 MiB. True when an entry was found; `rec`
// points into `buf`.
template <class Key, class Rec>
bool LookupInto(int (*lookup)(Key, Rec*, char*, size_t, Rec**), Key key, int sizeName, Rec& rec,
                std::vector<char>& buf) {
  buf.resize(BufferSize(sizeName));
  for (;;) {
    Rec* res = nullptr;
    int rc = lookup(key, &rec, buf.data(), buf.size(), &res);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A lookup that could not open the account files found nothing about
    // the name.
    NoteShortage(rc);
    return rc == 0 && res;
  }
}

bool GetPw(const std::string& name, struct passwd& pw, std::vector<char>& buf) {
  return LookupInto(getpwnam_r, name.c_str(), _SC_GETPW_R_SIZE_MAX, pw, buf);
}

bool GetGr(const std::string& name, struct group& gr, std::vector<char>& buf) {
  return LookupInto(getgrnam_r, name.c_str(), _SC_GETGR_R_SIZE_MAX, gr, buf);
}

std::string GroupName(gid_t gid) {
  struct group gr;
  std::vector<char> buf;
  return LookupInto(getgrgid_r, gid, _SC_GETGR_R_SIZE_MAX, gr, buf) ? std::string(gr.gr_name) : std::string();
}

}  // namespace

bool PamLogon(const std::string& user, const std::string& password, std::string* err, const std::string& confDir) {
  if (user.empty()) {
    if (err) *err = "empty user name";
    return false;
  }
  std::string pw = password;  // PAM's conversation wants a writable C string's lifetime
  struct pam_conv conv = {Converse, pw.data()};
  pam_handle_t* h = nullptr;
  int rc = confDir.empty() ? pam_start("tavrin", user.c_str(), &conv, &h)
                           : pam_start_confdir("tavrin", user.c_str(), &conv, confDir.c_str(), &h);
  if (rc != PAM_SUCCESS) {
    NoteShortage(errno);
    if (err) *err = "pam_start failed";
    return false;
  }
  errno = 0;
  rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_SILENT);
  // A module that could not open what it reads (the password files, its
  // helper's pipe) refuses without having checked the password.
  if (rc != PAM_SUCCESS) NoteShortage(errno);
  if (rc != PAM_SUCCESS && err) *err = pam_strerror(h, rc);
  pam_end(h, rc);
  std::fill(pw.begin(), pw.end(), '\0');
  return rc == PAM_SUCCESS;
}

bool LookupUser(const std::string& name, AccountInfo& out) {
  struct passwd pw;
  std::vector<char> buf;
  if (name.empty() || !GetPw(name, pw, buf)) return false;
  out.name = pw.pw_name;
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  out.fullName = gecos.substr(0, gecos.find(','));
  out.homeDir = pw.pw_dir ? pw.pw_dir : "";
  return true;
}

bool LookupGroup(const std::string& name, unsigned& gid, std::vector<std::string>* members) {
  struct group gr;
  std::vector<char> buf;
  if (name.empty() || !GetGr(name, gr, buf)) return false;
  gid = gr.gr_gid;
  if (members) {
    members->clear();
    for (char** m = gr.gr_mem; m && *m; ++m) members->push_back(*m);
  }
  return true;
}

std::vector<std::string> UserGroups(const std::string& user) {
  std::vector<std::string> out;
  struct passwd pw;
  std::vector<char> buf;
  if (user.empty() || !GetPw(user, pw, buf)) return out;
  int n = 64;
  std::vector<gid_t> gids;
  for (;;) {
    gids.resize(static_cast<size_t>(n));
    int count = n;
    if (getgrouplist(pw.pw_name, pw.pw_gid, gids.data(), &count) >= 0) {
      gids.resize(static_cast<size_t>(count));
      break;
    }
    if (count <= n) return out;
    n = count;
  }
  for (gid_t g : gids) {
    std::string name = GroupName(g);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

bool UserInGroup(const std::string& user, const std::string& group) {
  for (const auto& g : UserGroups(user))
    if (g == group) return true;
  return false;
}

std::vector<GroupInfo> ListGroups() {
  // The enumeration position of setgrent/getgrent_r belongs to the process,
  // not to the caller: two walks at once would share it.
  static std::mutex walk;
  std::lock_guard<std::mutex> lock(walk);
  std::vector<GroupInfo> out;
  std::set<std::string> seen;  // NSS may name a group in two sources
  std::vector<char> buf(4096);
  setgrent();
  for (;;) {
    struct group gr;
    struct group* got = nullptr;
    int rc = getgrent_r(&gr, buf.data(), buf.size(), &got);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);  // the same entry again, with room for it
      continue;
    }
    if (rc != 0 || got == nullptr) break;
    if (!seen.insert(gr.gr_name).second) continue;
    GroupInfo g;
    g.name = gr.gr_name;
    g.gid = gr.gr_gid;
    for (char** m = gr.gr_mem; m && *m; ++m) g.members.push_back(*m);
    out.push_back(std::move(g));
  }
  endgrent();
  return out;
}

}  // namespace platform
