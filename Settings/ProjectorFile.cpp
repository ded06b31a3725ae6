/*
 * Reads numbered projector models into the caller's table, from 1 up to the first one that lacks a
 * required key. Name, serial settings and baud rate are required and end the reading with -1; a
 * missing command only leaves its record empty. A model is counted between these two parts, so
 * count tells how many entries at the start of the table can be used, whatever the result.
 */
#include "Settings/ProjectorFile.h"

#include <QFileInfo>
#include <cstdio>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Settings/SettingsCodec.h"
#include "Settings/SingleKeySettings.h"

namespace {

const char* const kFile = "projector.dat";

void LogMissing(const char* key) { LogToDebugFile(DBG_GUI, "ReadProjectorDat", 3, "no %s in %s", key, kFile); }

// One hexadecimal byte of the serial settings; false when missing.
bool ReadHexByte(const char* key, const char* path, uint8_t& out) {
  const QString text = GetNoteCfgString(key, path);
  if (text.isEmpty()) return false;
  // Text that is not hexadecimal gives 0, and of a larger number the low byte stays: "1A5" is
  // stored as A5.
  out = static_cast<uint8_t>(text.toInt(nullptr, 16) & 0xFF);
  return true;
}

// A command: a comma-separated list of hexadecimal bytes. Bytes beyond the
// record's 31 are refused.
void ReadCommand(const char* key, const char* path, tagNFCProjectorRecord& record) {
  const QList<QVariant> list = GetNoteCfgList(key, path);
  if (list.isEmpty()) {
    LogMissing(key);
    // A length of 0 marks the command as absent; the data bytes are not cleared.
    record.len = 0;
    return;
  }
  int n = 0;
  for (const QVariant& item : list) {
    if (n == NFC_PROJECTOR_DATA_LEN) {
      LogToDebugFile(DBG_GUI, "ReadProjectorDat", 3, "%s has %d bytes, only %d kept", key,
                     static_cast<int>(list.size()), NFC_PROJECTOR_DATA_LEN);
      break;
    }
    // Trimmed first, so blanks around the commas do no harm.
    record.data[n++] = static_cast<uint8_t>(item.toString().trimmed().toInt(nullptr, 16) & 0xFF);
  }
  record.len = static_cast<uint8_t>(n);
}

}  // namespace

int ReadProjectorDat(tagNFCProjectorParam* table, int& count) {
  char path[400] = {0};
  snprintf(path, sizeof path, "%s/%s", g_szConfigPath, kFile);
  if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
    LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "file:%s not exists", path);
    return -1;
  }
  if (table == nullptr) return -1;
  count = 0;
  for (int n = 1; n <= kProjectorModelsMax; ++n) {
    tagNFCProjectorParam& model = table[n - 1];
    char key[100] = {0};

    snprintf(key, sizeof key, "%d/Name", n);
    const QString name = GetNoteCfgString(key, path);
    // The usual end of a file with fewer than 32 models: the result is -1 although the models
    // before this number are complete, so a caller has to look at count too.
    if (name.isEmpty()) {
      LogMissing(key);
      return -1;
    }
    if (!tessaly::settings::copyToField(model.name, sizeof model.name, name)) {
      LogToDebugFile(DBG_GUI, __FUNCTION__, 3, "%s longer than %d bytes, cut", key,
                     static_cast<int>(sizeof model.name) - 1);
    }

    // The order of the names is the order of bytes 0 to 2 in the serial record.
    const char* serialKeys[3] = {"CheckBit", "LenBit", "StopBit"};
    for (int i = 0; i < 3; ++i) {
      snprintf(key, sizeof key, "%d/%s", n, serialKeys[i]);
      if (i == 0) {
        uint8_t value = 0;
        if (!ReadHexByte(key, path, value)) {
          LogMissing(key);
          return -1;
        }
        // Three bytes for these keys and three for the baud rate.
        model.serial.len = 6;
        model.serial.data[0] = value;
      } else if (!ReadHexByte(key, path, model.serial.data[i])) {
        LogMissing(key);
        return -1;
      }
    }

    snprintf(key, sizeof key, "%d/Baudrate", n);
    const int baud = GetNoteCfgValue(key, path);
    if (baud == CONFIG_KEY_MISSING || baud == CONFIG_VALUE_EMPTY) {
      LogMissing(key);
      return -1;
    }
    // The baud rate goes in low byte first: 115200 is hexadecimal 01C200 and is stored as 00, C2,
    // 01.
    model.serial.data[3] = static_cast<uint8_t>(baud & 0xFF);
    model.serial.data[4] = static_cast<uint8_t>((baud >> 8) & 0xFF);
    model.serial.data[5] = static_cast<uint8_t>((baud >> 16) & 0xFF);
    ++count;

    struct Command {
      const char* name;
      tagNFCProjectorRecord* record;
    } commands[] = {
        {"PowerOff", &model.powerOff},           {"PowerOn", &model.powerOn},
        {"RGBInput", &model.rgbInput},           {"HDMInput", &model.hdmInput},
        {"StandbyNormal", &model.standbyNormal}, {"StandbySaving", &model.standbySaving},
        {"ECONormal", &model.ecoNormal},         {"ECOECO", &model.ecoEco},
    };
    for (const Command& c : commands) {
      snprintf(key, sizeof key, "%d/%s", n, c.name);
      ReadCommand(key, path, *c.record);
    }
  }
  return 0;
}
