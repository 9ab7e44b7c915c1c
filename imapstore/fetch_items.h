// The item list of FETCH, parsed once per command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct FetchItem {
  enum Kind {
    Flags,
    InternalDate,
    Size,
    Envelope,
    Body,           // BODY without a section: the body structure, plain form
    BodyStructure,
    Uid,
    Rfc822,
    Rfc822Peek,     // answered as RFC822, without setting \Seen
    Rfc822Header,
    Rfc822Text,
    Section,        // BODY[...] and BODY.PEEK[...]
  };
  enum Text { Whole, Header, TextPart, Fields, FieldsNot, Mime };

  Kind kind = Flags;
  // Section only:
  bool peek = false;
  std::vector<uint32_t> path;         // part numbers, empty for the message
  Text text = Whole;
  std::vector<std::string> fields;    // HEADER.FIELDS names, upper-cased
  bool partial = false;
  uint32_t origin = 0, length = 0;
  std::string label;                  // "BODY[...]" or "BODY[...]<origin>" for the reply

  // True for the items that read the message text and so set \Seen.
  bool SetsSeen() const;
  bool NeedsFile() const;
  // True for the items the message's header and size answer alone.
  bool HeaderOnly() const;
};

// Parses the items (the list may be in parentheses). Unknown words and
// malformed sections are passed over; false only when nothing at all can be
// read (an empty list or unbalanced brackets).
bool ParseFetchItems(std::string_view list, std::vector<FetchItem>& items);
