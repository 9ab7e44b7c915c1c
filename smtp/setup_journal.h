// What a run of tvrinit has written so far. tvrinit refuses before its
// first write; a write that fails after others (a full disk, a database that
// stops answering) is told with everything written before it, so the
// administrator knows what of the home changed.
//
// One thread.
#pragma once

#include <string>
#include <vector>

class SetupJournal {
 public:
  // `what` was written: "the control settings", "the user bob@example.org".
  void Wrote(std::string what);
  // "written before it: the control settings, the SMTP settings", or
  // "nothing was written before it".
  std::string Before() const;

 private:
  std::vector<std::string> written_;
};
