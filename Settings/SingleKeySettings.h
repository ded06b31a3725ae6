#pragma once
// One key of an INI file at a time: each call opens the file, does its one
// access and closes it again, so it always sees what the file holds on disk.
// Keys are "GROUP/key"; a missing file reads like a file without the key.
//
// Numeric readers use the "UTF-8" codec; text and list readers and the writer
// use the system codec. Data files may carry a note behind a slash
// ("5/five"); the note readers keep what stands before the first "/".

#include <QList>
#include <QString>
#include <QVariant>

constexpr int CONFIG_KEY_MISSING = -100;  // integer readers: the key is absent
constexpr int CONFIG_VALUE_EMPTY = -99;   // note readers: the value is empty

// The value as a decimal integer: -100 missing, 0 empty or not a number,
// -1 for a null argument.
int GetConfigValue(const char* key, const char* path);
// The value as a floating-point number: 0.0 missing, -1.0 for a null argument.
double GetConfigValueDouble(const char* key, const char* path);
// The value as text, unchanged; empty when missing.
QString GetConfigString(const char* key, const char* path);
// Writes one key into an existing file and syncs it; a missing file is not
// created. A settings file's key that is not written is held with the
// settings the service holds (IniFile::holdUnsaved).
void ChangeConfigInfo(const char* key, const QVariant& value, const char* path);

// Note syntax: -100 missing, -99 empty, -1 null argument.
int GetNoteCfgValue(const char* key, const char* path);
// Note syntax: 0.0 missing, -99.0 empty, -1.0 null argument.
double GetNoteCfgDoubleValue(const char* key, const char* path);
// Note syntax, text: the part before the first "/", trimmed.
QString GetNoteCfgString(const char* key, const char* path);
// A comma-separated value as texts, its first empty element removed. A value
// without a comma is no list: the result is empty.
QList<QVariant> GetNoteCfgList(const char* key, const char* path);

int GetDualInfo(const char* path);         // COMMON/DUAL
int GetManufactureInfo(const char* path);  // COMMON/manufacture
