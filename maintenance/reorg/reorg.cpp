/*
 * Reorganises the flat database tables one by one: it rebuilds an index from its data file, writes
 * both files anew without deleted records, or lists the users in a text file. ReorgMain turns the
 * arguments into modes and switches, then walks the table list and gives each chosen table to one
 * of these jobs. A job locks the data file first and builds its new files beside the old ones,
 * which ReplaceTable installs while the lock is still held. Its Outcome decides what follows: a
 * skipped table is passed over silently, and a failed rebuild or compaction is reported without
 * stopping the remaining tables.
 */
#include "maintenance/reorg/reorg.h"

#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/records.h"
#include "common/scramble.h"
#include "maintenance/dbfiles/replacement.h"
#include "maintenance/toolbase/tool_settings.h"
#include "platform/files.h"
#include "platform/program_switches.h"
#include "userdb/flatfile_index.h"
#include "userdb/flatfile_io.h"
#include "userdb/record_codec.h"

namespace reorg {

namespace {

using dbfiles::FlatTable;
using userdb::LockedFile;

// Prints a dot per record and breaks the line after every 51.
class Progress {
 public:
  explicit Progress(toolbase::ToolOutput& out) : out_(out) {}
  // The count is raised before the test, so the line breaks come after dots 51, 102 and so on, and
  // never before the first.
  void Step() {
    out_.Write(".");
    if (++count_ % 51 == 0) out_.Write("\n");
  }

 private:
  toolbase::ToolOutput& out_;
  long count_ = 0;
};

// Reads errno as it stands at the call, so call it before anything else that could change the
// value.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The entries of an index file read whole.
struct Entries {
  std::string bytes;
  // Rounds down, so an incomplete entry at the end of the file is not counted and never read.
  size_t count() const { return bytes.size() / userdb::kIndexEntrySize; }
  // The index is not checked and must be below count(). The pointer leads into `bytes` and holds
  // only as long as that string is unchanged.
  const unsigned char* at(size_t i) const {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + i * userdb::kIndexEntrySize;
  }
  // A key that fills its whole width has no terminating zero, so the length is limited to the
  // width to keep the offset bytes out of the key.
  static std::string Key(const unsigned char* e) {
    return std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), userdb::kIndexKeyWidth));
  }
  // The position of the record in the data file, stored directly behind the key.
  static int32_t Offset(const unsigned char* e) { return userdb::GetInt32(e + userdb::kIndexKeyWidth); }
};

// Replaces the extension by ".log", or adds it when there is none. A dot counts only after the
// last slash: "/a.b/users" becomes "/a.b/users.log" and not "/a.log".
std::string UserListPath(const std::string& dataPath) {
  size_t slash = dataPath.rfind('/');
  size_t dot = dataPath.rfind('.');
  std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? dataPath
                                                                                                : dataPath.substr(0, dot);
  return stem + ".log";
}

// The list holds passwords in scrambled form whichever way the store keeps them. One that is
// stored scrambled is taken as it is, since a second pass would give a different text.
std::string UserLine(const USERSTRUCT& u, bool storedScrambled) {
  std::string password = storedScrambled ? std::string(u.Password) : ScrambleText(u.Password, true);
  return std::string(u.Alias) + "@" + u.Domain + " (" + u.Name + "), " + password + "\r\n";
}

Outcome WriteUserList(const std::string& dataPath, const std::string& text, std::string& err) {
  std::string why;
  const std::string list = UserListPath(dataPath);
  // The list holds passwords, so only its owner may read it.
  if (platform::WriteFileAtomic(list, text, 0600, &why)) return Outcome::Done;
  err = "cannot write the user list " + list + ": " + why;
  return Outcome::Failed;
}

}  // namespace

void PrintReorgUsage(toolbase::ToolOutput& out) {
  out.Write(
      "Usage:    tvreorg <modes> [-r]\n\n"
      "Modes:    U    Users\n"
      "          L    Mailing lists\n"
      "          R    Auto responders\n"
      "          X    Executables\n"
      "          P    Remote POP accounts\n"
      "          S    Static routes\n"
      "          D    Domains\n\n"
      "          A    All databases\n\n"
      "Switches: -r   Rebuild the index files\n"
      "          -d   Remove deleted domain entries\n\n"
      "Use one or more modes, to reorganize special databases or use\n"
      "the A mode to reorganize all.\n");
}

