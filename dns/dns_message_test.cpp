/*
 * Checks the DNS encoder and the readers of names, headers and records against messages put
 * together byte by byte. The expected lengths and texts are written out in tables, so a wrong byte
 * count shows as well as a wrong text. Most reader tests put their bytes behind a fixed header and
 * question, because compression pointers count from the start of the message and need a name there
 * to point to. The last test drops exact results and holds the readers to bounds only, over
 * thousands of damaged copies of one reply.
 */
#include "dns/dns_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dns/dns_testkit.h"

using namespace dns_test;

namespace {

// The default id equals the one Prefix() writes. A name longer than 127 characters would be cut
// here without notice, so the encoder's own length limit cannot be tested through this helper.
DnsQuestion MxQuestion(const char* name, uint16_t id = 0x1234) {
  DnsQuestion q;
  q.id = id;
  q.flags = kDnsFlagRecursionDesired;
  q.questionCount = 1;
  std::snprintf(q.name, sizeof q.name, "%s", name);
  q.type = kDnsTypeMx;
  q.qclass = kDnsClassIn;
  return q;
}

// Header and the question "remote.test" MX IN: the question name sits at
// offset 12 and the first record at offset 29.
Bytes Prefix(uint16_t an = 1) {
  // `an` only fills the answer count in the header. ParseDnsHeader stores that count without
  // looking for the records, so a test may append other bytes than it announces.
  return Cat({Header(0x1234, 0x8180, 1, an), Question("remote.test")});
}
// 12 header bytes, 13 for the name (1+6, 1+4 and the closing zero) and 4 for type and class. Rows
// that point into a record build on this value, so it must change together with the question in
// Prefix().
constexpr int32_t kRecords = 29;

// The buffer starts full of 'Z', so an empty text in the result proves that the reader wrote the
// terminator itself.
int32_t Read(const Bytes& m, int32_t offset, std::string& text) {
  char buf[kDnsTextSize];
  std::memset(buf, 'Z', sizeof buf);
  int32_t n = ReadDnsName(m.data(), static_cast<int32_t>(m.size()), offset, buf);
  text = buf;
  return n;
}

}  // namespace

// Both spellings must give the same 29 bytes, since the encoder drops one trailing dot before it
// counts: 12 + 11 + 2 + 4. With room for 28 it refuses before it writes anything.
TEST(DnsQueryEncoding, HeaderLabelsTypeAndClassInWireOrder) {
  unsigned char out[512];
  Bytes want = Cat({Header(0x1234, 0x0100, 1, 0), Question("remote.test")});
  for (const char* name : {"remote.test", "remote.test."}) {
    SCOPED_TRACE(name);
    int32_t n = EncodeDnsQuery(MxQuestion(name), out, sizeof out);
    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
    EXPECT_EQ(Bytes(out, out + n), want);
  }
  // Exactly the room it needs, and one byte less.
  EXPECT_EQ(EncodeDnsQuery(MxQuestion("remote.test"), out, static_cast<int32_t>(want.size())),
            static_cast<int32_t>(want.size()));
  EXPECT_EQ(EncodeDnsQuery(MxQuestion("remote.test"), out, static_cast<int32_t>(want.size()) - 1),
            -1);
}

TEST(DnsQueryEncoding, NamesThatCannotBeQueriesAreRefused) {
  // A 64-byte label would go out as a compression pointer; empty labels and
  // empty names have no wire form.
  const std::string label64(64, 'x');
  // 63 is 0x3F, the largest length that leaves the top two bits of the length byte clear; 64 is
  // 0x40 and sets one of them.
  const std::string label63(63, 'x');
  struct Row {
    std::string name;
    bool ok;
  } rows[] = {
      {"", false},
      {".", false},
      {"a..b", false},
      {".a", false},
      {label64 + ".test", false},
      {label63 + ".test", true},
      {"localhost", true},
  };
  unsigned char out[512];
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Only the sign is compared: a bad label is found while the labels are being written, so `out`
    // may already hold part of a refused query.
    EXPECT_EQ(EncodeDnsQuery(MxQuestion(r.name.c_str()), out, sizeof out) > 0, r.ok);
  }
}

