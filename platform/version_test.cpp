#include "platform/version.h"

#include <gtest/gtest.h>

#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace platform {
namespace {

// Built at run time: a literal marker here would sit in this test program's
// own file and be found there.
std::string Marker(const std::string& version) { return std::string("TAVRIN-") + "FILEVERSION:" + version; }

TEST(Version, ReadFromProgramFiles) {
  std::string own = ProgramVersion();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(own[0] >= '0' && own[0] <= '9') << own;
  std::string v;
  // The test service program and this test program carry the same marker.
  ASSERT_TRUE(ReadFileVersion(JoinPath(TavrinBin(), "tavrin_testsvc"), v));
  EXPECT_EQ(v, own);
  ASSERT_TRUE(ReadFileVersion("/proc/self/exe", v));
  EXPECT_EQ(v, own);

  tavrin_test::TempHome home;
  struct Case {
    const char* what;
    std::string data;
    bool found;
    const char* version;
  } cases[] = {
      {"marker in the middle", std::string("\x7f" "ELF\0junk", 9) + Marker("2.1.7") + std::string("\0more", 5), true, "2.1.7"},
      {"prefix alone (the reader's own text) is skipped",
       Marker("") + std::string(1, '\0') + Marker("1.0") + std::string(1, '\0'), true, "1.0"},
      {"no marker", "plain text", false, ""},
      {"not NUL-terminated", Marker("1.2.3"), false, ""},
      {"no digit", Marker("abc") + std::string(1, '\0'), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavrin_test::WriteTestFile(home / "prog", c.data);
    std::string out = "none";
    EXPECT_EQ(ReadFileVersion(home / "prog", out), c.found);
    if (c.found) {
      EXPECT_EQ(out, c.version);
    }
  }
  EXPECT_FALSE(ReadFileVersion(home / "missing", v));
}

// The file is read piece by piece: a marker is found wherever a piece ends
// inside it, and what a piece's end cuts off is judged whole.
TEST(Version, MarkersAcrossTheEndOfAPiece) {
  tavrin_test::TempHome home;
  const std::string marker = Marker("3.10.18") + std::string(1, '\0');
  const std::string tooLong = Marker("1" + std::string(63, '2')) + std::string(1, '\0');
  const std::string lookalike = Marker("") + std::string(1, '\0');
  for (size_t cut = 0; cut <= tooLong.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The piece ends `cut` bytes into what follows the filler.
    const std::string filler(kFileVersionPiece - cut, 'x');
    struct Case {
      const char* what;
      std::string data;
      bool found;
      const char* version;
    } cases[] = {
        {"a marker", filler + marker + "tail", true, "3.10.18"},
        {"a version too long, then a marker", filler + tooLong + marker, true, "3.10.18"},
        {"the reader's own text, then a marker", filler + lookalike + marker, true, "3.10.18"},
        {"a version too long at the end", filler + tooLong, false, ""},
        {"a marker a few pieces further", filler + lookalike + std::string(3 * kFileVersionPiece, 'y') + marker, true,
         "3.10.18"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      tavrin_test::WriteTestFile(home / "prog", c.data);
      std::string out = "none";
      EXPECT_EQ(ReadFileVersion(home / "prog", out), c.found);
      if (c.found) {
        EXPECT_EQ(out, c.version);
      }
    }
  }
}

}  // namespace
}  // namespace platform
