// Replacing a table's files by complete new copies.
//
// A tool writes the new index and data file beside the old ones (under a
// name of its own) while it holds the table lock (the exclusive lock on the
// old data file, userdb/flatfile_io.h), then installs them with
// ReplaceTable. The services open a table by its name and check, once they
// hold the lock, that the name still leads to the file they locked, so a
// write that waited for the tool goes into the new files, never into the
// replaced ones.
//
// Whole or not at all: a replacement is synced before it is renamed over
// the old file; when the index was replaced but the data file could not be,
// the old index is put back, so the pair on disk always belongs together. A
// replacement that is not installed is removed when its object goes.
//
// One thread per object.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"

namespace dbfiles {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Starts an empty file at `tempPath` (one left there by an interrupted
  // run is discarded) that is to become `finalPath`. False when it cannot
  // be made.
  bool Create(const std::string& tempPath, const std::string& finalPath);
  // Takes a file somebody else wrote at `tempPath` (nothing is opened).
  void Adopt(const std::string& tempPath, const std::string& finalPath);

  // Appends bytes (Create only). False when the write fails.
  bool Append(const void* data, size_t size);
  int fd() const { return fd_.get(); }
  const std::string& tempPath() const { return temp_; }
  const std::string& finalPath() const { return final_; }

  // Syncs the complete file to disk. False when that fails.
  bool Finish();
  // Renames it over the final path. False (nothing changed) when that fails.
  bool Install();
  // Removes the file unless installed.
  void Discard();

 private:
  platform::UniqueFd fd_;
  std::string temp_, final_;
  bool installed_ = false;
};

// Installs new copies of a table's index and data file (either may be
// null: that file stays). The caller holds the table lock. False, with
// `err` naming the failed step, when the table could not be replaced; the
// old files are then as they were.
bool ReplaceTable(ReplacementFile* index, ReplacementFile* data, std::string& err);

}  // namespace dbfiles
