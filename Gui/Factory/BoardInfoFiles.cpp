/*
 * Loads the board and keyboard descriptions from the INI files boardinfo.dat and keyboard.dat into
 * global tables. Board groups are numbered from 1; the boardtype of a group selects a family, and
 * the group goes into that family's next free record, first the common keys, then the family's
 * parameter bytes. Key lookups come down to one raw read, which uses a parse already open on the
 * thread or else parses the file for that single lookup. A missing key reads as -1 throughout, so
 * a -1 written in the file can't be told from an absent key. The tables and counters are plain
 * globals without a lock.
 */
#include "Gui/Factory/BoardInfoFiles.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/IniFile.h"

// Each table goes with the count below it, which is both the number of complete records and the
// index of the next free one.
tagBoardInfo g_stIRBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurIrNum = 0;
tagBoardInfo g_stEMBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurEmNum = 0;
tagBoardInfo g_stARBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurArNum = 0;
tagBoardInfo g_stOTBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurOtNum = 0;
tagBoardInfo g_stEIBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurEiNum = 0;
tagBoardInfo g_stMIRBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurMiNum = 0;
tagBoardInfo g_stEINewBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurEiNewNum = 0;
tagBoardInfo g_stNewMIRBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurNewMiNum = 0;
tagBoardInfo g_stCapBoardInfo[BOARDINFO_TABLE_SIZE] = {};
int g_nCurCapNum = 0;

// Highest group number that GetConfigBoardInfo tries.
int g_nNum = 500;

// Row i comes from group i + 1 of keyboard.dat.
tagKeyBoardInfo g_stKeyBoardInfo[KEYBOARD_ROW_NUM] = {};
// Running counters of the row being read. GetKeyBoardInfo clears them before each row and copies
// them into it afterwards, so after a load they still hold the last row's numbers.
int g_nTotalKeyNum = 0;
int g_gui_nLeftKeyNum = 0;
int g_gui_nRightKeyNum = 0;
int g_gui_nBottomKeyNum = 0;

tagBoardInfo g_stBoardInfoRead = {};
tagKeyBoardInfo g_stKeyInfoRead = {};
int g_nBoardType = -1;

struct BoardFileReading::Parse {
  // One open parse of a file. The path is kept beside it because lookups find a parse by comparing
  // path text.
  explicit Parse(const QString& path) : file(path), ini(path, tessaly::settings::Codec::Utf8) {}
  QString file;
  tessaly::settings::IniFile ini;
  // The reading that was innermost when this one opened; the links form a stack that is searched
  // from the inside out.
  Parse* outer = nullptr;
};

namespace {

// Size of the path buffers; snprintf cuts a longer path to 399 characters and the terminator.
constexpr int kPathLen = 400;
// Holds the last text GetBoardInfoCfgString returned; the next call overwrites it.
char s_acText[BOARDINFO_TEXT_SIZE];

bool fileExists(const char* path) { return access(path, F_OK) == 0; }

// The readings open on this thread, innermost first.
thread_local BoardFileReading::Parse* t_readings = nullptr;

// The raw text of one key of group n, "-1" when the key is missing. Qt's INI
// rules apply: a value with a comma is a list and reads as empty text, and
// ";" starts a comment.
QString rawValue(int n, const QString& key, const char* path) {
  // The same decoding as in the BoardFileReading constructor, so that equal paths compare equal.
  // The match is on text alone: another spelling of the same path finds no open reading.
  const QString file = QString::fromLocal8Bit(path);
  const QString name = QString::number(n) + "/" + key;
  for (const BoardFileReading::Parse* r = t_readings; r != nullptr; r = r->outer)
    if (r->file == file) return r->ini.settings().value(name, -1).toString();
  // No reading is open for this path, so the file is parsed just for this key. Correct but slow,
  // which is why the loaders open a BoardFileReading first.
  tessaly::settings::IniFile ini(file, tessaly::settings::Codec::Utf8);
  return ini->value(name, -1).toString();
}

// The value with its trailing comment cut off at the first "/".
QString value(int n, const char* key, const char* path) {
  // Example: "12/left edge" gives "12", and "12 / left edge" gives "12 " with a blank that the
  // callers trim. A value that itself needs a slash can't be stored.
  QString text = rawValue(n, QString::fromLatin1(key), path);
  const int slash = text.indexOf('/');
  if (slash >= 0) text.truncate(slash);
  return text;
}

// Text that is empty or not a number gives 0, not -1, so callers that test for -1 see such a key
// as present.
int toInt(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

// The low 8 bits of an unsigned 16-bit number (0 when it doesn't convert).
unsigned char toByte(const QString& text, int base, bool* ok) {
  // Example: "300" is 0x12C and gives 0x2C, 44. "70000" is beyond 16 bits and "-1" is negative, so
  // both clear ok and give 0; a missing key, read as "-1", therefore fails here.
  return static_cast<unsigned char>(text.trimmed().toUShort(ok, base) & 0xFF);
}

// A text into a fixed-width field, always zero-terminated; a longer text is
// cut (and logged) rather than written past the field.
void copyText(char* field, std::size_t size, const char* text, int n, const char* key) {
  const std::size_t len = std::strlen(text);
  if (len >= size) {
    LogToDebugFile(DBG_GUI, "GetBoardCommonInfo", 3, "(Num:%d)(%s) text of %zu bytes cut to %zu", n, key, len,
                   size - 1);
  }
  // At most size - 1 bytes, leaving room for the terminator written below. This needs a size of at
  // least 1.
  const std::size_t copy = len < size ? len : size - 1;
  std::memcpy(field, text, copy);
  field[copy] = '\0';
}

// Shared body of the two public integer readers, which differ only in the line logged for a null
// path. The result is -1 for a null path, an absent file or a missing key. The file's existence is
// checked at every lookup, even while a reading is open.
int intReader(int n, const char* key, const char* path, const char* nullLine) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, "GetBoardInfoCfgValue", 6, "%s", nullLine);
    return -1;
  }
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, "GetBoardInfoCfgValue", 6, "file:%s not exists", path);
    return -1;
  }
  return toInt(value(n, key, path));
}

