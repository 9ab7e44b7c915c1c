#include "usermgr/label_breaks.h"

namespace usermgr {
namespace {

const QChar kBreakChance(0x200B);

// A word too long for a line: breaks after "@" and dots, and inside a piece
// between them only when that piece alone is too long.
QString BreakLongWord(const QString& word, int line, const std::function<int(const QString&)>& width) {
  QString out, piece;
  auto flush = [&] {
    if (width(piece) > line) {
      for (QChar c : piece) out += QString(c) + kBreakChance;
    } else {
      out += piece + kBreakChance;
    }
    piece.clear();
  };
  for (QChar c : word) {
    piece += c;
    if (c == u'@' || c == u'.') flush();
  }
  if (!piece.isEmpty()) flush();
  if (out.endsWith(kBreakChance)) out.chop(1);
  return out;
}

}  // namespace

QString LabelWithBreakChances(const QString& text, int line, const std::function<int(const QString&)>& width) {
  QString out, word;
  auto flush = [&] {
    out += width(word) > line ? BreakLongWord(word, line, width) : word;
    word.clear();
  };
  for (QChar c : text) {
    if (c == u' ') {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

}  // namespace usermgr
