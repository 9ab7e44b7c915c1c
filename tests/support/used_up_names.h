// A mailbox folder whose names a long flood used up, without the flood: a
// folder runs a day of names ahead of the clock (common/mailbox_names.h),
// far more than a test can write, so its record is raised to the last name
// of the lead as a flood's writers would have left it. With the clock
// standing still (platform::SetClock) the folder then has no name free
// until the test moves the clock.
//
//   UseUpFolderNames(dir, left)
//                            the folder (made when missing; one with more
//                            than `left` names free) holds one more
//                            message, and its record the name `left` (0 to
//                            3) names before the lead's last
//
// Header only: the test that includes it links the common module itself.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "common/mailbox_names.h"
#include "common/msgfiles.h"
#include "common/packed_time.h"
#include "platform/clock.h"

namespace tavrin_test {

inline void UseUpFolderNames(const std::string& dir, int left = 0) {
  // A message gives the folder a record of this boot, which a raise takes.
  ASSERT_EQ(WriteNewMessageFile(dir, "", "in", false, [](int, const std::string&, std::string&) { return true; },
                                nullptr, NameWait::Never),
            NewFileResult::Written);
  mailbox_names::FolderRecord record;
  ASSERT_TRUE(mailbox_names::ReadFolderRecord(dir, record));
  const uint32_t end =
      PackedTimeWord(platform::ToLocalTime(platform::Now() + mailbox_names::kMaxLeadSeconds), 3 - left);
  ASSERT_TRUE(mailbox_names::RaiseLastName(dir, end, record.rotation));
  ASSERT_EQ(mailbox_names::FreeNames(dir, 4), left);
}

}  // namespace tavrin_test
