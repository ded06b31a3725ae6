#include "Settings/XmlDepth.h"

#include <QXmlStreamReader>

XmlDepthCheck CheckXmlDepth(const QByteArray& xml, int maxDepth) {
  XmlDepthCheck check;
  QXmlStreamReader reader(xml);
  int depth = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::StartElement) {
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
  return check;
}

QString XmlTooDeepText(const XmlDepthCheck& check, int maxDepth) {
  return QString("elements nested deeper than %1 levels (line %2, column %3), not read")
      .arg(maxDepth)
      .arg(check.line)
      .arg(check.column);
}
