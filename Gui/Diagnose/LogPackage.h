#pragma once
// The package of the three debug logs that the remote diagnosis mails.
//
// The log folder is the working configuration folder when configpos.dat
// names one, and other users may write it: any name there may become a
// link to another file between a look and an open. So the package is made
// in the process, by an archive library, from the logs the gate opens: no
// archiver is started (a program started as root that looks up its helpers,
// gzip among them, on PATH would run whatever another user put there). The
// archive is written into a folder of this process's own (0700, a name no
// one can foresee, in the runtime folder or else the temporary one) and then
// put in the log folder through the gate as debug.tar.gz. The mail program
// is given the archive in the private folder, which no one else can change
// before it reads it; the folder goes with the last copy of its package.

#include <QString>
#include <QStringList>
#include <memory>

// Results of MakeLogPackage.
enum LogPackageResult {
  LOGPACK_OK = 0,
  LOGPACK_NO_LOG_FOLDER = -8,  // the log folder does not exist
  LOGPACK_NO_ARCHIVE = -12,    // no archive was made (no private folder, no log, a write failed)
};

// Why no archive was made, for the words the user is shown.
enum class LogPackFailure {
  None,
  Other,         // no log folder, no private folder, no log to pack
  LogNotRead,    // a log could not be read to its end (where: the log)
  NotWritten,    // the archive could not be written (where: the folder the
                 // private folder is made in, which outlives it)
  DiskFull,      // the disk of the private folder is full (where: as above)
};

class LogPackage {
 public:
  int result = LOGPACK_NO_ARCHIVE;
  // The archive for the mail program, in the private folder (there only
  // while a copy of this package is held); empty where none was made: no
  // program is ever handed a name where nothing is.
  QString attachment;
  LogPackFailure failure = LogPackFailure::Other;
  QString failedAt;  // the log or folder the failure names

 private:
  friend LogPackage MakeLogPackage();
  class PrivateFolder;
  std::shared_ptr<const PrivateFolder> folder_;
};

// Packs debug_pub.txt, debug_com.txt and debug_gui.txt of the log folder
// (<root>/log, or the working folder that configpos.dat names), each one
// the gate opens, into debug.tar.gz (a gzip-compressed tar archive, the logs
// in that order): in the private folder for the mail, and
// through the gate in the log folder, replacing the last package (a name
// there that the gate will not replace, a link another user placed, is left
// as it is and logged). The process's current folder is never changed. Sets
// g_gui_szLogPath.
LogPackage MakeLogPackage();

// The start of the private folders' names, and the folders the package
// makes its files and private folders in: a start removes there what a
// killed run's package left (RemoveLeftoversOfKilledRuns).
extern const char kLogPackageFolderPrefix[];
QStringList LogPackageFolders();
