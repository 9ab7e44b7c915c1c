/*
 * Looks for a defined symbol in an ELF file by reading its bytes. SharedObjectExports loads the
 * whole file into memory, checks the header, walks the section headers to a dynamic symbol table
 * and compares its names through the linked string table. Structures are copied out by ReadAt,
 * which refuses a range outside the data, so a truncated file ends in false.
 */
#include "usermgr/filter_library.h"

#include <elf.h>

#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace usermgr {

namespace {

// A library is far smaller; a larger file is not read into memory.
constexpr size_t kMaxLibrarySize = 256u << 20;

template <typename T>
bool ReadAt(const std::string& data, uint64_t offset, T& out) {
  // Written as a subtraction because offset + sizeof(T) could wrap around for a huge offset; the
  // first test keeps the subtraction from going below zero.
  if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
  // Copied rather than cast, as the offset need not be aligned for T.
  std::memcpy(&out, data.data() + offset, sizeof(T));
  return true;
}

}  // namespace

bool SharedObjectExports(const std::string& path, const std::string& symbol) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > kMaxLibrarySize || ec)
    return false;
  std::string data;
  if (!platform::ReadFile(path, data)) return false;
  Elf64_Ehdr header;
  if (!ReadAt(data, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN || header.e_shentsize != sizeof(Elf64_Shdr))
    return false;
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!ReadAt(data, header.e_shoff + uint64_t{i} * sizeof(Elf64_Shdr), section)) return false;
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Elf64_Sym)) continue;
    Elf64_Shdr names;
    // sh_link is the section index of the string table for these symbols. Its whole range is
    // checked here, so the name lookups below can rely on sh_size.
    if (section.sh_link >= header.e_shnum ||
        !ReadAt(data, header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf64_Shdr), names) ||
        names.sh_offset > data.size() || data.size() - names.sh_offset < names.sh_size)
      return false;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      if (!ReadAt(data, section.sh_offset + at, sym)) return false;
      // SHN_UNDEF marks a symbol the library imports, not one it defines.
      if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size) continue;
      int binding = ELF64_ST_BIND(sym.st_info);
      if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
      const char* name = data.data() + names.sh_offset + sym.st_name;
      size_t room = names.sh_size - sym.st_name;
      // The length is limited to the rest of the table, as the last name may lack its terminator.
      // Comparing lengths first keeps a longer name such as "TVRFilterProc2" (14) from matching
      // "TVRFilterProc" (13).
      if (strnlen(name, room) == symbol.size() && std::memcmp(name, symbol.data(), symbol.size()) == 0) return true;
    }
  }
  return false;
}

}  // namespace usermgr
