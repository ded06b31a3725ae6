#include "Gui/Update/XmlFiles.h"

#include <QMessageBox>
#include <QTextStream>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/ConfigFolders.h"
#include "Settings/Localisation.h"
#include "Settings/XmlDepth.h"

XmlFiles* g_updateConfigXml = nullptr;
QString g_osVersion;
QString g_szUpdateZipName;
QString g_updateRunFolder;

namespace {
const char* const kRootTag = "AutoUpdater";
}

XmlFiles::XmlFiles(QString fileName) : m_fileName(std::move(fileName)) {
  QString refusal;
  QByteArray bytes;
  QString why;
  // Parsed whole, a huge file would take the memory many times over; a pipe
  // or a device in its place is refused without being opened.
  const tessaly::files::Found found = tessaly::files::readWhole(m_fileName, bytes, kMaxConfigFileBytes, &why);
  if (found == tessaly::files::Found::Refused) {
    refusal = why;
  } else if (found != tessaly::files::Found::Regular) {
    // A missing description is no refusal: outside an update there is none.
    clear();
    LogToDebugFile(DBG_GUI, "XmlFiles", found == tessaly::files::Found::Missing ? 6 : 3, "%s: %s",
                   m_fileName.toLocal8Bit().constData(),
                   found == tessaly::files::Found::Missing ? "No such file or directory" : why.toLocal8Bit().constData());
    return;
  } else {
    // The DOM parser descends once per level on the stack, and reads on
    // where the stream reader stops: only a document the depth check read
    // to its end within the bound is handed to it.
    const XmlDepthCheck check = CheckXmlDepth(bytes);
    QString message;
    int line = 0;
    int column = 0;
    if (check.refused()) {
      refusal = XmlRefusedText(check);
    } else if (setContent(bytes, true, &message, &line, &column)) {
      return;
    } else {
      refusal = QString("not readable as XML (line %1, column %2: %3), not read").arg(line).arg(column).arg(message);
    }
  }
  clear();
  // Whatever the level: a description refused leaves the update without its
  // server or version, and only this line says why.
  LogFileEvent("XmlFiles", QString("%1 %2").arg(m_fileName, refusal));
}

XmlFiles::~XmlFiles() = default;

QString XmlFiles::GetNodeValue(QString section, QString key) {
  const QDomElement root = documentElement();
  if (root.tagName() != kRootTag) return QString();
  QString result;
  for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
    const QDomElement element = node.toElement();
    if (!element.isNull() && element.tagName() == section) result = parseEntry(element, section, key);
  }
  return result;
}

QString XmlFiles::parseEntry(const QDomElement& sectionElement, QString section, QString key) {
  Q_UNUSED(section);
  // Only the section's direct children are keys.
  for (QDomNode node = sectionElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
    const QDomElement element = node.toElement();
    if (element.isNull() || element.tagName() != key) continue;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
      // The first text child carries the value; CDATA, comments and nested
      // elements are no value.
      if (child.nodeType() == QDomNode::TextNode) return child.toText().data();
    }
  }
  return QString();
}

bool XmlFiles::SetNodeValue(const QString& tag, const QVariant& value, QFile& file) {
  const QDomNodeList nodes = documentElement().elementsByTagName(tag);
  if (nodes.isEmpty()) return true;
  const QDomNode first = nodes.at(0).firstChild();
  if (!first.isNull()) {
    QDomNode child = first;
    child.setNodeValue(value.toString());
  }
  // The document goes to a new file that then replaces the old one: a crash
  // or a full disk leaves the old file whole, never an empty or half one;
  // only a regular file is replaced.
  QByteArray bytes;
  {
    QTextStream stream(&bytes, QIODevice::WriteOnly | QIODevice::Text);
    save(stream, 4);
    stream.flush();
    if (stream.status() != QTextStream::Ok) return false;
  }
  QString why;
  if (tessaly::files::replaceFile(file.fileName(), bytes, &why)) return true;
  LogToDebugFile(DBG_GUI, "XmlFiles", 3, "%s %s, not written", file.fileName().toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
  return false;
}

QDomNodeList XmlFiles::GetNodeList(QString rootTag, QString section) {
  const QDomElement root = documentElement();
  if (root.tagName() != rootTag) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The file is not a AutoUpdater file");
  }
  for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
    const QDomElement element = node.toElement();
    if (element.isNull() || element.tagName() != section) continue;
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "childNode.toElement().tagName() == %s",
                   element.tagName().toLocal8Bit().constData());
    const QDomNodeList children = element.childNodes();
    for (int i = 0; i < children.count(); ++i) {
      const QDomNode child = children.at(i);
      const QString name = child.isElement() ? child.toElement().attribute("Name") : QString();
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "e%s %s %s", child.nodeName().toLocal8Bit().constData(),
                     name.toLocal8Bit().constData(), child.localName().toLocal8Bit().constData());
    }
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s %d", element.tagName().toLocal8Bit().constData(),
                   element.columnNumber());
    return children;
  }
  return QDomNodeList();
}

void ShowDescriptionMissingBox() {
  QMessageBox box(QMessageBox::Warning, GetLocalStr(405), GetLocalStr(403),
                  QMessageBox::Ok | QMessageBox::Cancel);
  box.setInformativeText(GetLocalStr(404));
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
}

namespace {

void AbandonModify() {
  ShowDescriptionMissingBox();
  delete g_updateConfigXml;
  g_updateConfigXml = nullptr;
  g_gui_nWindowOpened = 0;
}

}  // namespace

void ModifyClientUpdateXml() {
  // Outside a running update there is no description: it reads as missing.
  const QString source = g_updateRunFolder.isEmpty() ? QString() : g_updateRunFolder + "/UpdateConfig.xml";
  const QString dest = QString::fromLocal8Bit(g_szConfigPath) + "/ClientUpdate.xml";
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "sourfile == %s", source.toLocal8Bit().constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "destfile == %s", dest.toLocal8Bit().constData());

  g_updateConfigXml = new XmlFiles(source);
  const QString stamp = g_updateConfigXml->GetNodeValue(g_osVersion, "LastUpdateTime");
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "LastUpdateTime get from %s == %s", "UpdateConfig.xml",
                 stamp.toLocal8Bit().constData());
  if (stamp.isEmpty()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The value of LastUpdateTime in UpdateConfig.xml is Null");
    AbandonModify();
    return;
  }
  const QString version = g_updateConfigXml->GetNodeValue(g_osVersion, "Version");
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "Version get from %s == %s", "UpdateConfig.xml",
                 version.toLocal8Bit().constData());
  if (version.isEmpty()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The value of Version in UpdateConfig.xml is Null");
    AbandonModify();
    return;
  }
  delete g_updateConfigXml;

  g_updateConfigXml = new XmlFiles(dest);
  QFile file(dest);
  g_updateConfigXml->SetNodeValue("LastUpdateTime", stamp, file);
  g_updateConfigXml->SetNodeValue("Version", version, file);
  delete g_updateConfigXml;
  g_updateConfigXml = nullptr;
}
