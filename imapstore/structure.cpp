#include "imapstore/structure.h"

#include "common/address_list.h"
#include "common/ascii.h"
#include "common/header.h"
#include "imapstore/imap_text.h"
#include "imapstore/mime.h"

namespace {

void AppendNStringOrNil(std::string& out, const std::string& s) {
  if (s.empty())
    out += "NIL";
  else
    AppendImapString(out, s);
}

void AppendAddress(std::string& out, const ListedAddress& a) {
  out += '(';
  switch (a.kind) {
    case ListedAddress::GroupStart:
      out += "NIL NIL ";
      AppendImapString(out, a.name);
      out += " NIL";
      break;
    case ListedAddress::GroupEnd:
      out += "NIL NIL NIL NIL";
      break;
    case ListedAddress::Mailbox:
      AppendNStringOrNil(out, a.name);
      out += ' ';
      AppendNStringOrNil(out, a.route);
      out += ' ';
      AppendImapString(out, a.local);
      out += ' ';
      AppendImapString(out, a.domain);
      break;
  }
  out += ')';
}

// The value of the field whose line begins `from` (empty: the header has
// none), blanks around it taken off; null when there is none.
const std::string* HeaderValue(std::string_view from, std::string_view name, std::string& storage) {
  if (from.empty() || !GetHeaderField(from, name, storage)) return nullptr;
  size_t a = storage.find_first_not_of(' ');
  storage = a == std::string::npos ? std::string() : storage.substr(a, storage.find_last_not_of(' ') - a + 1);
  return &storage;
}

void AppendField(std::string& out, std::string_view line, std::string_view name) {
  std::string v;
  AppendImapNString(out, HeaderValue(line, name, v));
}

void AppendAddressField(std::string& out, std::string_view line, std::string_view name) {
  std::string v;
  if (HeaderValue(line, name, v) == nullptr)
    out += "NIL";
  else
    BuildEnvelopeAddress(out, v);
}

// Whether the address field whose line begins `line` is missing or lists
// no address.
bool NamesNobody(std::string_view line, std::string_view name) {
  std::string v;
  return HeaderValue(line, name, v) == nullptr || ReadAddressList(v).empty();
}

void AppendParameters(std::string& out, const ContentType& ct) {
  if (ct.parameters.empty()) {
    out += "NIL";
    return;
  }
  out += '(';
  for (size_t i = 0; i < ct.parameters.size(); ++i) {
    if (i) out += ' ';
    AppendImapString(out, ct.parameters[i].name);
    out += ' ';
    AppendImapString(out, ct.parameters[i].value);
  }
  out += ')';
}

void AppendSinglePart(std::string& out, const MimePart& part, bool extensible) {
  const ContentType& ct = part.contentType;
  bool typed = !ct.type.empty() && !ct.subtype.empty();
  out += '(';
  if (typed) {
    AppendImapString(out, ct.type);
    out += ' ';
    AppendImapString(out, ct.subtype);
    out += ' ';
    AppendParameters(out, ct);
  } else {
    out += "\"TEXT\" \"PLAIN\" NIL";
  }
  out += ' ';
  if (part.hasId) AppendImapString(out, part.id); else out += "NIL";
  out += ' ';
  if (part.hasDescription) AppendImapString(out, part.description); else out += "NIL";
  out += ' ';
  AppendImapString(out, part.encoding.empty() ? std::string("7BIT") : part.encoding);
  out += ' ';
  out += std::to_string(part.bodyEnd - part.bodyStart);
  if (!typed || AsciiEqualNoCase(ct.type, "text")) {
    out += ' ';
    out += std::to_string(part.lines);
  } else if (part.IsMessage() && part.message) {
    out += ' ';
    AppendEnvelope(out, part.message->header);
    out += ' ';
    BuildBodyStructure(out, *part.message, extensible);
    out += ' ';
    out += std::to_string(part.lines);
  }
  out += ')';
}

}  // namespace

void BuildEnvelopeAddress(std::string& out, std::string_view value) {
  const std::vector<ListedAddress> list = ReadAddressList(value);
  if (list.empty()) {
    out += "NIL";
    return;
  }
  out += '(';
  for (const ListedAddress& a : list) AppendAddress(out, a);
  out += ')';
}

void AppendEnvelope(std::string& out, const std::string& header) {
  static constexpr size_t kCount = 10, kFrom = 2, kSender = 3, kReplyTo = 4;
  static constexpr struct {
    std::string_view name;
    bool addresses;
  } kFields[kCount] = {{"Date:", false}, {"Subject:", false}, {"From:", true},        {"Sender:", true},
                       {"Reply-To:", true}, {"To:", true},     {"Cc:", true},          {"Bcc:", true},
                       {"In-Reply-To:", false}, {"Message-ID:", false}};
  // Each field's line, found as GetHeaderField finds it (the first line
  // that begins with the name after its blanks) but in one pass over the
  // header for all ten: a first sync asks this of every message, and ten
  // passes were most of its work. The header counts up to a NUL, as
  // GetHeaderField reads a C string.
  const std::string_view h(header.c_str());
  std::string_view at[kCount] = {};  // from the line on
  size_t missing = kCount;
  for (size_t line = 0; line <= h.size() && missing > 0;) {
    size_t p = line;
    while (p < h.size() && h[p] == ' ') ++p;
    const std::string_view rest = h.substr(p);
    const char first = rest.empty() ? 0 : AsciiLower(rest[0]);
    for (size_t k = 0; k < kCount; ++k) {
      const std::string_view name = kFields[k].name;
      if (at[k].empty() && AsciiLower(name[0]) == first && AsciiStartsWithNoCase(rest, name)) {
        at[k] = h.substr(line);
        --missing;
      }
    }
    const size_t nl = h.find('\n', line);
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  out += '(';
  size_t fromAt = 0, fromEnd = 0;  // the From list as written into `out`
  for (size_t k = 0; k < kCount; ++k) {
    if (out.back() != '(') out += ' ';
    const size_t begin = out.size();
    // Without a Sender or Reply-To field, or with one that names nobody,
    // the sender, and the one replies go to, is the author (as IMAP
    // clients expect: a NIL reply-to makes some of them reply to nobody):
    // the From list once more, as it was read.
    if ((k == kSender || k == kReplyTo) && NamesNobody(at[k], kFields[k].name))
      out.append(out, fromAt, fromEnd - fromAt);
    else if (kFields[k].addresses)
      AppendAddressField(out, at[k], kFields[k].name);
    else
      AppendField(out, at[k], kFields[k].name);
    if (k == kFrom) {
      fromAt = begin;
      fromEnd = out.size();
    }
  }
  out += ')';
}

void BuildBodyStructure(std::string& out, const MimePart& part, bool extensible) {
  if (!part.IsMultipart()) {
    AppendSinglePart(out, part, extensible);
    return;
  }
  out += '(';
  if (part.children.empty()) {
    // A multipart without parts (no boundary, or none found) cannot be
    // written as one; it shows as one empty text part.
    out += "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0)";
  }
  for (const MimePart& child : part.children) BuildBodyStructure(out, child, extensible);
  out += ' ';
  AppendImapString(out, part.contentType.subtype);
  if (extensible) {
    out += ' ';
    AppendParameters(out, part.contentType);
  }
  out += ')';
}
