// SEARCH: the criteria are parsed once into a tree of keys and evaluated per
// message, cheapest facts first: flags, size, dates and numbers come from the
// session's table; the header is read only for header keys, the body only
// for BODY and TEXT.
//
// Besides IMAP's prefix OR ("OR FROM a TO a"), criteria of the form
// "FROM a OR TO a" are taken as alternatives, as this server always has.
//
// The keys agree with what the server says elsewhere: RECENT is what the
// RECENT count counts (the messages without \Seen), and as the store keeps
// no keywords (PERMANENTFLAGS lists none), KEYWORD matches no message and
// UNKEYWORD every one. A message another session removed is never named.
#include <algorithm>
#include <string_view>
#include <vector>

#include "common/address_list.h"
#include "common/ascii.h"
#include "common/header.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/header_read_ahead.h"
#include "imapstore/header_words.h"
#include "imapstore/imap_date.h"
#include "imapstore/message_file.h"
#include "imapstore/message_finder.h"
#include "imapstore/message_set.h"
#include "imapstore/scan_cache.h"
#include "imapstore/search_fetch.h"
#include "imapstore/store_internal.h"

namespace {

struct Token {
  enum Kind { Atom, String, Open, Close } kind = Atom;
  std::string text;
};

bool Tokenize(std::string_view s, std::vector<Token>& out) {
  size_t p = 0;
  while (p < s.size()) {
    char c = s[p];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++p;
    } else if (c == '(' || c == ')') {
      out.push_back(Token{c == '(' ? Token::Open : Token::Close, std::string(1, c)});
      ++p;
    } else if (c == '"') {
      std::string text;
      for (++p; p < s.size() && s[p] != '"'; ++p) {
        if (s[p] == '\\' && p + 1 < s.size()) ++p;
        text += s[p];
      }
      if (p >= s.size()) return false;
      ++p;
      out.push_back(Token{Token::String, text});
    } else if (c == '{') {
      // A literal the session passed on as it came: {n}CRLF and n bytes.
      size_t close = s.find('}', p);
      if (close == std::string_view::npos) return false;
      std::string digits(s.substr(p + 1, close - p - 1));
      if (!digits.empty() && digits.back() == '+') digits.pop_back();
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
      size_t n = std::stoul(digits);
      size_t start = close + 1;
      if (s.substr(start, 2) == "\r\n") start += 2;
      else if (s.substr(start, 1) == "\n") start += 1;
      if (start + n > s.size()) return false;
      out.push_back(Token{Token::String, std::string(s.substr(start, n))});
      p = start + n;
    } else {
      size_t start = p;
      while (p < s.size() && s[p] != ' ' && s[p] != '\t' && s[p] != '(' && s[p] != ')' && s[p] != '\r' &&
             s[p] != '\n')
        ++p;
      out.push_back(Token{Token::Atom, std::string(s.substr(start, p - start))});
    }
  }
  return true;
}

// The values of every field `name` (with its colon, any case) of a header,
// continuation lines joined.
std::vector<std::string> HeaderFieldValues(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  bool taking = false;
  size_t p = 0;
  while (p < header.size()) {
    size_t nl = header.find('\n', p);
    size_t end = nl == std::string_view::npos ? header.size() : nl;
    std::string_view line = header.substr(p, end - p);
    p = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (taking) values.back().append(line);
      continue;
    }
    taking = line.size() >= name.size() && AsciiEqualNoCase(line.substr(0, name.size()), name);
    if (taking) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
      values.emplace_back(value);
    }
  }
  return values;
}

// What an address field says besides its raw text, as the one address
// reader takes it: each address as "local@domain" without comments, blanks
// and quotes, and each display name or comment, so "FROM ann@else.test"
// finds "ann(Ann) @ else.test".
std::vector<std::string> AddressForms(std::string_view value) {
  std::vector<ListedAddress> listed = ReadAddressList(value);
  std::vector<std::string> forms;
  forms.reserve(2 * listed.size());
  for (ListedAddress& a : listed) {
    if (a.kind != ListedAddress::Mailbox) continue;
    std::string address = std::move(a.local);
    address.erase(std::remove(address.begin(), address.end(), '"'), address.end());
    if (a.hasAt) {
      address += '@';
      address += a.domain;
    }
    forms.push_back(std::move(address));
    if (!a.name.empty()) forms.push_back(std::move(a.name));
  }
  return forms;
}

struct Key {
  enum Kind {
    All, And, Or, Not, FlagSet, FlagClear, Larger, Smaller, Before, On, Since,
    SentBefore, SentOn, SentSince, Header, Address, Body, Text, Sequence, Uid, Keyword, Unkeyword
  };
  Kind kind = All;
  int32_t bits = 0;
  uint32_t number = 0;
  int32_t day = 0;
  std::string field, text;
  MessageSet set;
  std::vector<Key> children;
};

