#include "pop3/message_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "common/scramble.h"
#include "platform/files.h"

namespace {

// A stored message file in memory: the text as it is, or scrambled behind
// its zero marker.
platform::UniqueFd StoredFile(const std::string& text, bool scrambled) {
  platform::UniqueFd fd(memfd_create("message", MFD_CLOEXEC));
  std::string stored;
  if (scrambled) {
    stored += '\0';
    for (char ch : text) stored += static_cast<char>(ScrambleByte(static_cast<unsigned char>(ch)));
  } else {
    stored = text;
  }
  EXPECT_TRUE(platform::WriteAll(fd.get(), stored));
  return fd;
}

std::string ReadWhole(int fd, size_t piece) {
  MessageTextReader reader(fd);
  std::string got, buf(piece, '\0');
  for (;;) {
    ssize_t n = reader.Read(buf.data(), piece);
    EXPECT_GE(n, 0);
    if (n <= 0) return got;
    got.append(buf.data(), static_cast<size_t>(n));
  }
}

// Every length around the reader's piece sizes, plain and scrambled, read in
// pieces of every kind: the text comes back whole, unscrambled, without the
// marker, and nothing after its end.
TEST(MessageTextReaderTest, GivesTheWholeTextForEveryLengthAndPiece) {
  for (bool scrambled : {false, true}) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{16383}, size_t{16384}, size_t{16385},
                          size_t{40000}}) {
      std::string text;
      for (size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 53);
      platform::UniqueFd fd = StoredFile(text, scrambled);
      for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{16384}}) {
        SCOPED_TRACE(testing::Message() << "scrambled " << scrambled << " length " << length << " piece "
                                        << piece);
        EXPECT_EQ(ReadWhole(fd.get(), piece), text);
      }
    }
  }
}

}  // namespace