// A family's parameter bytes, one key per byte of dst from index 0.
int readParmBytes(int n, const char* path, unsigned char* dst, const char* const* keys, int count) {
  for (int k = 0; k < count; ++k) {
    // Only -1, meaning no path or no file, ends the loop. A value that doesn't convert comes back
    // as -2 or -3, is already logged, and the next key follows. Bytes stored before an abort stay
    // in dst.
    if (GetBoardInfoCfgChar(n, keys[k], dst[k], path) == -1) {
      CfgBoardInfoError(n, keys[k], path);
      return -2;
    }
  }
  return 0;
}

// Null checks of the family readers, with each reader's own lines.
bool familyArgsOk(const tagBoardInfo* record, const char* path, const char* fn, int level, const char* recordLine,
                  const char* pathLine) {
  // The caller passes its own name as fn, since __FUNCTION__ used here would put this helper's
  // name in the log.
  if (record == nullptr) {
    LogToDebugFile(DBG_GUI, fn, level, "%s", recordLine);
    return false;
  }
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, level, "%s", pathLine);
    return false;
  }
  return true;
}

// The order is the byte layout: maxpoints lands in parm[0] and idMoveCharg in parm[10]. Reordering
// the names moves the bytes, and both users pass the length 11 by hand.
const char* const kMultiKeys[] = {"maxpoints", "rove",        "systemmaxpts", "steptimes", "heartbeat", "mirroring",
                                  "stDiffRange", "noDiffRange", "layoutDiff", "maxGroupR", "idMoveCharg"};

using FamilyReader = int (*)(int, tagBoardInfo*, const char*);
// One family-specific reader with the log line and level for its failure. A null reader marks the
// end of the steps.
struct FamilyStep {
  FamilyReader reader;
  const char* errorLine;
  int errorLevel;
};
// Ties a family to its table, its counter and up to two readers, run in order. Steps that aren't
// listed are zero-initialised and so end the list.
struct Family {
  const char* label;
  tagBoardInfo* table;
  int* count;
  // Stands for the whole family in log lines, even when the record has the family's second type.
  int firstType;
  FamilyStep steps[2];
};