TEST(DnsNameReading, WellFormedAndHostileNames) {
  const Bytes hdr = Header(1, 0, 1, 0);
  std::string a50(50, 'a'), b50(50, 'b'), c50(50, 'c'), d50(50, 'd');
  // Four labels of 50 and three dots make 203 characters and 4 * 51 + 1 = 205 wire bytes. The text
  // stops at 127, inside the third label (50 + 1 + 50 + 1 + 25), but the count must still cover
  // all 205, or a caller would go on reading in the middle of the name.
  std::string long200 = a50 + "." + b50 + "." + c50 + "." + d50;
  // Every label here is legal by itself, so only the limit on the whole name can refuse it. Three
  // labels take 192 bytes; the fourth brings 256 and ends the reading.
  Bytes over255 = hdr;
  for (int i = 0; i < 5; ++i) {
    over255.push_back(63);
    over255.insert(over255.end(), 63, 'x');
  }
  over255.push_back(0);

  // `count` is what the name takes at `offset`, not what was followed: "mx1" plus a pointer is 4 +
  // 2 = 6, and a lone pointer is 2 however long its target. In the row that points back into its
  // own name, reading goes from 16 to 12, passes "a" and meets the pointer at 14; its target 12 is
  // not before 12, where the current part began, so it is refused.
  struct Row {
    const char* what;
    Bytes message;
    int32_t offset;
    int32_t count;
    std::string text;
  } rows[] = {
      {"labels, folded to lower case", Cat({hdr, Labels("Mx1.Remote.TEST")}), 12, 17,
       "mx1.remote.test"},
      {"a lone pointer to the question", Cat({Prefix(), Ptr(12)}), kRecords, 2, "remote.test"},
      {"labels ending in a pointer", Cat({Prefix(), Bytes{3, 'm', 'x', '1'}, Ptr(12)}), kRecords, 6,
       "mx1.remote.test"},
      {"a chain of backward pointers", Cat({Prefix(), Ptr(12), Ptr(kRecords)}), kRecords + 2, 2,
       "remote.test"},
      {"200 characters are cut to 127", Cat({hdr, Labels(long200)}), 12, 205,
       long200.substr(0, 127)},
      {"pointer to itself", Cat({hdr, Ptr(12)}), 12, -1, ""},
      {"forward pointer", Cat({hdr, Ptr(14), Labels("a")}), 12, -1, ""},
      // Backwards from where it stands, yet back into the part it was
      // reached from: a reader that only checks "before the pointer" loops.
      {"pointer back into its own name", Cat({hdr, Bytes{1, 'a'}, Ptr(12), Ptr(12)}), 16, -1, ""},
      {"label longer than the rest", Cat({hdr, Bytes{5, 'a', 'b'}}), 12, -1, ""},
      {"no closing zero", Cat({hdr, Bytes{1, 'a'}}), 12, -1, ""},
      {"pointer cut in half", Cat({hdr, Bytes{0xC0}}), 12, -1, ""},
      {"offset at the end", hdr, 12, -1, ""},
      {"negative offset", Cat({hdr, Labels("a")}), -1, -1, ""},
      {"longer than 255 bytes on the wire", over255, 12, -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string text;
    EXPECT_EQ(Read(r.message, r.offset, text), r.count);
    // A broken name leaves an empty, terminated text.
    EXPECT_EQ(text, r.text);
  }
}

TEST(DnsHeaderParsing, FieldsAndShortMessages) {
  // The four counts differ from one another, so two swapped header words would show. The message
  // ends right after the question although the header announces records.
  Bytes m = Cat({Header(0xBEEF, 0x8183, 1, 2, 3, 4), Question("Remote.Test", 15, 1)});
  DnsQuestion q;
  ASSERT_EQ(ParseDnsHeader(m.data(), static_cast<int32_t>(m.size()), q), kRecords);
  EXPECT_EQ(q.id, 0xBEEF);
  EXPECT_EQ(q.flags, 0x8183);
  EXPECT_EQ(q.questionCount, 1);
  EXPECT_EQ(q.answerCount, 2);
  EXPECT_EQ(q.authorityCount, 3);
  EXPECT_EQ(q.additionalCount, 4);
  EXPECT_STREQ(q.name, "remote.test");
  EXPECT_EQ(q.type, 15);
  EXPECT_EQ(q.qclass, 1);

  // The short rows stop just under a limit: 11 bytes where the header needs 12, and 28 where
  // header and question need 29.
  struct Row {
    const char* what;
    Bytes message;
  } bad[] = {
      {"empty", {}},
      {"eleven bytes", Bytes(11, 0)},
      {"no type and class", Cat({Header(1, 0, 1, 0), Labels("remote.test")})},
      {"class cut", Cat({Header(1, 0, 1, 0), Labels("remote.test"), U16(15), Bytes{0}})},
      {"question name loops", Cat({Header(1, 0, 1, 0), Ptr(12), U16(15), U16(1)})},
  };
  for (const Row& r : bad) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ParseDnsHeader(r.message.data(), static_cast<int32_t>(r.message.size()), q), -1);
  }
}

