// The scramble mapping is b -> (256 - b) mod 256: the two's-complement
// negation of the byte. Negation is its own inverse, maps 0 to 0 and no
// other byte to 0, which is all the stored formats need; 0x80 is the one
// non-zero byte it leaves unchanged. Do not change it: passwords in the
// registry and the user database and scrambled message files depend on it.
#include "common/scramble.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The Base64 work area of the scrambler holds 1,024 characters: 767 bytes
// give 1,024 characters, the most that fit with room for the terminator.
constexpr int32_t kMaxScrambleBase64Bytes = 767;

int SixBits(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // "=" and anything outside the alphabet
}

}  // namespace

unsigned char ScrambleByte(unsigned char b) { return static_cast<unsigned char>(256 - b); }

int32_t Base64Encode(const void* data, char* text, int32_t length) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  int32_t out = 0;
  for (int32_t i = 0; i < length; i += 3) {
    int32_t left = length - i;
    uint32_t group = static_cast<uint32_t>(in[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(in[i + 1]) << 8;
    if (left > 2) group |= in[i + 2];
    text[out++] = kAlphabet[(group >> 18) & 63];
    text[out++] = kAlphabet[(group >> 12) & 63];
    text[out++] = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text[out++] = left > 2 ? kAlphabet[group & 63] : '=';
  }
  text[out] = '\0';
  return out;
}

int32_t Base64EncodeLine(const void* data, char* text, int32_t length) {
  int32_t n = Base64Encode(data, text, length);
  text[n++] = '\r';
  text[n++] = '\n';
  return n;
}

int32_t Base64Decode(const char* text, void* data, int32_t length) {
  unsigned char* out = static_cast<unsigned char*>(data);
  int32_t n = 0;
  // Writing three bytes per four characters read keeps an in-place decode
  // behind its reading position.
  for (int32_t i = 0; i + 4 <= length; i += 4) {
    uint32_t group = 0;
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') ++pads;
      group = (group << 6) | static_cast<uint32_t>(SixBits(c));
    }
    out[n++] = static_cast<unsigned char>(group >> 16);
    if (pads >= 2) break;
    out[n++] = static_cast<unsigned char>(group >> 8);
    if (pads == 1) break;
    out[n++] = static_cast<unsigned char>(group);
  }
  out[n] = 0;
  return n;
}

int32_t Base64DecodeBuffer(const char* text, void* data, int32_t length) {
  return Base64Decode(text, data, length);
}

int32_t ScramblePassword(char* buffer, int32_t length, bool base64) {
  if (length <= 0) return 0;
  for (int32_t i = 0; i < length; ++i)
    buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  if (!base64) return length;
  int32_t take = length < kMaxScrambleBase64Bytes ? length : kMaxScrambleBase64Bytes;
  std::vector<char> work(1024 + 1);
  int32_t n = Base64Encode(buffer, work.data(), take);
  std::memcpy(buffer, work.data(), static_cast<size_t>(n) + 1);
  return n;
}

int32_t UnscramblePassword(char* buffer, int32_t length, bool base64) {
  int32_t bytes = length;
  if (base64 && length > 0 && buffer[0] != '\0') bytes = Base64Decode(buffer, buffer, length);
  for (int32_t i = 0; i < bytes; ++i)
    buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  return length;
}

std::string Base64EncodeString(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int32_t n = Base64Encode(data.data(), out.data(), static_cast<int32_t>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64DecodeString(std::string_view text) {
  std::string out(3 * (text.size() / 4) + 1, '\0');
  int32_t n = Base64Decode(text.data(), out.data(), static_cast<int32_t>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ScrambleText(std::string_view text, bool base64) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  if (!base64 || s.empty()) return s;
  if (s.size() > static_cast<size_t>(kMaxScrambleBase64Bytes)) s.resize(kMaxScrambleBase64Bytes);
  return Base64EncodeString(s);
}

std::string UnscrambleText(std::string_view text, bool base64) {
  std::string s = base64 && !text.empty() ? Base64DecodeString(text) : std::string(text);
  for (char& c : s) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  return s;
}
