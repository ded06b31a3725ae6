/*
 * Carries one software update from start to end as a dialog: it downloads a description, compares
 * versions, asks the user, downloads the package, checks its digest and hands the installer on.
 * Both downloads take the same path: a file is opened, StartRequest_New sends the request,
 * httpReadyRead_New writes the data and httpFinished_New picks the next step from
 * m_downloadingPackage and m_checkingDescription. Timeouts, size limits and bad values lead
 * through refuse or refuseMissing to finish, which ends the update once and schedules the dialog's
 * deletion. Message boxes run nested event loops, so code that continues the update after one
 * tests m_ended first.
 */
#include "Gui/Update/TslUpdate.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProgressDialog>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Gui/Update/FileCheck.h"
#include "Gui/Update/XmlFiles.h"
#include "Settings/Localisation.h"

namespace {

const char* const kDescriptionName = "UpdateConfig.xml";
// What the network layer may hold of a reply that is not read yet: the size
// limits bound the memory only when the transfer waits for the reader.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// A disk with less room than this when a download's write fails is full:
// the write that failed may have been a buffered one of any size.
constexpr qint64 kFullDiskBytes = qint64(1) << 20;
// Redirects followed within one request before it is refused.
constexpr int kMaxRedirects = 5;

// Opens a download's file, emptied, through the checked open: a pipe or a
// device of that name (or a link to one) is refused, never waited on or
// written into. False with the reason in error.
bool openDownload(QFile& file, const QString& path, QString& error) {
  tessaly::files::OpenFile opened =
      tessaly::files::openForWriting(QFile::encodeName(path).constData(), tessaly::files::Write::Empty);
  if (!opened.ok()) {
    error = QString::fromLocal8Bit(opened.why().c_str());
    return false;
  }
  // From here the descriptor belongs to this function: QFile closes it once its open succeeds
  // (AutoCloseHandle), and the failure branch closes it by hand.
  const int fd = opened.release();
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    error = file.errorString();
    return false;
  }
  return true;
}

// The private folder of the last update handed to the installer, which reads
// it after the hand-over at a time nobody is told of: it goes when the next
// update starts or the service ends.
std::unique_ptr<QTemporaryDir>& handedOverFolder() {
  // The static outlives the dialogs, so the folder survives the dialog that filled it. Replacing
  // or resetting the pointer destroys the old QTemporaryDir, which removes its folder from the
  // disk.
  static std::unique_ptr<QTemporaryDir> folder;
  return folder;
}
constexpr int kVersionBufferBytes = 400;  // 399 characters and the terminator
constexpr int kMaxVersionParts = 100;

QByteArray local(const QString& text) { return text.toLocal8Bit(); }

QString clientXmlPath() { return QString::fromLocal8Bit(g_szConfigPath) + "/ClientUpdate.xml"; }

// The parts of a version text, split the way strtok splits at ".", each read
// the way atoi reads; false when the text is outside the format.
bool versionParts(const QString& text, std::vector<long>& parts) {
  const QByteArray bytes = text.toLocal8Bit();
  // 399 bytes pass and 400 are refused, the count being taken in the local encoding.
  if (bytes.isEmpty() || bytes.size() >= kVersionBufferBytes) return false;
  parts.clear();
  for (const QByteArray& part : bytes.split('.')) {
    // Empty parts are skipped as strtok would do: "3.1..20" gives 3, 1, 20. A text of dots alone
    // is accepted and yields no parts.
    if (part.isEmpty()) continue;
    if (static_cast<int>(parts.size()) == kMaxVersionParts) return false;
    // Reading stops at the first character that is no digit, so "12b" counts as 12 and "x" as 0.
    parts.push_back(std::strtol(part.constData(), nullptr, 10));
  }
  return true;
}

void infoBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

}  // namespace

bool IsUsableVersionText(const QString& text) {
  std::vector<long> parts;
  return versionParts(text, parts);
}

