#include "Com/Hid/FactoryFlash.h"

#include <cstdio>
#include <string>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/FlashWriters.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"

namespace {

constexpr int kModeConfig = 1;
constexpr int kModeNoDriver = 2;
constexpr int kModeTest = 170;

constexpr FlashMarker kBegin{FLASH_PKG_BEGIN, "can not start flash to write.", "hid device start write OK."};
constexpr FlashMarker kEnd{FLASH_PKG_END, "hid device end failed.", "hid device end OK."};

// One sequence's own connection to the detected board. Every failing step
// closes the device before the sequence returns its code; the object's
// destruction alone would not.
class FactorySession {
 public:
  explicit FactorySession(const char* function) : fn_(function) {}

  // Opens the node of the last detection. A negative index (no detection
  // yet) opens nothing: a factory write must never land on a board nobody
  // identified.
  //
  // The ring is read in reports of the sequence's length, so that an answer
  // on a 64-byte board is taken whole and the next read starts on a report.
  bool open(int index, int reportLen) {
    std::snprintf(name_, sizeof name_, "/dev/tslwb-hid%d", index);
    const bool ok = index >= 0 && dev_.OpenHID(std::to_string(index).c_str()) > 0;
    if (!ok) {
      dev_.CloseHID();
      LogToDebugFile(DBG_COM, fn_, 3, "open (%s) failed.", name_);
      return false;
    }
    dev_.SetReportLength(reportLen);
    return true;
  }
  // The node of the last detection opened and switched to configuration
  // mode, pause first when given; each logged at level.
  bool openForConfig(int reportLen, dbglevel_t level, int pauseMs = 0) {
    if (!open(g_nHidDevIndex, reportLen)) return false;
    LogToDebugFile(DBG_COM, fn_, level, "open (%s) success.", name_);
    if (pauseMs > 0 && HID_ExchangePause(pauseMs, fn_)) return false;
    return workMode(kModeConfig, level);
  }
  bool workMode(int mode, dbglevel_t okLevel) {
    if (HID_WB_SetWorkMode(&dev_, name_, static_cast<std::uint8_t>(mode)) != 0) {
      dev_.CloseHID();
      LogToDebugFile(DBG_COM, fn_, 3, "set work mode (%d) failed.", mode);
      return false;
    }
    LogToDebugFile(DBG_COM, fn_, okLevel, "set work mode (%d) OK.", mode);
    return true;
  }
  bool begin(int len, dbglevel_t okLevel) { return marker(kBegin, len, okLevel); }
  bool end(int len, dbglevel_t okLevel) { return marker(kEnd, len, okLevel); }
  // The end of a written sequence: end marker, a pause when given, the
  // board out of configuration mode, the device closed. OK_HID_FLASH or the
  // failing step's code.
  int finish(int len, dbglevel_t level, int settleMs = 0) {
    if (!end(len, level)) return ERR_HID_END;
    if (settleMs > 0) HID_ExchangePause(settleMs, fn_);
    if (!workMode(kModeNoDriver, 3)) return ERR_HID_OPEN;
    dev_.CloseHID();
    LogToDebugFile(DBG_COM, fn_, level, "close (%s) OK.", name_);
    return OK_HID_FLASH;
  }
  // A failed step of the sequence's own: close, log, and hand back its code.
  int fail(int code, const char* line) {
    dev_.CloseHID();
    LogToDebugFile(DBG_COM, fn_, 3, "%s", line);
    return code;
  }
  void close() { dev_.CloseHID(); }
  HIDDevice* dev() { return &dev_; }
  const char* name() const { return name_; }

 private:
  bool marker(const FlashMarker& m, int len, dbglevel_t okLevel) {
    if (HID_WriteFlashMarker(&dev_, m, len, fn_, okLevel)) return true;
    dev_.CloseHID();
    return false;
  }

  const char* fn_;
  HIDDevice dev_;
  char name_[40] = {0};
};

// The common packages; 0, or the failing step's code (the device closed).
int writeCommon(FactorySession& s, tagBoardInfo* info, dbglevel_t okLevel, const char* fn) {
  const int rc = HID_SetCommonFlashInfo(s.dev(), info);
  if (rc != 0) {
    s.close();
    LogToDebugFile(DBG_COM, fn, 3, "HID_SetCommonFlashInfo failed with (%d)", rc);
    return rc;
  }
  LogToDebugFile(DBG_COM, fn, okLevel, "HID_SetCommonFlashInfo OK");
  return 0;
}

// The record's side gains as package 68; false when refused (device closed).
bool writeSideGains(FactorySession& s, tagBoardInfo* info, const char* fn) {
  int gains[4] = {info->bottomGain, info->rightGain, info->topGain, info->leftGain};
  if (HID_SetFlashIncrInfo(s.dev(), gains) != 0) {
    s.fail(ERR_HID_HOTKEY, "set increment info failed.");
    return false;
  }
  LogToDebugFile(DBG_COM, fn, 6, "set increment info OK.");
  return true;
}

bool writePosRate(FactorySession& s, tagBoardInfo* info, const char* fn) {
  if (HID_SetFlashPosRateInfo(s.dev(), info) != 0) {
    s.fail(ERR_HID_HOTKEY, "set emir position rate info failed.");
    return false;
  }
  LogToDebugFile(DBG_COM, fn, 6, "set emir position rate info OK.");
  return true;
}

// A sequence called without its records.
int invalidInput(const char* fn) {
  LogToDebugFile(DBG_COM, fn, 3, "get input parameter invalid.");
  return 1;
}

}  // namespace