// The list is empty when the data file or the index cannot be opened.
std::vector<std::string> ReadDomainIndex(const std::string& configPath) {
  std::vector<std::string> names;
  // Read under the domain table's lock, so no entry is being moved.
  LockedFile dat;
  if (!dat.Open(dbfiles::DataFile(configPath, "tvrdom"), O_RDONLY, LockedFile::Lock::Shared)) return names;
  Entries idx;
  if (!platform::ReadFile(dbfiles::IndexFile(configPath, "tvrdom"), idx.bytes)) return names;
  // Empty keys of deleted domains come along too; they match nothing, because IsKnownDomain
  // settles an empty domain before it compares.
  for (size_t i = 0; i < idx.count(); ++i) names.push_back(Entries::Key(idx.at(i)));
  return names;
}

// A record without a domain belongs to none that could have been deleted, so it passes the filter.
bool IsKnownDomain(const std::string& domain, const std::vector<std::string>& domains) {
  if (domain.empty()) return true;
  for (const std::string& d : domains)
    if (userdb::KeyEqual(d, domain)) return true;
  return false;
}

// Writes a new index from the records in the data file, which itself stays as it is.
// `knownDomains` may be null, which means no filter. A data file that cannot be opened gives
// Skipped, not an error.
Outcome RebuildIndexFile(const std::string& indexPath, const std::string& dataPath, const FlatTable& table,
                         const std::vector<std::string>* knownDomains, toolbase::ToolOutput& out, std::string& err) {
  LockedFile dat;
  // The lock is exclusive although the file is only read: a record saved during the walk would be
  // missing from the new index.
  if (!dat.Open(dataPath, O_RDONLY, LockedFile::Lock::Exclusive)) return Outcome::Skipped;
  out.Printf("Rebuilding indexfile: %s\n", indexPath.c_str());
  // Declared after the lock and so destroyed before it: an unfinished file is removed while the
  // table is still locked.
  dbfiles::ReplacementFile fresh;
  if (!fresh.Create(dbfiles::DollarName(indexPath), indexPath)) {
    err = ErrnoText("cannot create", dbfiles::DollarName(indexPath));
    return Outcome::Failed;
  }
  Progress progress(out);
  bool written = true;
  bool read = dbfiles::ForEachImage(dat.fd(), table.recordSize, [&](const unsigned char* image, int64_t offset) {
    progress.Step();
    // The walk cannot be stopped from in here, so after a failed insert the remaining records are
    // only counted.
    if (!written) return;
    // Only the index entry is left out here; the record stays in the data file. A later compaction
    // copies just what the index names, and that is when the record goes for good.
    if (knownDomains && table.hasDomain && !IsKnownDomain(table.domain(image), *knownDomains)) return;
    // Deleted records enter under the empty key: every record keeps an entry.
    written = userdb::IndexInsert(table.key(image), offset, fresh.tempPath(), userdb::kReorgInsert);
  });
  if (!read || !written) {
    err = read ? ErrnoText("cannot write", fresh.tempPath()) : ErrnoText("cannot read", dataPath);
    return Outcome::Failed;
  }
  // No new data file is passed, as no record has moved and the offsets in the new index refer to
  // the file in place.
  if (!dbfiles::ReplaceTable(&fresh, nullptr, err)) return Outcome::Failed;
  out.Write("\n\n");
  return Outcome::Done;
}

