// The on-disk image is a file format other programs read byte for byte:
// every field must sit at its documented offset, little-endian, including
// the 32-bit USERSTRUCT fields at odd offsets.
#include "userdb/record_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sample_records.h"

namespace userdb {
namespace {

// One expected field of an image: a text (NUL-terminated, zero-filled to
// `width`) or a little-endian int32 when width is 0.
struct Expect {
  int offset;
  // Picks which of the next two members counts: 0 compares `number` over four bytes, any other
  // value compares `text` over that many bytes. The member not in use is filled with "" or 0 and
  // isn't read.
  int width;
  std::string text;
  int32_t number;
};

// Encodes the record, compares each listed field at its offset, then decodes the image and encodes
// it again. The two halves complement each other: the list pins the layout, the round trip shows
// that decoding loses nothing the image holds.
template <class R>
void CheckImage(const R& r, const std::vector<Expect>& fields) {
  RecordImage<R> image = EncodeRecord(r);
  int covered = 0;
  for (const Expect& e : fields) {
    SCOPED_TRACE("offset " + std::to_string(e.offset));
    if (e.width == 0) {
      EXPECT_EQ(GetInt32(image.data() + e.offset), e.number);
      covered += 4;
    } else {
      std::string want = e.text;
      // Pads with NULs to the full width, so leftover bytes behind a short text fail the
      // comparison too. It would also cut a longer text, so expected texts must be shorter than
      // their field.
      want.resize(static_cast<size_t>(e.width), '\0');
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + e.offset), e.width), want);
      covered += e.width;
    }
  }
  // Catches a field left out of the list. For DOMAINSTRUCT the widths add up to 1560, which is the
  // last offset 1556 plus its four bytes.
  EXPECT_EQ(covered, static_cast<int>(image.size())) << "every byte belongs to a listed field";
  R back;
  // Filled with a nonzero pattern so that a field the decoder skips shows up as 0x55 bytes in the
  // second image.
  std::memset(&back, 0x55, sizeof back);
  DecodeRecord(image.data(), back);
  // Compares images rather than structs, which keeps any padding between members out of the
  // result.
  EXPECT_EQ(EncodeRecord(back), image) << "decode then encode gives the same bytes";
}

using tavrin_test::SampleRecord;

TEST(RecordImage, DomainFieldsAtTheirOffsets) {
  DOMAINSTRUCT d = SampleRecord<DOMAINSTRUCT>();
  // Four different bytes, so a swapped or shifted read gives another number.
  d.Id = 0x01020304;
  d.Flags = -2;
  CheckImage(d, {{0, 0, "", 0x01020304}, {4, 128, "example.org", 0}, {132, 260, "Main domain", 0},
                 {392, 260, "postmaster;abuse", 0}, {652, 128, "admin", 0}, {780, 260, "listserv", 0},
                 {1040, 128, "mailusers", 0}, {1168, 128, ".", 0}, {1296, 260, "catch@example.org", 0},
                 {1556, 0, "", -2}});
}

TEST(RecordImage, UserFieldsAtOddOffsets) {
  USERSTRUCT u = SampleRecord<USERSTRUCT>();
  u.InfoOlder = 0x7F000001;
  // The 81-byte text at 260 ends at 341, which makes the following offsets odd; the number at 933
  // is therefore unaligned.
  CheckImage(u, {{0, 0, "", 7}, {4, 128, "jane", 0}, {132, 128, "example.org", 0}, {260, 81, "s3cret", 0},
                 {341, 128, "Jane Doe", 0}, {469, 128, "jane", 0}, {597, 81, "jdoe", 0}, {678, 255, "remote1", 0},
                 {933, 0, "", 0x1041}, {937, 255, "in@example.org", 0}, {1192, 255, "out@example.org", 0},
                 {1447, 260, "away", 0}, {1707, 260, "fans", 0}, {1967, 0, "", 30}, {1971, 0, "", 20},
                 {1975, 251, "archive@example.org", 0}, {2226, 0, "", 0x7F000001}, {2230, 0, "", 5000}});
  RecordImage<USERSTRUCT> image = EncodeRecord(u);
  // Little-endian at an odd offset, byte by byte.
  EXPECT_EQ(image[2226], 0x01);
  // Looks at the raw byte without GetInt32, so a wrong byte order shared by encoder and reader
  // can't pass. 0x7F000001 is stored as 01 00 00 7F, its high byte at 2226 + 3.
  EXPECT_EQ(image[2229], 0x7F);
}

