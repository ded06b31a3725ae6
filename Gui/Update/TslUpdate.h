#pragma once
// The software update: reads ClientUpdate.xml, fetches the update description
// UpdateConfig.xml, compares the versions, asks the user, downloads the
// package, checks its MD5 digest and hands the installer entry to the
// desktop's package installer.
//
// Creating the dialog starts the update; the dialog itself stays invisible
// (the main window shows it minimised at 0 x 0) and the user sees only its
// progress dialog and message boxes. Everything runs on the GUI thread,
// driven by the current reply's signals and two single-shot timers, also
// inside the nested loops of the modal boxes.
//
// Every update works in a private temporary folder of its own (mode 0700),
// removed at every end. After the hand-over to the installer only the
// installer entry stays there, until the next update starts or the service
// ends. An ended update clears the tool-dialog flag and releases its dialog.
// Redirects are followed at most 5 times per request, each on the user's
// word; the reply's read buffer is bounded, so that the size limits bound
// the memory too.

#include <QDialog>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <memory>

#include "Gui/DialogKit/DialogPhase.h"

class QFile;
class QNetworkReply;
class QProgressDialog;
class QTemporaryDir;
class QTimer;
class XmlFiles;

// What an update allows itself; the dialog copies the defaults when it is
// made (tests shorten them through TslUpdate::defaultLimits()).
struct UpdateLimits {
  qint64 descriptionBytes = qint64(1) << 20;  // UpdateConfig.xml
  qint64 packageBytes = qint64(1) << 30;      // the update archive
  int connectMs = 5000;                       // first data after a request
  int stallMs = 60000;                        // between two progress signals
};

// 1 when server is newer than installed, 0 the same, -1 older. Both are
// dot-separated numbers: runs of dots count as one, dots at either end are
// ignored, each part is read like atoi; texts with different part counts are
// decided by the count alone.
int CompareVersionTexts(const QString& server, const QString& installed);
// A version text the comparison takes: not empty, at most 399 bytes and 100
// parts.
bool IsUsableVersionText(const QString& text);
// A package name the update takes: a plain file name (not empty, no "/" or
// "\", not "." or "..", no control characters).
bool IsPlainFileName(const QString& name);
// An address the update fetches from: http or https with a host.
bool IsHttpAddress(const QString& address);

class TslUpdate : public QDialog {
  Q_OBJECT

 public:
  explicit TslUpdate(QWidget* parent = nullptr);
  ~TslUpdate() override;

  void CheckUpdate_New(QString address, QString folder, QString fileName);
  void StartRequest_New(QUrl address);
  void Downloadfile_New(QString address, QString folder, QString fileName);
  // 1 newer, 0 the same, -1 older, -2 no usable installed version, -3 no
  // usable server version (the description-missing box shown).
  int CompareVersion_New();
  QString GetOperationSysVersion();
  QString GetUpdateConfigUrl();
  QString Getserverurl_New(QString section);
  QString GetterGetfile_New(QString section);
  QString GetMd5num_New(QString section);

  // The limits every later update starts with.
  static UpdateLimits& defaultLimits();
  bool hasEnded() const { return m_ended; }
  // This update's private folder; empty once it has ended.
  QString runFolder() const;

 private slots:
  void httpFinished_New();
  void httpReadyRead_New();
  void updateDataReadProgress_New(qint64 received, qint64 total);
  void handleTimeOut();
  void handleConnectTimeOut();
  void checkAnnouncedLength();

 private:
  QString readDescription(const QString& section, const char* key);
  // Stops the reply without its finish handler and removes its file.
  void dropTransfer();
  // The ends of the update. Each leaves nothing behind (but the installer
  // hand-over, which keeps the folder), ends the update's phase (the
  // one-dialog flag freed) and releases the dialog.
  void refuse(const QString& text);           // info box, title 400
  void refuseMissing(const char* logLine);    // the description-missing box
  void finish(bool keepFolder = false);
  void packageChecked();
  void descriptionChecked();
  // The name and address of the package of this system's section; false
  // once the update has been refused for a missing or unusable one.
  bool packageSource(QString& name, QString& url, const char* urlMissingLine);
  bool packageName(QString& name);
  // A name or address from the server that cannot be used: text 804.
  void refuseBadDescription(const char* key, const QString& value);
  // bytes of the current transfer over its limit: refused (text 805), true.
  bool refuseOversize(qint64 bytes);
  // A download that cannot be written to its file: the disk is full (its
  // own text), or the file cannot be saved; never blamed on the network.
  void refuseUnsaved();

  QUrl m_url;
  QFile* m_file = nullptr;
  // Its name: a file opened on a checked descriptor keeps none of its own.
  QString m_filePath;
  QNetworkAccessManager m_manager;
  QNetworkReply* m_reply = nullptr;
  QProgressDialog* m_progressDialog = nullptr;
  XmlFiles* m_xmlScratch1 = nullptr;
  XmlFiles* m_xmlScratch2 = nullptr;
  bool m_checkingDescription = false;
  bool m_downloadingPackage = false;
  int m_md5FailCount = 0;
  QTimer* m_stallTimer = nullptr;
  QTimer* m_connectTimer = nullptr;

  UpdateLimits m_limits;
  std::unique_ptr<QTemporaryDir> m_tmpDir;
  qint64 m_received = 0;
  int m_redirects = 0;
  bool m_ended = false;
  // Taken from the opener first: an update that ends in its constructor ends
  // its phase there.
  DialogPhase::Handle m_phase;
};
