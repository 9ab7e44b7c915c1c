#include "mailproc/recipients.h"

std::vector<std::string> SplitRecipientList(RecipientList& list) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  size_t i = 0;
  auto flush = [&]() {
    if (!current.empty()) tokens.push_back(current);
    current.clear();
  };
  while (i < list.size()) {
    // A route-queue token keeps blanks and commas in its route name.
    if (current.empty() && !quoted && list.compare(i, 3, "[R]") == 0) {
      size_t bar = list.find('|', i);
      if (bar != std::string::npos) {
        size_t end = list.find(' ', bar);
        if (end == std::string::npos) end = list.size();
        tokens.push_back(list.substr(i, end - i));
        if (end < list.size()) list[end] = ';';
        i = end + 1;
        continue;
      }
    }
    char c = list[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n')) {
      list[i] = ';';
      flush();
    } else {
      current += c;
    }
    ++i;
  }
  flush();
  return tokens;
}

RecipientToken ParseRecipientToken(const std::string& token) {
  RecipientToken t;
  std::string rest = token;
  if (rest.size() >= 3 && rest[0] == '[' && rest[2] == ']') {
    switch (rest[1]) {
      case 'U': case 'L': case 'N': case 'X': case 'P': case 'S': case 'R':
        t.kind = static_cast<RecipientKind>(rest[1]);
        rest.erase(0, 3);
        break;
      default:
        break;
    }
  }
  size_t bar = rest.find('|');
  if (bar == std::string::npos) {
    t.target = rest;
  } else {
    t.target = rest.substr(0, bar);
    t.recipient = rest.substr(bar + 1);
    t.hasRecipient = true;
  }
  return t;
}
