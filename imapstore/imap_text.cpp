/*
 * Writes strings into IMAP replies, each in a form that carries its bytes unchanged: an atom where
 * the caller permits one, else a quoted string, else a counted literal.
 */
#include "imapstore/imap_text.h"

std::string QuoteImapString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool FitsQuotedString(std::string_view text) {
  // The length is measured before escaping, which can double it.
  if (text.size() > 1024) return false;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) return false;
  }
  return true;
}

void AppendImapString(std::string& out, std::string_view text) {
  if (FitsQuotedString(text)) {
    out += '"';
    out += QuoteImapString(text);
    out += '"';
    return;
  }
  out += '{';
  // The client reads exactly this many bytes, so the text follows unescaped.
  out += std::to_string(text.size());
  out += "}\r\n";
  out.append(text);
}

void AppendImapNString(std::string& out, const std::string* text) {
  if (text == nullptr)
    out += "NIL";
  else
    AppendImapString(out, *text);
}

void AppendImapAString(std::string& out, std::string_view text) {
  // An empty text cannot be an atom and goes out as a pair of quotes.
  bool atom = !text.empty();
  for (char ch : text) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7F || std::string_view("(){%*\"\\]").find(ch) != std::string_view::npos) {
      atom = false;
      break;
    }
  }
  if (atom) out.append(text);
  else AppendImapString(out, text);
}