TEST(RecordImage, ListFieldsAtTheirOffsets) {
  CheckImage(SampleRecord<LISTSTRUCT>(),
             {{0, 0, "", 3}, {4, 128, "fans", 0}, {132, 128, "example.org", 0}, {260, 128, "Fan club", 0},
              {388, 260, "/srv/lists/fans.mbr", 0}, {648, 260, "/srv/lists/fans.idx", 0}, {908, 128, "jane", 0},
              {1036, 128, "example.org", 0}, {1164, 0, "", 0x301}, {1168, 0, "", 127}, {1172, 0, "", 12},
              {1176, 0, "", 1}, {1180, 128, "fanreply", 0}, {1308, 260, "/srv/lists/fans.log", 0},
              {1568, 260, "/srv/lists/head.txt", 0}, {1828, 260, "/srv/lists/foot.txt", 0}, {2088, 0, "", 100},
              {2092, 0, "", 500}});
}

TEST(RecordImage, AutoFieldsAtTheirOffsets) {
  // The log file's field is 244 bytes wide, not 260 like the other paths: 784 + 244 = 1028, where
  // the next number starts.
  CheckImage(SampleRecord<AUTOSTRUCT>(),
             {{0, 0, "", 5}, {4, 128, "away", 0}, {132, 128, "example.org", 0}, {260, 260, "/srv/away.txt", 0},
              {520, 260, "Back soon", 0}, {780, 0, "", 0x1D}, {784, 244, "/srv/away.log", 0}, {1028, 0, "", 9825},
              {1032, 0, "", 24576}, {1036, 0, "", 9856}, {1040, 0, "", 1}, {1044, 512, "*daemon*", 0}});
}

TEST(RecordImage, ExecFieldsAtTheirOffsets) {
  CheckImage(SampleRecord<EXECSTRUCT>(),
             {{0, 0, "", 44}, {4, 128, "run", 0}, {132, 128, "example.org", 0}, {260, 128, "Runner", 0},
              {388, 260, "/usr/bin/prog", 0}, {648, 260, "-f %s", 0}, {908, 512, "go;stop", 0},
              {1420, 260, "runbox", 0}, {1680, 0, "", 3}});
}

TEST(RecordImage, AccountFieldsAtTheirOffsets) {
  CheckImage(SampleRecord<ACCOUNTSTRUCT>(),
             {{0, 0, "", 8}, {4, 32, "remote1", 0}, {36, 128, "example.org", 0}, {164, 128, "pop.example.net", 0},
              {292, 128, "jd", 0}, {420, 128, "pw1", 0}, {548, 512, "every hour", 0}, {1060, 128, "isp", 0},
              {1188, 128, "raslogin", 0}, {1316, 128, "raspw", 0}, {1444, 0, "", 0x185}});
}

TEST(RecordImage, RouteFieldsAtTheirOffsets) {
  // Two numbers come first here, so the texts start at 8 rather than 4.
  CheckImage(SampleRecord<ROUTESTRUCT>(),
             {{0, 0, "", 2}, {4, 0, "", RouteTypeHost}, {8, 512, "To:*@partner.example", 0},
              {520, 128, "partner", 0}, {648, 260, "mx.partner.example", 0}, {908, 260, "filter.so", 0},
              {1168, 512, "nightly", 0}, {1680, 128, "isp", 0}, {1808, 128, "rl", 0}, {1936, 80, "rp", 0},
              {2016, 48, "partner-node", 0}, {2064, 0, "", 0xA0}});
}

TEST(RecordImage, ListRowsAtTheirOffsets) {
  // Rows carry no leading Id, so their first text sits at offset 0. The images are 256 and 652
  // bytes long.
  CheckImage(SampleRecord<LISTMEMBER>(), {{0, 128, "bob@example.net", 0}, {128, 128, "Bob", 0}});
  CheckImage(SampleRecord<LISTFILE>(), {{0, 260, "faq.txt", 0}, {260, 260, "/srv/lists/faq.txt", 0},
                                        {520, 128, "Questions", 0}, {648, 0, "", ListFileFlagMime}});
}

TEST(RecordImage, TextWithoutTerminatorIsCutAndDecodedTerminated) {
  // Zeroed so that the field after Name is empty; a nonzero byte at 132 can then only come from
  // Name running over.
  DOMAINSTRUCT d{};
  std::memset(d.Name, 'x', sizeof d.Name);  // no NUL anywhere
  RecordImage<DOMAINSTRUCT> image = EncodeRecord(d);
  // Name starts at 4 and holds 128 bytes, so index 126 is the last character kept and 127 the
  // terminator.
  EXPECT_EQ(image[4 + 126], 'x');
  EXPECT_EQ(image[4 + 127], 0) << "the field's last byte stays the terminator";
  EXPECT_EQ(image[132], 0) << "nothing spills into the next field";

  // Overwrites the terminator in the image as well, so the decoder has to supply its own.
  std::memset(image.data() + 4, 'y', 128);  // a damaged file
  DOMAINSTRUCT back{};
  DecodeRecord(image.data(), back);
  // 127 characters remain of the 128 in the image, the last one having given way to the NUL.
  EXPECT_EQ(std::strlen(back.Name), 127u);
}

}  // namespace
}  // namespace userdb