// Copies the records the index names, in index order, into a new data file and writes an index
// with their new positions. With records of 100 bytes and entries for offset 300, a deleted one
// and offset 0, the new file holds the first at 0 and the last at 100.
Outcome CompactDataFile(const std::string& indexPath, const std::string& dataPath, const FlatTable& table,
                        toolbase::ToolOutput& out, std::string& err) {
  LockedFile dat;
  if (!dat.Open(dataPath, O_RDONLY, LockedFile::Lock::Exclusive)) return Outcome::Skipped;
  Entries idx;
  if (!platform::ReadFile(indexPath, idx.bytes)) return Outcome::Skipped;
  dbfiles::ReplacementFile newIndex, newData;
  if (!newIndex.Create(dbfiles::DollarName(indexPath), indexPath) ||
      !newData.Create(dbfiles::DollarName(dataPath), dataPath))
    return Outcome::Skipped;
  out.Printf("Compacting datafile: %s\n", dataPath.c_str());

  Progress progress(out);
  const std::string folder = std::filesystem::path(dataPath).parent_path().string();
  // Both stay empty until a record without an Id turns up, so a table that needs no numbers
  // neither reads nor writes the sequence.
  std::optional<int32_t> nextId, lastId;
  std::vector<unsigned char> image(static_cast<size_t>(table.recordSize));
  // Size of the new data file so far, which is also the offset of the next record.
  int64_t written = 0;
  for (size_t i = 0; i < idx.count(); ++i) {
    const unsigned char* entry = idx.at(i);
    // An empty key marks a deleted record; leaving it out is what makes the file smaller.
    if (entry[0] == '\0') continue;
    // A record that cannot be read ends the job before anything is installed, so the old files
    // stay in use.
    if (!userdb::ReadExact(dat.fd(), image.data(), image.size(), Entries::Offset(entry))) {
      err = "cannot read the record of \"" + Entries::Key(entry) + "\" in " + dataPath;
      return Outcome::Failed;
    }
    if (dbfiles::ImageId(image.data()) == 0) {
      // Drawn from the sequence the saves draw from, and given back to it
      // below: the table is locked meanwhile, and no later save of it gives
      // one of them again.
      if (!nextId) nextId = userdb::FirstRecordIdToNumber(folder);
      if (!nextId) {
        err = ErrnoText("cannot read the record Id sequence", folder + "/tvrid.seq");
        return Outcome::Failed;
      }
      // Keeps the number used last, while `nextId` moves on to the next free one. If the sequence
      // starts at 41 and three records need an Id, they get 41, 42 and 43, and 43 is noted below.
      lastId = *nextId;
      dbfiles::SetImageId(image.data(), (*nextId)++);
    }
    unsigned char moved[userdb::kIndexEntrySize];
    // The entry is copied whole and only its offset replaced, so the key bytes stay exactly as
    // they were.
    std::memcpy(moved, entry, sizeof moved);
    userdb::PutInt32(moved + userdb::kIndexKeyWidth, static_cast<int32_t>(written));
    if (!newData.Append(image.data(), image.size())) {
      err = ErrnoText("cannot write", newData.tempPath());
      return Outcome::Failed;
    }
    if (!newIndex.Append(moved, sizeof moved)) {
      err = ErrnoText("cannot write", newIndex.tempPath());
      return Outcome::Failed;
    }
    written += table.recordSize;
    progress.Step();
  }
  // Noted before the new files are installed, so no table in use can hold an Id the sequence does
  // not know of. If the installation fails, the numbers are merely skipped.
  if (lastId && !userdb::NoteRecordIdsNumbered(folder, *lastId)) {
    err = ErrnoText("cannot write the record Id sequence", folder + "/tvrid.seq");
    return Outcome::Failed;
  }
  if (!dbfiles::ReplaceTable(&newIndex, &newData, err)) return Outcome::Failed;
  out.Write("\n\n");
  return Outcome::Done;
}

// Lists the users in the order of the index. A shared lock is enough, as the table is only read.
Outcome ExportUsersByIndex(const std::string& indexPath, const std::string& dataPath, bool storedScrambled,
                           std::string& err) {
  LockedFile dat;
  if (!dat.Open(dataPath, O_RDONLY, LockedFile::Lock::Shared)) return Outcome::Skipped;
  Entries idx;
  if (!platform::ReadFile(indexPath, idx.bytes)) return Outcome::Skipped;
  std::string text;
  userdb::RecordImage<USERSTRUCT> image;
  for (size_t i = 0; i < idx.count(); ++i) {
    if (!userdb::ReadExact(dat.fd(), image.data(), image.size(), Entries::Offset(idx.at(i)))) {
      err = "cannot read the record of \"" + Entries::Key(idx.at(i)) + "\" in " + dataPath;
      return Outcome::Failed;
    }
    USERSTRUCT u;
    userdb::DecodeRecord(image.data(), u);
    text += UserLine(u, storedScrambled);
  }
  // Written only after every record was read, so a failure on the way leaves an earlier list as it
  // was.
  return WriteUserList(dataPath, text, err);
}

// Lists the users in the order of the data file and does not need the index at all, so it also
// works when that is missing.
Outcome ExportUsersByFile(const std::string& dataPath, bool storedScrambled, std::string& err) {
  LockedFile dat;
  if (!dat.Open(dataPath, O_RDONLY, LockedFile::Lock::Shared)) return Outcome::Skipped;
  std::string text;
  bool read = dbfiles::ForEachImage(dat.fd(), userdb::kImageSize<USERSTRUCT>, [&](const unsigned char* image, int64_t) {
    USERSTRUCT u;
    userdb::DecodeRecord(image, u);
    text += UserLine(u, storedScrambled);
  });
  if (!read) {
    err = ErrnoText("cannot read", dataPath);
    return Outcome::Failed;
  }
  return WriteUserList(dataPath, text, err);
}

