// The nesting bound of the XML files: the stream check itself, and the
// hotkey solution file's refusal of a file nested beyond it.

#include "Settings/XmlDepth.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>

#include "Settings/HotkeySolutionFile.h"
#include "Settings/SettingsGlobals.h"
#include "support/TempAppRoot.h"

using tessaly::test::TempAppRoot;

namespace {

// levels elements, each inside the one before, under the root given.
QByteArray Nested(int levels, const QByteArray& root = "AutoUpdater") {
  return "<" + root + ">" + QByteArray("<a>").repeated(levels - 1) + QByteArray("</a>").repeated(levels - 1) + "</" +
         root + ">";
}

QByteArray Shipped(const char* name) {
  QFile f(QString(TESSALY_SOURCE_DIR) + "/Config/" + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

TEST(XmlDepthTest, DocumentsBeyondTheBoundAreFoundWhereTheyPassIt) {
  struct Case {
    const char* what;
    QByteArray xml;
    bool tooDeep;
    qint64 column;  // of the element beyond the bound, on line 1
  };
  const QByteArray siblings = "<r>" + QByteArray("<a><b/></a>").repeated(1000) + "</r>";
  const Case cases[] = {
      {"at the bound", Nested(kMaxXmlDepth), false, 0},
      // The element that opens level 65 ends at column 13 + 64 * 3.
      {"one beyond", Nested(kMaxXmlDepth + 1), true, 13 + 3 * kMaxXmlDepth},
      {"a hundred thousand levels", Nested(100000), true, 13 + 3 * kMaxXmlDepth},
      {"wide, not deep", siblings, false, 0},
      // Closed elements give their level back.
      {"deep twice in a row", "<r>" + Nested(kMaxXmlDepth - 1, "s") + Nested(kMaxXmlDepth - 1, "s") + "</r>", false, 0},
      // What is read before a break counts.
      {"broken after a deep start", Nested(kMaxXmlDepth + 1).left(3 * kMaxXmlDepth + 20) + "</x>", true,
       13 + 3 * kMaxXmlDepth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XmlDepthCheck check = CheckXmlDepth(c.xml);
    EXPECT_EQ(check.tooDeep, c.tooDeep);
    EXPECT_FALSE(check.unreadable);
    EXPECT_EQ(check.refused(), c.tooDeep);
    if (c.tooDeep) {
      EXPECT_EQ(check.line, 1);
      EXPECT_EQ(check.column, c.column);
      EXPECT_EQ(XmlRefusedText(check), QString("elements nested deeper than 64 levels (line 1, column %1), not read")
                                           .arg(c.column));
    }
  }
  // A bound of one's own.
  EXPECT_FALSE(CheckXmlDepth(Nested(3), 3).tooDeep);
  EXPECT_TRUE(CheckXmlDepth(Nested(4), 3).tooDeep);
}

// The check reads no further than the first thing it cannot read, while the
// DOM parser reads many such documents on to their end (through every level
// of nesting): a document the check could not read through is refused, so
// that nothing it did not walk reaches a DOM.
TEST(XmlDepthTest, ADocumentTheCheckCannotReadThroughIsRefused) {
  const QByteArray deep = Nested(100000);
  const QByteArray deepBody = deep.mid(QByteArray("<AutoUpdater>").size());
  struct Case {
    const char* what;
    QByteArray xml;
    const char* error;  // begins the reader's words
    qint64 line;
  };
  const Case cases[] = {
      {"XML 1.1", "<?xml version=\"1.1\"?>\n" + deep, "Unsupported XML version", 1},
      {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?>\n" + deep, "Encoding x-unknown", 1},
      {"an undeclared prefix", "<p:a>" + deepBody.chopped(QByteArray("</AutoUpdater>").size()) + "</p:a>",
       "Namespace prefix 'p' not declared", 1},
      {"a repeated attribute on the root", "<AutoUpdater x=\"1\" x=\"2\">" + deepBody, "Attribute 'x' redefined", 1},
      {"an undeclared entity", "<r>\n&zz;</r>", "Entity 'zz' not declared", 2},
      {"shallow, broken", "<r><a></b></r>", "Opening and ending tag mismatch", 1},
      {"content after the root", "<r/><s/>", "Extra content at end of document", 1},
      {"cut short", "<r>\n<a>", "Premature end of document", 2},
      {"empty", "", "Premature end of document", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const XmlDepthCheck check = CheckXmlDepth(c.xml);
    EXPECT_FALSE(check.tooDeep);
    EXPECT_TRUE(check.unreadable);
    EXPECT_TRUE(check.refused());
    EXPECT_TRUE(check.error.startsWith(c.error)) << check.error.toStdString();
    EXPECT_EQ(check.line, c.line);
    EXPECT_EQ(XmlRefusedText(check), QString("not readable as XML (line %1, column %2: %3), not read")
                                         .arg(check.line)
                                         .arg(check.column)
                                         .arg(check.error));
  }
  // Read through, the same openings are taken.
  for (const QByteArray& fine : {QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xe9</r>"),
                                 QByteArray("<p:a xmlns:p=\"urn:p\"><p:b/></p:a>"), QByteArray("<r x=\"1\" y=\"1\"/>")}) {
    SCOPED_TRACE(fine.constData());
    EXPECT_FALSE(CheckXmlDepth(fine).refused());
  }
}

TEST(XmlDepthTest, TheShippedXmlFilesLieWithinTheBound) {
  for (const char* name : {"ClientUpdate.xml", "UnifiedDevice.xml"}) {
    SCOPED_TRACE(name);
    const QByteArray xml = Shipped(name);
    ASSERT_FALSE(xml.isEmpty());
    EXPECT_FALSE(CheckXmlDepth(xml).refused());
    // With a wide margin: a tenth of the bound is enough for them.
    EXPECT_FALSE(CheckXmlDepth(xml, kMaxXmlDepth / 10).refused());
  }
}

// The solution file is read line by line, but a file nested beyond the bound
// is no solution table: refused like a file that cannot be opened, and the
// table read before stays.
TEST(XmlDepthTest, ASolutionFileNestedBeyondTheBoundIsRefusedAsUnreadable) {
  TempAppRoot root(6);
  const QString path = root.configDir() + "/UnifiedDevice.xml";
  memset(g_strXMLInfo, 0, sizeof g_strXMLInfo);
  root.writeFile("Config/UnifiedDevice.xml", Shipped("UnifiedDevice.xml"));
  const int rows = GetXMLInfo(path.toLocal8Bit().constData());
  ASSERT_GT(rows, 1);
  const int firstSolution = g_strXMLInfo[0][0].solutionID;
  ASSERT_NE(firstSolution, 0);

  const QByteArray deep = "<Solutions>\n<Solution ID=\"7\">\n" + Nested(100000, "Button") + "\n</Solution>\n</Solutions>\n";
  root.writeFile("Config/UnifiedDevice.xml", deep);
  EXPECT_EQ(GetXMLInfo(path.toLocal8Bit().constData()), 100);
  EXPECT_EQ(g_strXMLInfo[0][0].solutionID, firstSolution);
  EXPECT_TRUE(root.readFile("log/debug_gui.txt")
                  .contains(("[GetXMLInfo()]open File:" + path + " error: elements nested deeper than 64 levels")
                                .toLocal8Bit()));
  // Within the bound the same structure is read as ever.
  root.writeFile("Config/UnifiedDevice.xml", "<Solutions>\n<Solution ID=\"7\">\n" + Nested(kMaxXmlDepth - 2, "Button") +
                                                 "\n</Solution>\n</Solutions>\n");
  EXPECT_EQ(GetXMLInfo(path.toLocal8Bit().constData()), 1);
  EXPECT_EQ(g_strXMLInfo[0][0].solutionID, 7);
}

}  // namespace