// Returns 1 when server is newer, 0 when equal, -1 otherwise. The number of parts decides first:
// "3.1.0" beats "3.2" because it has three parts against two. With equal counts the parts are
// compared as numbers from the left, so "3.10" beats "3.9". The results of versionParts are not
// looked at here; CompareVersion_New tests both texts with IsUsableVersionText beforehand.
int CompareVersionTexts(const QString& server, const QString& installed) {
  std::vector<long> s;
  std::vector<long> c;
  versionParts(server, s);
  versionParts(installed, c);
  if (s.size() != c.size()) return s.size() > c.size() ? 1 : -1;
  // Two texts without any number, such as "." on both sides, count as "not newer", so no update is
  // offered.
  if (s.empty()) return -1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != c[i]) return s[i] > c[i] ? 1 : -1;
  }
  return 0;
}

// The name comes from the downloaded description and is appended to the run folder's path, so a
// separator or ".." in it would lead out of that folder.
bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  for (const QChar ch : name) {
    if (ch == '/' || ch == '\\' || ch.category() == QChar::Other_Control) return false;
  }
  return true;
}

bool IsHttpAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == "http" || scheme == "https";
}

// Returns the one static object by reference, so a change made through it before a dialog is
// constructed reaches that dialog's m_limits.
UpdateLimits& TslUpdate::defaultLimits() {
  static UpdateLimits limits;
  return limits;
}

// The whole update starts from the constructor, and an early refusal also ends it here, with
// deleteLater already called. The dialog must therefore be created with new, and may have ended by
// the time the caller gets it.
TslUpdate::TslUpdate(QWidget* parent) : QDialog(parent), m_limits(defaultLimits()) {
  // The phase and the progress dialog must exist before the first check that can refuse, since
  // finish uses both without testing them.
  m_phase = DialogPhase::forWindow(g_gui_nWindowOpened);
  m_progressDialog = new QProgressDialog(this);
  // Shown by the first progress only, never by its own start-up timer.
  m_progressDialog->reset();
  m_progressDialog->hide();
  // Two timers watch a transfer: the connect timer runs from the request until the first data
  // arrives, the stall timer is restarted by data and by progress. Single shot, so a timeout is
  // reported once for each start.
  m_stallTimer = new QTimer(this);
  m_stallTimer->setSingleShot(true);
  m_connectTimer = new QTimer(this);
  m_connectTimer->setSingleShot(true);

  // Called for its side effect too: it fills g_osVersion, the section under which version, name,
  // url and md5 are later looked up in the description.
  if (GetOperationSysVersion().isEmpty()) {
    refuseMissing("The value of OsVersion in ClientUpdate.xml is Null");
    return;
  }
  const QString server = GetUpdateConfigUrl();
  if (!IsHttpAddress(server)) {
    refuseMissing("The value of UpdateConfigUrl  in ClientUpdate.xml is Null");
    return;
  }
  connect(m_stallTimer, &QTimer::timeout, this, &TslUpdate::handleTimeOut);
  connect(m_connectTimer, &QTimer::timeout, this, &TslUpdate::handleConnectTimeOut);

  // The installer of an earlier update has long had its entry.
  handedOverFolder().reset();
  // A folder of this update alone: a fixed, shared one could be made or
  // filled first by another local user.
  m_tmpDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tsltmp-XXXXXX");
  if (!m_tmpDir->isValid()) {
    const QString pattern = QDir::tempPath() + "/tsltmp-XXXXXX";
    LogToDebugFile(DBG_GUI, "TslUpdate", 3, "mkdir: %s failed", local(pattern).constData());
    QMessageBox::information(this, "Tsl Server",
                             tr("Unable to save the file %1: %2.").arg(pattern, m_tmpDir->errorString()),
                             QMessageBox::Ok);
    finish();
    return;
  }
  const QString folder = m_tmpDir->path();
  // Published for code outside the dialog; the destructor and finish clear it again, provided it
  // still names this dialog's folder.
  g_updateRunFolder = folder;
  CheckUpdate_New(server + "/" + kDescriptionName, folder, QString("/") + kDescriptionName);
}

// Also covers a dialog destroyed before finish ran, for example along with its parent. After
// finish, dropTransfer finds nothing left to drop and runFolder is empty, so the global is left as
// it is.
TslUpdate::~TslUpdate() {
  dropTransfer();
  if (g_updateRunFolder == runFolder() && !g_updateRunFolder.isEmpty()) g_updateRunFolder.clear();
  delete m_stallTimer;
  delete m_connectTimer;
}

