// Record decoding and the engine's texts over hand-made replies: every type's
// data text, the TTL forms, the result line, the dump, the records after a
// variable-length record decoded from the right offset, and the bounds that
// keep a hostile reply's texts from growing.
#include "dnstool/record_format.h"

#include <gtest/gtest.h>

#include "dns/dns_testkit.h"
#include "dnstool/dns_query.h"

namespace dnstool {
namespace {

using namespace dns_test;

// A reply to "host.test" of type ANY with the given records; the question
// name sits at offset 12, so Ptr(12) names "host.test".
Bytes Reply(std::initializer_list<Bytes> records, uint16_t count = 1) {
  // The count in the header is the caller's and is not derived from the records, so a test with
  // several records has to pass their number.
  Bytes out = Cat({Header(kQueryId, 0x8180, 1, count), Question("host.test", 255, 255)});
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// RDLENGTH is taken from data.size(), so records built here carry a true length; a case that needs
// a false one puts its fields together by hand with Cat.
Bytes RrClass(const Bytes& owner, uint16_t type, uint16_t rclass, uint32_t ttl, const Bytes& data) {
  return Cat({owner, U16(type), U16(rclass), U32(ttl), U16(static_cast<uint16_t>(data.size())), data});
}

Bytes Str(const std::string& s) {
  Bytes b;
  b.reserve(s.size() + 1);
  b.push_back(static_cast<unsigned char>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Goes through DecodeReply, so these tests cover the walk from record to record as well as the
// text of a single one.
QueryResult Decode(const Bytes& reply, QueryOptions options = QueryOptions()) {
  return DecodeReply(reply.data(), static_cast<int32_t>(reply.size()), options);
}

TEST(RecordFormat, ResultLinesOfEveryType) {
  struct Case {
    const char* name;
    uint16_t type;
    Bytes data;
    const char* line;
  };
  // Five different numbers, so that two swapped SOA fields would show up in the line.
  const Bytes soa = Cat({Labels("ns.host.test"), Labels("admin.host.test"), U32(1), U32(2), U32(3), U32(4), U32(5)});
  // WKS data after the address and protocol is the bitmap: 0x40 in byte 3 is port 25, 0x03 in byte
  // 0 gives 7 then 6 because the lowest bit comes first, and 0x04 in byte 6 is 48 + 7 - 2 = 53.
  // Protocol 99 has no name, so its port stays a number. Type 65280 is 0xFF00, which as a signed
  // 16-bit value is -256. SOA is the one line here without a closing TAB.
  const Case cases[] = {
      {"A", 1, {192, 0, 2, 1}, "host.test\tHost address (A)\tIN\t1 hrs.\t192.0.2.1\t"},
      {"NS", 2, Labels("ns1.host.test"), "host.test\tNameserver (NS)\tIN\t1 hrs.\tns1.host.test\t"},
      {"MD", 3, Labels("md.test"), "host.test\tMail destination (MD)\tIN\t1 hrs.\tmd.test\t"},
      {"MF", 4, Labels("mf.test"), "host.test\tMail forwarder (MF)\tIN\t1 hrs.\tmf.test\t"},
      {"CNAME", 5, Ptr(12), "host.test\tCanonical name (CNAME)\tIN\t1 hrs.\thost.test\t"},
      {"SOA", 6, soa,
       "host.test\tStart of authority zone (SOA)\tIN\t1 hrs.\tns.host.test\nadmin.host.test\nSerial: 1\n"
       "Refresh: 2\nRetry: 3\nExpire: 4\nMinimum: 5"},
      {"MB", 7, Labels("mb.test"), "host.test\tMailbox domain name (MB)\tIN\t1 hrs.\tmb.test\t"},
      {"MG", 8, Labels("mg.test"), "host.test\tMailgroup member (MG)\tIN\t1 hrs.\tmg.test\t"},
      {"MR", 9, Labels("mr.test"), "host.test\tMail rename domain name (MR)\tIN\t1 hrs.\tmr.test\t"},
      {"WKS smtp", 11, {192, 0, 2, 9, 6, 0, 0, 0, 0x40},
       "host.test\tWell known service description (WKS)\tIN\t1 hrs.\t192.0.2.9\nProtocol: TCP\nServices: smtp\t"},
      {"WKS echo then 6", 11, {10, 0, 0, 1, 6, 0x03},
       "host.test\tWell known service description (WKS)\tIN\t1 hrs.\t10.0.0.1\nProtocol: TCP\nServices: echo, 6\t"},
      {"WKS udp domain", 11, {10, 0, 0, 1, 17, 0, 0, 0, 0, 0, 0, 0x04},
       "host.test\tWell known service description (WKS)\tIN\t1 hrs.\t10.0.0.1\nProtocol: UDP\nServices: domain\t"},
      {"WKS unnamed protocol keeps numbers", 11, {10, 0, 0, 1, 99, 0, 0, 0, 0x40},
       "host.test\tWell known service description (WKS)\tIN\t1 hrs.\t10.0.0.1\nProtocol: \nServices: 25\t"},
      {"PTR", 12, Labels("ptr.test"), "host.test\tDomain name pointer (PTR)\tIN\t1 hrs.\tptr.test\t"},
      {"HINFO", 13, Cat({Str("VAX-11/780"), Str("UNIX")}),
       "host.test\tHost information (HINFO)\tIN\t1 hrs.\tVAX-11/780\nUNIX\t"},
      {"MINFO", 14, Cat({Labels("req.host.test"), Labels("err.host.test")}),
       "host.test\tMailbox information (MINFO)\tIN\t1 hrs.\treq.host.test\nerr.host.test\t"},
      {"MX", 15, Cat({U16(10), Labels("mx.host.test")}), "host.test\tMail exchange (MX)\tIN\t1 hrs.\tmx.host.test\t10\t"},
      {"MX preference 65535 is -1", 15, Cat({U16(65535), Ptr(12)}),
       "host.test\tMail exchange (MX)\tIN\t1 hrs.\thost.test\t-1\t"},
      {"TXT shows the first string", 16, Cat({Str("v=spf1 -all"), Str("second")}),
       "host.test\tText entry(TXT)\tIN\t1 hrs.\tv=spf1 -all\t"},
      {"TXT control bytes shown as dots", 16, Str("a\tb\nc"), "host.test\tText entry(TXT)\tIN\t1 hrs.\ta.b.c\t"},
      {"RP", 17, Cat({Labels("root.host.test"), Labels("info.host.test")}),
       "host.test\tResponsible person (RP)\tIN\t1 hrs.\tMailbox: root.host.test\nText: info.host.test\t"},
      {"X25", 19, Str("311061700956"), "host.test\tX.25 address (X25)\tIN\t1 hrs.\t311061700956\t"},
      {"RT", 21, Cat({U16(7), Labels("relay.test")}), "host.test\tRoute through (RT)\tIN\t1 hrs.\trelay.test\t7\t"},
      {"unknown", 99, {'A', 0x01, 'z'}, "host.test\tUnknown (99)\tIN\t1 hrs.\t41 (A) 01 (.) 7a (z) \t"},
      {"unknown above 32767 is negative", 65280, {}, "host.test\tUnknown (-256)\tIN\t1 hrs.\t\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryResult r = Decode(Reply({RrClass(Ptr(12), c.type, 1, 3600, c.data)}));
    // ASSERT, not EXPECT: without a decoded record, lines[0] below would read past an empty list.
    ASSERT_EQ(r.code, 1);
    EXPECT_EQ(r.lines[0], c.line);
    EXPECT_EQ(r.RecordsText(), std::string(c.line) + "|");
  }
}

TEST(RecordFormat, TtlAndClassTexts) {
  // The values sit on both sides of each unit change: 59 and 60, 3599 and 3600, 86399 and 86400.
  // 86399 / 3600 is 23 with the remainder dropped, and 172800 * 7 seconds are 14 days. The
  // negative values stay in seconds, since no division makes them positive.
  const std::pair<int32_t, const char*> ttls[] = {
      {0, "0 sec."},       {59, "59 sec."},      {60, "1 min."},     {3599, "59 min."},
      {3600, "1 hrs."},    {86399, "23 hrs."},   {86400, "1 days"},  {172800 * 7, "14 days"},
      {-1, "-1 sec."},     {INT32_MIN, "-2147483648 sec."},
  };
  for (const auto& [ttl, text] : ttls) EXPECT_EQ(TtlText(ttl), text) << ttl;
  EXPECT_EQ(RecordClassName(1), "IN");
  EXPECT_EQ(RecordClassName(2), "CS");
  EXPECT_EQ(RecordClassName(3), "");
  QueryResult r = Decode(Reply({RrClass(Ptr(12), 1, 3, 0xFFFFFFFF, {1, 2, 3, 4})}));
  ASSERT_EQ(r.code, 1);
  EXPECT_EQ(r.lines[0], "host.test\tHost address (A)\t\t-1 sec.\t1.2.3.4\t");
}

// A SOA with one compressed name and a 40-byte unknown record come before a plain A record. The A
// record decodes right only if the walk advances by the owner, the ten fixed bytes and the
// RDLENGTH of each.
TEST(RecordFormat, RecordsAfterVariableLengthDataComeFromTheRightOffset) {
  Bytes soa = Cat({Labels("ns.host.test"), Ptr(12), U32(1), U32(2), U32(3), U32(4), U32(5)});
  Bytes unknown(40);
  for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<unsigned char>('a' + i % 26);
  QueryResult r = Decode(Reply({RrClass(Ptr(12), 6, 1, 60, soa), RrClass(Ptr(12), 4711, 1, 60, unknown),
                                RrClass(Ptr(12), 1, 1, 60, {10, 1, 2, 3})},
                               3));
  ASSERT_EQ(r.code, 3);
  EXPECT_EQ(r.lines[0],
            "host.test\tStart of authority zone (SOA)\tIN\t1 min.\tns.host.test\nhost.test\nSerial: 1\nRefresh: 2\n"
            "Retry: 3\nExpire: 4\nMinimum: 5");
  std::string shown;
  // Only 32 of the 40 bytes are shown, yet the record still takes all 40; an advance by the shown
  // part would start the next record eight bytes early.
  for (int i = 0; i < 32; ++i) {
    char c = static_cast<char>('a' + i % 26);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x (%c) ", c, c);
    shown += buf;
  }
  EXPECT_EQ(r.lines[1], "host.test\tUnknown (4711)\tIN\t1 min.\t" + shown + "\t");
  EXPECT_EQ(r.lines[2], "host.test\tHost address (A)\tIN\t1 min.\t10.1.2.3\t");
}

TEST(RecordFormat, DecodingStopsAtTheFirstRecordItCannotRead) {
  struct Case {
    const char* name;
    Bytes second;
  };
  // In "MX without its host" the preference takes both data bytes and the owner pointer of the
  // third record follows directly; the check against the data's end keeps that pointer from
  // passing as the host. The SOA has two 2-byte names and then 4 of the 20 bytes its numbers need.
  const Case cases[] = {
      {"root owner", RrClass(Labels(""), 1, 1, 60, {1, 2, 3, 4})},
      {"data past the end", Cat({Ptr(12), U16(1), U16(1), U32(60), U16(40), Bytes{1, 2, 3, 4}})},
      {"fixed fields cut", Cat({Ptr(12), U16(1), U16(1)})},
      {"A shorter than an address", RrClass(Ptr(12), 1, 1, 60, {1, 2})},
      {"MX without its host", RrClass(Ptr(12), 15, 1, 60, U16(10))},
      {"name running out of the data", RrClass(Ptr(12), 2, 1, 60, Bytes{5, 'a', 'b'})},
      {"forward compression pointer", RrClass(Ptr(12), 2, 1, 60, Ptr(400))},
      {"SOA without its numbers", RrClass(Ptr(12), 6, 1, 60, Cat({Ptr(12), Ptr(12), U32(1)}))},
      {"character-string longer than the data", RrClass(Ptr(12), 16, 1, 60, Bytes{9, 'a'})},
      {"HINFO with one string", RrClass(Ptr(12), 13, 1, 60, Str("cpu"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid record stands on either side of the bad one. The first must still be shown and the
    // third must not, because the start of a record is known only from the length of the one
    // before it.
    Bytes reply = Reply({RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 1}), c.second, RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 3})},
                        3);
    QueryResult r = Decode(reply);
    ASSERT_EQ(r.code, 1);
    EXPECT_EQ(r.lines[0], "host.test\tHost address (A)\tIN\t1 min.\t10.0.0.1\t");
  }
}

TEST(RecordFormat, TheHeaderDoesNotChangeWhatIsShown) {
  // A name that does not exist: no answers, the zone's SOA in the authority
  // section, the error code set. The SOA is shown all the same.
  Bytes reply = Cat({Header(kQueryId, 0x8183, 1, 0, 1, 0), Question("missing.test", 255, 255),
                     RrClass(Labels("test"), 6, 1, 300,
                             Cat({Labels("ns.test"), Labels("hostmaster.test"), U32(7), U32(8), U32(9), U32(10), U32(11)}))});
  QueryResult r = Decode(reply);
  ASSERT_EQ(r.code, 1);
  // 45 characters reach through the TAB after the TTL; the search for Minimum, the last SOA
  // number, then shows that the data was decoded to its end.
  EXPECT_EQ(r.lines[0].substr(0, 45), "test\tStart of authority zone (SOA)\tIN\t5 min.\t");
  EXPECT_NE(r.lines[0].find("Minimum: 11"), std::string::npos);

  // Shorter than its question: nothing decoded, in both modes.
  Bytes cut = Cat({Header(kQueryId, 0x8180, 1, 1), Labels("host.test")});
  EXPECT_EQ(Decode(cut).code, 0);
  EXPECT_EQ(CollectMailExchangers(cut.data(), static_cast<int32_t>(cut.size()), "host.test", QueryOptions()).code, 0);
}

TEST(RecordFormat, TextsAreCutAtTheirBounds) {
  // A WKS record whose bitmap lists every TCP port up to 8,000: its service
  // list is cut with the rest of the data text at 1,023 characters.
  Bytes wks{192, 0, 2, 1, 6};
  // 1000 bytes of eight ports each make far more than 1,023 characters. ServiceList stops after
  // the bitmap byte that takes it over the limit, and FormatAnswerRecord cuts the rest, closing
  // TAB included.
  wks.insert(wks.end(), 1000, 0xFF);
  QueryResult r = Decode(Reply({RrClass(Ptr(12), 11, 1, 60, wks), RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 1})}, 2));
  ASSERT_EQ(r.code, 2);
  const std::string prefix = "host.test\tWell known service description (WKS)\tIN\t1 min.\t";
  EXPECT_EQ(r.lines[0].size(), prefix.size() + kRecordTextLimit);
  // Within a byte the ports run downwards, so 7 (echo) to 0 come first and the next byte starts at
  // 15 (netstat), 14, 13 (daytime).
  const std::string head = "192.0.2.1\nProtocol: TCP\nServices: echo, 6, 5, 4, 3, 2, 1, 0, netstat, 14, daytime, 12";
  EXPECT_EQ(r.lines[0].substr(prefix.size(), head.size()), head);
  EXPECT_EQ(r.lines[1], "host.test\tHost address (A)\tIN\t1 min.\t10.0.0.1\t");

  // The records text keeps whole lines only.
  Bytes many = Reply({RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 1}), RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 2}),
                      RrClass(Ptr(12), 1, 1, 60, {10, 0, 0, 3})},
                     3);
  const size_t line = std::string("host.test\tHost address (A)\tIN\t1 min.\t10.0.0.1\t|").size();
  QueryOptions small;
  // Room for two lines and five characters of the third, which has to be dropped whole and not
  // counted in code.
  small.recordsLimit = 2 * line + 5;
  small.dumpLimit = 100;
  r = Decode(many, small);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.RecordsText().size(), 2 * line);
  EXPECT_EQ(r.dump.size(), 100u);

  // A full 2,048-byte reply's dump fits the default bound whole.
  Bytes full = Reply({RrClass(Ptr(12), 99, 1, 60, Bytes(2048 - 27 - 12, 0x41))});
  ASSERT_EQ(full.size(), 2048u);
  r = Decode(full);
  EXPECT_EQ(r.dump, DumpText(full.data(), 2048, SIZE_MAX));
  EXPECT_EQ(r.dump.substr(r.dump.size() - 4), "\r\n\r\n");
}