// familyOf addresses these entries by position, so a new family belongs at the end or the indexes
// there must change too.
Family s_families[] = {
    {"IR", g_stIRBoardInfo, &g_nCurIrNum, BOARD_IR, {{GetIRUniqueCfgInfo, "Error:GetIRUniqueCfgInfo() error", 6}}},
    {"EM", g_stEMBoardInfo, &g_nCurEmNum, BOARD_EM, {{GetEMUniqueCfgInfo, "Error:GetEMUniqueCfgInfo error", 6}}},
    {"PS", g_stARBoardInfo, &g_nCurArNum, BOARD_PS, {}},
    {"CCD", g_stOTBoardInfo, &g_nCurOtNum, BOARD_CCD, {{GetOTUniqueCfgInfo, "Error:GetOTUniqueCfgInfo error", 6}}},
    {"EMIR",
     g_stEIBoardInfo,
     &g_nCurEiNum,
     BOARD_EMIR,
     {{GetEIIRUniqCfgInfo, "Error:EmIr board Get IRUniqueCfgInfo Error", 6},
      {GetEMUniqueCfgInfo, "Error: EmIr board Get EMUnique CfgInfo Error", 6}}},
    {"MultiIR",
     g_stMIRBoardInfo,
     &g_nCurMiNum,
     BOARD_IR_MULTI,
     {{GetMultiIRUniqCfgInfo, "Error: MultiIr board Get MultiIRUniq CfgInfo Error", 3}}},
    {"EMIR_NEW",
     g_stEINewBoardInfo,
     &g_nCurEiNewNum,
     BOARD_NEW_EMIR,
     {{GetEIIRUniqCfgInfo, "Error:EmIrNew board Get IRUniqueCfgInfo Error", 6}}},
    {"IR_NEXT",
     g_stNewMIRBoardInfo,
     &g_nCurNewMiNum,
     BOARD_IR_MULTI2,
     {{GetMultiIRUniqCfgInfo, "Error: NewMultiIr board Get MultiIRUniq CfgInfo Error", 3}}},
    {"Cap", g_stCapBoardInfo, &g_nCurCapNum, BOARD_CAP, {{GetCapUniqueCfgInfo, "Error:Cap board Get CapUnique CfgInfo Error", 6}}},
};

// Maps a board type to its family; two pairs of types share one table each. Null means the type
// has no table, and GetConfigBoardInfo then skips the group.
Family* familyOf(int type) {
  switch (type) {
    case BOARD_IR: return &s_families[0];
    case BOARD_EM: case BOARD_EM2: return &s_families[1];
    case BOARD_PS: return &s_families[2];
    case BOARD_CCD: return &s_families[3];
    case BOARD_EMIR: return &s_families[4];
    case BOARD_IR_MULTI: case BOARD_IR_MULTI_BEYOND: return &s_families[5];
    case BOARD_NEW_EMIR: return &s_families[6];
    case BOARD_IR_MULTI2: return &s_families[7];
    case BOARD_CAP: return &s_families[8];
    default: return nullptr;
  }
}

// An integer key that the entry cannot do without.
bool mandatory(int n, const char* key, const char* path, int32_t& field) {
  // The field is written before the test, so it holds -1 after a failure.
  field = GetBoardInfoCfgValue(n, key, path);
  if (field != -1) return true;
  CfgBoardInfoError(n, key, path);
  return false;
}

// An integer key whose absence takes a default (-1 reads as missing).
int32_t withDefault(int n, const char* key, const char* path, int32_t fallback) {
  // The fallback covers only a missing key. A value that isn't a number gives 0, whatever the
  // fallback.
  const int v = GetBoardInfoCfgValue(n, key, path);
  return v == -1 ? fallback : v;
}

}  // namespace

BoardFileReading::BoardFileReading(const char* path) {
  if (path == nullptr) return;
  const QString file = QString::fromLocal8Bit(path);
  // When the thread already has this file open, parse_ stays null and lookups use the outer parse.
  // That lets GetBoardCommonInfo open a reading of its own inside GetConfigBoardInfo without
  // parsing again.
  for (const Parse* r = t_readings; r != nullptr; r = r->outer)
    if (r->file == file) return;
  parse_ = std::make_unique<Parse>(file);
  parse_->outer = t_readings;
  t_readings = parse_.get();
}

BoardFileReading::~BoardFileReading() {
  // Takes this parse off the stack before the member frees it. Readings must end in the reverse
  // order of their opening, on the thread that opened them, as local objects do; otherwise
  // t_readings could point to a freed parse.
  if (parse_ != nullptr) t_readings = parse_->outer;
}

int GetBoardInfoCfgValue(int n, const char* key, const char* path) {
  return intReader(n, key, path, "pszBoardInfoDatPath == NULL");
}

int GetKeyBoardInfoValue(int n, const char* key, const char* path) {
  return intReader(n, key, path, "pszKeyBoardDatPath == NULL");
}

