// What the directory chooser shows, without a widget: the drives and the
// sub-directories of a directory, read on this machine or from a server
// over an open control connection (GETSTREAM DRIVES and DIREC), and the
// paths of the chooser's tree.
//
// Linux has one file tree: there is one drive "/" (a fixed drive, type 3,
// without label), locally and from the server; the tree's root is "/" and
// names below it join with "/".
//
// A remote listing ends only at the end line "." alone: a name such as
// ".config" is a directory like any other.
//
// GUI thread (the control connection is the caller's; each call blocks
// until its answer is read).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace guikit {

struct DriveItem {
  int type = 3;       // 2 removable, 3 fixed, 4 network, 5 CD-ROM, 6 RAM disk
  std::string drive;  // "/"
  std::string label;
};

struct DirectoryEntry {
  std::string name;
  bool hasSubdirectories = false;  // the chooser offers to open it
};

class DirectorySource {
 public:
  virtual ~DirectorySource() = default;
  virtual std::vector<DriveItem> Drives() = 0;
  // The sub-directories of `path`, in no particular order; false when the
  // directory cannot be listed (empty `out`).
  virtual bool List(const std::string& path, std::vector<DirectoryEntry>& out) = 0;
};

// This machine's directories (dot-directories among them; links to
// directories count as directories).
std::unique_ptr<DirectorySource> LocalDirectories();
// The server's, through the logged-in control connection `controlSocket`.
std::unique_ptr<DirectorySource> RemoteDirectories(int controlSocket);

// The drive item text of the drive list: "<type>\t<drive>\t<label>".
std::string DriveItemText(const DriveItem& d);
// The drives of a DRIVES answer ("/3|" ...): per "|"-separated piece its
// first character is the drive, the rest its type.
std::vector<DriveItem> ParseDrivesAnswer(std::string_view answer);

// Reads a DIREC answer as it arrives, piece by piece: one entry per
// file-info line of a directory (the 0x1000 mark: it holds
// sub-directories); empty lines are skipped; the line "." alone ends it.
class ListingReader {
 public:
  void Feed(std::string_view piece);
  bool Done() const { return done_; }
  const std::vector<DirectoryEntry>& Entries() const { return entries_; }

 private:
  std::string pending_;
  bool done_ = false;
  std::vector<DirectoryEntry> entries_;
};

// "/" for the root (no names); "/a/b" below it.
std::string JoinTreePath(const std::vector<std::string>& names);
// The names of an absolute start path ("/a//b/" gives a, b); a relative
// or empty one opens at the root (no names).
std::vector<std::string> SplitStartPath(const std::string& path);

}  // namespace guikit