QString TslUpdate::runFolder() const {
  // Empty once the update has ended or when the folder could not be made, so callers cannot build
  // paths into a folder that was removed or handed over.
  return (m_tmpDir && m_tmpDir->isValid() && !m_ended) ? m_tmpDir->path() : QString();
}

// fileName must bring its own leading slash, because the path is plain concatenation: the
// constructor passes "/UpdateConfig.xml". Downloadfile_New follows the same convention.
void TslUpdate::CheckUpdate_New(QString address, QString folder, QString fileName) {
  m_url = QUrl(address);
  m_redirects = 0;
  if (!tessaly::files::Folder::open(folder).ok()) {
    if (tessaly::files::makeFolder(folder)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "mkdir: %s OK", local(folder).constData());
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "mkdir: %s failed", local(folder).constData());
    }
  }
  const QString path = folder + fileName;
  m_file = new QFile;
  m_filePath = path;
  QString error;
  if (!openDownload(*m_file, m_filePath, error)) {
    delete m_file;
    m_file = nullptr;
    const QString text = tr("Unable to save the file %1: %2.").arg(path, error);
    dropTransfer();
    // The folder goes before the box opens, since the box holds this function until the user
    // answers.
    if (m_tmpDir) m_tmpDir->remove();
    QMessageBox::information(this, "Tsl Server", text, QMessageBox::Ok);
    finish();
    return;
  }
  m_progressDialog->setWindowTitle("Tsl Server");
  m_progressDialog->setLabelText(tr("Downloading %1.").arg(path));
  m_checkingDescription = true;
  StartRequest_New(m_url);
}

// Expects m_file to be open and empty; the first download, a package download and a followed
// redirect all come through here.
void TslUpdate::StartRequest_New(QUrl address) {
  QNetworkRequest request(address);
  // A redirect is the user's decision (text 409), never followed on its own.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Counted per request, so the body of a redirect answer does not use up the size limit of the
  // file that follows.
  m_received = 0;
  m_reply = m_manager.get(request);
  m_reply->setReadBufferSize(kReadBufferBytes);
  // A request that failed at once is handled here, before any signal is connected; other errors
  // are sorted out in httpFinished_New.
  if (m_reply->error() == QNetworkReply::UnknownNetworkError) {
    dropTransfer();
    refuse(GetLocalStr(406));
    return;
  }
  // Stopped by the first data or by an error-free end; dropTransfer stops it on the other ways
  // out.
  m_connectTimer->start(m_limits.connectMs);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "connectTimeOut->start(%d)", m_limits.connectMs);
  connect(m_reply, &QNetworkReply::finished, this, &TslUpdate::httpFinished_New);
  connect(m_reply, &QNetworkReply::readyRead, this, &TslUpdate::httpReadyRead_New);
  connect(m_reply, &QNetworkReply::downloadProgress, this, &TslUpdate::updateDataReadProgress_New);
  connect(m_reply, &QNetworkReply::metaDataChanged, this, &TslUpdate::checkAnnouncedLength);
}

// Used for the package, both at first and when the digest did not match. It goes into the folder
// that holds the description, because packageChecked reads the md5 and the name from there
// afterwards.
void TslUpdate::Downloadfile_New(QString address, QString folder, QString fileName) {
  m_url = QUrl(address);
  m_redirects = 0;
  // The result is not tested: a folder that cannot be made shows up as a failed open below.
  tessaly::files::makeFolder(folder);
  const QString path = folder + fileName;
  m_file = new QFile;
  m_filePath = path;
  QString error;
  if (!openDownload(*m_file, m_filePath, error)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "Unable to save the file %s: %s", local(path).constData(),
                   local(error).constData());
    delete m_file;
    m_file = nullptr;
    refuse(GetLocalStr(413));
    return;
  }
  m_progressDialog->setWindowTitle(GetLocalStr(400));
  m_progressDialog->setLabelText(GetLocalStr(414).arg(path));
  StartRequest_New(m_url);
}

QString TslUpdate::readDescription(const QString& section, const char* key) {
  const QString folder = runFolder();
  // Once the update has ended the folder is empty, and the reader then gets an empty path instead
  // of "/UpdateConfig.xml" in the root of the file system.
  m_xmlScratch1 = new XmlFiles(folder.isEmpty() ? QString() : folder + "/" + kDescriptionName);
  const QString value = m_xmlScratch1->GetNodeValue(section, key);
  delete m_xmlScratch1;
  m_xmlScratch1 = nullptr;
  return value;
}

