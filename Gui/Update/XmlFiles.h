#pragma once
// The update description files: ClientUpdate.xml in the configuration folder
// (what is installed, where the update server is, which section applies to
// this system) and UpdateConfig.xml fetched from the update server.
//
// Both share one form: root element AutoUpdater, sections as its children,
// keys as children of a section, a key's value being its first text child.

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QString>
#include <QVariant>

class XmlFiles : public QDomDocument {
 public:
  // Parses the file with namespace processing; a file that cannot be read or
  // parsed leaves the document empty (and is logged).
  explicit XmlFiles(QString fileName);
  virtual ~XmlFiles();

  // The value of key in section, below the root AutoUpdater; empty when
  // missing. A later section of the same name overrides an earlier one.
  QString GetNodeValue(QString section, QString key);
  QString parseEntry(const QDomElement& sectionElement, QString section, QString key);
  // Replaces the text of the first element named tag and writes the whole
  // document under file's name (indent 4), replacing the file as a whole.
  // true also when there is no such element (nothing written); false when the
  // new file cannot be written or put in place (the old one then stays).
  bool SetNodeValue(const QString& tag, const QVariant& value, QFile& file);
  QDomNodeList GetNodeList(QString rootTag, QString section);

  const QString& fileName() const { return m_fileName; }

 private:
  QString m_fileName;
};

// Scratch holder of the XML object of the version writer and the update code;
// null except while one of them uses it.
extern XmlFiles* g_updateConfigXml;
// The section of UpdateConfig.xml that applies to this system (OsVersion of
// ClientUpdate.xml), set when the update dialog is built.
extern QString g_osVersion;
// The package name last read from UpdateConfig.xml.
extern QString g_szUpdateZipName;

// The private folder of the update running now, into which it fetches
// UpdateConfig.xml and the package; empty while no update runs.
extern QString g_updateRunFolder;

// Copies LastUpdateTime and Version of this system's section of the running
// update's UpdateConfig.xml into ClientUpdate.xml.
void ModifyClientUpdateXml();

// The box for an update description that lacks what the update needs
// (title 405, texts 403 and 404, OK and Cancel); modal, the answer unused.
void ShowDescriptionMissingBox();
