#include "clienttools/tvrsend/smtp_dialogue.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "clienttools/net/client_connection.h"
#include "clienttools/tvrsend/send_job.h"
#include "tests/support/socket_pair_peer.h"
#include "tests/support/temp_home.h"

namespace tvrsend {
namespace {

// A scripted SMTP server on the far end of a socket pair: it answers each
// command from `answers` (by the command's first word) and records what it
// was sent; DATA lines are recorded as they came on the wire.
class ScriptedSmtp {
 public:
  ~ScriptedSmtp() { peer.Join(); }
  // With `presend` the greeting is in the socket before the client starts.
  void Run(std::string greeting, std::vector<std::pair<std::string, std::string>> answers, bool bytewise = false,
           bool presend = false) {
    if (presend) peer.Send(greeting);
    peer.Start([this, greeting, answers, bytewise, presend] {
      if (!presend) bytewise ? peer.SendBytewise(greeting) : peer.Send(greeting);
      std::string line;
      size_t next = 0;
      while (next < answers.size() && peer.ReadLine(line)) {
        commands.push_back(line);
        const std::string& reply = answers[next++].second;
        if (line == "DATA" && reply.starts_with("354")) {
          peer.Send(reply);
          while (peer.ReadLine(line) && line != ".") data += line + "\r\n";
          if (next < answers.size()) peer.Send(answers[next++].second);
          continue;
        }
        bytewise ? peer.SendBytewise(reply) : peer.Send(reply);
      }
    });
  }
  tavrin_test::SocketPairPeer peer;
  std::vector<std::string> commands;
  std::string data;
};

class SmtpDialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.localHost = "pc1.x.test";
    job_.originator = "ann@x.test";
    // Long enough for any loaded machine: only the silent server's test
    // waits out its wait.
    job_.replyWaitMs = 30000;
    message_ = dir_.path().toStdString() + "/message";
    tavrin_test::WriteTestFile(message_, "Subject: t\r\n\r\nfirst\r\n.\r\n.hidden dot\r\nlast\r\n");
  }
  int Run(ScriptedSmtp& server, std::vector<std::string> recipients, std::string& error) {
    clienttools::ClientConnection conn(job_.replyWaitMs);
    conn.Adopt(dup(server.peer.client()));
    int result = RunSmtpDialogue(conn, job_, recipients, message_, error);
    conn.Close();
    server.peer.Join();
    return result;
  }
  QTemporaryDir dir_;
  SendJob job_;
  std::string message_;
};

TEST_F(SmtpDialogueTest, SplitMultiLineRepliesAndDotStuffedData) {
  ScriptedSmtp server;
  // The end of the data is answered where DATA's 354 was taken; the script
  // answers it with the entry after DATA.
  server.Run("220-mx.test first line\r\n220 mx.test ready\r\n",
             {{"HELO", "250-mx.test hello\r\n250 SIZE 1000\r\n"},
              {"MAIL", "250 ok\r\n"},
              {"RCPT", "250 ok\r\n"},
              {"RCPT", "251 will forward\r\n"},
              {"DATA", "354 go on\r\n"},
              {"end", "250 queued\r\n"},
              {"QUIT", "221 bye\r\n"}},
             /*bytewise=*/true);
  std::string error;
  EXPECT_EQ(Run(server, {"b@y.test", "c@z.test"}, error), 1) << error;
  EXPECT_EQ(server.commands, (std::vector<std::string>{"HELO pc1.x.test", "MAIL FROM: <ann@x.test>",
                                                        "RCPT TO: <b@y.test>", "RCPT TO: <c@z.test>", "DATA",
                                                        "QUIT"}));
  // On the wire a lone "." and a leading dot are doubled.
  EXPECT_EQ(server.data, "Subject: t\r\n\r\nfirst\r\n..\r\n..hidden dot\r\nlast\r\n");
}

TEST_F(SmtpDialogueTest, RefusalsEndTheTransaction) {
  struct Row {
    const char* name;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> answers;
    std::vector<std::string> commands;  // what the server gets
    std::string error;
  } rows[] = {
      {"greeting", "421 mx.test busy\r\n", {}, {}, "421 mx.test busy"},
      {"rcpt",
       "220 ok\r\n",
       {{"HELO", "250 hi\r\n"}, {"MAIL", "250 ok\r\n"}, {"RCPT", "550-5.1.1 No such user\r\n550 5.1.1 really\r\n"},
        {"QUIT", "221 bye\r\n"}},
       {"HELO pc1.x.test", "MAIL FROM: <ann@x.test>", "RCPT TO: <b@y.test>", "QUIT"},
       "550-5.1.1 No such user\r\n550 5.1.1 really"},
      {"mail",
       "220 ok\r\n",
       {{"HELO", "250 hi\r\n"}, {"MAIL", "451 try later\r\n"}, {"QUIT", "221 bye\r\n"}},
       {"HELO pc1.x.test", "MAIL FROM: <ann@x.test>", "QUIT"},
       "451 try later"},
  };
  for (const Row& r : rows) {
    ScriptedSmtp server;
    server.Run(r.greeting, r.answers);
    std::string error;
    EXPECT_EQ(Run(server, {"b@y.test", "c@z.test"}, error), -1) << r.name;
    EXPECT_EQ(server.commands, r.commands) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
  }
}

TEST_F(SmtpDialogueTest, ASilentServerRefuses) {
  ScriptedSmtp server;
  server.Run("220 ok\r\n", {{"HELO", ""}}, false, /*presend=*/true);
  job_.replyWaitMs = 200;
  std::string error;
  EXPECT_EQ(Run(server, {"b@y.test"}, error), -1);
  EXPECT_EQ(error, "No reply from the server");
  EXPECT_EQ(server.commands, (std::vector<std::string>{"HELO pc1.x.test"}));
}

}  // namespace
}  // namespace tvrsend
