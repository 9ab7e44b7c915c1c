#include "imap4/imap_args.h"

#include <cstdint>

void ImapArgs::SkipBlanks() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
}

bool ImapArgs::AtEnd() {
  SkipBlanks();
  return pos_ >= text_.size();
}

bool ImapArgs::NextIs(char c) {
  SkipBlanks();
  return pos_ < text_.size() && text_[pos_] == c;
}

std::string_view ImapArgs::Rest() {
  SkipBlanks();
  return text_.substr(pos_);
}

bool ImapArgs::Next(std::string& out) {
  out.clear();
  SkipBlanks();
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] != '"') {
    size_t end = pos_;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '\t') ++end;
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  for (size_t i = pos_ + 1; i < text_.size(); ++i) {
    char ch = text_[i];
    if (ch == '\\' && i + 1 < text_.size()) {
      out += text_[++i];
    } else if (ch == '"') {
      pos_ = i + 1;
      return true;
    } else {
      out += ch;
    }
  }
  out.clear();
  return false;
}

bool ImapArgs::NextList(std::string& out) {
  out.clear();
  SkipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != '(') return false;
  int depth = 0;
  bool quoted = false;
  for (size_t i = pos_; i < text_.size(); ++i) {
    char ch = text_[i];
    if (quoted) {
      if (ch == '\\') ++i;
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') quoted = true;
    else if (ch == '(') ++depth;
    else if (ch == ')' && --depth == 0) {
      out.assign(text_.substr(pos_ + 1, i - pos_ - 1));
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

bool ParseLiteralAnnouncement(std::string_view text, int64_t& size, bool& synchronizing, size_t& at) {
  if (text.empty() || text.back() != '}') return false;
  size_t open = text.rfind('{');
  if (open == std::string_view::npos) return false;
  std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  synchronizing = true;
  if (!inner.empty() && inner.back() == '+') {
    synchronizing = false;
    inner.remove_suffix(1);
  }
  if (inner.empty() || inner.size() > 10) return false;
  int64_t n = 0;
  for (char ch : inner) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n > INT32_MAX) return false;
  size = n;
  at = open;
  return true;
}
