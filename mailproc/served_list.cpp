#include "mailproc/served_list.h"

#include "common/ascii.h"

namespace {

// A list's mark (FirstTimeServed's kind 'L').
bool IsListMark(std::string_view word) { return word.substr(0, 3) == "<L:"; }

// A word of the list copies' served list (a member's mailbox or mark) as
// the served list of the message itself holds it: one no routing of the
// message itself ever meets, so that a recipient named in the envelope
// still gets the message beside the copy of his list.
constexpr std::string_view kMemberPrefix = "<M:";
std::string MemberWord(std::string_view word) { return std::string(kMemberPrefix) + std::string(word) + ">"; }
bool IsMemberWord(std::string_view word) {
  return word.size() > kMemberPrefix.size() + 1 && word.substr(0, kMemberPrefix.size()) == kMemberPrefix &&
         word.back() == '>';
}
std::string_view FromMemberWord(std::string_view word) {
  return word.substr(kMemberPrefix.size(), word.size() - kMemberPrefix.size() - 1);
}

// The served list's mark of `kind` and `name`: a word of its own (blanks,
// which a route name may hold, become "+"), in lower case.
std::string ServedMark(char kind, const std::string& name) {
  std::string mark = std::string("<") + kind + ":" + AsciiLowerCopy(name) + ">";
  for (char& c : mark)
    if (c == ' ' || c == '\t') c = '+';
  return mark;
}

}  // namespace

ServedList::ServedList() = default;
ServedList::~ServedList() = default;

bool ServedList::Holds(std::string_view box) const {
  if (box.empty() || box.find(' ') != std::string_view::npos) return false;
  return folded_.count(AsciiLowerCopy(box)) != 0;
}

bool ServedList::Insert(std::string_view word) {
  if (!folded_.insert(AsciiLowerCopy(word)).second) return false;
  words_.emplace_back(word);
  return true;
}

void ServedList::AddText(std::string_view text) {
  size_t p = 0;
  while (p < text.size()) {
    const size_t b = text.find_first_not_of(' ', p);
    if (b == std::string_view::npos) break;
    size_t e = text.find(' ', b);
    if (e == std::string_view::npos) e = text.size();
    Insert(text.substr(b, e - b));
    p = e;
  }
}

std::string ServedList::TextSince(size_t mark) const {
  std::string text;
  for (size_t i = mark; i < words_.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += words_[i];
  }
  return text;
}

ServedList& ServedList::ListCopies() {
  if (listCopies_) return *this;
  if (!copies_) {
    copies_ = std::make_unique<ServedList>();
    copies_->listCopies_ = true;
  }
  // Only what was added since the last look: the lists distributed, and
  // the members served (an attempt after a stop adds those back here).
  for (; givenToCopies_ < words_.size(); ++givenToCopies_) {
    const std::string& word = words_[givenToCopies_];
    if (IsListMark(word)) copies_->Insert(word);
    else if (IsMemberWord(word)) copies_->Insert(FromMemberWord(word));
  }
  return *copies_;
}

void ServedList::TakeFromListCopies() {
  if (listCopies_ || !copies_) return;
  // What comes from the list copies need not go back to them.
  const bool givenAll = givenToCopies_ == words_.size();
  for (; takenFromCopies_ < copies_->words_.size(); ++takenFromCopies_) {
    const std::string& word = copies_->words_[takenFromCopies_];
    Insert(IsListMark(word) ? word : MemberWord(word));
  }
  if (givenAll) givenToCopies_ = words_.size();
}

bool FirstTimeServed(ServedList& served, char kind, const std::string& name) {
  const std::string mark = ServedMark(kind, name);
  if (served.Holds(mark)) return false;
  served.AddText(mark);
  return true;
}

bool TakeServedSlot(ServedList& served, char kind, const std::string& name, int most) {
  for (int n = 1; n <= most; ++n)
    if (FirstTimeServed(served, kind, name + "#" + std::to_string(n))) return true;
  return false;
}
