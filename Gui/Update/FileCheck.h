#pragma once
// The package check and installation of the software update: the MD5 check
// of a downloaded package, the unpacking of its installer entry and the hand-
// over to the desktop's package installer, and the move of a file between two
// folders.

#include <QString>

// The installer the update archive holds at its top level: the update's
// Debian package, which the desktop's package installer opens and installs
// after asking the user.
extern const char* const kInstallerEntry;

// 0 when the MD5 digest of the file equals expected (32 hexadecimal digits,
// either case, surrounding blanks ignored); non-zero otherwise. A file that
// cannot be opened or read never matches, nor does an expected digest that is
// not exactly 32 hexadecimal digits. The file is hashed in chunks.
int compareFileMD5(QString filePath, QString expected);

// Unpacks only kInstallerEntry of folder/archive into folder (tar with the
// folder as its working directory, never through a shell; owner and mode bits
// of the archive are not taken over) and, when it is a regular file, has the
// launcher open it. 0 when the open was requested; 1 when the folder is
// missing, the unpacking failed, the entry is not a regular file or the open
// failed. The process's current folder never changes.
int ReplaceFile_New(QString folder, QString archive);

// Moves fileName from sourceFolder to destFolder (replacing a file of that
// name there): 0; -1 no source folder; -2 the old file in the destination
// cannot be removed; -3 the copy failed (a missing source file included); -4
// copied, but the source file cannot be removed.
int moveFile(QString destFolder, QString sourceFolder, QString fileName);
