/*
 * Builds message files in a temporary folder and compares their bytes with literal text. The
 * fixture prepares a small job and a text file, each test changes some fields, and Build writes,
 * reads back and removes the message. Date and boundary stamp are passed in fixed, which makes the
 * output repeatable. WriteMessageFile is called directly, so nothing is delivered and the text
 * file is not deleted by the builder.
 */
#include "clienttools/tvrsend/message_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "clienttools/tvrsend/send_job.h"
#include "tests/support/temp_home.h"

namespace tvrsend {
namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::WriteTestFile;

// Stands for the current date; it shows up in the message only while the job has no date of its
// own.
constexpr const char* kDate = "Sun, 5 Jan 1997  10:20:30 +0100";

class MessageBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path().toStdString();
    job_.tempFolder = folder_;
    job_.localHost = "pc1.x.test";
    job_.originator = "ann@x.test";
    job_.toList = "Bob@Y.test";
    job_.subject = "Hello";
    job_.textFile = folder_ + "/text";
    // The lone dot and the two bytes above 0x7F show that the body is copied as it is: the builder
    // neither doubles dots nor encodes text.
    WriteTestFile(job_.textFile, "Line one\r\n.\r\nGr\xfc\xdf\r\n");
  }
  // Expects the new file's name to start with "TVR" in the job's folder, then returns the content
  // and removes the file.
  std::string Build(const std::string& stamp = "D05M01Y97H09M20S30MS07") {
    std::string path = WriteMessageFile(job_, kDate, stamp);
    EXPECT_FALSE(path.empty());
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind(folder_ + "/TVR", 0), 0u) << path;
    std::string data = ReadTestFile(path);
    unlink(path.c_str());
    return data;
  }

  QTemporaryDir dir_;
  std::string folder_;
  SendJob job_;
};

TEST_F(MessageBuilderTest, PlainTextMessageByteForByte) {
  job_.ccList = "carl@z.test";
  EXPECT_EQ(Build(),
            "Received: by pc1.x.test with TAVRIN-SMTP/Send utility (v3.0) for <Bob@Y.test> at " +
                std::string(kDate) +
                "\r\n"
                "From: ann@x.test\r\nTo: Bob@Y.test\r\nCc: carl@z.test\r\nSubject: Hello\r\n"
                "Date: Sun, 5 Jan 1997  10:20:30 +0100\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n"
                "Line one\r\n.\r\nGr\xfc\xdf\r\n");
}

TEST_F(MessageBuilderTest, QuotedPrintableTextAndTheFileDateWin) {
  // Changes only the declared charset and encoding; the text itself is expected to be encoded
  // beforehand.
  job_.mime = true;
  job_.subject.clear();
  job_.dateText = "Mon, 1 Dec 2026 08:00:00 +0000";
  // The lower-case spelling must be recognised too, or the builder would add a second version
  // line.
  job_.extraHeaders = "X-Note: kept\r\nmime-version: 1.0\r\n";
  std::string m = Build();
  EXPECT_NE(m.find(" at Mon, 1 Dec 2026 08:00:00 +0000\r\nX-Note: kept\r\nmime-version: 1.0\r\nFrom: "),
            std::string::npos)
      << m;
  EXPECT_EQ(m.find("Subject:"), std::string::npos);
  EXPECT_EQ(m.find("MIME-Version: 1.0"), std::string::npos) << "one MIME-Version line only";
  EXPECT_NE(m.find("Date: Mon, 1 Dec 2026 08:00:00 +0000\r\n"
                   "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n"),
            std::string::npos)
      << m;
}

TEST_F(MessageBuilderTest, AttachmentsAsBase64LinesOf76) {
  std::string binary;
  // Values wrap at 256, for example 37 * 7 = 259 becomes 3, so the data holds zero bytes and bytes
  // above 0x7F.
  for (int i = 0; i < 130; ++i) binary += static_cast<char>(i * 7);
  WriteTestFile(folder_ + "/data.bin", binary);
  WriteTestFile(folder_ + "/empty.txt", "");
  // One file with data, one empty and one that does not exist: the last two must both give a part
  // with headers and no body.
  job_.attachmentFile = WriteAttachmentList(folder_, {folder_ + "/data.bin", folder_ + "/empty.txt",
                                                      folder_ + "/missing"});
  ASSERT_FALSE(job_.attachmentFile.empty());
  EXPECT_EQ(ReadTestFile(job_.attachmentFile).size(), 3 * kAttachmentRecord);
  // Set by hand because writing the list does not touch the job; at 0 the builder would write a
  // plain message.
  job_.attachmentCount = 3;
  const std::string boundary = "---- =_NextPart_000_D05M01Y97H09M20S30MS07";
  std::string m = Build();
  // The line searched for is 19 characters long, so the comparison starts right after it. The last
  // 16 bytes of data make five groups of three and one single byte, hence 24 characters ending in
  // "==".
  std::string body = m.substr(m.find("MIME-Version: 1.0\r\n") + 19);
  // 130 bytes: two full blocks of 57 (76 characters each) and 16 bytes.
  EXPECT_EQ(body,
            "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
                "\r\n"
                "Content-Type: text/plain; charset=\"us-ascii\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                "Line one\r\n.\r\nGr\xfc\xdf\r\n"
                "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJUFdeZWxzeoGI\r\n"
                "j5adpKuyucDHztXc4+rx+P8GDRQbIikwNz5FTFNaYWhvdn2Ei5KZoKeutbzDytHY3+bt9PsCCRAX\r\n"
                "HiUsMzpBSE9WXWRrcnmAhw==\r\n"
                "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"empty.txt\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"missing\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n"
                "\r\n--" + boundary + "--\r\n");
}

TEST(BoundaryStamp, UtcFieldsWithTwoDigits) {
  // 2026-12-14 21:24:28.007 UTC
  EXPECT_EQ(BoundaryStamp(1797283468007LL), "D14M12Y26H21M24S28MS07");
}

TEST(AttachmentList, RefusesAPathThatARecordCannotHold) {
  QTemporaryDir dir;
  // Failure shows as an empty path, the same way as for the message file.
  EXPECT_TRUE(WriteAttachmentList(dir.path().toStdString(), {std::string(260, 'a')}).empty());
}

}  // namespace
}  // namespace tvrsend
