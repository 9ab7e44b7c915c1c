/*
 * Tests the two parsing steps of the command line: cutting the text into option words, and filling
 * a SendJob from them. The second test uses real files in a temporary folder, because attachments
 * are checked on disk, and reads the message boxes through TestServices.
 */
#include "clienttools/tvrsend/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "clienttools/tvrsend/send_job.h"
#include "guikit/test_services.h"
#include "tests/support/temp_home.h"

namespace tvrsend {
namespace {

TEST(SendCommandLine, OptionWords) {
  struct Row {
    const char* line;
    std::vector<std::string> words;
  } rows[] = {
      {"-t a@x b@y -s two words", {"-t a@x b@y", "-s two words"}},
      {"  -f ann@x   -l -m", {"-f ann@x  ", "-l", "-m"}},
      {"\"-s quoted -x\" -l", {"-s quoted -x", "-l"}},
      {"-h relay-host.x -p 2525", {"-h relay-host.x", "-p 2525"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> words;
    std::string_view rest = r.line;
    // The view shrinks with each call and is empty once the line is used up.
    while (!rest.empty()) {
      std::string w = NextOptionWord(rest, rest);
      if (!w.empty()) words.push_back(w);
    }
    EXPECT_EQ(words, r.words) << r.line;
  }
}

TEST(SendCommandLine, ParseFillsTheJob) {
  guikit::TestServices services;
  QTemporaryDir dir;
  SendJob job;
  job.tempFolder = dir.path().toStdString();
  tavrin_test::WriteTestFile(job.tempFolder + "/a.bin", "x");
  tavrin_test::WriteTestFile(job.tempFolder + "/b.bin", "y");
  SendOptions parsed;
  // "extra" after the sender and the unknown -q must both be dropped without a box, and the double
  // blank before -w must not add a recipient.
  ASSERT_EQ(ParseSendOptions("-s Two words -t bob@y.test  -w c@z.test d@z.test -f ann@x.test extra -n 10.0.0.1 "
                             "10.0.0.2 -h relay.x.test -p 2525 -q ignored -a " +
                                 job.tempFolder + "/a.bin " + job.tempFolder + "/b.bin -l -m",
                             job, parsed),
            1);
  EXPECT_EQ(job.subject, " Two words");
  EXPECT_EQ(job.toList, "bob@y.test");
  EXPECT_EQ(job.ccList, "c@z.test d@z.test");
  EXPECT_EQ(job.originator, "ann@x.test");
  EXPECT_EQ(job.nameServers, "10.0.0.1 10.0.0.2");
  EXPECT_EQ(job.relayHost, "relay.x.test");
  EXPECT_EQ(job.port, 2525);
  EXPECT_EQ(job.attachmentCount, 2);
  EXPECT_TRUE(parsed.logging);
  EXPECT_TRUE(job.mime);
  // The list file holds one record of fixed size per attachment.
  EXPECT_EQ(tavrin_test::ReadTestFile(job.attachmentFile).size(), 2 * kAttachmentRecord);
  // ParseSendOptions leaves the list file to the job's owner, which is this test.
  unlink(job.attachmentFile.c_str());
  EXPECT_TRUE(services.boxes().shown.empty());

  SendJob missing;
  missing.tempFolder = job.tempFolder;
  // The missing path ends the parsing before a list file is written, so the job names none.
  EXPECT_EQ(ParseSendOptions("-a " + job.tempFolder + "/none.bin", missing, parsed), 0);
  ASSERT_EQ(services.boxes().shown.size(), 1u);
  EXPECT_EQ(services.boxes().shown[0].text, "The file " + job.tempFolder + "/none.bin does not exist.");
  EXPECT_EQ(missing.attachmentFile, "");
}

}  // namespace
}  // namespace tvrsend