TEST(RecordFormat, DumpRows) {
  // Eighteen bytes make one full row and a short one of two. Bytes other than letters and digits
  // leave only a TAB in the second line, which keeps its columns under those of the first.
  const unsigned char bytes[18] = {'A', 'b', '9', ' ', 0x00, 0xFF, '.', 'z', 'Z', '0', 1, 2, 3, 4, 5, 6, 'q', 0x80};
  std::string dump = DumpText(bytes, 18, 16384);
  EXPECT_EQ(dump,
            "41h\t62h\t39h\t20h\t00h\tFFh\t2Eh\t7Ah\t5Ah\t30h\t01h\t02h\t03h\t04h\t05h\t06h\t\r\n"
            " A\t b\t 9\t\t\t\t\t z\t Z\t 0\t\t\t\t\t\t\t\r\n\r\n"
            "71h\t80h\t\r\n q\t\t\r\n\r\n");
  EXPECT_EQ(DumpText(bytes, 18, 10), dump.substr(0, 10));
  EXPECT_EQ(DumpText(bytes, 0, 100), "");
}

TEST(RecordFormat, ServiceNames) {
  struct Case {
    const char* port;
    const char* protocol;
    const char* out;
  };
  // 25 has a name for tcp but not for udp, and an empty protocol matches nothing. x25 is given up
  // at its first character, the run of nines once the number has passed 1000000; both stay as they
  // were.
  const Case cases[] = {
      {"25", "tcp", "smtp"},   {"25", "TCP", "smtp"},       {"25", "udp", "25"},      {"53", "UDP", "domain"},
      {"109", "tcp", "pop"},   {"11", "tcp", "systat"},     {"10012", "udp", "qmaster"}, {"7", "", "7"},
      {"x25", "tcp", "x25"},   {"", "tcp", ""},             {"99999999999", "tcp", "99999999999"},
  };
  for (const Case& c : cases) {
    std::string port = c.port;
    LookupServiceName(port, c.protocol);
    EXPECT_EQ(port, c.out) << c.port << "/" << c.protocol;
  }
}

