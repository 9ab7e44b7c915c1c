// LISTMEM and LISTFILE: the rows of a list's member file and file index,
// found by the list's alias and domain. Rows have no Id: a row is found by
// its address (members) or file name (files), without regard to case.
#include <optional>

#include "common/ascii.h"
#include "common/records.h"
#include "maintenance/tvruser/table_flow.h"
#include "userdb/tvr_db.h"

namespace tvruser {

namespace {

template <class Row>
struct RowKind {
  std::span<const FieldOption<Row>> fields;  // besides -a and -d
  char keyLetter;
  const char* keyMissing;
  char pathLetter;  // a second option every command needs (0: none)
  const char* pathMissing;
  char* (*key)(Row&);
  char (LISTSTRUCT::*file)[260];  // the list's file of these rows
  bool (*first)(int, Row*, const char*);
  bool (*next)(int, Row*, const char*);
  bool (*save)(int, Row*, const char*);
  int (*erase)(int, Row*, const char*);
  const char* missing;  // DELETE of a row that is not there
  const char* exists;   // ADD of a row that is there
  const char* written;
  const char* notWritten;
  const char* notFound;  // SHOW or the delete's second walk
  const char* deleted;
  const char* notDeleted;
  const char* count;
  // Options without a value (-m of list files).
  SpecialResult (*special)(Row&, const Option&);
  void (*showOne)(Context&, const LISTSTRUCT&, const Row&);
  void (*showItem)(Context&, const LISTSTRUCT&, const Row&);
};

// A row the store did not take or delete: the command's message, then the
// store's reason when it gave one (a list of a copied home that still names
// the original's member file: "the file ... lies in the home ..., not in this
// home ..."). Asked right after the refused call, which set the reason.
void PrintNotDone(Context& c, const char* message, const std::string& key) {
  const std::string why = TVR_DB_GetLastRefusal(c.db);
  c.out->Printf(message, key.c_str());
  if (!why.empty()) c.out->Printf("%s\n", why.c_str());
}

// Whether the walk of a list's rows just ended was cut short: the store
// could not read the file (a disk error, a directory in its place, the
// control service gone), which is no end of its rows. Told to the user.
bool WalkCutShort(Context& c, const char* file) {
  if (TVR_DB_GetLastStatus(c.db) != TvrDbUnavailable) return false;
  c.out->Printf("Could not read %s: the user database does not answer\n", file);
  return true;
}

// The first row whose key equals `key` without regard to case; none (told
// to the user) when the file could not be read.
template <class Row>
std::optional<bool> FindRow(Context& c, const RowKind<Row>& k, const char* file, const std::string& key, Row& out) {
  for (bool ok = k.first(c.db, &out, file); ok; ok = k.next(c.db, &out, file))
    if (AsciiEqualNoCase(k.key(out), key)) return true;
  if (WalkCutShort(c, file)) return std::nullopt;
  return false;
}

template <class Row>
int RunRowCommand(Context& c, Command cmd, std::string_view text, const RowKind<Row>& k) {
  if (cmd == Command::Edit) {
    c.out->Printf("The command 'EDIT' is not used in this function\n");
    return -1;
  }
  const Parameters p = ParseParameters(text);
  const std::string* alias = p.Last('a');
  const std::string* domain = p.Last('d');
  const std::string* key = p.Last(k.keyLetter);
  if (alias == nullptr || alias->empty()) {
    c.out->Printf("No mailing list alias is given\n");
    return -1;
  }
  if (domain == nullptr || domain->empty()) {
    c.out->Printf("No domain is given\n");
    return -1;
  }
  if (!p.listing && (key == nullptr || key->empty())) {
    c.out->Printf("%s", k.keyMissing);
    return -1;
  }
  if (!p.listing && k.pathLetter != 0 && !p.Has(k.pathLetter)) {
    c.out->Printf("%s", k.pathMissing);
    return -1;
  }
  LISTSTRUCT list{};
  if (!LookUp(c, alias->c_str(), domain->c_str(), list)) {
    c.out->Printf("Mailing list %s does not exist\n", alias->c_str());
    return -1;
  }
  const char* file = list.*k.file;
  const std::string keyText = key != nullptr ? *key : std::string();
  Row row{};
  if (cmd != Command::Show) {
    const std::optional<bool> known = FindRow(c, k, file, keyText, row);
    if (!known) return -1;
    const bool found = *known;
    if (cmd == Command::Delete && !found) {
      c.out->Printf(k.missing, keyText.c_str());
      return -1;
    }
    if (cmd == Command::Add && found) {
      c.out->Printf(k.exists, keyText.c_str());
      return -1;
    }
  }
  row = Row{};
  for (const Option& o : p.options) {
    if (o.letter == 'a' || o.letter == 'd') continue;
    size_t width = 0;
    std::string why;
    FieldResult r = ApplyFieldOption<Row>(row, k.fields, o, &width, &why);
    if (r == FieldResult::TooLong) {
      PrintTooLong(c, o.letter, width);
      return -1;
    }
    if (r == FieldResult::BadValue) return RefuseValue(c, o, why);
    if (r == FieldResult::Unknown && (k.special == nullptr || k.special(row, o) != SpecialResult::Done)) {
      PrintUnknownParameter(c, o);
      return -1;
    }
  }
  if (!CheckDomain(c, domain->c_str())) return -1;

  switch (cmd) {
    case Command::Add:
      if (!k.save(c.db, &row, file)) {
        PrintNotDone(c, k.notWritten, keyText);
        return -1;
      }
      c.out->Printf(k.written, keyText.c_str());
      return 0;
    case Command::Delete: {
      Row stored{};
      const std::optional<bool> found = FindRow(c, k, file, keyText, stored);
      if (!found) return -1;
      if (!*found) {
        c.out->Printf(k.notFound, keyText.c_str());
        return -1;
      }
      if (k.erase(c.db, &stored, file) != 1) {
        PrintNotDone(c, k.notDeleted, keyText);
        return -1;
      }
      c.out->Printf(k.deleted, keyText.c_str());
      return 0;
    }
    case Command::Show:
      if (!keyText.empty()) {
        Row stored{};
        const std::optional<bool> found = FindRow(c, k, file, keyText, stored);
        if (!found) return -1;
        if (!*found) {
          c.out->Printf(k.notFound, keyText.c_str());
          return -1;
        }
        k.showOne(c, list, stored);
      } else {
        int n = 0;
        for (bool ok = k.first(c.db, &row, file); ok; ok = k.next(c.db, &row, file)) {
          k.showItem(c, list, row);
          ++n;
        }
        if (WalkCutShort(c, file)) return -1;
        c.out->Printf(k.count, n);
      }
      return 0;
    default:
      break;
  }
  return -1;
}

using M = LISTMEMBER;
constexpr FieldOption<M> kMemberFields[] = {TextOption<&M::Address>('p'), TextOption<&M::Name>('f')};

const RowKind<M> kMemberKind = {
    .fields = kMemberFields,
    .keyLetter = 'p',
    .keyMissing = "No address is given\n",
    .pathLetter = 0,
    .pathMissing = nullptr,
    .key = [](M& m) -> char* { return m.Address; },
    .file = &LISTSTRUCT::MemberFile,
    .first = TVR_DB_GetFirstListMember,
    .next = TVR_DB_GetNextListMember,
    .save = TVR_DB_SaveListMember,
    .erase = TVR_DB_DeleteListMember,
    .missing = "List member %s does not exist\n",
    .exists = "List member %s does already exist\n",
    .written = "Write list member %s OK\n",
    .notWritten = "Could not write list member: %s\n",
    .notFound = "Could not found list member: %s\n",
    .deleted = "Delete list member %s OK\n",
    .notDeleted = "Could not delete list member: %s\n",
    .count = "%d list member existing\n\n",
    .special = nullptr,
    .showOne =
        [](Context& c, const LISTSTRUCT& l, const M& m) {
          c.out->Printf("List, Address, Name\n%s, %s, %s\n", l.Alias, m.Address, m.Name);
        },
    .showItem =
        [](Context& c, const LISTSTRUCT& l, const M& m) {
          c.out->Printf("List, Address, Name\n%s, %s, %s\n\n", l.Alias, m.Address, m.Name);
        },
};

using F = LISTFILE;
constexpr FieldOption<F> kFileFields[] = {TextOption<&F::FileName>('f'), TextOption<&F::Path>('p'),
                                          TextOption<&F::Description>('t')};

const RowKind<F> kFileKind = {
    .fields = kFileFields,
    .keyLetter = 'f',
    .keyMissing = "No file name is given\n",
    .pathLetter = 'p',
    .pathMissing = "No path is given\n",
    .key = [](F& f) -> char* { return f.FileName; },
    .file = &LISTSTRUCT::IndexFile,
    .first = TVR_DB_GetFirstListFile,
    .next = TVR_DB_GetNextListFile,
    .save = TVR_DB_SaveListFile,
    .erase = TVR_DB_DeleteListFile,
    .missing = "List file %s does not exist\n",
    .exists = "List file %s does already exist\n",
    .written = "Write list file %s OK\n",
    .notWritten = "Could not write list file: %s\n",
    .notFound = "Could not found list file: %s\n",
    .deleted = "Delete list file %s OK\n",
    .notDeleted = "Could not delete list file: %s\n",
    .count = "%d list file existing\n\n",
    .special =
        [](F& f, const Option& o) {
          if (o.letter != 'm') return SpecialResult::NotMine;
          f.Flags |= ListFileFlagMime;
          return SpecialResult::Done;
        },
    .showOne =
        [](Context& c, const LISTSTRUCT& l, const F& f) {
          c.out->Printf(
              "List, Filename, Path, Description, MIME coded\n%s, "
              "%s, %s, %s, %s\n",
              l.Alias, f.FileName, f.Path, f.Description, (f.Flags & ListFileFlagMime) ? "YES" : "NO");
        },
    .showItem =
        [](Context& c, const LISTSTRUCT& l, const F& f) {
          c.out->Printf("List, Filename, Path\n%s, %s, %s\n\n", l.Alias, f.FileName, f.Path);
        },
};

}  // namespace

int ConfigureListMember(Context& c, Command command, std::string_view parameters) {
  return RunRowCommand(c, command, parameters, kMemberKind);
}

int ConfigureListFile(Context& c, Command command, std::string_view parameters) {
  return RunRowCommand(c, command, parameters, kFileKind);
}

}  // namespace tvruser