class KeyParser {
 public:
  KeyParser(const std::vector<Token>& tokens, size_t begin, size_t end) : t_(tokens), p_(begin), end_(end) {}

  // Keys up to the end (or a closing parenthesis when `nested`).
  bool List(Key& out, bool nested) {
    out.kind = Key::And;
    while (p_ < end_ && t_[p_].kind != Token::Close) {
      Key k;
      if (!One(k)) return false;
      out.children.push_back(std::move(k));
    }
    if (nested) {
      if (p_ >= end_) return false;
      ++p_;
    } else if (p_ < end_) {
      return false;
    }
    return !out.children.empty();
  }

 private:
  bool Arg(std::string& text) {
    if (p_ >= end_ || t_[p_].kind == Token::Open || t_[p_].kind == Token::Close) return false;
    text = t_[p_++].text;
    return true;
  }

  bool Number(uint32_t& n) {
    std::string s;
    if (!Arg(s) || s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long v = std::stoull(s);
    if (v > 0xFFFFFFFFull) return false;
    n = static_cast<uint32_t>(v);
    return true;
  }

  bool Date(int32_t& day) {
    std::string s;
    platform::LocalTime t;
    if (!Arg(s) || !ParseImapDate(s, t)) return false;
    day = DayKey(t);
    return true;
  }

  bool One(Key& k) {
    if (p_ >= end_) return false;
    const Token& tok = t_[p_];
    if (tok.kind == Token::Open) {
      ++p_;
      return List(k, true);
    }
    if (tok.kind != Token::Atom) return false;
    std::string w = AsciiUpperCopy(tok.text);
    ++p_;
    static const struct {
      const char* word;
      Key::Kind kind;
      int32_t bits;
    } kFlags[] = {
        {"ANSWERED", Key::FlagSet, ImapFlagAnswered}, {"UNANSWERED", Key::FlagClear, ImapFlagAnswered},
        {"FLAGGED", Key::FlagSet, ImapFlagFlagged},   {"UNFLAGGED", Key::FlagClear, ImapFlagFlagged},
        {"DELETED", Key::FlagSet, ImapFlagDeleted},   {"UNDELETED", Key::FlagClear, ImapFlagDeleted},
        {"DRAFT", Key::FlagSet, ImapFlagDraft},       {"UNDRAFT", Key::FlagClear, ImapFlagDraft},
        {"SEEN", Key::FlagSet, ImapFlagSeen},         {"UNSEEN", Key::FlagClear, ImapFlagSeen},
        {"RECENT", Key::FlagClear, ImapFlagSeen},     {"NEW", Key::FlagClear, ImapFlagSeen},
        {"OLD", Key::FlagSet, ImapFlagSeen},          {"ALL", Key::All, 0},
    };
    for (const auto& f : kFlags)
      if (w == f.word) {
        k.kind = f.kind;
        k.bits = f.bits;
        return true;
      }
    static const struct {
      const char* word;
      const char* field;
      bool address;
    } kFields[] = {{"FROM", "From:", true},
                   {"TO", "To:", true},
                   {"CC", "Cc:", true},
                   {"BCC", "Bcc:", true},
                   {"SUBJECT", "Subject:", false}};
    for (const auto& f : kFields)
      if (w == f.word) {
        k.kind = f.address ? Key::Address : Key::Header;
        k.field = f.field;
        return Arg(k.text);
      }
    static const struct {
      const char* word;
      Key::Kind kind;
    } kDates[] = {{"BEFORE", Key::Before},         {"ON", Key::On},         {"SINCE", Key::Since},
                  {"SENTBEFORE", Key::SentBefore}, {"SENTON", Key::SentOn}, {"SENTSINCE", Key::SentSince}};
    for (const auto& d : kDates)
      if (w == d.word) {
        k.kind = d.kind;
        return Date(k.day);
      }
    if (w == "NOT") {
      k.kind = Key::Not;
      k.children.emplace_back();
      return One(k.children.back());
    }
    if (w == "OR") {
      k.kind = Key::Or;
      k.children.resize(2);
      return One(k.children[0]) && One(k.children[1]);
    }
    if (w == "HEADER") {
      k.kind = Key::Header;
      if (!Arg(k.field) || !Arg(k.text) || k.field.empty()) return false;
      if (k.field.back() != ':') k.field += ':';
      return true;
    }
    if (w == "BODY" || w == "TEXT") {
      k.kind = w == "BODY" ? Key::Body : Key::Text;
      return Arg(k.text);
    }
    if (w == "KEYWORD" || w == "UNKEYWORD") {
      k.kind = w == "KEYWORD" ? Key::Keyword : Key::Unkeyword;
      return Arg(k.text);
    }
    if (w == "LARGER" || w == "SMALLER") {
      k.kind = w == "LARGER" ? Key::Larger : Key::Smaller;
      return Number(k.number);
    }
    if (w == "UID") {
      std::string set;
      k.kind = Key::Uid;
      return Arg(set) && k.set.Parse(set);
    }
    k.kind = Key::Sequence;
    return k.set.Parse(tok.text);
  }

  const std::vector<Token>& t_;
  size_t p_, end_;
};

bool ParseCriteria(const std::string& criteria, Key& root) {
  std::vector<Token> tokens;
  if (!Tokenize(criteria, tokens) || tokens.empty()) return false;
  root = Key();
  if (KeyParser(tokens, 0, tokens.size()).List(root, false)) return true;
  // "keys OR keys OR ...": alternatives between top-level OR words.
  std::vector<size_t> cuts;
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Token::Open) ++depth;
    if (tokens[i].kind == Token::Close) --depth;
    if (depth == 0 && tokens[i].kind == Token::Atom && AsciiEqualNoCase(tokens[i].text, "OR")) cuts.push_back(i);
  }
  if (cuts.empty()) return false;
  root = Key();
  root.kind = Key::Or;
  size_t begin = 0;
  cuts.push_back(tokens.size());
  for (size_t cut : cuts) {
    Key alternative;
    if (cut == begin || !KeyParser(tokens, begin, cut).List(alternative, false)) return false;
    root.children.push_back(std::move(alternative));
    begin = cut + 1;
  }
  return true;
}

