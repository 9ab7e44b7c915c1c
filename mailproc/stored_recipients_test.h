// Recipients for a test as the server stores them
// (mailproc/recipient_codec.h): "[U]bob@x.test|bob@x.test carl@far.example"
// is what the SMTP RCPT check and a forward would have made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mailproc/recipient_codec.h"

inline Recipients Stored(std::string_view text) {
  Recipients recipients;
  std::string refused;
  EXPECT_TRUE(DecodeRecipients(text, recipients, &refused)) << "no recipient: " << refused;
  return recipients;
}
