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
// one can foresee, in the runtime folder or else the temporary one), and
// only there: the mail program is given it in that folder, which no one
// else can change before it reads it, and the folder goes with the last
// copy of its package, so no package is left anywhere once the mail is done.
// A log that cannot be packed, refused at its opening or failing part way,
// is left out of the archive and named; the others are packed.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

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
  LogNotRead,    // logs could not be packed (where: those logs); the
                 // others are in the archive, where one was made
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
  QString failedAt;  // the logs or the folder the failure names
  // Each log that could not be packed, and why (in English, for the mail).
  struct LeftOut {
    QString path;
    QString why;
  };
  std::vector<LeftOut> leftOut;

 private:
  friend LogPackage MakeLogPackage();
  class PrivateFolder;
  std::shared_ptr<const PrivateFolder> folder_;
};

// Packs debug_pub.txt, debug_com.txt and debug_gui.txt of the log folder
// (<root>/log, or the working folder that configpos.dat names), each one
// the gate opens, read to the size it had when opened, into debug.tar.gz
// (a gzip-compressed tar archive, the logs in that order) in the private
// folder, for the mail. A log there that cannot be opened (but for one that
// is not there at all) or read whole is left out, and named in leftOut and
// failedAt (failure LogNotRead). A package an earlier run left in the
// log folder is removed. The process's current folder is never changed.
// Sets g_gui_szLogPath.
LogPackage MakeLogPackage();

// The start of the private folders' names, and the folders the package
// makes its files and private folders in: a start removes there what a
// killed run's package left (RemoveLeftoversOfKilledRuns).
extern const char kLogPackageFolderPrefix[];
QStringList LogPackageFolders();