class Candidate {
 public:
  // `uidValidity`: the folder's, as the session's table knows it.
  // `folder`: null without a selected folder (nothing is read then).
  Candidate(const FolderDir* folder, uint32_t uidValidity, MessageTableEntry& entry, uint32_t sequence,
            uint32_t largestSequence, uint32_t largestUid, MessageFinder* finder, HeaderReadAhead* ahead = nullptr)
      : folder_(folder), uidValidity_(uidValidity), entry_(entry), sequence_(sequence),
        largestSequence_(largestSequence), largestUid_(largestUid), finder_(finder), ahead_(ahead) {}

  bool Matches(const Key& k) {
    int32_t f = entry_.flags;
    switch (k.kind) {
      case Key::All:
        return true;
      case Key::And:
        for (const Key& c : k.children)
          if (!Matches(c)) return false;
        return true;
      case Key::Or:
        for (const Key& c : k.children)
          if (Matches(c)) return true;
        return false;
      case Key::Not:
        return !Matches(k.children[0]);
      case Key::FlagSet:
        return (f & k.bits) != 0;
      case Key::FlagClear:
        return (f & k.bits) == 0;
      case Key::Larger:
        return entry_.size > k.number;
      case Key::Smaller:
        return entry_.size < k.number;
      case Key::Before:
        return DayKeyFromDosDate(entry_.date) < k.day;
      case Key::On:
        return DayKeyFromDosDate(entry_.date) == k.day;
      case Key::Since:
        return DayKeyFromDosDate(entry_.date) >= k.day;
      case Key::Sequence:
        return k.set.Contains(sequence_, largestSequence_);
      case Key::Uid:
        return k.set.Contains(entry_.uid, largestUid_);
      case Key::SentBefore:
      case Key::SentOn:
      case Key::SentSince: {
        int32_t sent;
        if (!SentDay(sent)) return false;
        return k.kind == Key::SentBefore ? sent < k.day : k.kind == Key::SentOn ? sent == k.day : sent >= k.day;
      }
      case Key::Header:
        return FieldContains(k.field, k.text, false);
      case Key::Address:
        return FieldContains(k.field, k.text, true);
      case Key::Keyword:
        return false;
      case Key::Unkeyword:
        return true;
      case Key::Body:
        return Header() && reader_.RangeContains(reader_.bodyStart(), reader_.size(), k.text);
      case Key::Text:
        return Open() && reader_.RangeContains(0, reader_.size(), k.text);
    }
    return false;
  }

  // Whether the message is still there (another session may have removed
  // it since the table was made): its file was opened, or the folder held
  // shows it (message_finder.h: a message renamed for its flags meanwhile
  // is there under its new name).
  bool Present() {
    if (tried_) return present_;
    if (folder_ == nullptr) return false;
    MessageTableEntry found = entry_;
    return finder_->Locate(found.baseName, found.flags);
  }
  // Whether the header had to be read from the message's file.
  bool ReadHeaderFile() const { return kept_; }