QString TslUpdate::Getserverurl_New(QString section) { return readDescription(section, "url"); }
QString TslUpdate::GetterGetfile_New(QString section) { return readDescription(section, "name"); }
QString TslUpdate::GetMd5num_New(QString section) { return readDescription(section, "md5"); }

QString TslUpdate::GetOperationSysVersion() {
  m_xmlScratch2 = new XmlFiles(clientXmlPath());
  g_osVersion = m_xmlScratch2->GetNodeValue("MacOs", "OsVersion");
  delete m_xmlScratch2;
  m_xmlScratch2 = nullptr;
  return g_osVersion;
}

QString TslUpdate::GetUpdateConfigUrl() {
  g_updateConfigXml = new XmlFiles(clientXmlPath());
  const QString url = g_updateConfigXml->GetNodeValue("Updater", "UpdateConfigUrl");
  delete g_updateConfigXml;
  g_updateConfigXml = nullptr;
  return url;
}

// Answers 1, 0 or -1 from the comparison, or -2 (installed version unusable) and -3 (server
// version unusable). With -2 and -3 the user has already seen a box, so the caller must not show
// another.
int TslUpdate::CompareVersion_New() {
  const QString path = clientXmlPath();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "localXmlFile == %s", local(path).constData());
  m_xmlScratch1 = new XmlFiles(path);
  const QString installed = m_xmlScratch1->GetNodeValue("Updater", "Version");
  delete m_xmlScratch1;
  m_xmlScratch1 = nullptr;
  if (!IsUsableVersionText(installed)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The value of Version in ClientUpdate.xml is Null");
    ShowDescriptionMissingBox();
    return -2;
  }
  const QString server = readDescription(g_osVersion, "Version");
  if (!IsUsableVersionText(server)) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "The value of Version in UpdateConfig.xml is Null");
    ShowDescriptionMissingBox();
    return -3;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "serversion == %s", local(server).constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "clientversion == %s", local(installed).constData());
  return CompareVersionTexts(server, installed);
}

void TslUpdate::httpReadyRead_New() {
  m_connectTimer->stop();
  // Data is progress too: a transfer that stops after its first bytes must
  // still run into the stall timer.
  m_stallTimer->start(m_limits.stallMs);
  if (m_reply == nullptr) return;
  // Reading empties the reply's limited buffer, which is what lets the transfer go on.
  const QByteArray data = m_reply->readAll();
  m_received += data.size();
  // Checked before the write, so bytes beyond the limit do not reach the disk. On true, m_reply
  // and m_file are already gone and the function must return at once.
  if (refuseOversize(m_received)) return;
  if (m_file == nullptr || !m_file->isOpen()) return;
  // A short write counts as a failure just as an error (-1) does.
  if (m_file->write(data) != data.size()) refuseUnsaved();
}

void TslUpdate::refuseUnsaved() {
  const QString folder = QFileInfo(m_filePath).absolutePath();
  // The free space and the file's error text are read before dropTransfer, which deletes both the
  // partial file and m_file.
  const qint64 room = QStorageInfo(folder).bytesAvailable();
  LogToDebugFile(DBG_GUI, "TslUpdate", 3, "cannot write %s: %s (%lld bytes free)", local(m_filePath).constData(),
                 local(m_file->errorString()).constData(), static_cast<long long>(room));
  dropTransfer();
  // QStorageInfo answers -1 when it cannot tell, hence the test for room >= 0. With 300 KiB free
  // the text is 880 (full disk), with 2 MiB it is the general 413.
  refuse(GetLocalStr(room >= 0 && room < kFullDiskBytes ? 880 : 413));
}

void TslUpdate::checkAnnouncedLength() {
  if (m_reply == nullptr) return;
  const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
  // Without an announced length the header is invalid and the limit is enforced by counting what
  // arrives.
  if (announced.isValid()) refuseOversize(announced.toLongLong());
}

