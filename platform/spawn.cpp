#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace platform {

void InitSpawnAttributes(posix_spawnattr_t* attr, short flags) {
  posix_spawnattr_init(attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  // Handled signals go back to their default by exec anyway; ignored ones
  // would stay ignored without this.
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

int Spawn(const std::vector<std::string>& args, bool searchPath, short flags, pid_t* pid) {
  if (args.empty()) return EINVAL;
  std::vector<std::string> words(args);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  InitSpawnAttributes(&attr, flags);
  int rc = searchPath ? posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ)
                      : posix_spawn(pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& args, int* pidOut) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  pid_t pid = 0;
  if (int rc = Spawn(words, false, POSIX_SPAWN_SETSID, &pid); rc != 0) {
    errno = rc;
    return false;
  }
  if (pidOut) *pidOut = pid;
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