TEST(RecordFormat, MailExchangersAndReferrals) {
  auto collect = [](const Bytes& reply, const std::string& name) {
    return CollectMailExchangers(reply.data(), static_cast<int32_t>(reply.size()), name, QueryOptions());
  };
  // With MX records present the NS in the same reply has no effect: code counts the MX lines, each
  // holding the preference, a TAB, three spaces and the host.
  Bytes mx = Reply({Mx(Ptr(12), 10, Labels("mx1.host.test")), Mx(Ptr(12), 20, Labels("mx2.host.test")),
                    Ns(Ptr(12), Labels("ns.host.test"))},
                   3);
  QueryResult r = collect(mx, "host.test");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"10\t   mx1.host.test", "20\t   mx2.host.test"}));
  EXPECT_EQ(r.RecordsText(), "10\t   mx1.host.test|20\t   mx2.host.test|");

  Bytes referral = Reply({Ns(Ptr(12), Labels("a.gtld.test")), Ns(Ptr(12), Labels("ns.host.test")),
                          Ns(Ptr(12), Labels("ns2.host.test")), A(Labels("ns.host.test"), 10, 0, 0, 1)},
                         4);
  r = collect(referral, "host.test");
  EXPECT_EQ(r.code, kQueryReferral);
  EXPECT_EQ(r.nextServer, "ns2.host.test");  // the last NS naming the query wins
  EXPECT_EQ(r.RecordsText(), "ns2.host.test");
  r = collect(referral, "HOST.test");  // case counts
  // No NS names the query in this spelling, so the first NS is taken; the reply with x.test and
  // y.test below ends the same way.
  EXPECT_EQ(r.nextServer, "a.gtld.test");
  r = collect(Reply({Ns(Ptr(12), Labels("x.test")), Ns(Ptr(12), Labels("y.test"))}, 2), "host.test");
  EXPECT_EQ(r.code, kQueryReferral);
  EXPECT_EQ(r.nextServer, "x.test");

  r = collect(Reply({A(Ptr(12), 1, 2, 3, 4)}), "host.test");
  // Neither MX nor NS: the result is 0 with an empty text, not a referral.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.RecordsText(), "");
}

}  // namespace
}  // namespace dnstool
