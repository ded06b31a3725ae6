/*
 * Moves settings between a QSettings store and global variables, driven by tables of rows that
 * each name a path, a type, a global and a set of roles. The builder functions make the rows, and
 * the groups collect them. Reading, saving, dumping to the log and writing a default file each
 * walk a group, pick rows by role and then branch on the type. The rows hold bare pointers to the
 * globals, so type and size must match the variable behind them. A new type needs a case in
 * reading, in currentValue and in the dump.
 */
#include "Settings/SettingsKeys.h"

#include <QRegularExpression>
#include <QVariant>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/Password.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SettingsGroups.h"

namespace tessaly::settings {

namespace {

// The dump's function name: its lines keep the name they always had.
constexpr const char* kDumpFunction = "PutConfigInfoToLog";
// No password reaches the log, only this mark.
constexpr const char* kMaskedPassword = "***";

// The common start of all builders. The braces zero each member not set here, so a row has no dump
// label, no file text, no mask and size 0 until a builder says otherwise. The full int range means
// no limit beyond that of the global itself.
SettingsKey blank(const char* path, KeyType type, void* global, uint8_t roles) {
  SettingsKey key{};
  key.path = path;
  key.type = type;
  key.global = global;
  key.minimum = INT_MIN;
  key.maximum = INT_MAX;
  key.roles = roles;
  key.longText = LongText::Cut;
  return key;
}

// Takes what follows the first slash: "LAN/port" is dumped as "port". A path without a slash is
// used whole.
const char* keyName(const SettingsKey& key) {
  const char* slash = strchr(key.path, '/');
  return slash ? slash + 1 : key.path;
}

// Puts the word together byte by byte, so the result does not depend on the byte order of the
// machine. Bytes 00 00 80 3F give 0x3F800000, or 1065353216. Each byte is widened to unsigned
// first, since shifting a high byte by 24 as an int could run into the sign bit.
int32_t littleEndianWord(const uint8_t* b) {
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  return static_cast<int32_t>(v);
}

void readInt(QSettings& s, const SettingsGroup& group, const SettingsKey& key) {
  *static_cast<int32_t*>(key.global) =
      readBoundedInt(s, group.reader, key.path, key.defaultValue, key.minimum, key.maximum);
}

// An empty text keeps the field for TextIfGiven but clears it for Text. A text that is too long is
// either cut or refused, as the row says, and a refusal leaves the field exactly as it was.
void readText(QSettings& s, const SettingsGroup& group, const SettingsKey& key) {
  char* field = static_cast<char*>(key.global);
  const QString text = s.value(QLatin1String(key.path), QString()).toString();
  if (key.type == KeyType::TextIfGiven && text.isEmpty()) return;
  if (key.longText == LongText::Refuse) {
    // Measured in bytes of the system encoding, because that is what the field holds; one
    // character may take several. A field of 16 bytes accepts 15 and refuses 16, the last byte
    // being the terminator.
    if (static_cast<size_t>(toSystem(text).size()) > key.size - 1) {
      LogToDebugFile(DBG_GUI, group.reader, 3, "%s longer than %d bytes, refused, %s kept", key.path,
                     static_cast<int>(key.size) - 1, field[0] ? "previous value" : "empty value");
      return;
    }
  }
  if (!copyToField(field, key.size, text) && key.longText == LongText::Cut)
    LogToDebugFile(DBG_GUI, group.reader, 3, "%s longer than %d bytes, cut", key.path, static_cast<int>(key.size) - 1);
}

void readPassword(QSettings& s, const SettingsGroup& group, const SettingsKey& key) {
  char* field = static_cast<char*>(key.global);
  const QByteArray stored = toSystem(s.value(QLatin1String(key.path), QString()).toString());
  char work[kPasswdBufferSize] = {0};
  const int length = DecodePasswd(stored.constData(), work, sizeof work);
  // The whole field is zeroed first, so no tail of a longer earlier password stays behind. As at
  // most size - 1 bytes are copied, the last byte remains the terminator.
  memset(field, 0, key.size);
  const size_t n = qMin(static_cast<size_t>(length), static_cast<size_t>(key.size) - 1);
  memcpy(field, work, n);
  if (static_cast<size_t>(length) > n)
    LogToDebugFile(DBG_GUI, group.reader, 3, "%s longer than %d bytes, cut", key.path, static_cast<int>(key.size) - 1);
  memset(work, 0, sizeof work);
}

// Text that is no number also converts to 0.0 and so selects the built-in value without a log
// line.
void readFloat(QSettings& s, const SettingsGroup& group, const SettingsKey& key) {
  float& global = *static_cast<float*>(key.global);
  const double rate = s.value(QLatin1String(key.path), 0.0).toDouble();
  // A stored 0 (or nothing) selects the built-in coefficient, so no
  // coefficient can be set to 0 through the file.
  if (rate == 0.0) {
    // The comparison is made on the double, before narrowing, so a tiny value that is not 0 still
    // counts as given.
    global = key.defaultFloat;
  } else if (!std::isfinite(rate) || std::fabs(rate) > static_cast<double>(FLT_MAX)) {
    // The range is checked before the cast, because converting a double too large for a float is
    // undefined. A stored 1e39 exceeds FLT_MAX and gives the built-in value, as do infinity and
    // NaN.
    LogToDebugFile(DBG_GUI, group.reader, 3, "%s %s is no usable coefficient, built-in %f taken", key.path,
                   s.value(QLatin1String(key.path)).toString().left(40).toLocal8Bit().constData(),
                   static_cast<double>(key.defaultFloat));
    global = key.defaultFloat;
  } else {
    global = static_cast<float>(rate);
  }
}

// Picks the reader by type without looking at the roles, which is left to the callers.
void readRow(QSettings& s, const SettingsGroup& group, const SettingsKey& key) {
  switch (key.type) {
    case KeyType::Int: readInt(s, group, key); break;
    case KeyType::Text:
    case KeyType::TextIfGiven: readText(s, group, key); break;
    case KeyType::Password: readPassword(s, group, key); break;
    case KeyType::Float: readFloat(s, group, key); break;
    case KeyType::Mac:
      parseMacText(s.value(QLatin1String(key.path), QString()).toString(), static_cast<unsigned char*>(key.global));
      break;
    // These types are never taken from the file, so giving such a row kRead has no effect.
    case KeyType::IeeeWord:
    case KeyType::Constant:
    case KeyType::DriverVersion: break;
  }
}

// Gives the global's value in the form the file stores. An invalid QVariant stands for a type that
// has none, and saveKeys leaves such a key untouched.
QVariant currentValue(const SettingsKey& key) {
  switch (key.type) {
    case KeyType::Int: return *static_cast<const int32_t*>(key.global);
    case KeyType::Text:
    case KeyType::TextIfGiven: return fromSystem(static_cast<const char*>(key.global), key.size);
    // Widened to double to store it as a plain number; readFloat narrows it again.
    case KeyType::Float: return static_cast<double>(*static_cast<const float*>(key.global));
    case KeyType::Mac: return formatMacText(static_cast<const unsigned char*>(key.global));
    case KeyType::IeeeWord: return littleEndianWord(static_cast<const uint8_t*>(key.global));
    // Passwords are written by the dialogs that set them, scrambled.
    case KeyType::Password:
    case KeyType::Constant:
    case KeyType::DriverVersion: break;
  }
  return QVariant();
}

}  // namespace

// The default serves twice: as the value of a missing key when reading and as the value put into a
// default file. withFile separates the two.
SettingsKey intKey(const char* path, int32_t* global, int defaultValue, uint8_t roles) {
  SettingsKey key = blank(path, KeyType::Int, global, roles);
  key.defaultValue = defaultValue;
  key.fileValue = defaultValue;
  return key;
}

// The limits include both ends. A number outside them is replaced by the default, not moved to the
// nearest limit.
SettingsKey intKey(const char* path, int32_t* global, int defaultValue, int minimum, int maximum, uint8_t roles) {
  SettingsKey key = intKey(path, global, defaultValue, roles);
  key.minimum = minimum;
  key.maximum = maximum;
  return key;
}

// size is the full width of the field with its terminator and must not be 0, since the readers
// subtract 1 from it.
SettingsKey textKey(const char* path, char* field, size_t size, KeyType type, LongText longText, uint8_t roles) {
  SettingsKey key = blank(path, type, field, roles);
  key.size = static_cast<uint32_t>(size);
  key.longText = longText;
  return key;
}

// The mask is what keeps the password out of the dump, so a password row should be built here and
// not with textKey.
SettingsKey passwordKey(const char* path, char* field, size_t size, uint8_t roles) {
  SettingsKey key = textKey(path, field, size, KeyType::Password, LongText::Cut, roles);
  key.masked = true;
  return key;
}

SettingsKey floatKey(const char* path, float* global, float defaultValue, uint8_t roles) {
  SettingsKey key = blank(path, KeyType::Float, global, roles);
  key.defaultFloat = defaultValue;
  return key;
}

SettingsKey macKey(const char* path, unsigned char* mac, uint8_t roles) {
  return blank(path, KeyType::Mac, mac, roles);
}

// fileCurrent makes a default file take the word as it is in memory. The row still needs
// kDefaultFile among its roles to be written there.
SettingsKey ieeeKey(const char* path, uint8_t* word, uint8_t roles) {
  SettingsKey key = blank(path, KeyType::IeeeWord, word, roles);
  key.fileCurrent = true;
  return key;
}

// Has no global, so it must not get a role that would read, save or dump one; it exists for the
// default file alone.
SettingsKey constantKey(const char* path, int value) {
  SettingsKey key = blank(path, KeyType::Constant, nullptr, kDefaultFile);
  key.fileValue = value;
  return key;
}

SettingsKey constantKey(const char* path, const char* text) {
  SettingsKey key = blank(path, KeyType::Constant, nullptr, kDefaultFile);
  key.fileText = text;
  return key;
}

SettingsKey versionKey(const char* path) { return blank(path, KeyType::DriverVersion, nullptr, kDefaultFile); }

// Changes only what a default file receives. LAN/enableLan is written there as 1, yet a file
// without the key still reads as 0. The row is passed by value, so the result must be used.
SettingsKey withFile(SettingsKey key, int value) {
  key.roles |= kDefaultFile;
  key.fileValue = value;
  return key;
}

SettingsKey withFileText(SettingsKey key, const char* text) {
  key.roles |= kDefaultFile;
  key.fileText = text;
  return key;
}

// Suits the types currentValue can express, as writeDefaultKeys stores its result without a check.
SettingsKey withFileCurrent(SettingsKey key) {
  key.roles |= kDefaultFile;
  key.fileCurrent = true;
  return key;
}

// Only the pointer is kept, so the label must live as long as the row, as a string literal does.
SettingsKey withDumpLabel(SettingsKey key, const char* label) {
  key.dumpLabel = label;
  return key;
}

// Turns the four outcomes of parseIntText into a plain int. With LAN/port limited to 0..65535 and
// a default of 0, a stored 8080 is taken, while 70000 is logged and gives 0.
int readBoundedInt(QSettings& s, const char* reader, const char* path, int defaultValue, int minimum, int maximum) {
  const QVariant stored = s.value(QLatin1String(path));
  long long value = 0;
  switch (parseIntText(stored, minimum, maximum, &value)) {
    case IntText::Missing: return defaultValue;
    // A text that is no number has always read as 0.
    case IntText::NoNumber: return 0;
    // The cast loses nothing, because Fits means the number lies between two int limits.
    case IntText::Fits: return static_cast<int>(value);
    case IntText::OutOfRange: break;
  }
  // Taken as it stands, a number beyond the global's range would wrap into an
  // unrelated value.
  LogToDebugFile(DBG_GUI, reader, 3, "%s %s out of range, taken as %d", path,
                 stored.toString().left(40).toLocal8Bit().constData(), defaultValue);
  return defaultValue;
}

// Tells a missing key, a text that is no number and a number out of range apart, so that each
// caller can decide on its own. The output is 0 unless the result is Fits.
IntText parseIntText(const QVariant& stored, int minimum, int maximum, long long* value) {
  *value = 0;
  // A key that is present but empty is not missing: it goes on to the text branch and ends as
  // NoNumber.
  if (!stored.isValid()) return IntText::Missing;
  bool ok = false;
  long long number = 0;
  if (stored.userType() == QMetaType::QString) {
    const QString text = stored.toString();
    number = text.toLongLong(&ok);
    if (!ok) {
      // Digits that overflow even a 64-bit number are still a number, and
      // out of range.
      static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
      // "99999999999999999999" fails the conversion but matches, so it is out of range; "12x" and
      // "" do not match and are no number.
      return digits.match(text).hasMatch() ? IntText::OutOfRange : IntText::NoNumber;
    }
  } else {
    number = stored.toLongLong(&ok);
    if (!ok) return IntText::NoNumber;
  }
  // Compared as 64-bit values, before anything is narrowed to int, so 4294967297 is seen as too
  // large and not as 1.
  if (number < minimum || number > maximum) return IntText::OutOfRange;
  *value = number;
  return IntText::Fits;
}

// Rows are read in table order, and those without kRead are skipped; a caller can still fetch one
// of them with readKey.
void readKeys(QSettings& s, const SettingsGroup& group) {
  for (size_t i = 0; i < group.count; ++i)
    if (group.keys[i].roles & kRead) readRow(s, group, group.keys[i]);
}

// Ignores kRead on purpose of its callers: ReadAPField uses it for rows such as AP/ssid that are
// taken only under a condition. The path must match in full and in case, and an unknown one does
// nothing.
void readKey(QSettings& s, const SettingsGroup& group, const char* path) {
  for (size_t i = 0; i < group.count; ++i)
    if (strcmp(group.keys[i].path, path) == 0) readRow(s, group, group.keys[i]);
}

// role selects the rows, so the same table can serve different occasions of saving. Keys of other
// rows already in the store are not removed or changed.
void saveKeys(QSettings& s, const SettingsGroup& group, uint8_t role) {
  for (size_t i = 0; i < group.count; ++i) {
    const SettingsKey& key = group.keys[i];
    if (!(key.roles & role)) continue;
    const QVariant value = currentValue(key);
    if (value.isValid()) s.setValue(QLatin1String(key.path), value);
  }
}

// Logs the values in memory, not those in the file, so limits and defaults applied while reading
// are visible here.
void dumpKeys(const SettingsGroup& group) {
  LogToDebugFile(DBG_GUI, kDumpFunction, 6, "  %s", group.dumpHeader);
  for (size_t i = 0; i < group.count; ++i) {
    const SettingsKey& key = group.keys[i];
    if (!(key.roles & kDump)) continue;
    const char* label = key.dumpLabel ? key.dumpLabel : keyName(key);
    // Checked before the type, so a masked row never reaches the branches that print its global.
    if (key.masked) {
      LogToDebugFile(DBG_GUI, kDumpFunction, 6, "      %s:%s", label, kMaskedPassword);
      continue;
    }
    switch (key.type) {
      case KeyType::Int:
        LogToDebugFile(DBG_GUI, kDumpFunction, 6, "      %s:%d", label, *static_cast<const int32_t*>(key.global));
        break;
      case KeyType::Text:
      case KeyType::TextIfGiven:
      case KeyType::Password:
        // A fixed text field, printed within its width whether terminated or not.
        LogToDebugFile(DBG_GUI, kDumpFunction, 6, "      %s:%.*s", label, static_cast<int>(key.size),
                       static_cast<const char*>(key.global));
        break;
      case KeyType::Float:
        LogToDebugFile(DBG_GUI, kDumpFunction, 6, "      %s:%f", label,
                       static_cast<double>(*static_cast<const float*>(key.global)));
        break;
      case KeyType::Mac:
        LogToDebugFile(DBG_GUI, kDumpFunction, 6, "      %s:%s", label,
                       formatMacText(static_cast<const unsigned char*>(key.global)).toLatin1().constData());
        break;
      // Words, constants and the version are file-only keys.
      case KeyType::IeeeWord:
      case KeyType::Constant:
      case KeyType::DriverVersion: break;
    }
  }
}

// Fills a new settings file. The sources are tried in a fixed order: the driver version, the
// current global, the fixed text, an empty text for text rows, and last the number in fileValue.
void writeDefaultKeys(QSettings& s, const SettingsGroup& group) {
  for (size_t i = 0; i < group.count; ++i) {
    const SettingsKey& key = group.keys[i];
    if (!(key.roles & kDefaultFile)) continue;
    QVariant value;
    if (key.type == KeyType::DriverVersion) {
      char version[50] = {0};
      Pub_GetDriverVersion(version);
      value = QString::fromLatin1(version);
    } else if (key.fileCurrent) {
      value = currentValue(key);
    } else if (key.fileText != nullptr) {
      // Applies to rows of other types too: LAN/mac gets its zero address as text here, where
      // without one it would fall through to the number.
      value = QString::fromLatin1(key.fileText);
    } else if (key.type == KeyType::Text || key.type == KeyType::TextIfGiven) {
      value = QString("");
    } else {
      value = key.fileValue;
    }
    s.setValue(QLatin1String(key.path), value);
  }
}

}  // namespace tessaly::settings