 private:
  bool Open() {
    if (!tried_ && folder_ != nullptr) {
      tried_ = true;
      // A copy: flags another session changed are for NOOP to report, not
      // to be taken into the table unseen by the client.
      MessageTableEntry found = entry_;
      reader_.Open(finder_->Open(found.baseName, found.flags, &present_));
    }
    return reader_.open();
  }
  bool Header() {
    if (!Open() || !reader_.LoadHeader()) return false;
    if (!kept_) {
      kept_ = true;
      KeepCachedHeader(folder_->path(), uidValidity_, entry_, reader_.header(), reader_.bodyStart(), reader_.size());
    }
    return true;
  }

  // The header, from the kept headers when the message was read before, or
  // as read ahead of the walk.
  const std::string* HeaderText() {
    if (!looked_) {
      looked_ = true;
      cached_ = folder_ != nullptr ? FindCachedHeader(folder_->path(), uidValidity_, entry_) : nullptr;
      if (!cached_ && ahead_ != nullptr && (cached_ = ahead_->Take(sequence_ - 1)))
        KeepCachedHeader(folder_->path(), uidValidity_, entry_, cached_);
    }
    if (cached_) return &cached_->header;
    return Header() ? &reader_.header() : nullptr;
  }

  // Every field of the name counts (a message may carry several); an empty
  // text asks only for one to be there. Values match as written and with
  // their encoded words decoded; address fields also by their addresses
  // without comments and blanks, and by the names.
  bool FieldContains(const std::string& field, const std::string& text, bool address) {
    const std::string* header = HeaderText();
    if (header == nullptr) return false;
    std::vector<std::string> values = HeaderFieldValues(*header, field);
    if (values.empty()) return false;
    if (text.empty()) return true;
    for (const std::string& value : values) {
      if (AsciiFindNoCase(value, text) != std::string_view::npos) return true;
      const std::string decoded = DecodeHeaderWords(value);
      if (decoded != value && AsciiFindNoCase(decoded, text) != std::string_view::npos) return true;
      if (!address) continue;
      for (const std::string& form : AddressForms(decoded))
        if (AsciiFindNoCase(form, text) != std::string_view::npos) return true;
    }
    return false;
  }

  bool SentDay(int32_t& day) {
    std::string value;
    platform::LocalTime t;
    const std::string* header = HeaderText();
    if (header == nullptr || !GetHeaderField(header->c_str(), "Date:", value) || !ParseHeaderDate(value, t, false))
      return false;
    day = DayKey(t);
    return true;
  }

  const FolderDir* folder_;
  const uint32_t uidValidity_;
  MessageTableEntry& entry_;
  uint32_t sequence_, largestSequence_, largestUid_;
  MessageFinder* finder_;
  HeaderReadAhead* ahead_;
  MessageReader reader_;
  bool tried_ = false;
  bool present_ = false;  // when tried_: the folder showed the message
  bool looked_ = false, kept_ = false;
  std::shared_ptr<const CachedHeader> cached_;
};

// Whether one message of the folder meets the criteria and is still there
// (`current`: every message of the table is, as nobody changed the folder
// since it was made).
bool ImapSearchMessage(Candidate& candidate, const Key& criteria, bool current) {
  return candidate.Matches(criteria) && (current || candidate.Present());
}

}  // namespace

bool ImapSearchFolder(ImapStoreSession& session, const std::string& /*charset*/, const std::string& criteria,
                      std::string& reply, const std::string& tag, bool uid) {
  Key root;
  if (!ParseCriteria(criteria, root)) return false;
  // Only the selected folder as its table knows it is searched: a folder
  // made again under its name since holds other messages.
  std::shared_ptr<const FolderDir> folder;
  if (!session.selectedFolder.empty() && !(folder = SelectedFolder(session))) return false;
  auto& table = session.folder.table;
  const uint32_t validity = session.folder.uidValidity;
  uint32_t largestSequence = static_cast<uint32_t>(table.size());
  uint32_t largestUid = table.LastUid();
  reply = "* SEARCH";
  MessageFinder finder(folder);
  table.Complete(&finder);
  const bool current = folder && ScanIsCurrent(folder->path(), table);
  HeaderReadAhead ahead(folder, validity, table.size(), [&](size_t k) { return &table[k]; }, &finder);
  for (size_t i = 0; i < table.size(); ++i) {
    uint32_t sequence = static_cast<uint32_t>(i + 1);
    MessageTableEntry entry = table[i];
    // A file that is no stored message is no message to name.
    if (!entry.served) {
      ahead.At(i, false);
      continue;
    }
    Candidate candidate(folder.get(), validity, entry, sequence, largestSequence, largestUid, &finder, &ahead);
    const bool matches = ImapSearchMessage(candidate, root, current);
    ahead.At(i, candidate.ReadHeaderFile());
    if (!matches) continue;
    reply += ' ';
    reply += std::to_string(uid ? table[i].uid : sequence);
  }
  reply += "\r\n";
  reply += tag + " OK " + (uid ? "UID " : "") + "SEARCH completed\r\n";
  return true;
}
