// FETCH: one line per message, items in the order asked.
//
// A message file is opened once per message and kept open while its items
// are written, so setting \Seen (a rename) never disturbs reading it. The
// MIME structure is parsed only for the items that need it (BODY,
// BODYSTRUCTURE, numbered sections); headers, texts and whole messages are
// copied from the file in pieces.
#include <algorithm>

#include "common/ascii.h"
#include "imapstore/fetch_items.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/header_read_ahead.h"
#include "imapstore/imap_date.h"
#include "imapstore/message_file.h"
#include "imapstore/message_finder.h"
#include "imapstore/message_set.h"
#include "imapstore/mime.h"
#include "imapstore/reply_output.h"
#include "imapstore/scan_cache.h"
#include "imapstore/search_fetch.h"
#include "imapstore/store_internal.h"
#include "imapstore/structure.h"
#include "imapstore/waiting.h"
#include "platform/clock.h"
#include "platform/home.h"

namespace {

// The header fields of `header` (up to its empty line) whose names are (or,
// with `exclude`, are not) in `names`, each with its continuation lines,
// then the empty line.
std::string SelectHeaderFields(std::string_view header, const std::vector<std::string>& names, bool exclude) {
  std::string out;
  bool taking = false;
  size_t p = 0;
  while (p < header.size()) {
    size_t nl = header.find('\n', p);
    size_t end = nl == std::string_view::npos ? header.size() : nl + 1;
    std::string_view line = header.substr(p, end - p);
    p = end;
    if (line == "\r\n" || line == "\n") break;
    if (line[0] != ' ' && line[0] != '\t') {
      size_t colon = line.find(':');
      std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      bool listed = false;
      for (const std::string& n : names)
        if (!name.empty() && AsciiEqualNoCase(n, name)) listed = true;
      taking = colon != std::string_view::npos && listed != exclude;
    }
    if (taking) {
      out.append(line);
      if (line.back() != '\n') out += "\r\n";
    }
  }
  out += "\r\n";
  return out;
}

class MessageFetch {
 public:
  // `uidValidity`: the folder's, as the walk's table knows it (0: a message
  // found outside a selected folder, whose header is not kept); `ahead`:
  // headers read ahead of the walk, this message's at `position`; `finder`:
  // the walk's, over the message's folder.
  MessageFetch(const std::vector<FetchItem>& items, ReplyOutput& out, uint32_t uidValidity, MessageFinder* finder,
               HeaderReadAhead* ahead = nullptr, size_t position = 0)
      : items_(items), out_(out), uidValidity_(uidValidity), finder_(finder), ahead_(ahead), position_(position) {}

  // Writes the FETCH line of one message; false when its text could not be
  // read completely after a literal was announced (the reply is then broken).
  // `known`: the flags the client was last told of; a change it has not
  // seen (\Seen set here, or flags another session changed) is sent along.
  bool ImapBuildFetchItems(const FolderDir& folder, MessageTableEntry& entry, uint32_t sequence, bool sendUid,
                           bool readOnly, int32_t known) {
    bool needFile = false, setsSeen = false, asksFlags = false, headerOnly = true;
    for (const FetchItem& i : items_) {
      needFile |= i.NeedsFile();
      setsSeen |= i.SetsSeen();
      asksFlags |= i.kind == FetchItem::Flags;
      headerOnly &= i.HeaderOnly();
    }
    folder_ = &folder.path();
    entry_ = &entry;
    // A header read before answers without the file, unless \Seen is to be
    // set (that takes the file, to be sure the message is still there).
    if (needFile && headerOnly && !(setsSeen && !readOnly && (entry.flags & ImapFlagSeen) == 0)) {
      cached_ = FindCachedHeader(folder.path(), uidValidity_, entry);
      if (!cached_ && ahead_ != nullptr && (cached_ = ahead_->Take(position_)))
        KeepCachedHeader(folder.path(), uidValidity_, entry, cached_);
    }
    if (needFile && !cached_) {
      reader_.Open(OpenMessageFile(folder, entry, finder_));
    }
    bool seenSet = false;
    if (setsSeen && !readOnly && reader_.open() && (entry.flags & ImapFlagSeen) == 0) {
      FlagChange seen{FlagChange::Add, ImapFlagSeen};
      seenSet = ChangeMessageFlags(folder, entry, seen, finder_) && (entry.flags & ImapFlagSeen) != 0;
    }

    out_ << "* " << static_cast<long long>(sequence) << " FETCH (";
    first_ = true;
    if (sendUid) Item() << "UID " << static_cast<long long>(entry.uid);
    for (const FetchItem& i : items_)
      if (!Write(i, entry)) return false;
    if (!asksFlags && (seenSet || (entry.flags & ImapMessageFlags) != (known & ImapMessageFlags))) WriteFlags(entry);
    out_ << ")\r\n";
    return true;
  }

