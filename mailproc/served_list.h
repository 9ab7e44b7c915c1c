// The served list of one message's delivery: what got the message already,
// so that each target of one message is served once however it is reached
// (an envelope that names it twice, a forward, a copy, a list within a
// list, an attempt after a stop or a crash).
//
// Its words are mailbox names (compared without regard to case) and marks
// "<kind:name>" of what else is served once (FirstTimeServed). A word is
// looked up in a set beside the words, so a check costs the same however
// many thousand members a list has served before it; the words keep their
// order, because a step of a tracked delivery stores the words it added
// (TextSince) and an attempt after a stop or a crash adds them back
// (AddText). That text is words separated by blanks, as it always was: a
// name that holds a blank is read as several words, as it was before.
//
// The list copies of one message share a served list of their own
// (ListCopies): each list is distributed once for one message, at whatever
// depth it is met, and each member gets one copy however many of those
// lists hold it (mailproc/lists.h). The message's own list keeps the lists
// distributed, and the members their copies served as words of their own
// ("<M:word>"), so that a recipient the envelope names gets the message
// itself beside his list's copy, and so that a step of the message itself
// stores what its lists served.
//
// Threads: one delivery's thread; no state shared between objects.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class ServedList {
 public:
  ServedList();
  ~ServedList();
  ServedList(const ServedList&) = delete;
  ServedList& operator=(const ServedList&) = delete;

  // True when mailbox `box` got the message (a name with a blank never did).
  bool Holds(std::string_view box) const;
  // Adds each blank-separated word of `text` not held yet.
  void AddText(std::string_view text);

  // The words added since `mark` (a Mark() taken before), blank-separated.
  size_t Mark() const { return words_.size(); }
  std::string TextSince(size_t mark) const;

  // The served list of this message's list copies (mailproc/lists.h):
  // this one when it is that list already (a list met through another
  // list's copy shares it), else the one this list keeps for them, given
  // every list this one distributed and every member those served.
  ServedList& ListCopies();
  // What the list copies served since this list last took it - the lists
  // they distributed and the members they served - is added to this list.
  // Nothing for the list copies' own list.
  void TakeFromListCopies();

 private:
  bool Insert(std::string_view word);

  std::vector<std::string> words_;           // in the order they were added
  std::unordered_set<std::string> folded_;   // the same in lower case
  bool listCopies_ = false;                  // the list copies' list of some message
  std::unique_ptr<ServedList> copies_;       // this message's list copies' list, once asked for
  size_t givenToCopies_ = 0;                 // of words_, looked through for copies_
  size_t takenFromCopies_ = 0;               // of copies_->words_, added here
};

// What else one delivery serves once, kept in its served list beside the
// mailboxes as a mark "<kind:name>" (no mailbox is named so): a list
// distributed ('L'), a program run ('X'), the list server's commands of
// the message, carried out once whichever of its addresses the message
// names ('S'), a queue file for an address ('Q') or for a route and its
// recipient ('R'). An envelope that names a list or a program a second
// time, a forward to an address the message reaches anyway, a list that
// holds itself or another list met before: none is served again. True the
// first time `kind` and `name` (without regard to case) are met in
// `served`, which then holds them.
bool FirstTimeServed(ServedList& served, char kind, const std::string& name);

// The same for what one message may do a few times, but not without bound
// (the list server's messages to one list owner): true while fewer than
// `most` of `kind` and `name` were taken in `served`, which then holds one
// more ("<kind:name#n>").
bool TakeServedSlot(ServedList& served, char kind, const std::string& name, int most);
