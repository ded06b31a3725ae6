// Fuzz bytes as the update description files (ClientUpdate.xml and the
// UpdateConfig.xml an update server sends), through XmlFiles, which reads
// them and looks up a key of a section; and as the texts the update takes
// from them: version texts into the version comparison, a package name into
// the file-name check, an address into the address check.
//
// Checks: a file nested beyond the XML depth bound, or one the depth check
// cannot read to its end, gives an empty document, and any other the
// document a plain DOM parse gives, no deeper than the bound; a value found is the
// first text of that key in the last section
// of that name below an AutoUpdater root, and none is found where that
// section has no such text; the comparison is an order (a text equals itself, swapping
// the texts swaps the answer, and it is transitive); a name taken as a plain
// file name stays inside the folder it is put in.
//
// Input: byte 0 picks the part (bit 0: texts, else the file). File: the rest
// is the file. Texts: the rest split at newlines into three texts.

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Settings/SettingsGlobals.h"
#include "Gui/Update/TslUpdate.h"
#include "Gui/Update/XmlFiles.h"
#include "Settings/XmlDepth.h"
#include "fuzz/FuzzFiles.h"

namespace {

const QString& folder() {
  static const QString path = QString::fromStdString(fuzzfiles::folder());
  return path;
}

QList<QDomElement> childElements(const QDomNode& parent, const QString& name) {
  QList<QDomElement> out;
  for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (!e.isNull() && (name.isNull() || e.tagName() == name)) out.append(e);
  }
  return out;
}

// The texts of key in section's last element, in file order.
QList<QString> textsOf(const QDomDocument& doc, const QString& section, const QString& key) {
  QList<QString> texts;
  const QDomElement root = doc.documentElement();
  if (root.tagName() != "AutoUpdater") return texts;
  const QList<QDomElement> sections = childElements(root, section);
  if (sections.isEmpty()) return texts;
  for (const QDomElement& k : childElements(sections.last(), key)) {
    for (QDomNode c = k.firstChild(); !c.isNull(); c = c.nextSibling())
      if (c.nodeType() == QDomNode::TextNode) texts.append(c.toText().data());
  }
  return texts;
}

// Nesting of the document's elements, walked without recursion.
int depthOf(const QDomDocument& doc) {
  int depth = 0;  // elements open around and at n
  int deepest = 0;
  QDomNode n = doc.firstChild();
  while (!n.isNull()) {
    if (n.isElement()) deepest = std::max(deepest, ++depth);
    if (!n.firstChild().isNull()) {
      n = n.firstChild();
      continue;
    }
    // Leave n, and its parents as long as they have no next sibling.
    while (true) {
      if (n.isElement()) --depth;
      if (!n.nextSibling().isNull()) {
        n = n.nextSibling();
        break;
      }
      n = n.parentNode();
      if (n.isNull() || n.isDocument()) return deepest;
    }
  }
  return deepest;
}

void checkLookup(XmlFiles& xml, const QString& section, const QString& key) {
  const QString value = xml.GetNodeValue(section, key);
  const QList<QString> texts = textsOf(xml, section, key);
  if (value != (texts.isEmpty() ? QString() : texts.first())) __builtin_trap();
}

void file(const std::uint8_t* data, std::size_t size) {
  const QString path = folder() + "/UpdateConfig.xml";
  fuzzfiles::write(path.toStdString(), data, size);
  XmlFiles xml(path);
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (CheckXmlDepth(bytes).refused()) {
    if (!xml.documentElement().isNull()) __builtin_trap();
  } else {
    // Read through within the bound, the plain parse cannot overrun the
    // stack, and builds nothing deeper than the check saw; a file it refuses
    // leaves XmlFiles empty.
    QDomDocument direct;
    const bool parsed = direct.setContent(bytes, true);
    if (parsed && depthOf(direct) > kMaxXmlDepth) __builtin_trap();
    if ((parsed ? direct.toString() : QString()) != xml.toString()) __builtin_trap();
  }
  // Every section and key the file names, and two it may not.
  const QDomElement root = xml.documentElement();
  for (const QDomElement& s : childElements(root, QString())) {
    for (const QDomElement& k : childElements(s, QString())) checkLookup(xml, s.tagName(), k.tagName());
    checkLookup(xml, s.tagName(), "Version");
    xml.GetNodeList("AutoUpdater", s.tagName());
  }
  checkLookup(xml, "Linux", "Version");
  checkLookup(xml, "Common", "UpdateConfigUrl");
}

int cmp(const QString& a, const QString& b) {
  const int r = CompareVersionTexts(a, b);
  if (r < -1 || r > 1) __builtin_trap();
  return r;
}

// A text the update compares (it refuses the others first) with a number
// in it: something besides dots.
bool comparable(const QString& t) {
  if (!IsUsableVersionText(t)) return false;
  for (char c : t.toLocal8Bit())
    if (c != '.') return true;
  return false;
}

void texts(const std::uint8_t* data, std::size_t size) {
  const QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)).split('\n');
  QString t[3];
  for (int i = 0; i < 3 && i < lines.size(); ++i) t[i] = QString::fromLocal8Bit(lines[i]);
  for (const QString& a : t) {
    IsHttpAddress(a);
    if (IsPlainFileName(a)) {
      // The update puts the package at folder + "/" + name.
      const QString placed = folder() + "/" + a;
      if (QFileInfo(placed).absolutePath() != folder()) __builtin_trap();
    }
  }
  if (!comparable(t[0]) || !comparable(t[1]) || !comparable(t[2])) return;
  // Every ordered pair compared once.
  int r[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r[a][b] = cmp(t[a], t[b]);
  for (int a = 0; a < 3; ++a) {
    if (r[a][a] != 0) __builtin_trap();
    for (int b = 0; b < 3; ++b)
      if (r[a][b] != -r[b][a]) __builtin_trap();
  }
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c)
        if (r[a][b] >= 0 && r[b][c] >= 0 && r[a][c] < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  if (size < 1) return 0;
  if ((data[0] & 1) != 0)
    texts(data + 1, size - 1);
  else
    file(data + 1, size - 1);
  return 0;
}
