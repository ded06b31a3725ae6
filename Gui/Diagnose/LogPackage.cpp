#include "Gui/Diagnose/LogPackage.h"

#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/GuiGlobals.h"
#include "Platform/Launcher.h"
#include "Settings/SettingsGlobals.h"

namespace files = tessaly::files;

namespace {

constexpr int kTarWaitMs = 30000;
const char kArchive[] = "debug.tar.gz";
const char* const kLogNames[3] = {"debug_pub.txt", "debug_com.txt", "debug_gui.txt"};
// Each log stays below 20 MB (it is rolled there); the archive of the three
// is smaller still.
constexpr qint64 kMaxArchiveBytes = qint64(128) << 20;

// Where the private folder is made: the user's runtime folder, which only
// the user may write, else the temporary folder (sticky).
QStringList PrivateFolderBases() {
  QStringList bases;
  const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
  if (runtime.startsWith('/')) bases << runtime;
  bases << QDir::tempPath();
  return bases;
}

// Copies the log name of from into to, through the gate on both sides: a
// log that the gate does not open (a link another user placed, a pipe) is
// left out, logged.
bool CopyLog(const files::Folder& from, const std::string& name, const files::Folder& to) {
  files::OpenFile log = from.openForReading(name);
  if (!log.ok()) {
    if (log.found() != files::Found::Missing)
      LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "%s %s, left out", name.c_str(), log.why().c_str());
    return false;
  }
  files::OpenFile copy = to.openForWriting(name, files::Write::Empty, 0600, files::Links::Refuse);
  if (!copy.ok()) {
    LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "the copy of %s %s, left out", name.c_str(), copy.why().c_str());
    return false;
  }
  char buffer[64 << 10];
  for (;;) {
    const ssize_t n = read(log.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0 || !files::writeAll(copy.fd(), buffer, static_cast<size_t>(n))) {
      LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "%s cannot be copied (%s), left out", name.c_str(), strerror(errno));
      return false;
    }
  }
}

}  // namespace

// The private folder of one package, emptied and removed when its last
// holder lets it go.
class LogPackage::PrivateFolder {
 public:
  PrivateFolder() {
    for (const QString& base : PrivateFolderBases()) {
      std::string name;
      QString why;
      folder_ = files::makePrivateFolder(base, "tessaly-logs-", name, &why);
      if (folder_.ok()) {
        path_ = base + "/" + QFile::decodeName(name.c_str());
        return;
      }
      LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "no private folder in %s: it %s",
                     QFile::encodeName(base).constData(), why.toLocal8Bit().constData());
    }
  }
  ~PrivateFolder() {
    if (!folder_.ok()) return;
    for (const std::string& name : folder_.names()) folder_.remove(name);
    std::string name;
    const files::Folder holder = files::Folder::holding(path_, name);
    QString why;
    if (!holder.removeFolder(name, &why))
      LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "%s cannot be removed: it %s", QFile::encodeName(path_).constData(),
                     why.toLocal8Bit().constData());
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool ok() const { return folder_.ok(); }
  const files::Folder& folder() const { return folder_; }
  QString path() const { return path_; }

 private:
  files::Folder folder_;
  QString path_;
};

LogPackage MakeLogPackage() {
  LogPackage package;
  char folder[400] = {0};
  const QString logFolder = Pub_GetUserDataPath(folder) == 3 ? QString::fromLocal8Bit(g_szRootDir) + "/log"
                                                             : QString::fromLocal8Bit(g_szConfigPath);
  snprintf(g_gui_szLogPath, sizeof g_gui_szLogPath, "%s", logFolder.toLocal8Bit().constData());
  const QByteArray logName = logFolder.toLocal8Bit();

  const files::Folder logs = files::Folder::open(logFolder);
  if (!logs.ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "dir.setCurrent to %s failed: it %s", logName.constData(),
                   logs.why().c_str());
    package.result = LOGPACK_NO_LOG_FOLDER;
    return package;
  }
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "dir.setCurrent to %s OK", logName.constData());
  // The last package goes first: a failed one leaves none to be taken for
  // this one.
  logs.remove(kArchive);

  auto privateFolder = std::make_shared<const LogPackage::PrivateFolder>();
  if (!privateFolder->ok()) return package;
  package.folder_ = privateFolder;
  package.attachment = privateFolder->path() + "/" + kArchive;

  FlushDebugFile();
  QStringList arguments = {"-zcvf", kArchive};
  for (const char* log : kLogNames) {
    if (CopyLog(logs, log, privateFolder->folder())) arguments << log;
  }
  if (arguments.size() == 2) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "no debug log to pack");
    return package;
  }

  const tessaly::platform::ProgramOutput tar =
      tessaly::platform::runInFolder("tar", arguments, privateFolder->folder().fd(), kTarWaitMs, kTarWaitMs);
  if (tar.result == tessaly::platform::kRunNotStarted) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "zip.waitForStarted() error");
    package.result = LOGPACK_NOT_STARTED;
    return package;
  }
  if (tar.result == tessaly::platform::kRunNotEnded) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "zip.waitForFInished() error");
    package.result = LOGPACK_NOT_FINISHED;
    return package;
  }
  QByteArray bytes;
  QString why;
  files::OpenFile archive = privateFolder->folder().openForReading(kArchive);
  if (tar.result != 0 || files::readAll(archive, bytes, kMaxArchiveBytes, &why) != files::Found::Regular) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "tar failed (exit %d): %s", tar.result, tar.output.trimmed().constData());
    return package;
  }
  // The user's copy, beside the logs: a name there that is no file to
  // replace is left as it is.
  if (!logs.replace(kArchive, bytes, &why))
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s/%s %s, not kept there", logName.constData(), kArchive,
                   why.toLocal8Bit().constData());
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s made", package.attachment.toLocal8Bit().constData());
  package.result = LOGPACK_OK;
  return package;
}
