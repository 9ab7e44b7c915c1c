// What the targets that drive a protocol session share: the user database
// of the scratch home with its records, the stream cut as a connection cuts
// it, and a random source that each input always draws the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/settings.h"

namespace fuzz_support {

// splitmix64, seeded from a hash of the input: one input, one path.
struct SplitRandom {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A block length for bytes that arrive in pieces: one byte, a few, a
  // network-sized piece or all that is left.
  size_t BlockOf(size_t left) {
    size_t n = left;
    switch (Next() % 4) {
      case 0: n = 1; break;
      case 1: n = 1 + Next() % 8; break;
      case 2: n = 1 + Next() % 512; break;
      default: break;
    }
    return n < left ? n : left;
  }
};

uint64_t HashInput(const uint8_t* data, size_t size);

// Opens the scratch home's user database as the process's mail database
// (aborts when it cannot).
void OpenMailDatabase(const std::string& configPath);
// A domain whose administrator alias is postmaster and mailbox admin,
// forwarding unknown recipients to `forward` ("" for none).
void AddDomain(const char* name, const char* forward = "");
// A user of `domain` whose login name is the alias.
void AddUser(const char* alias, const char* domain, const char* mailbox, const char* password = "",
             int32_t flags = 0);

// The scratch home of a session target: `server` (with the domain
// mail.test) and default SMTP settings in force, the user database open
// with the domain mail.test and its user joe (password "secret", `joeFlags`),
// and the route table loaded.
void OpenJoesHome(ServerSettingsBlock server, int32_t joeFlags = 0);
// After an input: what it stored, spooled and logged goes, so nothing piles
// up over a long run and every input meets the same home.
void ClearAfterInput();

// The next line of `input` from `pos` up to and including its LF (all that
// is left when there is none); `pos` moves behind it.
std::string_view NextLine(std::string_view input, size_t& pos);

// Removes everything below `dir` (files and folders) and keeps `dir`.
void EmptyFolder(const std::string& dir);

}  // namespace fuzz_support