int WriteHidFlashInfo_Start(tagBoardInfo* info) {
  if (info == nullptr) return 1;
  return HID_SetFlashInfo(info);
}

int WriteHidEasyFlashInfo_Start(tagBoardInfo* info, tagKeyBoardInfo* keys) {
  if (info == nullptr || keys == nullptr) return 1;
  if (Board_FactorySerialOnly(info->boardtype) && info->serialnum[0] != '\0') return HID_SetIROnlySnFlashInfo(info);
  return HID_SetEasyFlashInfo(info, keys);
}

int HID_SetFlashInfo(tagBoardInfo* info) {
  const char* fn = __FUNCTION__;
  if (info == nullptr) return invalidInput(fn);
  const int type = info->boardtype;
  const int len = HID_GetCmdLen(type);
  FactorySession s(fn);
  if (!s.openForConfig(len, 6)) return ERR_HID_OPEN;
  HID_ExchangePause(100, fn);
  if (Board_FactoryBeginsFirst(type) && !s.begin(len, 6)) return ERR_HID_BEGIN;
  if (const int rc = writeCommon(s, info, 5, fn)) return rc;

  // A new board starts from an empty calibration; if the board keeps the
  // one it has, the configuration is still good, so this step only logs.
  tagPoint points[FLASH_CALI_POINT_NUM] = {};
  if (HID_SetFlashCalibrateInfo(s.dev(), 10, points, len) != 0)
    LogToDebugFile(DBG_COM, fn, 3, "set initial calibrate info to flash failed");
  else
    LogToDebugFile(DBG_COM, fn, 6, "set initial calibrate info to flash success");

  if (Board_FactoryWritesSideGains(type) && !writeSideGains(s, info, fn)) return ERR_HID_HOTKEY;
  if (Board_FactoryBeginsAfter(type) && !s.begin(len, 6)) return ERR_HID_BEGIN;
  return s.finish(len, 6);
}

int HID_SetEasyFlashInfo(tagBoardInfo* info, tagKeyBoardInfo* keys) {
  const char* fn = __FUNCTION__;
  if (info == nullptr || keys == nullptr) return invalidInput(fn);
  const int type = info->boardtype;
  const int len = HID_GetCmdLen(type);
  FactorySession s(fn);
  if (!s.openForConfig(len, 5)) return ERR_HID_OPEN;
  HID_ExchangePause(100, fn);
  if (!s.begin(len, 5)) return ERR_HID_BEGIN;
  if (const int rc = writeCommon(s, info, 5, fn)) return rc;

  const bool noBarKeys = info->nLeftHotkeyNum == 0 && info->nRightHotkeyNum == 0 && info->nBottomHotkeyNum == 0;
  int hotkeys = -1;  // nothing written
  if (info->specialkey == 1)
    hotkeys = HID_SetFlashSpecialHotkeyInfo(s.dev(), info, len);
  else if (!(noBarKeys && Board_FactorySkipsEmptyHotkeys(type)))
    hotkeys = HID_SetFlashHotkeyInfo(s.dev(), keys, info);
  if (hotkeys > 0) return s.fail(ERR_HID_HOTKEY, "set hotkey info failed.");
  if (hotkeys == 0) LogToDebugFile(DBG_COM, fn, 5, "set hotkey info OK.");

  if (Board_FactoryConfigWritesPosRate(type) && !writePosRate(s, info, fn)) return ERR_HID_HOTKEY;
  if (Board_FactoryWritesSideGains(type) && !writeSideGains(s, info, fn)) return ERR_HID_HOTKEY;
  return s.finish(len, 5, Board_FactorySettlesAfterEnd(type) ? 3000 : 0);
}