// Returns 0 on success, -1 without a path or file, -2 when a voltage can't be used and -3 when a
// whole number doesn't convert. After -2 out is unchanged; after -3 it is 0.
int GetBoardInfoCfgChar(int n, const char* key, unsigned char& out, const char* path) {
  const char* fn = __FUNCTION__;
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pszBoardInfoDatPath == NULL");
    return -1;
  }
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "file: %s not exists", path);
    return -1;
  }
  const QString text = value(n, key, path);
  // These two keys hold a fractional voltage and the others a whole number, so the key's name
  // chooses the conversion.
  if (std::strcmp(key, "voltageadjust") == 0 || std::strcmp(key, "lowlimit") == 0) {
    bool ok = false;
    const float volts = text.trimmed().toFloat(&ok);
    if (!ok) {
      LogToDebugFile(DBG_GUI, fn, 6, "(%s) szValue.toFloat() error", key);
      return -2;
    }
    // The board takes the voltage in 1/51 V steps; the product's low byte.
    const float steps = volts * 51.0f;
    // Converting a float outside the int range is undefined in C++, so it is refused before the
    // cast. The upper bound is 2^31 because a float can't hold 2^31 - 1 exactly.
    if (!std::isfinite(steps) || steps <= -2147483648.0f || steps >= 2147483648.0f) {
      // No byte comes out of a voltage beyond any board's; taken as no number.
      LogToDebugFile(DBG_GUI, fn, 6, "(%s) szValue.toFloat() error", key);
      return -2;
    }
    // The cast drops the fraction: 2.5 V gives 127.5 and stores 127, and 5 V stores 255. Above
    // that the byte wraps: 5.1 V gives 260 and stores 4.
    out = static_cast<unsigned char>(static_cast<int>(steps) & 0xFF);
    return 0;
  }
  bool ok = false;
  out = toByte(text, 10, &ok);
  if (!ok) {
    LogToDebugFile(DBG_GUI, fn, 6, "(Num:%d)(%s)   %s toUShort() error", n, key, text.toLocal8Bit().constData());
    return -3;
  }
  return 0;
}

// Like GetBoardInfoCfgChar but in base 16 and without the voltage keys: "1F" gives 31. A missing
// key gives -3 and sets out to 0.
int GetBoardInfoCfgCharHex(int n, const char* key, unsigned char& out, const char* path) {
  const char* fn = __FUNCTION__;
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pszBoardInfoDatPath == NULL");
    return -1;
  }
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "file:%s not exists", path);
    return -1;
  }
  const QString text = value(n, key, path);
  bool ok = false;
  out = toByte(text, 16, &ok);
  if (!ok) {
    LogToDebugFile(DBG_GUI, fn, 6, "(Num:%d)(%s)  %s toUShort() error", n, key, text.toLocal8Bit().constData());
    return -3;
  }
  return 0;
}

// The result points to a shared buffer, so copy it before the next call. Null means no path or no
// file; a missing key comes back as the text "-1".
const char* GetBoardInfoCfgString(int n, const char* key, const char* path) {
  const char* fn = __FUNCTION__;
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pszBoardInfoDatPath == NULL");
    return nullptr;
  }
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "file: %s not exists", path);
    return nullptr;
  }
  const QByteArray text = value(n, key, path).trimmed().toLocal8Bit();
  int len = text.size();
  // The limit counts bytes of the local encoding, not characters, and keeps one byte for the
  // terminator.
  if (len > BOARDINFO_TEXT_SIZE - 1) {
    LogToDebugFile(DBG_GUI, fn, 3, "(Num:%d)(%s) value of %d bytes cut to %d", n, key, len, BOARDINFO_TEXT_SIZE - 1);
    len = BOARDINFO_TEXT_SIZE - 1;
  }
  std::memcpy(s_acText, text.constData(), static_cast<std::size_t>(len));
  s_acText[len] = '\0';
  return s_acText;
}

void CfgBoardInfoError(int n, const char* key, const char* path) {
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "szBoardInfoDatPath == NULL");
    return;
  }
  // Room for the longest path built here plus the group number, the key and the fixed words;
  // snprintf cuts anything longer.
  char line[kPathLen + 128];
  std::snprintf(line, sizeof line, "%d/%s not found in %s", n, key, path);
  LogToDebugFile(DBG_GUI, __FUNCTION__, 6, "%s", line);
}

