#include "Gui/Diagnose/LogPackage.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Base/DebugLog.h"
#include "Base/FileAccess.h"
#include "Gui/GuiGlobals.h"
#include "Settings/SettingsGlobals.h"

namespace files = tessaly::files;

const char kLogPackageFolderPrefix[] = "tessaly-logs-";

namespace {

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

// The folder the logs are in: <root>/log, or the working folder that
// configpos.dat names.
QString LogFolder() {
  char folder[400] = {0};
  return Pub_GetUserDataPath(folder) == 3 ? QString::fromLocal8Bit(g_szRootDir) + "/log"
                                          : QString::fromLocal8Bit(g_szConfigPath);
}

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

std::string ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "the archive cannot be written";
}

// How the archive failed: the write's error number says a full disk.
struct PackFailure {
  std::string why;
  LogPackFailure kind = LogPackFailure::None;
  std::string log;  // LogNotRead: the log's name
};

void ArchiveFailed(struct archive* a, PackFailure& failure) {
  failure.why = ArchiveError(a);
  failure.kind = archive_errno(a) == ENOSPC ? LogPackFailure::DiskFull : LogPackFailure::NotWritten;
}

// Adds the log name of from to the archive: what it held when it was opened
// (a log that grows meanwhile is cut there, one that shrinks is filled with
// zeros). A log the gate does not open (a link another user placed, a pipe)
// is left out and logged: false, no failure. False with the failure set
// when the archive failed or the log could not be read to its end (the
// archive would hold zeros for what was not read: it is no package of the
// logs).
bool AddLog(struct archive* a, const files::Folder& from, const char* name, PackFailure& failure) {
  files::OpenFile log = from.openForReading(name);
  if (!log.ok()) {
    if (log.found() != files::Found::Missing)
      LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "%s %s, left out", name, log.why().c_str());
    return false;
  }
  const struct stat& st = log.status();
  const std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    ArchiveFailed(a, failure);
    return false;
  }
  char buffer[64 << 10];
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = read(log.fd(), buffer, static_cast<size_t>(std::min<off_t>(left, sizeof buffer)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure.why = std::string(name) + " cannot be read (" + strerror(errno) + ")";
      failure.kind = LogPackFailure::LogNotRead;
      failure.log = name;
      return false;
    }
    if (n == 0) break;
    if (archive_write_data(a, buffer, static_cast<size_t>(n)) != n) {
      ArchiveFailed(a, failure);
      return false;
    }
    left -= n;
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) {
    ArchiveFailed(a, failure);
    return false;
  }
  return true;
}

// Writes the logs of from, in their order, as a gzip-compressed tar archive
// to fd, all in this process: the compression is the library's own, never a
// program it would start (where the library offers only that, it says so
// and the archive is refused). packed counts the logs it holds; false, why
// set, when the archive could not be written whole.
bool WriteArchive(const files::Folder& from, int fd, int& packed, PackFailure& failure) {
  packed = 0;
  const std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
  if (!a) {
    failure.why = "no archive can be made (no memory)";
    failure.kind = LogPackFailure::Other;
    return false;
  }
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK) {
    failure.why = "the archive library cannot compress in the process (" + ArchiveError(a.get()) + ")";
    failure.kind = LogPackFailure::Other;
    return false;
  }
  if (archive_write_set_format_ustar(a.get()) != ARCHIVE_OK || archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) {
    ArchiveFailed(a.get(), failure);
    return false;
  }
  for (const char* name : kLogNames) {
    if (AddLog(a.get(), from, name, failure)) ++packed;
    if (failure.kind != LogPackFailure::None) return false;
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    ArchiveFailed(a.get(), failure);
    return false;
  }
  return true;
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
      folder_ = files::makePrivateFolder(base, kLogPackageFolderPrefix, name, &why);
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
  const QString logFolder = LogFolder();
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
  // Where the archive is written, as a failure to write it names it: the
  // folder the private one was made in (which goes with the package).
  const auto failedIn = [&](LogPackFailure kind) {
    package.failure = kind;
    package.failedAt = QFileInfo(privateFolder->path()).path();
    return package;
  };

  FlushDebugFile();
  const files::Folder& own = privateFolder->folder();
  files::OpenFile made = own.openForWriting(kArchive, files::Write::Empty, 0600, files::Links::Refuse);
  if (!made.ok()) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s cannot be made: it %s", kArchive, made.why().c_str());
    return failedIn(LogPackFailure::NotWritten);
  }
  int packed = 0;
  PackFailure failure;
  if (WriteArchive(logs, made.fd(), packed, failure) && fsync(made.fd()) != 0) {
    failure.kind = errno == ENOSPC ? LogPackFailure::DiskFull : LogPackFailure::NotWritten;
    failure.why = std::string("cannot be synced (") + strerror(errno) + ")";
  }
  made = files::OpenFile();
  if (failure.kind != LogPackFailure::None || packed == 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not made: %s", kArchive,
                   failure.kind == LogPackFailure::None ? "no debug log to pack" : failure.why.c_str());
    own.remove(kArchive);
    if (failure.kind == LogPackFailure::LogNotRead) {
      package.failure = failure.kind;
      package.failedAt = logFolder + "/" + QFile::decodeName(failure.log.c_str());
      return package;
    }
    if (failure.kind == LogPackFailure::None) return package;
    return failedIn(failure.kind);
  }
  QByteArray bytes;
  QString why;
  files::OpenFile archive = own.openForReading(kArchive);
  if (files::readAll(archive, bytes, kMaxArchiveBytes, &why) != files::Found::Regular) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s cannot be read back: %s", kArchive, why.toLocal8Bit().constData());
    return failedIn(LogPackFailure::NotWritten);
  }
  // The user's copy, beside the logs: a name there that is no file to
  // replace is left as it is.
  if (!logs.replace(kArchive, bytes, &why))
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s/%s %s, not kept there", logName.constData(), kArchive,
                   why.toLocal8Bit().constData());
  package.attachment = privateFolder->path() + "/" + kArchive;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s made", package.attachment.toLocal8Bit().constData());
  package.result = LOGPACK_OK;
  package.failure = LogPackFailure::None;
  return package;
}

QStringList LogPackageFolders() { return PrivateFolderBases() << LogFolder(); }
