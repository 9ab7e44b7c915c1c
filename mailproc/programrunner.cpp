#include "mailproc/programrunner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/records.h"
#include "mailproc/delivery.h"
#include "mailproc/mailio_internal.h"
#include "platform/spawn.h"

using namespace mailproc_internal;

namespace {

constexpr size_t kValueLimit = 254;

struct Word {
  std::string text;
  bool quoted = false;
};

// Splits an argument text the way the command lines of the tools are
// written: blanks separate words, double quotes group (and are removed).
std::vector<Word> SplitWords(const std::string& text) {
  std::vector<Word> words;
  Word current;
  bool inWord = false, inQuotes = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      inWord = true;
      current.quoted = true;
    } else if (!inQuotes && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(current);
      current = Word();
      inWord = false;
    } else {
      current.text += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(current);
  return words;
}

bool Contains(const std::vector<Word>& words, const std::string& placeholder) {
  for (const Word& w : words)
    if (AsciiFindNoCase(w.text, placeholder) != std::string::npos) return true;
  return false;
}

void Replace(std::vector<Word>& words, const std::string& placeholder, std::string value) {
  if (value.size() > kValueLimit) value.resize(kValueLimit);
  for (Word& w : words)
    if (AsciiFindNoCase(w.text, placeholder) != std::string::npos) {
      ReplacePlaceholder(w.text, placeholder, value);
      return;
    }
}

// Text after the first place where `name` occurs in the header, blanks
// skipped, up to the next CR or LF.
std::string HeaderValue(const std::string& header, const std::string& name) {
  size_t at = AsciiFindNoCase(header, name);
  if (at == std::string::npos) return std::string();
  size_t b = at + name.size();
  while (b < header.size() && header[b] == ' ') ++b;
  size_t e = header.find_first_of("\r\n", b);
  return header.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

struct KeywordEntry {
  std::string keyword;
  std::string name;
  char delimiter = 0;
};

std::vector<KeywordEntry> ParseKeywords(const std::string& text) {
  std::vector<KeywordEntry> entries;
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\r' || text[p] == '\n')) ++p;
    if (p >= text.size()) break;
    size_t open = text.find("%%", p);
    if (open == std::string::npos) break;
    KeywordEntry e;
    e.keyword = text.substr(p, open - p);
    while (!e.keyword.empty() && e.keyword.back() == ' ') e.keyword.pop_back();
    size_t n = open + 2;
    while (n < text.size() && text[n] == ' ') ++n;
    size_t close = text.find("%%", n);
    if (close == std::string::npos) break;
    e.name = text.substr(n, close - n);
    size_t d = close + 2;
    e.delimiter = d < text.size() ? text[d] : '\0';
    entries.push_back(e);
    p = d + 1;
  }
  return entries;
}

}  // namespace

void ReplacePlaceholder(std::string& text, const std::string& placeholder, std::string value) {
  size_t at = AsciiFindNoCase(text, placeholder);
  if (at == std::string::npos || placeholder.empty()) return;
  for (char& c : value)
    if (c == '"') c = ' ';
  text.replace(at, placeholder.size(), value);
}

std::vector<std::string> BuildProgramArguments(const EXECSTRUCT& alias, const std::string& message,
                                               const char* originator,
                                               const std::string& storedFileName) {
  std::vector<Word> words = SplitWords(alias.Arguments);

  std::string header;
  size_t bodyStart = 0;
  size_t end = message.find("\r\n\r\n");
  if (end != std::string::npos) {
    header = message.substr(0, end);
    bodyStart = end + 4;
  } else {
    header = message;
  }
  while (!header.empty() && (header.back() == '\r' || header.back() == '\n' ||
                             header.back() == '.' || header.back() == ' '))
    header.pop_back();

  if (alias.Flags & ExecFlagKeywords) {
    size_t search = bodyStart;
    for (const KeywordEntry& k : ParseKeywords(alias.Keywords)) {
      std::string placeholder = "%%" + k.name + "%%";
      if (!Contains(words, placeholder)) continue;
      std::string value;
      size_t at = k.keyword.empty() ? std::string::npos : AsciiFindNoCase(message, k.keyword, search);
      if (at != std::string::npos) {
        size_t b = at + k.keyword.size();
        while (b < message.size() &&
               (message[b] == ' ' || message[b] == '\r' || message[b] == '\n' || message[b] == '\t'))
          ++b;
        size_t e = k.delimiter ? message.find(k.delimiter, b) : std::string::npos;
        if (e == std::string::npos) e = message.size();
        value = message.substr(b, e - b);
        size_t cr = value.find_first_of("\r\n");
        if (cr != std::string::npos) value.resize(cr);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        search = b + value.size() + 1;
      }
      Replace(words, placeholder, value);
    }
  }

  static const char* const kFields[] = {"From:",         "To:",          "Subject:",
                                        "Date:",         "Message-ID:",  "Reply-To:",
                                        "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:",
                                        "X-Mailer:"};
  for (const char* field : kFields) {
    std::string placeholder = std::string("%%") + field + "%%";
    if (!Contains(words, placeholder)) continue;
    std::string value = HeaderValue(header, field);
    if (value.empty() && std::string(field) == "From:") value = originator ? originator : "";
    Replace(words, placeholder, value);
  }
  if (Contains(words, "%%Messagefile-Name%%")) Replace(words, "%%Messagefile-Name%%", storedFileName);
  if (Contains(words, "%%Message-Text%%")) {
    std::string text = bodyStart < message.size() ? message.substr(bodyStart, 2048) : std::string();
    for (char& c : text)
      if (c == '"') c = ' ';
    for (Word& w : words) {
      size_t at = AsciiFindNoCase(w.text, "%%Message-Text%%");
      if (at == std::string::npos) continue;
      w.text.replace(at, 16, text);
      break;
    }
  }

  std::vector<std::string> argv;
  std::string application = alias.Application;
  size_t b = application.find_first_not_of(' ');
  application = b == std::string::npos ? std::string() : application.substr(b);
  while (!application.empty() && application.back() == ' ') application.pop_back();
  if (application.size() >= 2 && application.front() == '"' && application.back() == '"')
    application = application.substr(1, application.size() - 2);
  argv.push_back(application);
  // A word that was only an unquoted placeholder and came out empty leaves
  // no argument, as an empty value in a command line would.
  for (const Word& w : words)
    if (!w.text.empty() || w.quoted) argv.push_back(w.text);
  return argv;
}

int ExecuteProgram(EXECSTRUCT alias, int messageFile, const char* originator) {
  std::string stored;
  if (alias.Flags & ExecFlagMailbox) {
    if (!StoreLocalMessage(alias.Mailbox, alias.Alias, alias.Domain, originator, messageFile, false,
                           &stored, 0, nullptr, nullptr))
      stored.clear();
  }
  std::string block;
  SeekTo(messageFile, 0);
  ReadUpTo(messageFile, block, 4095);
  std::vector<std::string> args = BuildProgramArguments(alias, block, originator, stored);
  if (args.empty() || args[0].empty()) return -1;

  // Neither the service's descriptors (sockets, spool files) nor its
  // blocked signals reach the program: it can be stopped like any other.
  pid_t pid = 0;
  if (platform::Spawn(args, true, 0, &pid) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
