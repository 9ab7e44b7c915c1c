/*
 * Checks that ReadReply ends each reply where the given rule says and keeps later bytes for the
 * next read. A SocketPairPeer plays the server, and the connection adopts a duplicate of the
 * client end, so closing the connection closes only its own descriptor. Check runs tables of
 * expected reads; the other two tests cover an overlong reply and a peer that closes midway.
 */
#include "clienttools/net/client_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/socket_pair_peer.h"

namespace clienttools {
namespace {

// One expected ReadReply call. Entries of a table share a connection, so what one read leaves
// pending is the next one's input.
struct Read {
  std::function<bool(std::string_view)> rule;
  ReplyStatus status;
  std::string reply;
};

// The server sends `wire` (byte by byte or whole), then stays silent; the
// client reads one reply per entry of `reads`.
void Check(const char* name, const std::string& wire, const std::vector<Read>& reads) {
  // Both ways of sending must give the same replies, since the pieces that arrive carry no
  // meaning.
  for (bool bytewise : {false, true}) {
    tavrin_test::SocketPairPeer peer;
    peer.Start([&peer, &wire, bytewise] { bytewise ? peer.SendBytewise(wire) : peer.Send(wire); });
    // Everything is in the socket before the first read, so the short wait
    // only ever measures real silence.
    ClientConnection conn(200);
    conn.Adopt(dup(peer.client()));
    peer.Join();
    for (size_t i = 0; i < reads.size(); ++i) {
      std::string reply;
      EXPECT_EQ(conn.ReadReply(reads[i].rule, reply), reads[i].status) << name << " read " << i << " " << bytewise;
      EXPECT_EQ(reply, reads[i].reply) << name << " read " << i << " " << bytewise;
    }
    conn.Close();
    peer.Join();
  }
}

TEST(ClientConnection, RepliesEndWhereTheProtocolSays) {
  Check("smtp multi-line", "220-one\r\n220-two\r\n220 three\r\n250 next\r\n",
        {{SmtpLastLine, ReplyStatus::Complete, "220-one\r\n220-two\r\n220 three"},
         {SmtpLastLine, ReplyStatus::Complete, "250 next"},
         {SmtpLastLine, ReplyStatus::Silent, ""}});
  // No line carries tag 4, so the second read takes in "* BYE" and then runs into the wait,
  // handing back what it had.
  Check("imap tagged", "* CAPABILITY IMAP4rev1\r\n* OK x\r\n1 OK done\r\n* BYE\r\n",
        {{ImapTaggedLine("1"), ReplyStatus::Complete, "* CAPABILITY IMAP4rev1\r\n* OK x\r\n1 OK done"},
         {ImapTaggedLine("4"), ReplyStatus::Silent, "* BYE"}});
  Check("pop3 first line", "+OK 2 300\r\n+OK bye\r\n",
        {{FirstLine, ReplyStatus::Complete, "+OK 2 300"}, {FirstLine, ReplyStatus::Complete, "+OK bye"}});
  Check("bare LF ends a line too", "250 ok\n", {{SmtpLastLine, ReplyStatus::Complete, "250 ok"}});
  Check("unfinished line", "250-more", {{SmtpLastLine, ReplyStatus::Silent, "250-more"}});
}

TEST(ClientConnection, AnOverlongReplyIsCutButReadToItsEnd) {
  std::string wire;
  // Each line is 64 bytes, 66 with CR LF, so the joined reply would be 100 * 66 + 7 = 6607 bytes,
  // well over kReplyKeep. Reading "221 bye" next proves the dropped part was still consumed.
  for (int i = 0; i < 100; ++i) wire += "250-" + std::string(60, 'x') + "\r\n";
  wire += "250 end\r\n221 bye\r\n";
  tavrin_test::SocketPairPeer peer;
  peer.Start([&peer, &wire] { peer.Send(wire); });
  ClientConnection conn(200);
  conn.Adopt(dup(peer.client()));
  peer.Join();
  std::string reply;
  EXPECT_EQ(conn.ReadReply(SmtpLastLine, reply), ReplyStatus::Complete);
  EXPECT_EQ(reply.size(), ClientConnection::kReplyKeep);
  EXPECT_EQ(conn.ReadReply(SmtpLastLine, reply), ReplyStatus::Complete);
  EXPECT_EQ(reply, "221 bye");
  conn.Close();
  peer.Join();
}

TEST(ClientConnection, AClosedPeerEndsTheRead) {
  tavrin_test::SocketPairPeer peer;
  peer.Start([&peer] {
    peer.Send("250-half");
    peer.CloseServer();
  });
  // The peer closes long before 5 seconds pass, so the read ends by the close and not by the
  // deadline.
  ClientConnection conn(5000);
  conn.Adopt(dup(peer.client()));
  std::string reply;
  EXPECT_EQ(conn.ReadReply(SmtpLastLine, reply), ReplyStatus::Closed);
  EXPECT_EQ(reply, "250-half");
  conn.Close();
  peer.Join();
}

}  // namespace
}  // namespace clienttools
