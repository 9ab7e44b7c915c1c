// The on-disk image is a file format other programs read byte for byte:
// every field must sit at its documented offset, little-endian, including
// the 32-bit USERSTRUCT fields at odd offsets.
#include "userdb/record_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace userdb {
namespace {

// One expected field of an image: a text (NUL-terminated, zero-filled to
// `width`) or a little-endian int32 when width is 0.
struct Expect {
  int offset;
  int width;
  std::string text;
  int32_t number;
};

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
      want.resize(static_cast<size_t>(e.width), '\0');
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + e.offset), e.width), want);
      covered += e.width;
    }
  }
  EXPECT_EQ(covered, static_cast<int>(image.size())) << "every byte belongs to a listed field";
  R back;
  std::memset(&back, 0x55, sizeof back);
  DecodeRecord(image.data(), back);
  EXPECT_EQ(EncodeRecord(back), image) << "decode then encode gives the same bytes";
}

template <size_t N>
void Set(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

TEST(RecordImage, DomainFieldsAtTheirOffsets) {
  DOMAINSTRUCT d{};
  d.Id = 0x01020304;
  Set(d.Name, "example.org");
  Set(d.Description, "desc");
  Set(d.AdminAlias, "postmaster;abuse");
  Set(d.AdminMailbox, "admin");
  Set(d.ListservAlias, "listserv");
  Set(d.NTAccount, "mailusers");
  Set(d.NTDomain, ".");
  Set(d.ForwardUnknown, "catch@example.org");
  d.Flags = -2;
  CheckImage(d, {{0, 0, "", 0x01020304}, {4, 128, "example.org", 0}, {132, 260, "desc", 0},
                 {392, 260, "postmaster;abuse", 0}, {652, 128, "admin", 0}, {780, 260, "listserv", 0},
                 {1040, 128, "mailusers", 0}, {1168, 128, ".", 0}, {1296, 260, "catch@example.org", 0},
                 {1556, 0, "", -2}});
}

TEST(RecordImage, UserFieldsAtOddOffsets) {
  USERSTRUCT u{};
  u.Id = 77;
  Set(u.Alias, "bob");
  Set(u.Domain, "example.org");
  Set(u.Password, "pw");
  Set(u.Name, "Bob B");
  Set(u.Mailbox, "bob");
  Set(u.Account, "bobby");
  Set(u.MailAccount, "remote1");
  u.Flags = UserFlagAdmin | UserFlagImap4;
  Set(u.CopyIn, "in@x");
  Set(u.CopyOut, "out@x");
  Set(u.Responder, "away");
  Set(u.AddToList, "news");
  u.DeleteOlder = 30;
  u.ForwardOlder = 40;
  Set(u.ForwardOlderTo, "old@x");
  u.InfoOlder = 0x7F000001;
  u.Limit = 1024;
  CheckImage(u, {{0, 0, "", 77}, {4, 128, "bob", 0}, {132, 128, "example.org", 0}, {260, 81, "pw", 0},
                 {341, 128, "Bob B", 0}, {469, 128, "bob", 0}, {597, 81, "bobby", 0}, {678, 255, "remote1", 0},
                 {933, 0, "", 0x44}, {937, 255, "in@x", 0}, {1192, 255, "out@x", 0}, {1447, 260, "away", 0},
                 {1707, 260, "news", 0}, {1967, 0, "", 30}, {1971, 0, "", 40}, {1975, 251, "old@x", 0},
                 {2226, 0, "", 0x7F000001}, {2230, 0, "", 1024}});
  RecordImage<USERSTRUCT> image = EncodeRecord(u);
  // Little-endian at an odd offset, byte by byte.
  EXPECT_EQ(image[2226], 0x01);
  EXPECT_EQ(image[2229], 0x7F);
}

TEST(RecordImage, ListFieldsAtTheirOffsets) {
  LISTSTRUCT l{};
  l.Id = 5;
  Set(l.Alias, "news");
  Set(l.Domain, "d.org");
  Set(l.Name, "News");
  Set(l.MemberFile, "/m");
  Set(l.IndexFile, "/i");
  Set(l.OwnerAlias, "own");
  Set(l.OwnerDomain, "od");
  l.Flags = 1;
  l.OwnerPerm = 2;
  l.MemberPerm = 3;
  l.AllPerm = 4;
  Set(l.Responder, "r");
  Set(l.LogFile, "/l");
  Set(l.HeaderFile, "/h");
  Set(l.FooterFile, "/f");
  l.MaxSize = 6;
  l.MaxRecip = 7;
  CheckImage(l, {{0, 0, "", 5}, {4, 128, "news", 0}, {132, 128, "d.org", 0}, {260, 128, "News", 0},
                 {388, 260, "/m", 0}, {648, 260, "/i", 0}, {908, 128, "own", 0}, {1036, 128, "od", 0},
                 {1164, 0, "", 1}, {1168, 0, "", 2}, {1172, 0, "", 3}, {1176, 0, "", 4}, {1180, 128, "r", 0},
                 {1308, 260, "/l", 0}, {1568, 260, "/h", 0}, {1828, 260, "/f", 0}, {2088, 0, "", 6},
                 {2092, 0, "", 7}});
}

TEST(RecordImage, AutoFieldsAtTheirOffsets) {
  AUTOSTRUCT a{};
  a.Id = 9;
  Set(a.Name, "away");
  Set(a.Domain, "d.org");
  Set(a.FileName, "/reply.txt");
  Set(a.ResText, "gone");
  a.Flags = AutoFlagBegin;
  Set(a.LogFile, "/log");
  a.BeginDate = 19 * 512 + 3 * 32 + 1;  // 1 March 1999
  a.BeginTime = 12 * 2048;
  a.ExpireDate = 9826;
  a.ExpireTime = 1;
  Set(a.Mask, "*@spam");
  CheckImage(a, {{0, 0, "", 9}, {4, 128, "away", 0}, {132, 128, "d.org", 0}, {260, 260, "/reply.txt", 0},
                 {520, 260, "gone", 0}, {780, 0, "", AutoFlagBegin}, {784, 244, "/log", 0}, {1028, 0, "", 9825},
                 {1032, 0, "", 12 * 2048}, {1036, 0, "", 9826}, {1040, 0, "", 1}, {1044, 512, "*@spam", 0}});
}

TEST(RecordImage, ExecFieldsAtTheirOffsets) {
  EXECSTRUCT x{};
  x.Id = 11;
  Set(x.Alias, "run");
  Set(x.Domain, "d");
  Set(x.Name, "Runner");
  Set(x.Application, "/bin/true");
  Set(x.Arguments, "%s");
  Set(x.Keywords, "kw %%A%%;");
  Set(x.Mailbox, "mb");
  x.Flags = 3;
  CheckImage(x, {{0, 0, "", 11}, {4, 128, "run", 0}, {132, 128, "d", 0}, {260, 128, "Runner", 0},
                 {388, 260, "/bin/true", 0}, {648, 260, "%s", 0}, {908, 512, "kw %%A%%;", 0},
                 {1420, 260, "mb", 0}, {1680, 0, "", 3}});
}

TEST(RecordImage, AccountFieldsAtTheirOffsets) {
  ACCOUNTSTRUCT c{};
  c.Id = 13;
  Set(c.Name, "acct");
  Set(c.Domain, "d");
  Set(c.Host, "pop.x");
  Set(c.Login, "me");
  Set(c.Password, "secret");
  Set(c.Schedule, "1;2");
  Set(c.RasProfile, "isp");
  Set(c.RasLogin, "dial");
  Set(c.RasPassword, "dpw");
  c.Flags = AccountFlagImap4;
  CheckImage(c, {{0, 0, "", 13}, {4, 32, "acct", 0}, {36, 128, "d", 0}, {164, 128, "pop.x", 0},
                 {292, 128, "me", 0}, {420, 128, "secret", 0}, {548, 512, "1;2", 0}, {1060, 128, "isp", 0},
                 {1188, 128, "dial", 0}, {1316, 128, "dpw", 0}, {1444, 0, "", AccountFlagImap4}});
}

TEST(RecordImage, RouteFieldsAtTheirOffsets) {
  ROUTESTRUCT r{};
  r.Id = 15;
  r.Type = RouteTypeHost;
  Set(r.Filter, "To: x");
  Set(r.Name, "r1");
  Set(r.Destination, "relay");
  Set(r.DLLName, "/lib.so");
  Set(r.Schedule, "s");
  Set(r.RasProfile, "isp");
  Set(r.RasLogin, "l");
  Set(r.RasPassword, "p");
  Set(r.EtrnNode, "node");
  r.Flags = RouteFlagWaitEtrn;
  CheckImage(r, {{0, 0, "", 15}, {4, 0, "", RouteTypeHost}, {8, 512, "To: x", 0}, {520, 128, "r1", 0},
                 {648, 260, "relay", 0}, {908, 260, "/lib.so", 0}, {1168, 512, "s", 0}, {1680, 128, "isp", 0},
                 {1808, 128, "l", 0}, {1936, 80, "p", 0}, {2016, 48, "node", 0}, {2064, 0, "", RouteFlagWaitEtrn}});
}

TEST(RecordImage, ListRowsAtTheirOffsets) {
  LISTMEMBER m{};
  Set(m.Address, "a@b");
  Set(m.Name, "A B");
  CheckImage(m, {{0, 128, "a@b", 0}, {128, 128, "A B", 0}});
  LISTFILE f{};
  Set(f.FileName, "faq");
  Set(f.Path, "/faq.txt");
  Set(f.Description, "FAQ");
  f.Flags = ListFileFlagMime;
  CheckImage(f, {{0, 260, "faq", 0}, {260, 260, "/faq.txt", 0}, {520, 128, "FAQ", 0}, {648, 0, "", 1}});
}

TEST(RecordImage, TextWithoutTerminatorIsCutAndDecodedTerminated) {
  DOMAINSTRUCT d{};
  std::memset(d.Name, 'x', sizeof d.Name);  // no NUL anywhere
  RecordImage<DOMAINSTRUCT> image = EncodeRecord(d);
  EXPECT_EQ(image[4 + 126], 'x');
  EXPECT_EQ(image[4 + 127], 0) << "the field's last byte stays the terminator";
  EXPECT_EQ(image[132], 0) << "nothing spills into the next field";

  std::memset(image.data() + 4, 'y', 128);  // a damaged file
  DOMAINSTRUCT back{};
  DecodeRecord(image.data(), back);
  EXPECT_EQ(std::strlen(back.Name), 127u);
}

}  // namespace
}  // namespace userdb
