/*
 * Gives the reason, as log text, why a message should be taken for a machine's, or an empty string
 * when nothing speaks against it. One check matches the sender's local part against a name table;
 * the other looks through the header fields of an open message file. They share no state and can
 * be called in any order.
 */
#include "mailproc/machine_mail.h"

#include <algorithm>

#include "common/address.h"
#include "common/ascii.h"
#include "common/msgfiles.h"
#include "mailproc/header_fields.h"
#include "mailproc/mailio_internal.h"

using namespace mailproc_internal;

namespace {

// The name as robots vary it, without the "-", "_" and "." that join its
// words.
std::string Squashed(const std::string& name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != '_' && c != '.') out += c;
  return out;
}

// What the robots' names are, as the log names them.
struct RobotName {
  enum { Word, Start, Prefix, Suffix } match;  // Word, Start: of the squashed name
  const char* text;
  const char* shown;
};

// The first matching row supplies the reason, so "noreply-request" is reported as no-reply. Word
// and Start texts must be lower case and free of separators, because they are compared with the
// squashed name.
constexpr RobotName kRobotNames[] = {
    {RobotName::Word, "mailerdaemon", "MAILER-DAEMON"},
    {RobotName::Word, "postmaster", "postmaster"},
    {RobotName::Word, "listserv", "a list server"},
    {RobotName::Word, "majordomo", "a list server"},
    {RobotName::Start, "noreply", "no-reply"},
    {RobotName::Start, "donotreply", "do-not-reply"},
    {RobotName::Prefix, "owner-", "owner-..."},
    {RobotName::Suffix, "-owner", "...-owner"},
    {RobotName::Suffix, "-request", "...-request"},
};

}  // namespace

std::string WhyRobotSender(const std::string& sender) {
  std::string line = sender, local, domain;
  ParseHeaderAddress(line, local, domain, nullptr);
  // Without a "+", find gives npos and min keeps the whole name; "news-request+ann=far.example"
  // shrinks to "news-request", so the suffix row can still match.
  local.resize(std::min(local.size(), local.find('+')));  // the name without its sub-address
  const std::string squashed = AsciiLowerCopy(Squashed(local));
  for (const RobotName& r : kRobotNames) {
    // Prefix and Suffix test the unsquashed name, since their hyphen is what tells "owner-news"
    // from a plain "owner".
    const bool hit = r.match == RobotName::Word     ? squashed == r.text
                     : r.match == RobotName::Start  ? squashed.rfind(r.text, 0) == 0
                     : r.match == RobotName::Prefix ? AsciiStartsWithNoCase(local, r.text)
                                                    : AsciiEndsWithNoCase(local, r.text);
    if (hit) return std::string("its sender is no person's address (") + r.shown + ")";
  }
  return std::string();
}

std::string WhyBulkHeader(int file) {
  std::string why;
  ForEachHeaderField(file, IsScrambledFile(file), [&](const HeaderField& field) {
    if (AsciiEqualNoCase(field.name, "Precedence")) {
      const std::string word = AsciiLowerCopy(HeaderFieldWord(field.value));
      if (word == "bulk" || word == "junk" || word == "list") why = "it is marked Precedence: " + word;
    } else {
      // The whole field name must be equal, so "X-List-Id" does not count.
      for (const char* listField : {"List-Id", "List-Post"})
        if (AsciiEqualNoCase(field.name, listField))
          why = std::string("it is a mailing list's copy (it carries ") + listField + ")";
    }
    return why.empty();
  });
  SeekTo(file, 0);
  return why;
}
