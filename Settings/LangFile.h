#pragma once
// One reading of a lang.dat: its bytes read once, judged, and parsed as the
// INI file (UTF-8) that the text lookup reads. The start-up's folder check and
// every lookup judge the file here, so a file that one refuses the other
// never takes.

#include <QHash>
#include <QString>

#include "Base/FileAccess.h"

// The texts a lang.dat gives, by key "STRID_<id>/LANG_<code>". A value that
// would show as nothing or as the missing-text mark is no text: empty, blanks
// only, "0", or a list (an unquoted comma makes one).
using LangTexts = QHash<QString, QString>;

// The file at a path as it was examined: whether it could be looked at, and
// which version of it was there.
struct LangFileStamp {
  int statError = 0;  // errno of stat (ENOENT: no file), 0 when it exists
  tessaly::files::FileIdentity file;
  bool operator==(const LangFileStamp& other) const { return statError == other.statError && file == other.file; }
};
LangFileStamp StampOfLangFile(const QString& path);

struct LangFileReading {
  bool exists = false;
  // Why the file's texts are not taken (empty when they are): it cannot be
  // opened or read, is no plain file, is too large, is no UTF-8 text, or
  // holds no text group.
  QString refusal;
  LangTexts texts;
  // The file that was read, from its open descriptor.
  LangFileStamp stamp;
};

// Reads the lang.dat at path; a missing file has exists false and no texts.
LangFileReading ReadLangFile(const QString& path);
// Why the lang.dat at path is refused, without parsing it; empty when it is
// read (or missing).
QString LangFileRefusal(const QString& path);
// The same judgement of bytes read whole: empty where they are a language
// file's texts.
QString LangTextRefusal(const QByteArray& bytes);
// The texts of the copy built into the program, read once.
const LangTexts& ShippedLangTexts();
// How many texts of the built-in copy texts lacks.
int TextsLackingFromShipped(const LangTexts& texts);
