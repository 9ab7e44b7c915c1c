// Records and list rows as a program of an older version stored them, past
// the rules every save now holds a record to (userdb/save_checks.h: a
// mailbox outside the mail store, a file outside the configuration folder
// or of another role): for the tests of the readers, which judge what they
// open. Flat files only.
//
//   PlantRecord(bad, good, folder)  `good` - the same key, its fields within
//                                   the rules - saved through the user
//                                   database, whose flat files lie in
//                                   `folder`; its image then overwritten by
//                                   `bad` (Id and all). `bad` gets the Id.
//   PlantRow(row, file)             the row's image appended to a member
//                                   file or file index
//
// Test threads only.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "common/record_traits.h"
#include "platform/files.h"
#include "userdb/record_codec.h"
#include "userdb/tvr_db_kinds.h"

namespace tavrin_test {

template <class R>
void PlantRecord(R& bad, R good, const std::string& folder) {
  const int at = tvrdb::Save(1, &good);
  ASSERT_GE(at, 0) << "the record to plant over was refused";
  bad.Id = good.Id;
  const userdb::RecordImage<R> image = userdb::EncodeRecord(bad);
  const std::string data = folder + "/" + records::Kind<R>::kFile + ".dat";
  platform::UniqueFd fd = platform::OpenFile(data, O_WRONLY);
  ASSERT_TRUE(fd) << data;
  ASSERT_TRUE(platform::WriteAllAt(fd.get(), image.data(), image.size(), static_cast<off_t>(at) * image.size()));
}

template <class Row>
void PlantRow(const Row& row, const std::string& file) {
  const userdb::RecordImage<Row> image = userdb::EncodeRecord(row);
  platform::UniqueFd fd = platform::OpenFile(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(fd) << file;
  ASSERT_TRUE(platform::WriteAll(fd.get(), std::string(reinterpret_cast<const char*>(image.data()), image.size())));
}

}  // namespace tavrin_test