// Fills the part of a record that all families share. Returns -1 for a null argument or when the
// texts can't be read, -2 when a mandatory key is missing; the record may then be partly filled.
// With extended false, the fields from maxpoints on are left as they were.
int GetBoardCommonInfo(int n, tagBoardInfo* record, const char* path, bool extended) {
  const char* fn = __FUNCTION__;
  if (record == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pstBoardInfo == NULL");
    return -1;
  }
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pszBoardInfoDatPath == NULL");
    return -1;
  }
  const BoardFileReading reading(path);
  // Tries all three texts before any field is written, so a file that can't be read leaves the
  // record untouched.
  for (const char* key : {"subtype", "serialnum", "bomno"}) {
    if (GetBoardInfoCfgString(n, key, path) == nullptr) {
      LogToDebugFile(DBG_GUI, fn, 6, "GetBoardInfoCfgString() == NULL");
      return -1;
    }
  }
  struct TextKey {
    const char* key;
    char* field;
    std::size_t size;
  };
  const TextKey texts[] = {{"subtype", record->acSubType, sizeof record->acSubType},
                           {"serialnum", record->serialnum, sizeof record->serialnum},
                           {"bomno", record->bomno, sizeof record->bomno}};
  for (const TextKey& t : texts) {
    const char* text = GetBoardInfoCfgString(n, t.key, path);
    if (text == nullptr) return -1;  // the file went away meanwhile
    // Must come before the next turn of the loop, which reuses the buffer text points to.
    copyText(t.field, t.size, text, n, t.key);
  }

  struct IntKey {
    const char* key;
    int32_t* field;
  };
  // boardtype has to be in this list, because the branches below read it from the record.
  const IntKey layout[] = {{"boardtype", &record->boardtype},         {"expresskey", &record->expresskey},
                           {"lefthotkeynum", &record->nLeftHotkeyNum}, {"righthotkeynum", &record->nRightHotkeyNum},
                           {"bottomhotkeynum", &record->nBottomHotkeyNum}, {"hotkeywidth", &record->hotkeywidth},
                           {"hotkeyheight", &record->hotkeyheight},   {"hotkeyinterval", &record->hotkeyinterval},
                           {"hardkeynum", &record->hardkeynum},       {"keytype", &record->keytype}};
  for (const IntKey& k : layout) {
    if (!mandatory(n, k.key, path, *k.field)) return -2;
  }
  const int type = record->boardtype;
  // BOARD_EMIR entries need no rectangle keys; their rectangle fields keep their earlier values.
  if (type != BOARD_EMIR) {
    const IntKey rects[] = {{"SCRX0", &record->SCRX0}, {"SCRY0", &record->SCRY0}, {"SCRX1", &record->SCRX1},
                            {"SCRY1", &record->SCRY1}, {"hotLX0", &record->hotLX0}, {"hotLY0", &record->hotLY0},
                            {"hotLX1", &record->hotLX1}, {"hotLY1", &record->hotLY1}, {"hotRX0", &record->hotRX0},
                            {"hotRY0", &record->hotRY0}, {"hotRX1", &record->hotRX1}, {"hotRY1", &record->hotRY1},
                            {"hotBX0", &record->hotBX0}, {"hotBY0", &record->hotBY0}, {"hotBX1", &record->hotBX1},
                            {"hotBY1", &record->hotBY1}};
    for (const IntKey& k : rects) {
      if (!mandatory(n, k.key, path, *k.field)) return -2;
    }
  }

  record->specialkey = withDefault(n, "specialkey", path, 0);
  // The nine key codes are read only when specialkey is exactly 1. A code that is missing or not
  // hexadecimal becomes 0 without failing the entry.
  if (record->specialkey == 1) {
    struct HexKey {
      const char* key;
      unsigned char* field;
    };
    const HexKey codes[] = {{"leftk0", &record->leftk0},     {"leftk1", &record->leftk1},
                            {"leftk2", &record->leftk2},     {"rightk0", &record->rightk0},
                            {"rightk1", &record->rightk1},   {"rightk2", &record->rightk2},
                            {"bottomk0", &record->bottomk0}, {"bottomk1", &record->bottomk1},
                            {"bottomk2", &record->bottomk2}};
    for (const HexKey& k : codes) {
      if (GetBoardInfoCfgCharHex(n, k.key, *k.field, path) == -1) {
        CfgBoardInfoError(n, k.key, path);
        return -2;
      }
    }
  }

  // Missing counts are logged and become 0, but unlike the layout keys they don't reject the
  // entry.
  record->parmnum = GetBoardInfoCfgValue(n, "parmnum", path);
  if (record->parmnum == -1) {
    CfgBoardInfoError(n, "parmnum", path);
    record->parmnum = 0;
  }
  if (type == BOARD_EMIR) {
    record->parmnum2 = GetBoardInfoCfgValue(n, "parmnum2", path);
    if (record->parmnum2 == -1) {
      CfgBoardInfoError(n, "parmnum2", path);
      record->parmnum2 = 0;
    }
  }
  // The gains take no default: a missing one stays -1 in the record.
  record->bottomGain = GetBoardInfoCfgValue(n, "bottomGain", path);
  record->rightGain = GetBoardInfoCfgValue(n, "rightGain", path);
  record->topGain = GetBoardInfoCfgValue(n, "topGain", path);
  record->leftGain = GetBoardInfoCfgValue(n, "leftGain", path);
  record->supportges = withDefault(n, "supportges", path, 0);
  record->gesstartY = withDefault(n, "gesstartY", path, 0);
  record->gesendy = withDefault(n, "gesendy", path, 0);
  if (!extended) return 0;

  record->maxpoints = withDefault(n, "maxpoints", path, 0);
  record->mirroring = withDefault(n, "mirroring", path, 0);
  record->nodriverkx = withDefault(n, "nodriverkx", path, 4096);
  record->nodriverky = withDefault(n, "nodriverky", path, 4096);
  record->nodriverxoff = withDefault(n, "nodriverxoff", path, 0);
  record->nodriveryoff = withDefault(n, "nodriveryoff", path, 0);
  struct ByteKey {
    const char* key;
    uint8_t* field;
    int fallback;
  };
  // The port defaults are character codes, 'B' being 66. The file must give the number as well:
  // "66" stores 'B', while the letter B isn't a number and stores 0.
  const ByteKey pins[] = {{"nlport", &record->nlport, 'B'},   {"nlpin", &record->nlpin, 5},
                          {"i2ctype", &record->i2ctype, 1},   {"sclport", &record->sclport, 'B'},
                          {"sclpin", &record->sclpin, 6},     {"sdaport", &record->sdaport, 'B'},
                          {"sdapin", &record->sdapin, 7}};
  for (const ByteKey& k : pins) *k.field = static_cast<uint8_t>(withDefault(n, k.key, path, k.fallback));
  // Copies of the gesture values read above, so those must be read first. supportges is narrowed
  // to its low byte.
  record->supportges2 = static_cast<uint8_t>(record->supportges);
  record->gesstartY2 = record->gesstartY;
  record->gesendy2 = record->gesendy;
  const ByteKey lines[] = {{"sinport", &record->sinport, 'C'},     {"sinpin", &record->sinpin, 10},
                           {"ackport", &record->ackport, 'C'},     {"ackpin", &record->ackpin, 11},
                           {"ledport", &record->ledport, 'B'},     {"ledpin", &record->ledpin, 2},
                           {"supportpen", &record->supportpen, 1}, {"penreserve", &record->penreserve, 255}};
  for (const ByteKey& k : lines) *k.field = static_cast<uint8_t>(withDefault(n, k.key, path, k.fallback));
  // A negative extranum other than -1 is stored as it is, and the loop below then reads nothing.
  int extra = withDefault(n, "extranum", path, 0);
  // sizeof counts bytes, so this equals the number of slots only while extraparm has one-byte
  // elements.
  constexpr int kExtraRoom = static_cast<int>(sizeof record->extraparm);
  if (extra > kExtraRoom) {
    LogToDebugFile(DBG_GUI, fn, 3, "(Num:%d) extranum %d cut to %d", n, extra, kExtraRoom);
    extra = kExtraRoom;
  }
  record->extranum = extra;
  for (int i = 0; i < extra; ++i) {
    char key[16];
    // Keys run P0, P1 and so on. P0 to P2 are the same names that GetEMUniqueCfgInfo reads from a
    // group.
    std::snprintf(key, sizeof key, "P%d", i);
    record->extraparm[i] = static_cast<uint8_t>(withDefault(n, key, path, 0));
  }
  return 0;
}

int GetIRUniqueCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (!familyArgsOk(record, path, __FUNCTION__, 6, "pstBoardInfo == NULL", "pszBoardInfoDatPath == NULL")) return -1;
  // The position in the list is the index in parm: penmode is parm[0], CXY is parm[14].
  // voltageadjust and lowlimit, parm[6] and parm[7], are scaled from volts on the way.
  static const char* const keys[] = {"penmode",  "smoothness", "sensitivity", "stability", "halfsleeptime",
                                     "sleepscaninterval", "voltageadjust", "lowlimit", "X0", "X1",
                                     "Y0",       "Y1",         "FX",          "FY",        "CXY"};
  return readParmBytes(n, path, record->parm, keys, 15);
}

int GetOTUniqueCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (!familyArgsOk(record, path, __FUNCTION__, 6, "pstBoardInfo == NULL", "pszBoardInfoDatPath == NULL")) return -1;
  // Fills parm[0] to parm[6] in this order.
  static const char* const keys[] = {"L0", "L1", "T0", "T1", "T2", "V0", "H0"};
  return readParmBytes(n, path, record->parm, keys, 7);
}

// Depends on record->boardtype, so GetBoardCommonInfo must have filled the record first. For a
// type that is neither an EM pen board nor BOARD_EMIR it stores nothing and still returns 0.
int GetEMUniqueCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (!familyArgsOk(record, path, __FUNCTION__, 6, "pstBoardInfo ==NULL", "pszBoardInfoDatPath ==NULL")) return -1;
  static const char* const keys[] = {"P0", "P1", "P2"};
  // An EM pen board keeps them with its own parameters; a composite board
  // beside its IR parameters.
  if (Board_IsEmPenBoard(record->boardtype)) return readParmBytes(n, path, record->parm, keys, 3);
  if (record->boardtype == BOARD_EMIR) return readParmBytes(n, path, record->parm2, keys, 3);
  return 0;
}

