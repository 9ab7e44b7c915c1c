// The previous version's data files. An index (".idx") is a run of 36-byte
// entries, no header: the key (32 bytes, NUL-terminated) and the record's
// offset in the ".dat" file (int32 little-endian at byte 32). Records hold
// NUL-terminated 8-bit texts of fixed width and int32 little-endian numbers
// at the offsets below.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace convert::old {

inline constexpr int kIndexEntrySize = 36;
inline constexpr int kIndexKeyWidth = 32;

// A text field: the bytes up to the first NUL within `width`.
std::string Text(const unsigned char* record, int offset, int width);
int32_t Number(const unsigned char* record, int offset);

struct Field {
  int offset, width;
  std::string of(const unsigned char* r) const { return Text(r, offset, width); }
};
struct NumberField {
  int offset;
  int32_t of(const unsigned char* r) const { return Number(r, offset); }
};

namespace user {
inline constexpr const char* kBase = "user";
inline constexpr int kSize = 1501;
inline constexpr Field kAlias{0, 128}, kDomain{128, 128}, kPassword{256, 81}, kName{337, 128}, kMailbox{465, 128},
    kMailAccounts{593, 128}, kCopyIn{725, 128}, kCopyOut{853, 128}, kResponder{981, 260}, kAddToList{1241, 260};
inline constexpr NumberField kFlags{721};
}  // namespace user

namespace list {
inline constexpr const char* kBase = "lists";
inline constexpr int kSize = 1160;
inline constexpr Field kAlias{0, 128}, kDomain{128, 128}, kName{256, 128}, kMemberFile{384, 260},
    kOwnerAlias{644, 128}, kOwnerDomain{772, 128}, kResponder{904, 128}, kLogFile{1032, 128};
inline constexpr NumberField kFlags{900};
inline constexpr int32_t kFlagToAll = 0x80;
}  // namespace list

namespace responder {
inline constexpr const char* kBase = "responder";
inline constexpr int kSize = 1164;
inline constexpr Field kName{0, 128}, kTextFile{128, 260}, kLogFile{392, 260}, kMask{652, 512};
inline constexpr NumberField kFlags{388};
}  // namespace responder

namespace command {
inline constexpr const char* kBase = "commands";
inline constexpr int kSize = 1420;
inline constexpr Field kAlias{0, 128}, kDomain{128, 128}, kName{256, 128}, kApplication{384, 260},
    kArguments{644, 260}, kKeywords{904, 512};
inline constexpr NumberField kFlags{1416};
}  // namespace command

namespace account {
inline constexpr const char* kBase = "accounts";
inline constexpr int kSize = 552;
inline constexpr Field kName{0, 32}, kHost{32, 128}, kLogin{160, 128}, kPassword{288, 128}, kRasProfile{420, 128};
inline constexpr NumberField kInterval{416}, kFlags{548};
inline constexpr int32_t kFlagAtStartUp = 0x8;
inline constexpr int32_t kFlagNoPeriodic = 0x10;
}  // namespace account

namespace route {
inline constexpr const char* kBase = "routes";
inline constexpr int kSize = 644;
inline constexpr Field kRecipients{0, 512}, kTarget{516, 128};
inline constexpr NumberField kType{512};
inline constexpr int32_t kTypeDomainAsHost = 4;
}  // namespace route

}  // namespace convert::old