// Exactly the limit is still allowed. True means that the transfer was dropped and the dialog has
// ended, so callers return without touching the reply or the file.
bool TslUpdate::refuseOversize(qint64 bytes) {
  // The flag must be set before a package request starts, or the package would be measured against
  // the description's limit.
  const qint64 limit = m_downloadingPackage ? m_limits.packageBytes : m_limits.descriptionBytes;
  if (bytes <= limit) return false;
  LogToDebugFile(DBG_GUI, "TslUpdate", 3, "%lld bytes, more than %lld; transfer aborted", static_cast<long long>(bytes),
                 static_cast<long long>(limit));
  dropTransfer();
  refuse(GetLocalStr(805));
  return true;
}

void TslUpdate::updateDataReadProgress_New(qint64 received, qint64 total) {
  // Counted as the data arrives, before it is read.
  if (refuseOversize(received)) return;
  m_stallTimer->start(m_limits.stallMs);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 7, "timeout->start(%d)", m_limits.stallMs);
  // The cancel button is polled here, so a click takes effect with the next progress signal; if
  // none comes, the stall timer ends the transfer.
  if (m_progressDialog->wasCanceled()) {
    // The transfer stops here: running on unobserved it could hold its
    // connection and the update open for good.
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "timeout->stop()");
    dropTransfer();
    if (m_downloadingPackage) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "user cancel the auto  update");
      refuse(GetLocalStr(411));
    } else {
      refuseMissing("The value of Version in UpdateConfig.xml is Null");
    }
    return;
  }
  m_progressDialog->setMaximum(static_cast<int>(total));
  m_progressDialog->setValue(static_cast<int>(received));
}

void TslUpdate::handleTimeOut() {
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "timeout->stop()");
  m_stallTimer->stop();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "handleTimeOut");
  dropTransfer();
  refuse(GetLocalStr(415));
}

void TslUpdate::handleConnectTimeOut() {
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "ConnectTimeOut->stop()");
  m_stallTimer->stop();
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "handleConnectTimeOut");
  dropTransfer();
  refuse(GetLocalStr(416));
}