// Stores the same eleven bytes as GetMultiIRUniqCfgInfo. For BOARD_EMIR, GetEMUniqueCfgInfo runs
// next and writes to parm2, so these bytes survive.
int GetEIIRUniqCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (!familyArgsOk(record, path, __FUNCTION__, 3, "pstBoardInfo == NULL", "pszBoardInfoDatPath == NULL")) return -1;
  return readParmBytes(n, path, record->parm, kMultiKeys, 11);
}

int GetMultiIRUniqCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (!familyArgsOk(record, path, __FUNCTION__, 3, "pstBoardInfo == NULL", "pszBoardInfoDatPath == NULL")) return -1;
  return readParmBytes(n, path, record->parm, kMultiKeys, 11);
}

int GetCapUniqueCfgInfo(int n, tagBoardInfo* record, const char* path) {
  if (record == nullptr || path == nullptr) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, " input invalid");
    return -1;
  }
  // Here maxpoints is the parameter byte parm[0], apart from the integer field of that name which
  // the extended common read fills.
  static const char* const keys[] = {"maxpoints", "sensitivity", "xlines", "ylines", "xmirror", "ymirror"};
  return readParmBytes(n, path, record->parm, keys, 6);
}

// Appends to the tables from their current counts, which it doesn't reset. Returns -3 when the
// file is absent or a table is full, -2 when a record fails and -1 at the first group without
// boardtype; 0 means that all g_nNum groups had one. Records completed before an early return stay
// counted.
int GetConfigBoardInfo() {
  const char* fn = __FUNCTION__;
  char path[kPathLen];
  std::snprintf(path, sizeof path, "%s/boardinfo.dat", g_szConfigPath);
  LogToDebugFile(DBG_GUI, fn, 6, "acBoardInfoDatPath == %s", path);
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "File:%s not exists", path);
    return -3;
  }
  // Keeps one parse open for the whole scan; without it each key of each group would parse the
  // file again.
  const BoardFileReading reading(path);
  for (int n = 1; n <= g_nNum; ++n) {
    const int type = GetBoardInfoCfgValue(n, "boardtype", path);
    if (type == -1) {
      LogToDebugFile(DBG_GUI, fn, 6, "no %d/nBoardType item in boardinfo.dat", n);
      return -1;
    }
    Family* family = familyOf(type);
    if (family == nullptr) continue;
    // Checked before the slot's address is taken, so no record is written past the table.
    if (*family->count >= BOARDINFO_TABLE_SIZE) {
      if (family->firstType == BOARD_CAP)
        LogToDebugFile(DBG_GUI, fn, 6, "  Too much Cap Items in boardinfo");
      else
        LogToDebugFile(DBG_GUI, fn, 3, "   Too much %s Item in boardinfo", family->label);
      return -3;
    }
    tagBoardInfo* record = &family->table[*family->count];
    if (GetBoardCommonInfo(n, record, path, false) != 0) {
      LogToDebugFile(DBG_GUI, fn, 6, "Error:GetBoardCommonInfo() while nBoardType = %d", family->firstType);
      return -2;
    }
    // Runs after the common part because a reader may look at record->boardtype.
    for (const FamilyStep& step : family->steps) {
      if (step.reader == nullptr) break;
      if (step.reader(n, record, path) != 0) {
        LogToDebugFile(DBG_GUI, fn, step.errorLevel, "%s", step.errorLine);
        return -2;
      }
    }
    // Counted only once every step has succeeded. A record that failed halfway stays outside the
    // count, and the next load reuses its slot.
    ++*family->count;
  }
  return 0;
}

