#pragma once
// The about text (this service and the boards connected at the moment) in
// about.dat of the working configuration folder, and the package of the three
// debug logs that the remote diagnosis mails.

#include <QList>
#include <QString>
#include <cstdio>

// The four description texts of one connected board, as the registry gives
// them.
struct AboutBoard {
  QString driverVersion;
  QString firmwareVersion;
  QString description;
  QString serial;
};

// about.dat holds a few lines of text: a larger file is refused like a pipe
// in its place (named in the log, read as no text).
constexpr qint64 kMaxAboutFileBytes = qint64(1) << 20;

// The board model shown instead of the serial number for maker 17.
extern const char* const kAboutModelNumber;

// Open text file of LogToFile; null until its first successful call.
extern FILE* g_pLogFile;

// The about text for the given boards (in registry order), maker
// g_nManufacture and g_stOtherBoardInfo.
QString BuildAboutText(const QList<AboutBoard>& boards);
// The connected boards, in registry order.
QList<AboutBoard> ConnectedBoardsForAbout();

// Rewrites about.dat with the about text of the boards connected now.
void SaveAboutInfoToFile();
// The stored about text; empty when about.dat is missing or unreadable.
QString GetAboutData();
// Copies the stored about text (the previous run's) into the debug log:
// 1 logged, 0 not.
int AboutDatToLog();

// Results of MakeLogPackage.
enum LogPackageResult {
  LOGPACK_OK = 0,
  LOGPACK_NO_LOG_FOLDER = -8,  // the log folder does not exist
  LOGPACK_NOT_STARTED = -9,    // tar did not start within 30 s
  LOGPACK_NOT_FINISHED = -10,  // tar did not end within 30 s (it is killed)
  LOGPACK_NO_ARCHIVE = -12,    // tar failed or no archive was made
};
// Packs debug_pub.txt, debug_com.txt and debug_gui.txt of the log folder
// into debug.tar.gz there, with tar run in that folder; the process's current
// folder is never changed. Sets g_gui_szLogPath.
int MakeLogPackage();

// Copies sourceFolder/fileName into targetFolder (replacing a file of that
// name): 0; -1 no source folder, -2 the old file cannot be removed, -3 the
// copy failed.
int CopyFile(QString targetFolder, QString sourceFolder, QString fileName);
// Appends formatted text and a blank to lighttestdata.txt of the working
// folder (emptied by the first call of a run).
void LogToFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