// An accepted record takes its owner, 10 fixed bytes and RDLENGTH: the first MX row is 2 + 10 + (2
// + 6) = 20. In the rows whose name is longer than RDLENGTH, the name's bytes are all present in
// the message, so only the comparison with RDLENGTH can refuse them.
TEST(DnsRecordParsing, RecordKindsAndRecordsThatDoNotFit) {
  const Bytes mx1 = Cat({Bytes{3, 'm', 'x', '1'}, Ptr(12)});
  struct Row {
    const char* what;
    Bytes record;
    int32_t count;
    uint16_t type;
    std::string text;
    std::string host;
  } rows[] = {
      {"MX with compressed names", Mx(Ptr(12), 10, mx1), 20, 15, "mx1.remote.test 10",
       "mx1.remote.test"},
      {"NS", Ns(Ptr(12), Labels("NS1.remote.test")), 29, 2, "ns1.remote.test", "ns1.remote.test"},
      {"A", A(Ptr(12), 127, 0, 0, 2), 16, 1, "\t", "127.0.0.2"},
      {"other type", Rr(Ptr(12), 16, Bytes{3, 'a', 'b', 'c'}), 16, 16, "\t", ""},
      // The record takes its RDLENGTH even when the name inside is shorter,
      // so the next record is read from the right place.
      {"MX with slack after the name", Rr(Ptr(12), 15, Cat({U16(5), mx1, Bytes{0, 0}})), 22, 15,
       "mx1.remote.test 5", "mx1.remote.test"},
      {"empty owner", Rr(Bytes{0}, 15, Cat({U16(5), mx1})), -1, 0, "", ""},
      {"fewer than 10 bytes after the owner", Cat({Ptr(12), Bytes(9, 0)}), -1, 0, "", ""},
      {"RDLENGTH past the end", Rr(Ptr(12), 1, Bytes{1, 2, 3, 4}, 100), -1, 0, "", ""},
      {"MX data too short for a preference and a name", Rr(Ptr(12), 15, Cat({U16(5), mx1}), 2), -1,
       0, "", ""},
      {"MX name longer than RDLENGTH", Rr(Ptr(12), 15, Cat({U16(5), Labels("mx1.remote.test")}), 6),
       -1, 0, "", ""},
      {"NS name longer than RDLENGTH", Rr(Ptr(12), 2, Labels("ns1.remote.test"), 4), -1, 0, "", ""},
      {"MX name pointing at itself", Mx(Ptr(12), 10, Ptr(kRecords + 14)), -1, 0, "", ""},
      {"owner pointing forward",
       Cat({Ptr(kRecords + 2), Labels("x"), U16(1), U16(1), U32(1), U16(0)}), -1, 0, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes m = Cat({Prefix(), r.record});
    DnsAnswer a;
    // The reader gets the whole message and an offset, not the record alone, because the pointers
    // lead back to the question at 12.
    int32_t n = ParseDnsRecord(m.data(), kRecords, static_cast<int32_t>(m.size()), a);
    EXPECT_EQ(n, r.count);
    // A refused record may leave some fields filled, so the type and texts in those rows are not
    // compared.
    if (n < 0) continue;
    EXPECT_STREQ(a.name, "remote.test");
    EXPECT_EQ(a.type, r.type);
    EXPECT_EQ(a.ttl, 3600);
    EXPECT_EQ(a.text, r.text);
    EXPECT_EQ(a.host, r.host);
  }
}

TEST(DnsQuestionMatching, IdCountNameTypeAndClass) {
  // The trailing dot belongs on the query's side: DnsSameQuestion strips it there only, as names
  // read from a message never end in one. The flags set on the reply below differ from the query's
  // and must not matter.
  DnsQuestion query = MxQuestion("Remote.Test.");
  DnsQuestion reply = MxQuestion("remote.test");
  reply.flags = 0x8180;
  EXPECT_TRUE(DnsSameQuestion(query, reply));
  struct Row {
    const char* what;
    void (*change)(DnsQuestion&);
  } rows[] = {
      {"id", [](DnsQuestion& q) { q.id ^= 1; }},
      {"no question", [](DnsQuestion& q) { q.questionCount = 0; }},
      {"two questions", [](DnsQuestion& q) { q.questionCount = 2; }},
      {"name", [](DnsQuestion& q) { std::snprintf(q.name, sizeof q.name, "remote.tes"); }},
      {"type", [](DnsQuestion& q) { q.type = kDnsTypeA; }},
      {"class", [](DnsQuestion& q) { q.qclass = 3; }},
  };
  // Each row changes a fresh copy in one field, so a mismatch can come from that field alone.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DnsQuestion other = reply;
    r.change(other);
    EXPECT_FALSE(DnsSameQuestion(query, other));
  }
}

