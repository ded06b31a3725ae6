#pragma once
// The about text (this service and the boards connected at the moment) in
// about.dat of the working configuration folder, and two small file
// operations (CopyFile, LogToFile).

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

// Copies sourceFolder/fileName into targetFolder (replacing a file of that
// name): 0; -1 no source folder, -2 the old file cannot be removed, -3 the
// copy failed.
int CopyFile(QString targetFolder, QString sourceFolder, QString fileName);
// Appends formatted text and a blank to lighttestdata.txt of the working
// folder (emptied by the first call of a run).
void LogToFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