// May be called repeatedly: what was dropped is null afterwards. It also deletes the partial file,
// so a completed download must have m_file cleared first, as step C does.
void TslUpdate::dropTransfer() {
  if (m_stallTimer) m_stallTimer->stop();
  if (m_connectTimer) m_connectTimer->stop();
  if (m_reply != nullptr) {
    QNetworkReply* reply = m_reply;
    // Cleared and disconnected before abort, which emits finished: httpFinished_New would
    // otherwise run in the middle of the clean-up. deleteLater is needed because the call may come
    // from one of the reply's own signals.
    m_reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  if (m_file != nullptr) {
    m_file->close();
    // By name: a file opened on a descriptor has no name to remove by.
    tessaly::files::removeFile(m_filePath);
    delete m_file;
    m_file = nullptr;
  }
}

void TslUpdate::finish(bool keepFolder) {
  if (m_ended) return;
  dropTransfer();
  // Has to come before m_tmpDir is moved away and m_ended is set, since runFolder is empty after
  // either and the global would keep the old path.
  if (g_updateRunFolder == runFolder() && !g_updateRunFolder.isEmpty()) g_updateRunFolder.clear();
  if (m_tmpDir) {
    if (keepFolder) {
      // The assignment also removes the folder of an earlier hand-over, if there still is one.
      handedOverFolder() = std::move(m_tmpDir);
    } else {
      m_tmpDir->remove();
    }
  }
  m_ended = true;
  m_progressDialog->hide();
  m_phase->end();
  // Not deleted directly: finish runs inside the constructor and inside slots, which still have to
  // return through this object.
  deleteLater();
}

void TslUpdate::refuse(const QString& text) {
  if (m_ended) return;
  // Timers and reply are stopped before the box opens, so that none of their signals can bring up
  // a second refusal while the user reads the first. m_ended is set only by finish, after the box.
  dropTransfer();
  if (m_tmpDir) m_tmpDir->remove();
  infoBox(this, GetLocalStr(400), text);
  finish();
}

void TslUpdate::refuseMissing(const char* logLine) {
  if (m_ended) return;
  LogToDebugFile(DBG_GUI, "TslUpdate", 6, "%s", logLine);
  dropTransfer();
  if (m_tmpDir) m_tmpDir->remove();
  ShowDescriptionMissingBox();
  finish();
}

void TslUpdate::httpFinished_New() {
  if (m_reply == nullptr || m_ended) return;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "timeout->stop()");
  m_stallTimer->stop();
  m_progressDialog->hide();
  if (m_file != nullptr) {
    // What the file still buffers may not fit on the disk.
    if (m_file->isOpen() && !m_file->flush()) {
      // A failed flush is treated like a failed write, before the file can be taken for complete.
      refuseUnsaved();
      return;
    }
    m_file->close();
  }
  QNetworkReply* reply = m_reply;
  const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);

  // Step A: transfer error.
  if (reply->error() != QNetworkReply::NoError) {
    if (m_connectTimer->isActive()) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "reply->error()!! stop connectTimeOut timer!!");
    }
    if (reply->error() == QNetworkReply::ConnectionRefusedError) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "QNetworkReply::ConnectionRefusedError == reply->error()");
      dropTransfer();
      refuse(GetLocalStr(407));
    } else {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 6,
                     "Download failed:%s\n Please check your Internet setting or contact your system administrator.",
                     local(reply->errorString()).constData());
      dropTransfer();
      refuse(GetLocalStr(408));
    }
    return;
  }
  m_connectTimer->stop();
  // A body shorter than its announced length ends as a transfer error
  // (step A): the network layer reports the early close itself.

  // Step B: redirection, on the user's word.
  if (target.isValid() && !target.toUrl().isEmpty()) {
    const QUrl next = m_url.resolved(target.toUrl());
    const QString scheme = next.scheme().toLower();
    // Going from https to http is refused, from http to https is allowed.
    const bool downgrade = m_url.scheme().toLower() == "https" && scheme != "https";
    // The counter starts at 0 and grows with each redirect followed, so five are followed and the
    // sixth finds it at 5 and is refused.
    if (!IsHttpAddress(next.toString()) || downgrade || m_redirects >= kMaxRedirects) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "redirect %d to %s refused", m_redirects + 1,
                     local(next.toString()).constData());
      dropTransfer();
      refuse(GetLocalStr(806));
      return;
    }
    const int answer = QMessageBox::question(this, GetLocalStr(400), GetLocalStr(987).arg(next.toString()),
                                             QMessageBox::Yes | QMessageBox::No);
    // A timer or another box may have ended the update meanwhile.
    if (m_ended || m_reply != reply) return;
    if (answer == QMessageBox::Yes) {
      ++m_redirects;
      m_url = next;
      m_reply = nullptr;
      reply->disconnect(this);
      reply->deleteLater();
      QString error;
      // The same QFile, closed above, is opened again and emptied, so the redirect answer's own
      // body does not end up in front of the real file.
      if (m_file == nullptr || !openDownload(*m_file, m_filePath, error)) {
        refuse(GetLocalStr(408));
        return;
      }
      StartRequest_New(m_url);
      return;
    }
  }

  // Step C: normal end.
  reply->deleteLater();
  // From here the file on disk is complete. Reply and file object are cleared before the next
  // step, because that step may start a new request or call refuse, whose dropTransfer would act
  // on them.
  m_reply = nullptr;
  delete m_file;
  m_file = nullptr;

  if (m_downloadingPackage) {
    packageChecked();
  } else if (m_checkingDescription) {
    descriptionChecked();
  }
}

// False means that the refusal has already been shown and the dialog has ended; the caller just
// returns. urlMissingLine is the log line for an empty url, which differs between the first
// download and a repeat.
bool TslUpdate::packageSource(QString& name, QString& url, const char* urlMissingLine) {
  if (!packageName(name)) return false;
  url = Getserverurl_New(g_osVersion);
  LogToDebugFile(DBG_GUI, "httpFinished_New", 6, "fileurl == %s", local(url).constData());
  if (url.isEmpty()) {
    refuseMissing(urlMissingLine);
    return false;
  }
  if (!IsHttpAddress(url)) {
    refuseBadDescription("url", url);
    return false;
  }
  return true;
}

bool TslUpdate::packageName(QString& name) {
  name = GetterGetfile_New(g_osVersion);
  g_szUpdateZipName = name;
  if (name.isEmpty()) {
    refuseMissing("The value of name in UpdateConfig.xml is Null");
    return false;
  }
  if (!IsPlainFileName(name)) {
    refuseBadDescription("name", name);
    return false;
  }
  return true;
}

