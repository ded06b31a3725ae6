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
// Each log stays below 20 MB (it is rolled there): one larger is no log of
// this service's and is not read into memory.
constexpr off_t kMaxLogBytes = off_t(64) << 20;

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
};

void ArchiveFailed(struct archive* a, PackFailure& failure) {
  failure.why = ArchiveError(a);
  failure.kind = archive_errno(a) == ENOSPC ? LogPackFailure::DiskFull : LogPackFailure::NotWritten;
}

// A log that could not be packed: its name and why.
struct LogLeftOut {
  std::string name;
  std::string why;
};

// Reads the log name of from whole, as it was when it was opened (a log
// that grows meanwhile is cut there; one that shrinks is taken as it
// ends): Regular. Missing where nothing is there. Otherwise, why set,
// where the gate does not open it (a link another user placed, a pipe, a
// log this user may not read) or a read fails: it is left out of the
// archive, never packed in part.
files::Found ReadLog(const files::Folder& from, const char* name, QByteArray& bytes, struct stat& st,
                     std::string& why) {
  files::OpenFile log = from.openForReading(name);
  if (!log.ok()) {
    why = log.why();
    return log.found();
  }
  st = log.status();
  if (st.st_size > kMaxLogBytes) {
    why = "is larger than " + std::to_string(kMaxLogBytes) + " bytes";
    return files::Found::Refused;
  }
  bytes.resize(static_cast<int>(st.st_size));
  qint64 have = 0;
  while (have < bytes.size()) {
    const ssize_t n = read(log.fd(), bytes.data() + have, static_cast<size_t>(bytes.size() - have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot be read after " + std::to_string(have) + " bytes (" + strerror(errno) + ")";
      return files::Found::Failed;
    }
    if (n == 0) break;
    have += n;
  }
  bytes.resize(static_cast<int>(have));
  return files::Found::Regular;
}

// Adds the log name of from to the archive. A log that is not there is
// none to pack; one that cannot be read is added to leftOut. False with the
// failure set only when the archive failed.
bool AddLog(struct archive* a, const files::Folder& from, const char* name, std::vector<LogLeftOut>& leftOut,
            int& packed, PackFailure& failure) {
  QByteArray bytes;
  struct stat st = {};
  std::string why;
  const files::Found found = ReadLog(from, name, bytes, st, why);
  if (found == files::Found::Missing) return true;
  if (found != files::Found::Regular) {
    LogToDebugFile(DBG_GUI, "MakeLogPackage", 3, "%s %s, left out", name, why.c_str());
    leftOut.push_back({name, why});
    return true;
  }
  const std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), bytes.size());
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK ||
      (!bytes.isEmpty() && archive_write_data(a, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) ||
      archive_write_finish_entry(a) != ARCHIVE_OK) {
    ArchiveFailed(a, failure);
    return false;
  }
  ++packed;
  return true;
}

// Writes the logs of from, in their order, as a gzip-compressed tar archive
// to fd, all in this process: the compression is the library's own, never a
// program it would start (where the library offers only that, it says so
// and the archive is refused). packed counts the logs it holds, leftOut
// those that could not be packed; false, why set, when the archive could
// not be written whole.
bool WriteArchive(const files::Folder& from, int fd, int& packed, std::vector<LogLeftOut>& leftOut,
                  PackFailure& failure) {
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
    if (!AddLog(a.get(), from, name, leftOut, packed, failure)) return false;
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
  // A package an earlier run kept beside the logs goes: none is left
  // there to be taken for this one.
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
  std::vector<LogLeftOut> leftOut;
  PackFailure failure;
  if (WriteArchive(logs, made.fd(), packed, leftOut, failure) && fsync(made.fd()) != 0) {
    failure.kind = errno == ENOSPC ? LogPackFailure::DiskFull : LogPackFailure::NotWritten;
    failure.why = std::string("cannot be synced (") + strerror(errno) + ")";
  }
  made = files::OpenFile();
  // Every log not packed is named, whatever else became of the archive.
  QStringList leftOutPaths;
  for (const LogLeftOut& log : leftOut) {
    const QString path = logFolder + "/" + QFile::decodeName(log.name.c_str());
    package.leftOut.push_back({path, QString::fromStdString(log.why)});
    leftOutPaths << path;
  }
  if (failure.kind != LogPackFailure::None) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not made: %s", kArchive, failure.why.c_str());
    own.remove(kArchive);
    return failedIn(failure.kind);
  }
  if (!leftOut.empty()) {
    package.failure = LogPackFailure::LogNotRead;
    package.failedAt = leftOutPaths.join(", ");
  }
  if (packed == 0) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s not made: no debug log to pack", kArchive);
    own.remove(kArchive);
    return package;
  }
  package.attachment = privateFolder->path() + "/" + kArchive;
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s made", package.attachment.toLocal8Bit().constData());
  package.result = LOGPACK_OK;
  if (leftOut.empty()) package.failure = LogPackFailure::None;
  return package;
}

QStringList LogPackageFolders() { return PrivateFolderBases() << LogFolder(); }