TEST(DnsRecordParsing, DamagedRepliesStayInsideTheMessage) {
  // A well-formed compressed reply, then thousands of damaged copies (bytes
  // changed, cut short). Every reader result must stay inside the bytes it
  // was given; under the sanitizer build any stray read fails the test.
  const Bytes mx1 = Cat({Bytes{3, 'm', 'x', '1'}, Ptr(12)});
  // The records start at 29, 49 and 66, and the reply ends at 82. The A record's owner points to
  // 43, the host name inside the MX data, which itself ends in a pointer to 12, so damage can hit
  // a chain of pointers.
  const Bytes good =
      Cat({Prefix(3), Mx(Ptr(12), 10, mx1), Ns(Ptr(12), Cat({Bytes{2, 'n', 's'}, Ptr(12)})),
           A(Ptr(kRecords + 14), 127, 0, 0, 2)});
  {  // the undamaged reply reads to its end
    DnsQuestion q;
    DnsAnswer a;
    const int32_t len = static_cast<int32_t>(good.size());
    int32_t offset = ParseDnsHeader(good.data(), len, q);
    for (int i = 0; i < 3; ++i) offset += ParseDnsRecord(good.data(), offset, len, a);
    ASSERT_EQ(offset, len);
    ASSERT_STREQ(a.host, "127.0.0.2");
    ASSERT_STREQ(a.name, "mx1.remote.test");
  }
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(20261214);
  for (int round = 0; round < 5000; ++round) {
    Bytes m = good;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) m[random() % m.size()] = static_cast<unsigned char>(random());
    // The new length may be anything from 0 to the full size, so empty messages reach the header
    // reader too.
    if (round % 3 == 0) m.resize(random() % (m.size() + 1));
    const int32_t len = static_cast<int32_t>(m.size());
    DnsQuestion q;
    int32_t offset = ParseDnsHeader(m.data(), len, q);
    // A refused header gives -1, which passes here and keeps the record loop from starting.
    ASSERT_LE(offset, len);
    ASSERT_LT(std::strlen(q.name), kDnsTextSize);
    // The loop goes by the bytes left, not by the answer count, which may itself be damaged.
    for (int i = 0; offset >= 0 && offset < len && i < 32; ++i) {
      DnsAnswer a;
      int32_t n = ParseDnsRecord(m.data(), offset, len, a);
      // Without a length for this record the start of the next one is unknown, so reading ends
      // here.
      if (n < 0) break;
      // A result of zero would read the same record again; one beyond the bytes left would carry
      // `offset` past the end.
      ASSERT_GT(n, 0);
      ASSERT_LE(n, len - offset);
      ASSERT_LT(std::strlen(a.name), kDnsTextSize);
      ASSERT_LT(std::strlen(a.text), kDnsTextSize);
      ASSERT_LT(std::strlen(a.host), kDnsTextSize);
      offset += n;
    }
  }
}
