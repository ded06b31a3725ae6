#pragma once
// The code of a source text, as the checks that read sources look at it:
// comments and the contents of string and character literals blanked, so
// that neither a comment nor a message names what a check looks for.

#include <QString>
#include <QStringList>

namespace architecture {

// One line's code; inComment carries a block comment over lines.
inline QString codeOf(const QString& line, bool& inComment) {
  QString code;
  for (int i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
    if (inComment) {
      if (c == '*' && next == '/') {
        inComment = false;
        ++i;
      }
      code += ' ';
      continue;
    }
    if (c == '/' && next == '/') break;
    if (c == '/' && next == '*') {
      inComment = true;
      ++i;
      code += ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      code += c;
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      code += c;
      continue;
    }
    code += c;
  }
  return code;
}

// The code of each line of text, in order.
inline QStringList codeLinesOf(const QString& text) {
  bool inComment = false;
  QStringList code;
  for (const QString& line : text.split('\n')) code << codeOf(line, inComment);
  return code;
}

}  // namespace architecture
