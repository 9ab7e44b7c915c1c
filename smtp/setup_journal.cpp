/*
 * Keeps the descriptions in the order they were written and joins them with commas for a failure
 * message.
 */
#include "smtp/setup_journal.h"

void SetupJournal::Wrote(std::string what) { written_.push_back(std::move(what)); }

std::string SetupJournal::Before() const {
  if (written_.empty()) return "nothing was written before it";
  std::string text = "written before it: ";
  for (size_t i = 0; i < written_.size(); ++i) text += (i ? ", " : "") + written_[i];
  return text;
}
