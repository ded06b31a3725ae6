#pragma once
// The key tables of serverconfig.dat. Each named group has one table whose
// rows say, once per key: where in the file (section/key), the type, the
// global it fills, the default, the bounds, whether it is masked, and which of
// the five users take it (the group reader, the group writer, the settings
// dump, the default file written on first start, the quit save). Those five
// walk the tables; the per-group functions (ReadCommonField, SaveCommonField,
// PutConfigInfoToLog, SetConfigInfo, ...) call them and add only what is not a
// key (hooks, forced values, the numbered point sets and presets).
//
// File order does not depend on the order of the rows (the INI writer sorts
// sections and keys); the dump prints the rows in table order.

#include <QSettings>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace tessaly::settings {

enum class KeyType : uint8_t {
  Int,          // int32 global; a number beyond its bounds keeps the default
  Text,         // char field, replaced whole by the stored text (missing: empty)
  TextIfGiven,  // char field, replaced only by a stored text that is not empty
  Password,     // scrambled in the file, plain in the field; dumped as ***
  Float,        // float global; 0, not finite or beyond float range: the default
  Mac,          // six bytes, "00-1A-2B-3C-4D-5E" in the file
  IeeeWord,     // four bytes of g_cMainIEEE as one little-endian int (written only)
  Constant,     // no global: a fixed value only the default file writes
  DriverVersion,  // the build's driver version (default file only)
};

// Which users take a row.
enum KeyRole : uint8_t {
  kRead = 1,
  kSave = 2,
  kDump = 4,
  kQuit = 8,
  kDefaultFile = 16,
  // Saved at quit only when COMMON/savelangtype is 1.
  kQuitIfSaveLang = 32,
};

// What a text that does not fit its field becomes.
enum class LongText : uint8_t {
  Cut,          // cut at a character boundary, logged
  CutQuietly,   // cut at a character boundary
  Refuse,       // the field keeps its value, logged: a cut host or path names another
};

struct SettingsKey {
  const char* path;  // "SECTION/key"
  KeyType type;
  void* global;      // nullptr for Constant and DriverVersion
  uint32_t size;     // bytes of a text field
  int defaultValue;  // Int: missing key (and out of bounds); Constant/default file: the value
  int minimum;
  int maximum;
  float defaultFloat;
  uint8_t roles;
  bool masked;
  LongText longText;
  const char* dumpLabel;  // the dump's name for the key; nullptr: the key name
  const char* fileText;   // Text/Mac/Constant value in the default file; nullptr: the default file
                          // writes Int rows' fileValue
  int fileValue;          // Int row's value in the default file
  bool fileCurrent;       // the default file writes the global's current value
};

struct SettingsGroup {
  const char* dumpHeader;  // the dump's header line
  const char* reader;      // the reader's function name, for its log lines
  const SettingsKey* keys;
  size_t count;
};

// The roles of an ordinary key: read with its group, saved by it, dumped.
constexpr uint8_t kReadSaveDump = kRead | kSave | kDump;

// The group of a table function over its static key array.
template <size_t N>
SettingsGroup makeGroup(const char* dumpHeader, const char* reader, const SettingsKey (&keys)[N]) {
  return SettingsGroup{dumpHeader, reader, keys, N};
}

// Row builders. Bounds default to the whole int range.
SettingsKey intKey(const char* path, int32_t* global, int defaultValue, uint8_t roles);
SettingsKey intKey(const char* path, int32_t* global, int defaultValue, int minimum, int maximum, uint8_t roles);
SettingsKey textKey(const char* path, char* field, size_t size, KeyType type, LongText longText, uint8_t roles);
SettingsKey passwordKey(const char* path, char* field, size_t size, uint8_t roles);
SettingsKey floatKey(const char* path, float* global, float defaultValue, uint8_t roles);
SettingsKey macKey(const char* path, unsigned char* mac, uint8_t roles);
SettingsKey ieeeKey(const char* path, uint8_t* word, uint8_t roles);
SettingsKey constantKey(const char* path, int value);
SettingsKey constantKey(const char* path, const char* text);
SettingsKey versionKey(const char* path);
// The row with another default-file value, dump label or current-value flag.
SettingsKey withFile(SettingsKey key, int value);
SettingsKey withFileText(SettingsKey key, const char* text);
SettingsKey withFileCurrent(SettingsKey key);
SettingsKey withDumpLabel(SettingsKey key, const char* label);

// The users. Each takes the rows that carry its role.
void readKeys(QSettings& settings, const SettingsGroup& group);
// Reads one row by its path, whatever its roles (rows read only under a condition).
void readKey(QSettings& settings, const SettingsGroup& group, const char* path);
void saveKeys(QSettings& settings, const SettingsGroup& group, uint8_t role = kSave);
void dumpKeys(const SettingsGroup& group);
void writeDefaultKeys(QSettings& settings, const SettingsGroup& group);

// An integer text read as the INI file holds it: the value and whether it is
// a number at all, and if so whether it fits [minimum, maximum].
enum class IntText { Missing, NoNumber, Fits, OutOfRange };
IntText parseIntText(const QVariant& stored, int minimum, int maximum, long long* value);

// An integer key outside the tables (the numbered point sets and presets),
// read by the same rule as a table row: missing gives defaultValue, no number
// 0, a number beyond [minimum, maximum] defaultValue with a log line of reader.
int readBoundedInt(QSettings& settings, const char* reader, const char* path, int defaultValue,
                   int minimum = INT_MIN, int maximum = INT_MAX);

// Every group table, in the dump's order.
const SettingsGroup& commonKeys();
const SettingsGroup& mtKeys();
const SettingsGroup& tuioKeys();
const SettingsGroup& screenResolutionKeys();
const SettingsGroup& pathKeys();
const SettingsGroup& hotkeysetKeys();
const SettingsGroup& scansetKeys();
const SettingsGroup& connectionKeys();
const SettingsGroup& languageKeys();
const SettingsGroup& irParamKeys();
const SettingsGroup& psParamKeys();
const SettingsGroup& emParamKeys();
const SettingsGroup& emirParamKeys();
const SettingsGroup& lanKeys();
const SettingsGroup& diagnoseKeys();
const SettingsGroup& boardPositionKeys();
const SettingsGroup& boardScreen1Keys();
const SettingsGroup& boardScreen2Keys();
const SettingsGroup& apKeys();
const SettingsGroup& capParamKeys();
const SettingsGroup& ledKeys();
const SettingsGroup& noDriverCalibrateKeys();
const SettingsGroup& projectorKeys();

// Every group, in the dump's order.
const SettingsGroup* const* allGroups(size_t* count);

}  // namespace tessaly::settings
