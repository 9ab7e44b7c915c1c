// Clients' writes share what is left above the room kept for mail: a claim
// holds its room until it is spent or given back, and where TempPath and
// MailPath lie on one file system the two parts of a claim add up.
#include "common/disk_room.h"

#include <gtest/gtest.h>

#include <utility>

#include "common/settings.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace {

class DiskRoomClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock server;
    server.TempPath = home_ / "temp";
    server.MailPath = home_ / "mail";
    server.MinDiskSpace = 10;
    platform::MakeDirs(server.TempPath);
    platform::MakeDirs(server.MailPath);
    SetServerSettings(server);
    SmtpSettingsBlock smtp;
    smtp.Flags = SmtpFlagMaxSize;
    smtp.ESMTPMaxMsgSize = 30 << 20;
    SetSmtpSettings(smtp);
    SetFreeSpaceProbe([this](const std::string&) { return free_; });
  }
  void TearDown() override {
    SetFreeSpaceProbe(nullptr);
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
  }
  tavrin_test::TempHome home_;
  int64_t free_ = 0;
};

TEST_F(DiskRoomClaimTest, ClaimsShareWhatIsLeftAboveTheRoomKeptForMail) {
  // The larger of MinDiskSpace and the largest message SMTP takes, beside
  // SMTP's own floor.
  EXPECT_EQ(RoomKeptForMail(), kMinRoomForMail + (30 << 20));
  SmtpSettingsBlock unlimited;
  SetSmtpSettings(unlimited);
  EXPECT_EQ(MessageSizeLimit(), 0);
  EXPECT_EQ(RoomKeptForMail(), kMinRoomForMail + (10 << 20));

  free_ = RoomKeptForMail() + 1000;
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 1000);
  RoomClaim a;
  // Both parts lie on one file system here: 400 + 400 of 1000.
  ASSERT_TRUE(ClaimClientRoom(400, 400, a));
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Mail), 200);
  RoomClaim b;
  EXPECT_FALSE(ClaimClientRoom(201, 0, b));
  EXPECT_TRUE(ClaimClientRoom(200, 0, b));
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 0);
  // Spent bytes show in the free space (which the probe lowers by hand).
  a.Spent(RoomFolder::Temp, 300);
  free_ -= 300;
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 0);
  // Moved, a claim is held once and given back once.
  RoomClaim moved = std::move(a);
  a.Release();
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 0);
  moved.Release();
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 500);
  {
    RoomClaim scoped;
    ASSERT_TRUE(ClaimClientRoom(0, 500, scoped));
    EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 0);
  }
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 500);
  b.Release();
  EXPECT_EQ(ClientRoomLeft(RoomFolder::Temp), 700);
  // Free space that cannot be read refuses nothing.
  free_ = -1;
  RoomClaim unknown;
  EXPECT_TRUE(ClaimClientRoom(int64_t{1} << 40, 0, unknown));
}

}  // namespace