  // Whether the header had to be read from the message's file.
  bool ReadHeaderFile() const { return kept_; }

 private:
  ReplyOutput& Item() {
    if (!first_) out_ << " ";
    first_ = false;
    return out_;
  }

  void WriteFlags(const MessageTableEntry& entry) {
    Item() << "FLAGS (" << FlagsToText(entry.flags & ImapMessageFlags) << ")";
  }

  bool Header() {
    if (cached_) return true;
    if (!reader_.open() || !reader_.LoadHeader()) return false;
    if (!kept_) {
      kept_ = true;
      KeepCachedHeader(*folder_, uidValidity_, *entry_, reader_.header(), reader_.bodyStart(), reader_.size());
    }
    return true;
  }
  const std::string& HeaderText() const { return cached_ ? cached_->header : reader_.header(); }
  int64_t BodyStart() const { return cached_ ? cached_->bodyStart : reader_.bodyStart(); }

  const MimePart* Structure() {
    if (!mimeParsed_ && reader_.open()) mimeParsed_ = ParseMimeStructure(reader_, mime_);
    return mimeParsed_ ? &mime_ : nullptr;
  }

  bool Literal(std::string_view label, int64_t from, int64_t to) {
    if (to < from) to = from;
    Item() << label << " {" << static_cast<long long>(to - from) << "}\r\n";
    if (cached_) {
      // Only header ranges come here: the kept header is the text up to
      // the body.
      out_.Write(std::string_view(cached_->header).substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
      return true;
    }
    return reader_.CopyRange(from, to, out_);
  }

  void Literal(std::string_view label, std::string_view data) {
    Item() << label << " {" << static_cast<long long>(data.size()) << "}\r\n";
    out_.Write(data);
  }

  bool Write(const FetchItem& item, MessageTableEntry& entry) {
    switch (item.kind) {
      case FetchItem::Flags:
        WriteFlags(entry);
        return true;
      case FetchItem::InternalDate:
        Item() << "INTERNALDATE \"" << FormatInternalDate(entry.time) << "\"";
        return true;
      case FetchItem::Size:
        Item() << "RFC822.SIZE "
               << static_cast<long long>(cached_ ? cached_->size : reader_.open() ? reader_.size() : entry.size);
        return true;
      case FetchItem::Uid:
        return true;  // sent first, once
      default:
        break;
    }
    if (!reader_.open() && !cached_) return true;  // the file is gone: nothing to say
    switch (item.kind) {
      case FetchItem::Envelope: {
        if (!Header()) return true;
        std::string text;
        AppendEnvelope(text, HeaderText());
        Item() << "ENVELOPE " << text;
        return true;
      }
      case FetchItem::Body:
      case FetchItem::BodyStructure: {
        const MimePart* root = Structure();
        if (root == nullptr) return true;
        std::string text;
        BuildBodyStructure(text, *root, item.kind == FetchItem::BodyStructure);
        Item() << (item.kind == FetchItem::Body ? "BODY " : "BODYSTRUCTURE ") << text;
        return true;
      }
      case FetchItem::Rfc822:
      case FetchItem::Rfc822Peek:
        return Literal("RFC822", 0, reader_.size());
      case FetchItem::Rfc822Header:
        return !Header() || Literal("RFC822.HEADER", 0, BodyStart());
      case FetchItem::Rfc822Text:
        return !Header() || Literal("RFC822.TEXT", reader_.bodyStart(), reader_.size());
      case FetchItem::Section:
        return FetchBodySection(item);
      default:
        return true;
    }
  }

  bool FetchBodySection(const FetchItem& item) {
    int64_t from = 0, to = 0;
    std::string data;
    bool fromData = false;
    if (item.path.empty()) {
      if (!Header()) return true;
      switch (item.text) {
        case FetchItem::Whole:
          to = reader_.size();
          break;
        case FetchItem::Header:
          to = BodyStart();
          break;
        case FetchItem::TextPart:
          from = reader_.bodyStart();
          to = reader_.size();
          break;
        case FetchItem::Fields:
        case FetchItem::FieldsNot:
          data = SelectHeaderFields(HeaderText(), item.fields, item.text == FetchItem::FieldsNot);
          fromData = true;
          break;
        case FetchItem::Mime:
          return true;
      }
    } else {
      const MimePart* root = Structure();
      if (root == nullptr) return true;
      const MimePart* part = FindMimeSection(*root, item.path);
      const MimePart* message = part && part->IsMessage() ? part->message.get() : nullptr;
      bool needsMessage = item.text == FetchItem::Header || item.text == FetchItem::TextPart ||
                          item.text == FetchItem::Fields || item.text == FetchItem::FieldsNot;
      if (part == nullptr || (needsMessage && message == nullptr)) {
        Item() << item.label << " NIL";
        return true;
      }
      switch (item.text) {
        case FetchItem::Whole:
          from = part->bodyStart;
          to = part->bodyEnd;
          break;
        case FetchItem::Mime:
          from = part->headerStart;
          to = part->bodyStart;
          break;
        case FetchItem::Header:
          from = message->headerStart;
          to = message->bodyStart;
          break;
        case FetchItem::TextPart:
          from = message->bodyStart;
          to = message->bodyEnd;
          break;
        case FetchItem::Fields:
        case FetchItem::FieldsNot:
          data = SelectHeaderFields(message->header, item.fields, item.text == FetchItem::FieldsNot);
          fromData = true;
          break;
      }
    }
    if (fromData) {
      if (item.partial) {
        size_t origin = std::min<size_t>(item.origin, data.size());
        data = data.substr(origin, item.length);
      }
      Literal(item.label, data);
      return true;
    }
    if (item.partial) {
      int64_t start = std::min<int64_t>(from + item.origin, to);
      to = std::min<int64_t>(start + item.length, to);
      from = start;
    }
    return Literal(item.label, from, to);
  }

  const std::vector<FetchItem>& items_;
  ReplyOutput& out_;
  const uint32_t uidValidity_;
  MessageFinder* finder_;
  HeaderReadAhead* ahead_;
  size_t position_;
  const std::string* folder_ = nullptr;
  MessageTableEntry* entry_ = nullptr;
  std::shared_ptr<const CachedHeader> cached_;
  bool kept_ = false;
  MessageReader reader_;
  MimePart mime_;
  bool mimeParsed_ = false;
  bool first_ = true;
};

// A FETCH tried where nothing may wait (waiting.h) takes at most this many
// messages, of at most this many bytes in all.
constexpr size_t kMessagesAtOnce = 8;
constexpr uint64_t kBytesAtOnce = 256 * 1024;

// Whether a FETCH may be tried where nothing waits: a few messages of a
// folder nobody changed since its table was made (every file is where the
// table says, with its size known), and nothing a second run would find
// otherwise (\Seen set by the first).
bool FetchAtOnce(const MessageTable& table, const MessageSet& set, bool uid, bool current, bool setsSeen) {
  if (!current || setsSeen || !table.Completed()) return false;
  size_t count = 0;
  uint64_t bytes = 0;
  ForEachPosition(table, set, uid, [&](size_t i) {
    bytes += table.Known(i).size;
    return ++count <= kMessagesAtOnce && bytes <= kBytesAtOnce;
  });
  return count <= kMessagesAtOnce && bytes <= kBytesAtOnce;
}

}  // namespace

bool ImapFetchMessagesTo(ImapStoreSession& session, const std::string& set, const std::string& itemList, bool uid,
                         ReplyOutput& out, uint32_t* gone) {
  if (gone) *gone = 0;
  MessageSet messages;
  std::vector<FetchItem> items;
  if (!messages.Parse(set) || !ParseFetchItems(itemList, items)) return false;
  bool sendUid = uid;
  for (const FetchItem& i : items) sendUid |= i.kind == FetchItem::Uid;

  bool readOnly = !session.selectedFolder.empty() && SelectedFolderReadOnly(session);
  int32_t newlySeen = 0;
  // Headers are read ahead of a walk over the selected folder that needs
  // them, as SEARCH does.
  bool headers = false;
  for (const FetchItem& i : items) headers |= i.NeedsFile() && i.HeaderOnly();
  // The selected folder is resolved once for the whole command.
  std::shared_ptr<const FolderDir> selected;
  if (!session.selectedFolder.empty() && !(selected = SelectedFolder(session))) return false;
  MessageFinder finder(selected);
  const MessageTable& table = session.folder.table;
  // A folder nobody changed since its table was made has every message's
  // file where the table says: none is looked for.
  const bool current = selected && ScanIsCurrent(selected->path(), table);
  if (!WaitingAllowed()) {
    bool setsSeen = false;
    for (const FetchItem& i : items) setsSeen |= i.SetsSeen() && !readOnly;
    if (!FetchAtOnce(table, messages, uid, current, setsSeen) && WouldWait()) return false;
  }
  const uint32_t largest = uid ? table.LastUid() : static_cast<uint32_t>(table.size());
  const uint32_t validity = selected ? session.folder.uidValidity : 0;
  HeaderReadAhead ahead(
      headers ? selected : nullptr, validity, table.size(),
      [&](size_t k) -> const MessageTableEntry* {
        const MessageTableEntry& e = table[k];
        return messages.Contains(uid ? e.uid : static_cast<uint32_t>(k + 1), largest) ? &e : nullptr;
      },
      &finder);
  bool ok = ForEachMessage(session, messages, uid,
                           [&](const FolderDir& folder, MessageTableEntry& entry, uint32_t sequence) {
                             const int32_t known = entry.flags;
                             // Outside a selected folder the messages were found just now.
                             const bool inSelected = !session.selectedFolder.empty();
                             // A file that is no stored message is answered as a
                             // message that is not there.
                             if (!entry.served ||
                                 (inSelected && !current && !finder.Locate(entry.baseName, entry.flags))) {
                               if (gone) ++*gone;
                               return true;
                             }
                             bool unseen = (entry.flags & ImapFlagSeen) == 0;
                             MessageFetch fetch(items, out, validity, inSelected ? &finder : nullptr, &ahead,
                                                sequence - 1);
                             if (!fetch.ImapBuildFetchItems(folder, entry, sequence,
                                                            sendUid || session.selectedFolder.empty(), readOnly,
                                                            known))
                               return false;
                             if (unseen && (entry.flags & ImapFlagSeen) != 0) ++newlySeen;
                             if (!session.selectedFolder.empty()) ahead.At(sequence - 1, fetch.ReadHeaderFile());
                             return true;
                           },
                           &finder);
  if (!session.selectedFolder.empty()) {
    session.folder.unseenCount -= newlySeen;
    session.folder.recentCount = session.folder.unseenCount;
  }
  return ok && out.ok();
}

int ImapFetchMessages(ImapStoreSession& session, const std::string& set, const std::string& items, bool uid) {
  return MakeReplyFile(session.replyFile, [&](ReplyOutput& out) {
    return ImapFetchMessagesTo(session, set, items, uid, out);
  });
}
