#pragma once
// The nesting bound of every XML file the service reads. A DOM parser
// descends once per level of nesting on the stack: a file of a few tens of
// thousands of nested elements, far below any size limit, overruns the stack
// and ends the process. The stream reader keeps its open elements in a list,
// so it measures a file's depth safely before any DOM is built.
//
// The stream reader stops at the first thing it cannot read (an XML version
// other than 1.0, an unknown encoding, an undeclared prefix, an attribute
// given twice, ...), while the DOM parser may read on through the rest: a
// document the check could not read to its end is refused as well, so that
// no DOM is ever built from anything the check did not walk.

#include <QByteArray>
#include <QString>

// Deeper than any of the service's own files needs (they nest 5 levels at
// most), and far below the depth at which the DOM parser overruns a stack.
constexpr int kMaxXmlDepth = 64;

struct XmlDepthCheck {
  // An element opens beyond the bound.
  bool tooDeep = false;
  // The reader stopped before the end of the document, at error.
  bool unreadable = false;
  QString error;
  // Where the element beyond the bound opens, or where the reader stopped
  // (1-based, as the parser counts).
  qint64 line = 0;
  qint64 column = 0;

  bool refused() const { return tooDeep || unreadable; }
};

// Reads xml to its end, or until an element opens deeper than maxDepth
// levels or the document cannot be read on.
XmlDepthCheck CheckXmlDepth(const QByteArray& xml, int maxDepth = kMaxXmlDepth);
// The text a reader logs for a file CheckXmlDepth refuses.
QString XmlRefusedText(const XmlDepthCheck& check, int maxDepth = kMaxXmlDepth);