void TslUpdate::refuseBadDescription(const char* key, const QString& value) {
  // The server's description is at fault, not ClientUpdate.xml.
  LogToDebugFile(DBG_GUI, "httpFinished_New", 3, "the %s in UpdateConfig.xml is not usable: %s", key,
                 local(value.left(200)).constData());
  refuse(GetLocalStr(804));
}

// Step D: the package has arrived.
void TslUpdate::packageChecked() {
  m_downloadingPackage = false;
  // The digest comes from the description, which stays in the run folder until the package has
  // been handed over.
  const QString md5 = GetMd5num_New(g_osVersion);
  if (md5.isEmpty()) {
    refuseMissing("The value of md5 in UpdateConfig.xml is Null");
    return;
  }
  QString name;
  if (!packageName(name)) return;
  const QString folder = runFolder();
  if (compareFileMD5(folder + "/" + name, md5) == 0) {
    LogToDebugFile(DBG_GUI, "httpFinished_New", 6, "md5  compare sucess");
    if (ReplaceFile_New(folder, name) != 0) {
      refuse(GetLocalStr(803));
      return;
    }
    // The installer reads its entry after the hand-over: only the entry
    // stays, in a folder that goes with the next update or the service.
    tessaly::files::removeFile(folder + "/" + name);
    tessaly::files::removeFile(folder + "/" + kDescriptionName);
    finish(true);
    return;
  }
  tessaly::files::removeFile(folder + "/" + name);
  ++m_md5FailCount;
  // The first and second mismatch lead to another download, the third gives up.
  if (m_md5FailCount >= 3) {
    LogToDebugFile(DBG_GUI, "httpFinished_New", 6,
                   "Download Error for more than two times, maybe the md5 and the file are not match");
    refuse(GetLocalStr(410));
    return;
  }
  infoBox(this, GetLocalStr(400), GetLocalStr(411));
  if (m_ended) return;
  QString again;
  QString url;
  // Name and address are read from the description again; the description itself is not downloaded
  // a second time.
  if (!packageSource(again, url, "The value of UpdateConfigUrl is Null")) return;
  m_downloadingPackage = true;
  Downloadfile_New(url + "/" + again, folder, "/" + again);
}

// Step E: the description has arrived.
void TslUpdate::descriptionChecked() {
  const int compared = CompareVersion_New();
  if (compared == 1) {
    const QString server = readDescription(g_osVersion, "Version");
    m_checkingDescription = false;
    QMessageBox fallbackBox;
    QMessageBox* box = g_gui_updateMsgBox != nullptr ? g_gui_updateMsgBox : &fallbackBox;
    box->setWindowIcon(QIcon(":/images/iconerror.png"));
    box->setWindowTitle(GetLocalStr(400));
    box->setText(GetLocalStr(401) + server);
    box->setInformativeText(GetLocalStr(402));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    // The shared box can belong to another dialog's exec, and its texts have just been set anew.
    // The local fallback is never visible at this point.
    if (box->isVisible()) {
      // An earlier update still asks: this one ends without asking again.
      finish();
      return;
    }
    const int answer = box->exec();
    // The box ran its own event loop, in which the update may have been ended.
    if (m_ended) return;
    if (answer != QMessageBox::Yes) {
      finish();
      return;
    }
    QString name;
    QString url;
    if (!packageSource(name, url, "The value of url in UpdateConfig.xml is Null")) return;
    m_downloadingPackage = true;
    Downloadfile_New(url + "/" + name, runFolder(), "/" + name);
    return;
  }
  // Equal or older on the server: the user is told that there is nothing to install.
  if (compared == 0 || compared == -1) {
    refuse(GetLocalStr(412));
    return;
  }
  LogToDebugFile(DBG_GUI, "httpFinished_New", 6,
                 compared == -2 ? "The value of Version from ClientUpdate.xml  is NULL!"
                                : "The value of Version from UpdateConfig.xml  is NULL!");
  // Finish alone, without refuse, because CompareVersion_New has already shown its box for -2 and
  // -3.
  finish();
}
