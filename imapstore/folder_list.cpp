// LIST and LSUB.
//
// The reference and the pattern are read as IMAP defines them: joined into
// one pattern over full folder names, "*" matching across levels and "%"
// within one. The walk starts at the deepest folder the pattern names
// literally and descends only as deep as the pattern can match, so "INBOX/%"
// reads one directory however big the tree is. Folders come in name order,
// parents before their children, the same order every time.
#include <sys/stat.h>

#include <vector>

#include "common/ascii.h"
#include "common/mailpaths.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/imap_text.h"
#include "imapstore/reply_output.h"
#include "imapstore/store_internal.h"
#include "platform/home.h"

namespace {

constexpr int kMaxDepth = 64;

class PatternMatcher {
 public:
  PatternMatcher(std::string_view pattern, std::string_view name)
      : p_(pattern), n_(name), memo_((pattern.size() + 1) * (name.size() + 1), 0) {}
  bool Match() { return At(0, 0); }

 private:
  bool At(size_t pi, size_t ni) {
    char& m = memo_[pi * (n_.size() + 1) + ni];
    if (m != 0) return m == 1;
    bool r;
    if (pi == p_.size()) {
      r = ni == n_.size();
    } else if (p_[pi] == '*' || p_[pi] == '%') {
      // Zero characters, or one more (never the level separator for "%").
      r = At(pi + 1, ni) || (ni < n_.size() && (p_[pi] == '*' || n_[ni] != '/') && At(pi, ni + 1));
    } else {
      r = ni < n_.size() && AsciiLower(p_[pi]) == AsciiLower(n_[ni]) && At(pi + 1, ni + 1);
    }
    m = r ? 1 : 2;
    return r;
  }
  std::string_view p_, n_;
  std::vector<char> memo_;
};

bool HasWildcard(std::string_view s) { return s.find_first_of("*%") != std::string_view::npos; }


struct ListWalk {
  std::string pattern;
  bool lsub = false;
  int maxDepth = kMaxDepth;
  ReplyOutput* out = nullptr;

  // LSUB: whether a folder below `dir` is subscribed that the pattern
  // leaves out (a "%" stops above it).
  bool SubscribedBelowUnmatched(const std::string& dir, const std::string& relative, int depth) const {
    if (depth >= kMaxDepth) return false;
    for (const std::string& sub : ListSubfolders(dir)) {
      std::string name = relative + "/" + sub;
      std::string path = platform::JoinPath(dir, sub);
      if ((ReadFolderAttributes(path) & ImapFolderSubscribed) != 0 && !PatternMatcher(pattern, name).Match())
        return true;
      if (SubscribedBelowUnmatched(path, name, depth + 1)) return true;
    }
    return false;
  }

  void ImapListWalk(const std::string& dir, const std::string& relative, int depth) {
    for (const std::string& sub : ListSubfolders(dir)) {
      std::string name = relative.empty() ? sub : relative + "/" + sub;
      std::string path = platform::JoinPath(dir, sub);
      int32_t attributes = ReadFolderAttributes(path);
      bool listed = PatternMatcher(pattern, name).Match();
      if (listed && lsub && (attributes & ImapFolderSubscribed) == 0) {
        // A subscribed folder that the pattern cannot reach is stood for by
        // its parent that the pattern names, as a folder not to be selected
        // (a client walking the subscriptions level by level finds it).
        listed = SubscribedBelowUnmatched(path, name, depth + 1);
        attributes = ImapFolderNoselect;
      }
      if (listed) {
        std::string line = lsub ? "* LSUB (" : "* LIST (";
        line += FlagsToText(attributes & (ImapFolderNoselect | ImapFolderNoinferiors | ImapFolderMarked |
                                          ImapFolderUnmarked));
        line += ") \"/\" ";
        AppendImapString(line, name);
        line += "\r\n";
        out->Write(line);
      }
      if (depth + 1 < maxDepth) ImapListWalk(path, name, depth + 1);
    }
  }
};

}  // namespace

bool ImapListFolderTo(const ImapStoreSession& session, const std::string& reference,
                      const std::string& pattern, bool lsub, ReplyOutput& out) {
  std::string box;
  if (!ImapMailboxDirectory(session.mailbox, box, false)) return false;
  struct stat st;
  if (stat(box.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

  std::string ref = ForwardSlashes(reference), pat = ForwardSlashes(pattern);
  // Names never start above the mailbox.
  if ((!ref.empty() && ref[0] == '/') || (!pat.empty() && pat[0] == '/')) return false;
  std::string full = ref.empty() ? pat : (ref.back() == '/' ? ref + pat : ref + "/" + pat);

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t slash = full.find('/', start);
    if (slash == std::string::npos) slash = full.size();
    std::string part = full.substr(start, slash - start);
    if (part == "." || part == ".." || part.find('\0') != std::string::npos) return false;
    parts.push_back(part);
    start = slash + 1;
  }

  // The literal leading levels name the folder the walk starts in.
  size_t literal = 0;
  while (literal + 1 < parts.size() && !HasWildcard(parts[literal]) && !parts[literal].empty()) ++literal;
  std::string startDir = box, startName;
  if (literal > 0) {
    std::string prefix;
    for (size_t i = 0; i < literal; ++i) prefix += (i ? "/" : "") + parts[i];
    bool exists = false;
    if (!ResolveFolderPath(box, prefix, startDir, &exists)) return false;
    if (!exists) return out.ok();
    // The names in the reply take the spelling on disk.
    startName = startDir.substr(box.size() + 1);
  }

  ListWalk walk;
  walk.pattern = full;
  walk.lsub = lsub;
  walk.out = &out;
  std::string rest;
  for (size_t i = literal; i < parts.size(); ++i) rest += (i > literal ? "/" : "") + parts[i];
  if (rest.find('*') == std::string::npos) walk.maxDepth = static_cast<int>(parts.size() - literal);
  walk.ImapListWalk(startDir, startName, 0);
  return out.ok();
}

int ImapListFolder(ImapStoreSession& session, const std::string& reference, const std::string& pattern,
                   bool lsub) {
  return MakeReplyFile(session.replyFile, [&](ReplyOutput& out) {
    return ImapListFolderTo(session, reference, pattern, lsub, out);
  });
}
