#pragma once
// The nesting bound of every XML file the service reads. A DOM parser
// descends once per level of nesting on the stack: a file of a few tens of
// thousands of nested elements, far below any size limit, overruns the stack
// and ends the process. The stream reader keeps its open elements in a list,
// so it measures a file's depth safely before any DOM is built.

#include <QByteArray>
#include <QString>

// Deeper than any of the service's own files needs (they nest 5 levels at
// most), and far below the depth at which the DOM parser overruns a stack.
constexpr int kMaxXmlDepth = 64;

struct XmlDepthCheck {
  bool tooDeep = false;
  // Where the element beyond the bound opens (1-based, as the parser counts).
  qint64 line = 0;
  qint64 column = 0;
};

// Reads xml as far as its elements nest at most maxDepth levels. Only depth
// is judged: a document that is not well-formed is left to its reader's own
// refusal.
XmlDepthCheck CheckXmlDepth(const QByteArray& xml, int maxDepth = kMaxXmlDepth);
// The text a reader logs for a file refused by CheckXmlDepth.
QString XmlTooDeepText(const XmlDepthCheck& check, int maxDepth = kMaxXmlDepth);