// `args` does not include the program name. All arguments are checked before the first table is
// touched, so a wrong mode or switch changes nothing.
int ReorgMain(const std::vector<std::string>& args, toolbase::ToolOutput& out) {
  out.Write("TAVRIN Database Reorganisation Utility (Version 3.0)\n\n");
  if (args.empty() || platform::AsksForUsage(args[0])) {
    PrintReorgUsage(out);
    return kExitOk;
  }
  if (platform::NamesUnknownSwitch("tvreorg", args[0])) {
    PrintReorgUsage(out);
    return kExitUnknownSwitch;
  }
  toolbase::ToolSettings settings;
  if (const toolbase::SetupError error = toolbase::ReadToolSettings(settings, true, "tvreorg");
      error != toolbase::SetupError::None) {
    // A fault other than another home's folders: nothing here to reorganise.
    out.Write(toolbase::SetupErrorText(error == toolbase::SetupError::OtherHome ? error
                                                                                  : toolbase::SetupError::ServiceNotInstalled,
                                       settings));
    return kExitNotInstalled;
  }
  std::string modes;
  for (char c : args[0]) {
    char m = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // strchr also finds the terminating zero of the string, so a zero character has to be refused
    // separately.
    if (std::strchr("ULRXPSDA", m) == nullptr || m == '\0') {
      out.Printf("Error: Unknown mode '%c'\n", c);
      return kExitUnknownMode;
    }
    modes += m;
  }
  bool rebuild = false, domainFilter = false, exportByIndex = false, exportByFile = false;
  auto is = [](const std::string& word, const char* what) { return userdb::KeyEqual(word, what); };
  if (args.size() > 1) {
    const std::string& s = args[1];
    if (is(s, "-r")) rebuild = true;
    else if (is(s, "-d")) domainFilter = true;
    else if (is(s, "-l")) exportByIndex = true;
    else if (is(s, "-n")) exportByFile = true;
    else {
      out.Printf("Error: Invalid switch '%s'\n", s.c_str());
      return kExitInvalidSwitch;
    }
  }
  // The third argument can only add to the second. A filtered rebuild is therefore written "-r -d"
  // in that order, since -r is recognised in the second place only.
  if (args.size() > 2) {
    if (is(args[2], "-l")) exportByIndex = true;
    else if (is(args[2], "-d")) domainFilter = true;
  }

  const std::string& dir = settings.configPath;
  const bool all = modes.find('A') != std::string::npos;
  // The domain filter belongs to the rebuild; the domain table comes last,
  // so the domains read here are those the filter is meant to keep.
  std::vector<std::string> domains;
  if (rebuild && domainFilter) domains = ReadDomainIndex(dir);
  bool failed = false;
  for (const dbfiles::FlatTable& table : dbfiles::FlatTables()) {
    // The table list sets the order of work, not the order of the letters: "UP" and "PU" do the
    // same, and a letter given twice counts once.
    if (!all && modes.find(table.mode) == std::string::npos) continue;
    const std::string idx = dbfiles::IndexFile(dir, table.base), dat = dbfiles::DataFile(dir, table.base);
    std::string err;
    Outcome outcome;
    if (table.mode == 'U' && (exportByIndex || exportByFile)) {
      outcome = exportByIndex ? ExportUsersByIndex(idx, dat, settings.encryptPasswords, err)
                              : ExportUsersByFile(dat, settings.encryptPasswords, err);
      // An export ends the run, even when it was skipped, so tables that come later in the list
      // are not reorganised.
      if (outcome != Outcome::Failed) return kExitExported;
      out.Printf("Error: %s\n", err.c_str());
      return kExitTableFailed;
    }
    if (rebuild) {
      outcome = RebuildIndexFile(idx, dat, table, domainFilter ? &domains : nullptr, out, err);
    } else {
      outcome = CompactDataFile(idx, dat, table, out, err);
    }
    // Skipped is no failure: a table whose files are not there is passed over and does not affect
    // the exit code.
    if (outcome == Outcome::Failed) {
      out.Printf("\nError: %s; %s is unchanged\n", err.c_str(), table.base);
      failed = true;
    }
  }
  // One failed table is enough for the error code, even if all the others were done.
  return failed ? kExitTableFailed : kExitOk;
}

}  // namespace reorg
