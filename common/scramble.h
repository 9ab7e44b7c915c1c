// Password scrambling and Base64.
//
// The scramble is a fixed, keyless byte mapping that is its own inverse and
// never turns a non-zero byte into 0 (0 stays 0), so a scrambled text keeps
// its length and its terminator. It is a STORED FORMAT: registry passwords,
// user database passwords and scrambled message files written by one
// program are read by all the others, so the mapping must never change.
// It is no protection at all; files holding scrambled secrets are kept
// readable by their owner only.
//
// Base64 is the standard alphabet with "=" padding; no line breaks are
// produced or accepted.
//
// Every function here is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The mapping of one byte (0 -> 0; b -> 256 - b otherwise).
unsigned char ScrambleByte(unsigned char b);

// Transforms the first `length` bytes of `buffer` in place. With `base64`
// set and `length` > 0 the buffer is then replaced by the NUL-terminated
// Base64 text of those bytes; at most 767 bytes are encoded (the buffer must
// hold 4 * ceil(min(length, 767) / 3) + 1 bytes). Returns the length of the
// result (length, or the number of Base64 characters).
int32_t ScramblePassword(char* buffer, int32_t length, bool base64);
// With `base64` set and a non-empty buffer, first decodes the buffer's
// Base64 text of `length` characters in place (NUL-terminated); then
// applies the mapping to the resulting bytes. Returns `length`.
int32_t UnscramblePassword(char* buffer, int32_t length, bool base64);

// String forms of the above (what new code should use).
std::string ScrambleText(std::string_view text, bool base64);
std::string UnscrambleText(std::string_view text, bool base64);

// Base64 text of `length` bytes of `data` into `text`, NUL-terminated
// (`text` must hold 4 * ceil(length / 3) + 1 bytes). Returns the number of
// characters, a multiple of 4.
int32_t Base64Encode(const void* data, char* text, int32_t length);
// The same text followed by CR LF and no terminator; returns the number of
// characters including CR and LF.
int32_t Base64EncodeLine(const void* data, char* text, int32_t length);
// Decodes `length` characters of `text` into `data` and NUL-terminates it
// (`data` must hold 3 * (length / 4) + 1 bytes; `data` may equal `text`).
// Characters outside the alphabet count as 0; a group with "=" padding ends
// the decoding. A length that is not a multiple of 4 ignores the short
// final group. Returns the number of bytes.
int32_t Base64Decode(const char* text, void* data, int32_t length);
int32_t Base64DecodeBuffer(const char* text, void* data, int32_t length);

std::string Base64EncodeString(std::string_view data);
std::string Base64DecodeString(std::string_view text);