int HID_SetIROnlySnFlashInfo(tagBoardInfo* info) {
  const char* fn = __FUNCTION__;
  if (info == nullptr) return invalidInput(fn);
  const int len = Board_FactorySerialReportLen(info->boardtype);
  FactorySession s(fn);
  if (!s.openForConfig(len, 5)) return ERR_HID_OPEN;
  if (!s.begin(len, 5)) return ERR_HID_BEGIN;
  if (HID_SetFlashSnInfo(s.dev(), info) != 0) return s.fail(ERR_HID_SN, "set sn info failed");
  LogToDebugFile(DBG_COM, fn, 5, "set sn info OK.");
  return s.finish(len, 5, 3000);
}

int WriteHotkeyToHidFlash_Start(tagKeyBoardInfo* keys, tagBoardInfo* info) {
  const char* fn = __FUNCTION__;
  if (keys == nullptr || info == nullptr) return ERR_HID_HOTKEY;
  if (g_nHidDevIndex < 0) {
    LogToDebugFile(DBG_COM, fn, 3, "get hid index [%d] error", g_nHidDevIndex);
    return ERR_HID_HOTKEY;
  }
  const int type = info->boardtype;
  const int len = HID_GetCmdLen(type);
  FactorySession s(fn);
  if (!s.openForConfig(len, 6, 500)) return ERR_HID_OPEN;
  const bool inTransaction = Board_FactoryHotkeysInTransaction(type);
  if (inTransaction && !s.begin(len, 6)) return ERR_HID_BEGIN;
  if (HID_SetFlashHotkeyInfo(s.dev(), keys, info) != 0) return s.fail(ERR_HID_HOTKEY, "set hotkey info failed.");
  LogToDebugFile(DBG_COM, fn, 6, "set hotkey info OK.");
  if (Board_FactoryHotkeysWritePosRate(type) && !writePosRate(s, info, fn)) return ERR_HID_HOTKEY;
  if (!inTransaction && !s.workMode(kModeConfig, 6)) return ERR_HID_OPEN;
  if (!s.end(len, 6)) return ERR_HID_END;
  if (!s.workMode(kModeNoDriver, 3)) return ERR_HID_OPEN;
  s.close();
  return OK_HID_FLASH;
}

int ReadHidFlashInfo_Start(tagBoardInfo* info, tagKeyBoardInfo* keys) {
  const char* fn = __FUNCTION__;
  if (info == nullptr || keys == nullptr) return 1;
  int type = -1;
  if (DetectHidDevice_Start(&type) != 0) {
    LogToDebugFile(DBG_COM, fn, 3, "detect hid device failed.");
    return 1;
  }
  info->boardtype = type;
  if (g_nHidDevIndex < 0) {
    LogToDebugFile(DBG_COM, fn, 3, "get hid index [%d] error", g_nHidDevIndex);
    return 1;
  }
  char name[40];
  std::snprintf(name, sizeof name, "/dev/tslwb-hid%d", g_nHidDevIndex);
  HIDDevice dev;
  if (dev.OpenHID(std::to_string(g_nHidDevIndex).c_str()) <= 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, fn, 3, "open hid device failed.");
    return 1;
  }
  dev.SetReportLength(HID_GetCmdLen(type));
  LogToDebugFile(DBG_COM, fn, 6, "open hid device(%s) success.", name);
  const bool ok = HID_GetFlashInfo(&dev, info, keys) == 0;
  if (ok)
    LogToDebugFile(DBG_COM, fn, 6, "get flash info success.");
  else
    LogToDebugFile(DBG_COM, fn, 3, "get flash info failed.");
  dev.CloseHID();
  return ok ? 0 : 1;
}

int HID_SetIncrInfoToFlash(HIDDevice* dev, const char* name) {
  const char* fn = __FUNCTION__;
  if (dev == nullptr || name == nullptr) return -1;
  if (HID_WB_SetWorkMode(dev, name, kModeConfig) != 0) {
    LogToDebugFile(DBG_COM, fn, 3, "set work mode (%d) failed.", kModeConfig);
    return -1;
  }
  LogToDebugFile(DBG_COM, fn, 3, "set work mode (%d) OK.", kModeConfig);
  // The gains are worth a try even when a marker is refused; only the final
  // switch to test mode decides the result.
  HID_WriteFlashMarker(dev, kBegin, 64, fn, 6);
  if (HID_SetFlashIncrInfo(dev, g_com_anBulkSideGains) != 0)
    LogToDebugFile(DBG_COM, fn, 3, "write sidegain failed");
  else
    LogToDebugFile(DBG_COM, fn, 6, "write sidegain OK");
  HID_WriteFlashMarker(dev, kEnd, 64, fn, 6);
  if (HID_WB_SetWorkMode(dev, name, kModeTest) != 0) {
    LogToDebugFile(DBG_COM, fn, 3, "set work mode (%d) failed", kModeTest);
    return -1;
  }
  LogToDebugFile(DBG_COM, fn, 6, "set work mode to test OK");
  return 0;
}
