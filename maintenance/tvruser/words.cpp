/*
 * Turns the words of a tvruser command into a record type, a command and a list of lettered
 * options. JoinArguments makes one line of the program's arguments, quoting those that would
 * otherwise be split, and ParseParameters cuts such a line into options; NextArgument takes single
 * words off the front of a line. The quoting and the parsing depend on each other: both treat a
 * space followed by a dash as the start of a new option. Nothing is kept between calls.
 */
#include "maintenance/tvruser/words.h"

#include "common/ascii.h"

namespace tvruser {

namespace {

struct Word {
  const char* text;
  int value;
};

// The order matters: a word is taken by the first entry it begins with.
constexpr Word kTypeWords[] = {
    {"USER", static_cast<int>(RecordType::User)},
    {"DOMAIN", static_cast<int>(RecordType::Domain)},
    {"LISTMEM", static_cast<int>(RecordType::ListMember)},
    {"LISTFILE", static_cast<int>(RecordType::ListFile)},
    {"LIST", static_cast<int>(RecordType::List)},
    {"AUTO", static_cast<int>(RecordType::Auto)},
    {"EXEC", static_cast<int>(RecordType::Exec)},
    {"ACCOUNT", static_cast<int>(RecordType::Account)},
    {"ROUTE", static_cast<int>(RecordType::Route)},
};
constexpr Word kCommandWords[] = {
    {"ADD", static_cast<int>(Command::Add)},
    {"EDIT", static_cast<int>(Command::Edit)},
    {"DELETE", static_cast<int>(Command::Delete)},
    {"SHOW", static_cast<int>(Command::Show)},
};

// Gives 0 when no entry fits, also for an empty word; the callers cast that 0 to their enum.
template <size_t N>
int Lookup(const Word (&words)[N], std::string_view word) {
  for (const Word& w : words)
    if (AsciiStartsWithNoCase(word, w.text)) return w.value;
  return 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

RecordType TypeOfWord(std::string_view word) { return static_cast<RecordType>(Lookup(kTypeWords, word)); }

Command CommandOfWord(std::string_view word) { return static_cast<Command>(Lookup(kCommandWords, word)); }

// Searches from the back, so with "-n a -n b" the value is "b". The pointer leads into options and
// holds only while that list is unchanged.
const std::string* Parameters::Last(char letter) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it)
    if (it->letter == letter) return &it->value;
  return nullptr;
}

Parameters ParseParameters(std::string_view text) {
  Parameters p;
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  // ALL counts only in front of the options; further back it is part of a value.
  if (AsciiStartsWithNoCase(text.substr(at), "ALL")) {
    p.listing = true;
    text.remove_prefix(at + 3);
  }
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && text[i] == ' ') ++i;
    while (i < n && text[i] == '-') ++i;
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    Option o;
    o.letter = text[i++];
    size_t v = i;
    while (v < n && text[v] == ' ') ++v;
    size_t close = v < n && text[v] == '"' ? text.find('"', v + 1) : std::string_view::npos;
    if (close != std::string_view::npos) {
      o.value = Trim(text.substr(v + 1, close - v - 1));
      i = close + 1;
    } else {
      // Unquoted, or a quote that is never closed: up to the next " -",
      // looked for from the letter on, so that an option without a value
      // ("-m -w Mon") does not swallow the next one.
      size_t end = text.find(" -", i);
      if (end == std::string_view::npos) end = n;
      if (v < end) o.value = Trim(text.substr(v, end - v));
      i = end;
    }
    p.options.push_back(std::move(o));
  }
  return p;
}

// Shortens the caller's line by what it takes. An empty result means the line is used up or the
// word was "".
std::string NextArgument(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::string word;
  if (!line.empty() && line.front() == '"') {
    size_t close = line.find('"', 1);
    if (close != std::string_view::npos) {
      word = line.substr(1, close - 1);
      line.remove_prefix(close + 1);
      return word;
    }
  }
  size_t end = line.find(' ');
  if (end == std::string_view::npos) end = line.size();
  word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

std::string JoinArguments(int argc, const char* const* argv, int first) {
  std::string text;
  for (int i = first; i < argc; ++i) {
    // An argument such as Away - back gets quotes so that ParseParameters keeps it as one value.
    // One that starts with a dash is left as an option, and one that already holds a quote is not
    // wrapped in more.
    std::string_view a(argv[i]);
    if (i > first) text += ' ';
    if (!a.empty() && a.front() != '-' && a.find(" -") != std::string_view::npos &&
        a.find('"') == std::string_view::npos) {
      text += '"';
      text += a;
      text += '"';
    } else {
      text += a;
    }
  }
  return text;
}

}  // namespace tvruser
