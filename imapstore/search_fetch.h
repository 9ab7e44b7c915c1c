// SEARCH and FETCH over the selected folder of an IMAP4 session.
//
// Messages are read straight from their files (imapstore/message_file.h); a
// message whose file another session renamed is found again by its base
// name, one that was removed answers only what the session's table knows.
//
// Threads: any; a session's records belong to one thread at a time.
#pragma once

#include <string>

#include "imapstore/store_types.h"

class ReplyOutput;

// SEARCH: evaluates `criteria` (IMAP search keys: flags, sizes, internal and
// sent dates, header fields, body and text, sequence and UID sets, NOT, OR,
// parentheses; also "key OR key" between whole alternatives) against every
// message of the selected folder and builds the whole reply in `reply`:
// "* SEARCH" with the sequence numbers (UIDs for `uid`), CRLF and
// "<tag> OK [UID ]SEARCH completed". Text comparisons ignore the case of
// A-Z; `charset` is taken as given (bytes are compared as they are). False
// when the criteria cannot be parsed (the caller answers NO).
bool ImapSearchFolder(ImapStoreSession& session, const std::string& charset, const std::string& criteria,
                      std::string& reply, const std::string& tag, bool uid);

// FETCH: `set` (sequence numbers, or UIDs for `uid`) and the item list (with
// or without its parentheses): FLAGS, INTERNALDATE, RFC822.SIZE, ENVELOPE,
// BODY, BODYSTRUCTURE, UID, RFC822, RFC822.HEADER, RFC822.TEXT, RFC822.PEEK,
// BODY[section]<origin.length> and BODY.PEEK[...], and the macros ALL, FAST
// and FULL. One "* n FETCH (...)" line per message; UID first for UID FETCH
// or when asked for. Items that read the body set \Seen (not in a folder
// opened read-only) and the line then carries FLAGS. Unknown item words are
// passed over. Without a selected folder UID FETCH answers for the messages
// found anywhere in the mailbox (sequence number 1). False (or -1) for a bad
// set, a selected folder that no longer exists, or a reply that cannot be
// written. A message of the set whose file another session removed gets no
// line (nothing is said for it as if it were there); `gone` (when given)
// counts them.
bool ImapFetchMessagesTo(ImapStoreSession& session, const std::string& set, const std::string& items, bool uid,
                         ReplyOutput& out, uint32_t* gone = nullptr);
int ImapFetchMessages(ImapStoreSession& session, const std::string& set, const std::string& items, bool uid);
