/*
 * Packs a copied node into the fixed clipboard block and back, and keeps the one record that the
 * latest block refers to. Put hands out the handle that goes into the block, and Find follows it
 * only together with this instance's token.
 */
#include "usermgr/record_clipboard.h"

#include <unistd.h>

#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace usermgr {

namespace {

constexpr size_t kNameOffset = 9;
constexpr size_t kNameWidth = 128;
constexpr size_t kRecordOffset = kNameOffset + kNameWidth;

// Lowest byte first whatever the host's order: 0x12345678 is written as 78 56 34 12.
void PutLe32(std::string& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetLe32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

std::string EncodeClipboardBlock(const ClipboardBlock& block) {
  std::string out(kClipboardBlockSize, '\0');
  PutLe32(out, 0, block.Kind);
  PutLe32(out, 4, block.Image);
  out[8] = static_cast<char>(block.IsRecord);
  // As many bytes are replaced as are put in, so the block keeps its size. A name of 200
  // characters fills bytes 9 to 135, and byte 136 stays the terminating zero.
  out.replace(kNameOffset, std::min(block.Name.size(), kNameWidth - 1), block.Name, 0, kNameWidth - 1);
  PutLe32(out, kRecordOffset, block.Record);
  return out;
}

bool DecodeClipboardBlock(std::string_view bytes, ClipboardBlock& out) {
  if (bytes.size() != kClipboardBlockSize) return false;
  out.Kind = GetLe32(bytes, 0);
  out.Image = GetLe32(bytes, 4);
  out.IsRecord = static_cast<uint8_t>(bytes[8]);
  std::string_view name = bytes.substr(kNameOffset, kNameWidth);
  // Without a zero byte, find returns npos and all 128 bytes become the name.
  out.Name = std::string(name.substr(0, name.find('\0')));
  out.Record = GetLe32(bytes, kRecordOffset);
  return true;
}

ClipboardRecords::ClipboardRecords() {
  // Unguessable by another instance, and different for every run.
  char text[64];
  QRandomGenerator* g = QRandomGenerator::system();
  std::snprintf(text, sizeof text, "%d-%016llx%016llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(g->generate64()), static_cast<unsigned long long>(g->generate64()));
  token_ = text;
}

uint32_t ClipboardRecords::Put(RecordPtr record) {
  // When the counter wraps round it skips 0, which Find refuses.
  if (++handle_ == 0) handle_ = 1;
  record_ = std::move(record);
  return handle_;
}

RecordPtr ClipboardRecords::Find(uint32_t handle, std::string_view instanceToken) const {
  if (instanceToken != token_ || handle == 0 || handle != handle_) return nullptr;
  return record_;
}

}  // namespace usermgr