// Reads key j of group n, up to three hexadecimal codes separated by blanks: "04 1F 2A/note" gives
// K0 0x04, K1 0x1F and K3 0x2A. Also advances the global counters, so the caller must clear them
// before each row.
int GetKeyBoardInfoUChar(int n, int j, tagKeyBoardInfo* row, const char* path) {
  const char* fn = __FUNCTION__;
  if (row == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pstKeyBoardInfo is NULL");
    return -1;
  }
  if (path == nullptr) {
    LogToDebugFile(DBG_GUI, fn, 6, "pszKeyBoardDatPath == NULL");
    return -1;
  }
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "file:%s not exists", path);
    return -1;
  }
  if (j < 0 || j >= MAX_KEYBOARD_KEYS) return -1;  // no slot to fill
  QString text = rawValue(n, QString::number(j), path);
  if (text != QLatin1String("-1")) {
    // Present keys are numbered from 1 without gaps: if only keys 0 and 50 exist, they get 1 and
    // 2. Slots 0 to 49 count as left, 50 to 99 as right and the rest as bottom. A missing key
    // leaves nSeqNo[j] alone.
    ++g_nTotalKeyNum;
    row->nSeqNo[j] = g_nTotalKeyNum;
    if (j < 50)
      ++g_gui_nLeftKeyNum;
    else if (j < 100)
      ++g_gui_nRightKeyNum;
    else
      ++g_gui_nBottomKeyNum;
  }
  const int slash = text.indexOf('/');
  if (slash >= 0) text.truncate(slash);
  // Empty parts are kept, so a double blank shifts the codes: "04  1F" gives K0 4, K1 0 and K3
  // 0x1F.
  const QStringList parts = text.split(' ', Qt::KeepEmptyParts);
  uint8_t* codes[3] = {row->K0, row->K1, row->K3};
  // Codes that aren't given leave their arrays unchanged. For a missing key the text "-1" is the
  // only part; it doesn't convert, so K0 becomes 0.
  for (int i = 0; i < 3 && i < parts.size(); ++i) {
    bool ok = false;
    codes[i][j] = static_cast<uint8_t>(parts[i].toUShort(&ok, 16) & 0xFF);
  }
  return 0;
}

int GetKeyBoardInfo() {
  const char* fn = __FUNCTION__;
  char path[kPathLen];
  std::snprintf(path, sizeof path, "%s/keyboard.dat", g_szConfigPath);
  LogToDebugFile(DBG_GUI, fn, 6, "acKeyBoardDatPath == %s", path);
  if (!fileExists(path)) {
    LogToDebugFile(DBG_GUI, fn, 6, "File:%s not exists", path);
    return -1;
  }
  const BoardFileReading reading(path);
  // Ends up with the result of the last key read, not a summary of all rows.
  int rc = 0;
  for (int i = 0; i < KEYBOARD_ROW_NUM; ++i) {
    tagKeyBoardInfo& row = g_stKeyBoardInfo[i];
    const int n = i + 1;
    row.expresskey = GetKeyBoardInfoValue(n, "expresskey", path);
    // Cleared per row so that sequence numbers start at 1 again and the counts cover this row
    // only.
    g_nTotalKeyNum = 0;
    g_gui_nLeftKeyNum = 0;
    g_gui_nRightKeyNum = 0;
    g_gui_nBottomKeyNum = 0;
    for (int j = 0; j < MAX_KEYBOARD_KEYS; ++j) rc = GetKeyBoardInfoUChar(n, j, &row, path);
    row.nTotalKeyNum = g_nTotalKeyNum;
    row.nLeftKeyNum = g_gui_nLeftKeyNum;
    row.nRightKeyNum = g_gui_nRightKeyNum;
    row.nBottomKeyNum = g_gui_nBottomKeyNum;
  }
  return rc;
}

// Dumps the table to the debug log, one line per row and four per key slot, including slots
// without a key. The codes are printed in hexadecimal, as keyboard.dat writes them.
void printKeyBoardInfo() {
  const char* fn = __FUNCTION__;
  for (int i = 0; i < KEYBOARD_ROW_NUM; ++i) {
    const tagKeyBoardInfo& row = g_stKeyBoardInfo[i];
    LogToDebugFile(DBG_GUI, fn, 6, "g_stKeyBoardInfo[%d].nExpressKey == %d", i, row.expresskey);
    for (int j = 0; j < MAX_KEYBOARD_KEYS; ++j) {
      LogToDebugFile(DBG_GUI, fn, 6, "g_stKeyBoardInfo[%d].K0[%d] == %X", i, j, row.K0[j]);
      LogToDebugFile(DBG_GUI, fn, 6, "g_stKeyBoardInfo[%d].K1[%d] == %X", i, j, row.K1[j]);
      LogToDebugFile(DBG_GUI, fn, 6, "g_stKeyBoardInfo[%d].K3[%d] == %X", i, j, row.K3[j]);
      LogToDebugFile(DBG_GUI, fn, 6, "g_stKeyBoardInfo[%d].nSeqNo[%d] == %d", i, j, row.nSeqNo[j]);
    }
  }
}
