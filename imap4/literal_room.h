// What one client address may hold of the disk for APPEND literals it has
// announced and not yet sent. Room on the disk is claimed for a literal
// before the client is asked for its bytes (common/disk_room.h), and a
// client may take the literal's whole time limit to send them: left alone,
// one address announcing literal after literal holds the room that
// everybody's replies and messages need, for as long as it likes. So the
// literals one address has not yet sent never hold more of that room than
// they leave to everyone else; its first literal is judged by the room
// alone, as any write of a client is.
//
// Counted per process (the IMAP4 service is the one that takes literals),
// per client address as the connection gave it.
//
// Threads: any; a LiteralHold is owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

class LiteralHold {
 public:
  LiteralHold() = default;
  ~LiteralHold() { Release(); }
  LiteralHold(LiteralHold&& other) noexcept;
  LiteralHold& operator=(LiteralHold&& other) noexcept;
  LiteralHold(const LiteralHold&) = delete;
  LiteralHold& operator=(const LiteralHold&) = delete;

  // The literal is in (or given up): it holds nothing for its address now.
  void Release();

 private:
  friend bool HoldForLiteral(const std::string& address, int64_t bytes, int64_t roomLeft, LiteralHold& hold);
  std::string address_;
  int64_t bytes_ = 0;
};

// Whether `address` may hold `bytes` more of the disk for a literal not yet
// sent, the room a client's write could still claim being `roomLeft` (with
// these bytes already claimed): true, with `hold` counting them until it is
// released, when the address holds nothing yet, or when all it would hold
// is no more than `roomLeft`. False (`hold` empty) when not.
bool HoldForLiteral(const std::string& address, int64_t bytes, int64_t roomLeft, LiteralHold& hold);

// The bytes `address` holds for literals not yet sent (a report for tests).
int64_t LiteralBytesHeld(const std::string& address);
