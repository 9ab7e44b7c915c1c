// The user manager's clipboard of records. A copied node travels as a block
// of 141 bytes (packed, little-endian), the node's item data:
//
//   offset 0   4 bytes   Kind      NodeKind of the node
//          4   4         Image     its picture
//          8   1         IsRecord  1 for a record node
//          9   128       Name      its text, zero-terminated
//        137   4         Record    a handle of the copied record
//
// The block holds no record contents: the handle names the record in this
// process's table, and the record is pasted from there. A handle means
// nothing to another running user manager, so each block goes with the
// token of the instance that placed it (a second clipboard format); a block
// without this instance's token, or with a handle the table no longer
// holds, is refused instead of being followed.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "usermgr/record_tree.h"

namespace usermgr {

inline constexpr size_t kClipboardBlockSize = 141;
// The second clipboard format: the placing instance's token.
inline constexpr const char* kRecordClipboardInstanceFormat = "application/x-tavrin-db-record-instance";

struct ClipboardBlock {
  uint32_t Kind = 0;
  uint32_t Image = 0;
  uint8_t IsRecord = 0;
  std::string Name;  // at most 127 characters travel
  uint32_t Record = 0;
};

std::string EncodeClipboardBlock(const ClipboardBlock& block);
// False unless `bytes` is a block of exactly 141 bytes.
bool DecodeClipboardBlock(std::string_view bytes, ClipboardBlock& out);

// The records this instance has put on the clipboard: only the latest one
// stays reachable (the clipboard holds one block), and it stays alive while
// it is there, even after its node went.
class ClipboardRecords {
 public:
  ClipboardRecords();
  // A fresh non-zero handle for `record`; earlier handles become stale.
  uint32_t Put(RecordPtr record);
  // The record of `handle` when `instanceToken` is this instance's; null
  // for a stale handle or another instance's block.
  RecordPtr Find(uint32_t handle, std::string_view instanceToken) const;
  const std::string& InstanceToken() const { return token_; }

 private:
  std::string token_;
  uint32_t handle_ = 0;
  RecordPtr record_;
};

}  // namespace usermgr
