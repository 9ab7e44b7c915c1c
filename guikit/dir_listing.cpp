/*
 * Lists directories from one of two places behind the same interface: the local source walks the
 * file system with readdir and stat, the remote one sends a text request over a socket and parses
 * the lines that come back. Remote listings pass through ListingReader, which builds entries
 * however the text is cut into pieces. The path helpers turn tree names into an absolute path and
 * back.
 */
#include "guikit/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include "common/sockline.h"
#include "common/transfer.h"

namespace guikit {

namespace {

// stat follows links, so a link to a directory passes, while a dangling link or an entry removed
// since readdir gives false.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls `fn(name)` for each directory in `path` but "." and ".." until it
// returns false; false when the directory cannot be opened.
template <class F>
bool ForEachSubdirectory(const std::string& path, F&& fn) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  // An empty base for the root makes the join below give "/etc" rather than "//etc".
  std::string base = path == "/" ? "" : path;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!IsDirectory(base + "/" + name)) continue;
    // Leaves by break, not return, so that the directory is still closed.
    if (!fn(name)) break;
  }
  ::closedir(dir);
  return true;
}

class Local : public DirectorySource {
 public:
  std::vector<DriveItem> Drives() override { return {DriveItem{3, "/", ""}}; }
  bool List(const std::string& path, std::vector<DirectoryEntry>& out) override {
    out.clear();
    std::string base = path == "/" ? "" : path;
    // An empty path opens the root; its base is empty as well, so the names below still join to
    // "/name".
    return ForEachSubdirectory(path.empty() ? "/" : path, [&](const std::string& name) {
      DirectoryEntry entry{name, false};
      // Whether it opens further is found by its first sub-directory.
      ForEachSubdirectory(base + "/" + name, [&entry](const std::string&) {
        // Returning false ends the inner walk at the first hit. A directory that cannot be opened
        // never gets here and keeps false.
        entry.hasSubdirectories = true;
        return false;
      });
      out.push_back(std::move(entry));
      return true;
    });
  }
};

class Remote : public DirectorySource {
 public:
  explicit Remote(int sock) : sock_(sock) {}
  std::vector<DriveItem> Drives() override {
    static const char kRequest[] = "GETSTREAM DRIVES\r\n";
    // The size less one leaves the literal's closing NUL out of the request.
    if (SendAll(sock_, kRequest, sizeof kRequest - 1) != 1) return {};
    char reply[256] = {};
    if (RecvLine(sock_, reply, sizeof reply, true) <= 0) return {};
    return ParseDrivesAnswer(reply);
  }
  bool List(const std::string& path, std::vector<DirectoryEntry>& out) override {
    out.clear();
    std::string base = path == "/" ? "" : path;
    std::string request = "GETSTREAM DIREC " + base + "/*.*|16\r\n";
    if (SendAll(sock_, request.data(), static_cast<int32_t>(request.size())) != 1) return false;
    ListingReader reader;
    while (!reader.Done()) {
      // Zeroed on each turn, since Feed takes the array as NUL-terminated text and must not see
      // the rest of a longer earlier piece.
      char piece[1024] = {};
      if (RecvLine(sock_, piece, sizeof piece, true) <= 0) break;
      reader.Feed(piece);
    }
    out = reader.Entries();
    return true;
  }

 private:
  int sock_;
};

}  // namespace

std::unique_ptr<DirectorySource> LocalDirectories() { return std::make_unique<Local>(); }
std::unique_ptr<DirectorySource> RemoteDirectories(int controlSocket) { return std::make_unique<Remote>(controlSocket); }

std::string DriveItemText(const DriveItem& d) { return std::to_string(d.type) + "\t" + d.drive + "\t" + d.label; }

std::vector<DriveItem> ParseDrivesAnswer(std::string_view answer) {
  size_t end = answer.find("\r\n");
  if (end != std::string_view::npos) answer = answer.substr(0, end);
  std::vector<DriveItem> drives;
  // From "/3||x5" come the pieces "/3", "" and "x5", hence two drives: "/" of type 3 and "x" of
  // type 5.
  while (!answer.empty()) {
    size_t bar = answer.find('|');
    std::string_view piece = answer.substr(0, bar);
    answer = bar == std::string_view::npos ? std::string_view() : answer.substr(bar + 1);
    if (piece.empty()) continue;
    DriveItem d;
    d.drive = std::string(1, piece[0]);
    // A piece without digits gets type 0, not the struct's default of 3, because atoi returns 0
    // for empty text.
    d.type = std::atoi(std::string(piece.substr(1)).c_str());
    drives.push_back(d);
  }
  return drives;
}

// Feeding "ab" and then "c\r\n" gives the single line "abc": an unfinished tail waits in pending_
// for its newline. Once the end line was seen, further text is stored but no longer parsed.
void ListingReader::Feed(std::string_view piece) {
  pending_.append(piece);
  size_t start = 0;
  while (!done_) {
    size_t end = pending_.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = pending_.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line == ".") {
      done_ = true;
      break;
    }
    FindRecord rec;
    // A line that does not parse or has no name is dropped without ending the listing.
    if (!ParseFileInfoLine(line, rec) || rec.name[0] == '\0') continue;
    entries_.push_back(DirectoryEntry{rec.name, (rec.attributes & FileAttributeHasEntries) != 0});
  }
  // Removes the consumed lines in one go; start is just past the last newline handled.
  pending_.erase(0, start);
}

std::string JoinTreePath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& n : names) path += "/" + n;
  return path.empty() ? "/" : path;
}

std::vector<std::string> SplitStartPath(const std::string& path) {
  std::vector<std::string> names;
  if (path.empty() || path[0] != '/') return names;
  size_t at = 0;
  // In "/a//b/" the slashes at 0, 3 leave nothing before them and are skipped, those at 2 and 5
  // close "a" and "b".
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

}  // namespace guikit
