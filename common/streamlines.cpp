// Every record kind is described once, as the list of its fields in line
// order (FieldsOf); formatting and parsing both walk that list.
#include "common/streamlines.h"

#include <cstring>

namespace {

struct FieldRef {
  enum Type { Text, Number, Zero } type;
  char* text;
  size_t width;
  int32_t* num;
};

template <size_t N>
FieldRef T(char (&a)[N]) {
  return FieldRef{FieldRef::Text, a, N, nullptr};
}
FieldRef N(int32_t& x) { return FieldRef{FieldRef::Number, nullptr, 0, &x}; }
FieldRef Zero() { return FieldRef{FieldRef::Zero, nullptr, 0, nullptr}; }

std::vector<FieldRef> FieldsOf(DOMAINSTRUCT& r) {
  return {T(r.Name),          T(r.Description), T(r.AdminAlias),     T(r.AdminMailbox), T(r.ListservAlias),
          T(r.NTAccount),     T(r.NTDomain),    T(r.ForwardUnknown), N(r.Flags),        N(r.Id)};
}

std::vector<FieldRef> FieldsOf(USERSTRUCT& r) {
  return {T(r.Alias),       T(r.Domain),       T(r.Password),       T(r.Name),      T(r.Mailbox),
          T(r.MailAccount), N(r.Flags),        T(r.CopyIn),         T(r.CopyOut),   T(r.Responder),
          T(r.AddToList),   N(r.DeleteOlder),  N(r.ForwardOlder),   T(r.ForwardOlderTo),
          N(r.Limit),       N(r.Id),           T(r.Account),        N(r.InfoOlder)};
}

std::vector<FieldRef> FieldsOf(LISTSTRUCT& r) {
  return {T(r.Alias),      T(r.Domain),     T(r.Name),       T(r.MemberFile), T(r.OwnerAlias),
          T(r.OwnerDomain), N(r.Flags),     T(r.Responder),  T(r.LogFile),    T(r.IndexFile),
          N(r.OwnerPerm),  N(r.MemberPerm), N(r.AllPerm),    T(r.HeaderFile), T(r.FooterFile),
          N(r.MaxSize),    N(r.MaxRecip),   N(r.Id)};
}

std::vector<FieldRef> FieldsOf(EXECSTRUCT& r) {
  return {T(r.Alias),    T(r.Domain), T(r.Name),    T(r.Application), T(r.Arguments),
          T(r.Keywords), N(r.Flags),  T(r.Mailbox), N(r.Id)};
}

std::vector<FieldRef> FieldsOf(AUTOSTRUCT& r) {
  return {T(r.Name),   T(r.FileName), N(r.Flags),     T(r.LogFile),    T(r.Mask),      T(r.Domain),
          T(r.ResText), N(r.Id),      N(r.BeginDate), N(r.BeginTime), N(r.ExpireDate), N(r.ExpireTime)};
}

std::vector<FieldRef> FieldsOf(ACCOUNTSTRUCT& r) {
  return {T(r.Name),       T(r.Host),       T(r.Login),  T(r.Password),
          Zero(),          T(r.Schedule),   T(r.RasProfile), N(r.Flags),
          T(r.Domain),     T(r.RasLogin),   T(r.RasPassword), N(r.Id)};
}

std::vector<FieldRef> FieldsOf(ROUTESTRUCT& r) {
  return {T(r.Filter),     N(r.Type),     T(r.Name),        T(r.Destination), T(r.DLLName), T(r.Schedule),
          T(r.RasProfile), T(r.RasLogin), T(r.RasPassword), N(r.Flags),       N(r.Id)};
}

std::vector<FieldRef> FieldsOf(LISTMEMBER& r) { return {T(r.Address), T(r.Name)}; }

std::vector<FieldRef> FieldsOf(LISTFILE& r) {
  return {T(r.FileName), T(r.Path), T(r.Description), N(r.Flags)};
}

// Kinds whose last field carries no "|".
bool BarAfterLast(const USERSTRUCT*) { return false; }
template <class R>
bool BarAfterLast(const R*) {
  return true;
}

template <class R>
bool FormatLine(const R& record, std::string* out) {
  R copy = record;  // FieldsOf hands out writable references
  std::vector<FieldRef> fields = FieldsOf(copy);
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldRef& f = fields[i];
    switch (f.type) {
      case FieldRef::Text: {
        std::string_view text(f.text, strnlen(f.text, f.width));
        if (!IsStreamText(text)) return false;
        line += text;
        break;
      }
      case FieldRef::Number:
        line += std::to_string(*f.num);
        break;
      case FieldRef::Zero:
        line += '0';
        break;
    }
    if (i + 1 < fields.size() || BarAfterLast(&record)) line += '|';
  }
  line += "\r\n";
  *out += line;
  return true;
}

template <class R>
void DecodeFields(const std::vector<std::string_view>& split, size_t first, R* record) {
  std::memset(static_cast<void*>(record), 0, sizeof(R));
  std::vector<FieldRef> fields = FieldsOf(*record);
  for (size_t i = 0; i < fields.size() && first + i < split.size(); ++i) {
    const FieldRef& f = fields[i];
    std::string_view value = split[first + i];
    if (f.type == FieldRef::Text) CopyStreamText(f.text, f.width, value);
    if (f.type == FieldRef::Number) *f.num = StreamNumber(value);
  }
}

template <class R>
std::string ParseLine(std::string_view line, R* record, bool serverForm) {
  std::vector<std::string_view> split = SplitStreamLine(line);
  DecodeFields(split, serverForm ? 1 : 0, record);
  if (!serverForm || split.empty()) return std::string();
  return StreamText(split[0], kStreamOperationWidth);
}

}  // namespace

#define TAVRIN_RECORD_KIND(R)                                                                      \
  bool FormatRecordLine(const R& r, std::string* out) { return FormatLine(r, out); }              \
  std::string ParseRecordLine(std::string_view line, R* r, bool serverForm) {                     \
    return ParseLine(line, r, serverForm);                                                        \
  }                                                                                               \
  void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, R* r) {      \
    DecodeFields(fields, first, r);                                                               \
  }

TAVRIN_RECORD_KIND(DOMAINSTRUCT)
TAVRIN_RECORD_KIND(USERSTRUCT)
TAVRIN_RECORD_KIND(LISTSTRUCT)
TAVRIN_RECORD_KIND(EXECSTRUCT)
TAVRIN_RECORD_KIND(AUTOSTRUCT)
TAVRIN_RECORD_KIND(ACCOUNTSTRUCT)
TAVRIN_RECORD_KIND(ROUTESTRUCT)
TAVRIN_RECORD_KIND(LISTMEMBER)
TAVRIN_RECORD_KIND(LISTFILE)

#undef TAVRIN_RECORD_KIND
