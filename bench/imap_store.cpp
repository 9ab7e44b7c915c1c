// IMAP4 folder store benchmark: a folder of 10,000 messages (by default) is
// written into a temporary home, then scanned, fetched and searched the way
// the IMAP4 service will do it for a client that opens the folder:
//   scan            SELECT's scan of the folder into the message table
//   fetch headers   FETCH 1:* (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])
//   fetch fields    FETCH 1:* (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (...)])
//   fetch summary   FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)
//   search ...      SEARCH UNSEEN, FROM (header), BODY (whole messages)
// Fetch replies go into reply files in TempPath, as the service sends them.
// Each figure is the minimum and median of several runs with a warm page
// cache; run it by hand:
//   build/bin/tvrbench_imapstore [--messages N] [--runs R] [--dir PATH] [--keep]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_messages.h"
#include "common/packed_time.h"
#include "common/settings.h"
#include "imapstore/folder_store.h"
#include "imapstore/search_fetch.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/program_switches.h"

namespace {

struct Options {
  int messages = 10000;
  int runs = 5;
  std::string dir;
  bool keep = false;
};

bool WriteFolder(const std::string& folder, int count, int64_t& bytes) {
  if (!platform::MakeDirs(folder)) return false;
  int64_t start = platform::Now() - 86400LL * 400;
  bytes = 0;
  for (int i = 0; i < count; ++i) {
    // Four names per second, as local delivery gives them.
    int64_t when = start + i / 4;
    uint32_t uid = PackedTimeWord(platform::ToLocalTime(when), i % 4);
    int32_t mask = i % 10 < 7 ? 8 : (i % 10 == 7 ? 0 : (i % 10 == 8 ? 9 : 2));
    std::string name = std::to_string(static_cast<int32_t>(uid)) + (mask ? ".i" + std::to_string(mask) : ".in");
    std::string path = folder + "/" + name;
    std::string text = bench::MakeMessage(i, when);
    // No sync per file: the folder is scratch, only its reading is measured.
    platform::UniqueFd fd = platform::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd || !platform::WriteAll(fd.get(), text)) return false;
    fd.reset();
    struct timeval tv[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    utimes(path.c_str(), tv);
    bytes += static_cast<int64_t>(text.size());
  }
  return true;
}

struct Figure {
  double min = 0, median = 0;
};

Figure Time(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return Figure{ms.front(), ms[ms.size() / 2]};
}

void Print(const char* what, const Figure& f, const std::string& extra) {
  std::printf("%-44s min %9.1f ms   median %9.1f ms   %s\n", what, f.min, f.median, extra.c_str());
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--messages" && i + 1 < argc) o.messages = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) o.runs = std::atoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) o.dir = argv[++i];
    else if (a == "--keep") o.keep = true;
    else return false;
  }
  return o.messages > 0 && o.runs > 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] = "usage: tvrbench_imapstore [--messages N] [--runs R] [--dir PATH] [--keep]\n";
  if (int code = platform::AnswerProgramSwitch("tvrbench_imapstore", argc, argv, kUsage,
                                               {"--messages", "--runs", "--dir", "--keep"});
      code >= 0)
    return code;
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string home = o.dir;
  if (home.empty()) {
    char tmpl[] = "/tmp/tavrin-imapbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    home = tmpl;
  }
  ServerSettingsBlock settings;
  settings.MailPath = home + "/mail";
  settings.TempPath = home + "/temp";
  platform::MakeDirs(settings.TempPath);
  SetServerSettings(settings);

  ImapStoreSession session;
  session.mailbox = "bench.test/user";
  std::string folder = settings.MailPath + "/bench.test/user/inbox";
  int64_t bytes = 0;
  auto w0 = std::chrono::steady_clock::now();
  if (!WriteFolder(folder, o.messages, bytes)) {
    std::fprintf(stderr, "tvrbench_imapstore: cannot write the folder in %s\n", home.c_str());
    return 1;
  }
  double writeMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
  std::printf("folder: %d messages, %.1f MB in %s (written in %.0f ms)\n", o.messages, bytes / 1048576.0,
              folder.c_str(), writeMs);

  bool ok = true;
  Figure scan = Time(o.runs, [&] { ok = ok && ImapScanFolder(session.mailbox, "INBOX", session.folder); });
  session.selectedFolder = "INBOX";
  // Fetches leave \Seen alone (PEEK), so every run sees the same folder.
  Print("scan (SELECT)", scan, std::to_string(session.folder.messageCount) + " messages");

  auto fetch = [&](const char* what, const std::string& items) {
    int64_t replyBytes = 0;
    Figure f = Time(o.runs, [&] {
      int fd = ImapFetchMessages(session, "1:*", items, false);
      if (fd < 0) {
        ok = false;
        return;
      }
      platform::UniqueFd reply(fd);
      struct stat st;
      if (fstat(fd, &st) == 0) replyBytes = st.st_size;
      unlink(session.replyFile.c_str());
    });
    Print(what, f, std::to_string(replyBytes / 1024) + " KB reply");
    return f;
  };
  Figure headers = fetch("fetch 1:* (UID FLAGS RFC822.SIZE HEADER)", "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])");
  fetch("fetch 1:* (UID FLAGS RFC822.SIZE HEADER.FIELDS)",
        "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER.FIELDS (From To Cc Subject Date Message-ID)])");
  fetch("fetch 1:* (... ENVELOPE BODYSTRUCTURE)", "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)");

  auto search = [&](const char* what, const std::string& criteria) {
    size_t hits = 0;
    Figure f = Time(o.runs, [&] {
      std::string reply;
      if (!ImapSearchFolder(session, "", criteria, reply, "b1", false)) {
        ok = false;
        return;
      }
      hits = static_cast<size_t>(std::count(reply.begin(), reply.end(), ' ')) - 4;  // less "* SEARCH" and the OK line
    });
    Print(what, f, std::to_string(hits) + " found");
    return f;
  };
  search("search UNSEEN", "UNSEEN");
  Figure from = search("search FROM user42@ (headers)", "FROM user42@");
  search("search BODY needle (whole messages)", "BODY needle");

  std::printf("%-44s min %9.1f ms\n", "scan + fetch all headers + search FROM", scan.min + headers.min + from.min);
  if (!o.keep && o.dir.empty()) {
    std::string cmd = "rm -rf '" + home + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home.c_str());
  } else {
    std::printf("kept %s\n", home.c_str());
  }
  return ok ? 0 : 1;
}
