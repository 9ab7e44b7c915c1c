/*
 * Turns per-struct templates into a table of plain function pointers, so that callers can work on
 * raw images knowing only a base name and a record size. Keys and domains come from decoding the
 * whole image into a temporary struct, while the Id is read and written in place. ForEachImage
 * supplies the images these functions take.
 */
#include "maintenance/dbfiles/flat_tables.h"

#include <sys/stat.h>

#include "common/record_traits.h"
#include "userdb/flatfile_io.h"
#include "userdb/record_codec.h"

namespace dbfiles {

namespace {

template <class R>
std::string KeyOfImage(const unsigned char* image) {
  R r;
  userdb::DecodeRecord(image, r);
  return records::KeyOf(r);
}

template <class R>
std::string DomainOfImage(const unsigned char* image) {
  // Chosen at compile time: a kind without a domain never decodes its image here.
  if constexpr (records::HasDomain<R>) {
    R r;
    userdb::DecodeRecord(image, r);
    return records::DomainOf(r);
  } else {
    return std::string();
  }
}

template <class R>
FlatTable Describe(char mode) {
  return FlatTable{mode, records::Kind<R>::kFile, userdb::kImageSize<R>, records::HasDomain<R>, &KeyOfImage<R>,
                   &DomainOfImage<R>};
}

}  // namespace

const std::vector<FlatTable>& FlatTables() {
  // Built once, on the first call, and never changed, so pointers from FindFlatTable stay valid
  // while the program runs.
  static const std::vector<FlatTable> tables{
      Describe<USERSTRUCT>('U'),    Describe<LISTSTRUCT>('L'),  Describe<AUTOSTRUCT>('R'),
      Describe<EXECSTRUCT>('X'),    Describe<ACCOUNTSTRUCT>('P'), Describe<ROUTESTRUCT>('S'),
      Describe<DOMAINSTRUCT>('D'),
  };
  return tables;
}

const FlatTable* FindFlatTable(const std::string& base) {
  for (const FlatTable& t : FlatTables())
    if (base == t.base) return &t;
  return nullptr;
}

int32_t ImageId(const unsigned char* image) { return userdb::GetInt32(image); }
void SetImageId(unsigned char* image, int32_t id) { userdb::PutInt32(image, id); }

std::string DataFile(const std::string& dir, const std::string& base) { return dir + "/" + base + ".dat"; }
std::string IndexFile(const std::string& dir, const std::string& base) { return dir + "/" + base + ".idx"; }

std::string DollarName(const std::string& path) {
  std::string p = path;
  if (!p.empty()) p.back() = '$';
  return p;
}

bool ForEachImage(int fd, int32_t recordSize, const std::function<void(const unsigned char*, int64_t)>& fn) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // The division drops a torn tail: 250 bytes of 100-byte records give 2, read at offsets 0 and
  // 100. Records appended after this point are not visited.
  const int64_t count = st.st_size / recordSize;
  std::vector<unsigned char> image(static_cast<size_t>(recordSize));
  for (int64_t i = 0; i < count; ++i) {
    if (!userdb::ReadExact(fd, image.data(), image.size(), i * recordSize)) return false;
    // One buffer serves every record, so fn must copy whatever it keeps.
    fn(image.data(), i * recordSize);
  }
  return true;
}

}  // namespace dbfiles
