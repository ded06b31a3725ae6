/*
 * Walks the XML token by token, keeping only a count of open elements, and stops at the first one
 * too deep or at a parse error; the result then supplies the log text.
 */
#include "Settings/XmlDepth.h"

#include <QXmlStreamReader>

XmlDepthCheck CheckXmlDepth(const QByteArray& xml, int maxDepth) {
  XmlDepthCheck check;
  QXmlStreamReader reader(xml);
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
      // The root is level 1 and siblings don't add up: with maxDepth 64, a 65th open element is
      // refused.
      if (++depth > maxDepth) {
        check.tooDeep = true;
        check.line = reader.lineNumber();
        check.column = reader.columnNumber();
        return check;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  // The whole document is in the buffer: running out of input before the
  // root closes is an error like any other.
  if (reader.hasError()) {
    check.unreadable = true;
    check.error = reader.errorString();
    check.line = reader.lineNumber();
    check.column = reader.columnNumber();
  }
  return check;
}

QString XmlRefusedText(const XmlDepthCheck& check, int maxDepth) {
  if (check.tooDeep) {
    // The check doesn't store its bound, so maxDepth must match the one given to CheckXmlDepth.
    return QString("elements nested deeper than %1 levels (line %2, column %3), not read")
        .arg(maxDepth)
        .arg(check.line)
        .arg(check.column);
  }
  // Reached by every check that isn't tooDeep, so call only when refused() is true. The error goes
  // in last, so a %1 inside it stays as it is.
  return QString("not readable as XML (line %1, column %2: %3), not read")
      .arg(check.line)
      .arg(check.column)
      .arg(check.error);
}
