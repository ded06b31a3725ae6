/*
 * Writes single packages to the flash of a connected board and answers save requests left in
 * shared status fields. HID_ServeFlashRequests runs the serve functions; each looks for its
 * pending request, calls the matching writer and then updates the status. The writers build a
 * package and mostly hand it to saveInTransaction, which leads the board through configuration
 * mode, begin marker, package, end marker and back to driver mode. CalcAutoCalibrateParams stands
 * apart: it computes values in the form HID_SetAutoCalibrateInfo stores and touches no device.
 */
#include "Com/Hid/FlashOperations.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashWriters.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/ConnectPool.h"

namespace {

bool validSeq(int seq) { return seq >= 0 && seq < MAX_CONNECT_NUM; }

// The slot's board type and device name, taken once per operation.
struct SlotBoard {
  int type = 0;
  char name[sizeof(tagConnectInfo::sDeviceName)] = {0};
};

SlotBoard slotBoard(int seq) {
  SlotBoard b;
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  b.type = c.boardType;
  // Leaves the last byte at its initial zero, so the name is terminated even if the source fills
  // its whole field.
  std::memcpy(b.name, c.sDeviceName, sizeof b.name - 1);
  return b;
}

// The steps every transaction shares; each logs as the operation it serves.
bool configMode(HIDDevice* dev, SlotBoard& b, const char* fn) {
  if (HID_WB_SetWorkMode(dev, b.name, HID_MODE_CONFIG) != 0) {
    LogToDebugFile(DBG_COM, fn, 3, "set work mode to config (%d) failed.", 1);
    return false;
  }
  LogToDebugFile(DBG_COM, fn, 3, "set work mode to config (%d) OK.", 1);
  return true;
}

constexpr FlashMarker kBegin{FLASH_PKG_BEGIN, "can not start flash to write.", "hid device start writing OK."};
constexpr FlashMarker kEnd{FLASH_PKG_END, "Can't end flash writing.", "hid device end writing OK."};

// The result is dropped: a refused return to driver mode is logged but does not change what the
// save reports.
void driverMode(HIDDevice* dev, int seq, SlotBoard& b) {
  HID_ChangeToDriverModeAfterSavingCaliInfo(dev, seq, b.type, b.name);
}

// trunc(v) as an int, saturated: board and calibration values can make the
// products leave the int range.
int truncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  // The lower limit is one above the int minimum, so that std::abs on the result cannot overflow.
  if (v <= static_cast<double>(std::numeric_limits<int>::min()) + 1.0) return std::numeric_limits<int>::min() + 1;
  return static_cast<int>(std::trunc(v));
}

}  // namespace

// The four EM types go to HID_MODE_EM_DRIVER, the others to HID_MODE_DRIVER. BOARD_CCD is sent
// nothing and counts as success, while a null device or a negative type returns 1.
int HID_ChangeToDriverModeAfterSavingCaliInfo(HIDDevice* dev, int /*seq*/, int boardType, char* name) {
  if (dev == nullptr || boardType < 0) return 1;
  if (boardType == BOARD_CCD) return 0;
  const bool em = boardType == BOARD_EM || boardType == BOARD_EMIR || boardType == BOARD_EM2 || boardType == BOARD_NEW_EMIR_EM;
  const int mode = em ? HID_MODE_EM_DRIVER : HID_MODE_DRIVER;
  if (HID_WB_SetWorkMode(dev, name, static_cast<std::uint8_t>(mode)) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set work mode to driver (%d) failed.", mode);
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set work mode to driver (%d) OK.", mode);
  return 0;
}

namespace {

// One package saved in a transaction of its own; the board goes back to
// driver mode whatever happened. Each save keeps its own lines and codes.
struct Save {
  const char* fn;
  bool transaction;  // configuration mode and begin marker first
  int failed;        // a refused mode switch or marker
  int writeFailed;   // a refused package
  const char* writeFailedLine;
  dbglevel_t writtenLevel;
  const char* writtenLine;
  const char* savedLine;
};

// The write callback returns 0 for success; any other value becomes s.writeFailed. The caller must
// check seq first, since slotBoard indexes the pool without a test. After a refused package no end
// marker is sent, only the switch to driver mode.
template <typename Write>
int saveInTransaction(HIDDevice* dev, int seq, int len, const Save& s, Write write) {
  SlotBoard b = slotBoard(seq);
  auto fail = [&](int rc) {
    driverMode(dev, seq, b);
    return rc;
  };
  // Evaluation stops at the first refusal, so no begin marker goes out unless configuration mode
  // was accepted. Without s.transaction both are skipped, but the end marker below is still sent.
  if (s.transaction && (!configMode(dev, b, s.fn) || !HID_WriteFlashMarker(dev, kBegin, len, s.fn, 6)))
    return fail(s.failed);
  if (write() != 0) {
    LogToDebugFile(DBG_COM, s.fn, 3, "%s", s.writeFailedLine);
    return fail(s.writeFailed);
  }
  LogToDebugFile(DBG_COM, s.fn, s.writtenLevel, "%s", s.writtenLine);
  if (!HID_WriteFlashMarker(dev, kEnd, len, s.fn, 6)) return fail(s.failed);
  driverMode(dev, seq, b);
  LogToDebugFile(DBG_COM, s.fn, 6, "%s", s.savedLine);
  return 0;
}

}  // namespace

// Returns -1 for bad arguments but 1 for a step the board refused, so a caller must test for
// nonzero, not for negative.
int HID_WriteBackCal(HIDDevice* dev, int seq, int usedTimes, int count, tagPoint* points) {
  if (dev == nullptr || points == nullptr || !validSeq(seq) || usedTimes < 0 || count < 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Invalid input parameter");
    return -1;
  }
  const SlotBoard b = slotBoard(seq);
  const int len = HID_GetCmdLen(b.type);
  // Board type 3 takes the calibration without a transaction around it.
  const Save save{__FUNCTION__, b.type != 3, 1, 1,
                  "set calibrate info to flash failed", 6, "set calibrate info to flash success",
                  "save calibrate info OK"};
  return saveInTransaction(dev, seq, len, save, [&] { return HID_SetFlashCalibrateInfo(dev, usedTimes, points, len); });
}

int HID_WriteFlashSleepInterval(HIDDevice* dev, int seq, const int* parms) {
  if (dev == nullptr || !validSeq(seq) || parms == nullptr) return -1;
  std::uint8_t p[FLASH_PACKAGE_SIZE] = {0};
  for (int i = 0; i < 3; ++i) FlashPutLE16(p + 2 * i, parms[i]);
  const Save save{__FUNCTION__, true, -1, -1, "set sleep time params to flash failed", 3,
                  "set sleep time params to flash success", "save sleep time parms OK"};
  return saveInTransaction(dev, seq, FLASH_REPORT_SIZE, save, [&] {
    if (HID_FlashWrite(dev, FLASH_PKG_SLEEP, p, FLASH_REPORT_SIZE) != 0) return 1;
    // Reached only once the package is accepted, so a refused one leaves the shared values as they
    // were. The end marker follows later, and its refusal does not undo this copy.
    for (int i = 0; i < 3; ++i) g_com_anSleeptimeParms[i] = parms[i];
    return 0;
  });
}

// Only command 2 runs a full transaction. Commands 1 and 3 send the bare package without a mode
// switch and return 0 whatever the write reports; other commands return -1 with nothing sent.
int HID_WriteFlashCapLMD(HIDDevice* dev, int seq, int cmd, int value) {
  if (dev == nullptr || !validSeq(seq)) return -1;
  std::uint8_t p[FLASH_PACKAGE_SIZE] = {0};
  p[0] = static_cast<std::uint8_t>(cmd);
  p[1] = static_cast<std::uint8_t>(value);
  if (cmd == 1 || cmd == 3) {
    HID_FlashWrite(dev, FLASH_PKG_CAPLMD, p, FLASH_REPORT_SIZE);
    return 0;
  }
  if (cmd != 2) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid cmd");
    return -1;
  }
  g_nCapSenValue.store(value);
  const Save save{__FUNCTION__, true, 1, 1, "set cap lmd info to flash failed", 6, "set cap lmd info to flash success",
                  "save cap lmd info OK"};
  return saveInTransaction(dev, seq, FLASH_REPORT_SIZE, save,
                           [&] { return HID_FlashWrite(dev, FLASH_PKG_CAPLMD, p, FLASH_REPORT_SIZE); });
}

// The four values go out as gain and offset for x, then for y, two bytes apart. A refused package
// gives -1, like bad arguments; a refused mode switch or marker gives 1.
int HID_SetAutoCalibrateInfo(HIDDevice* dev, int seq, tagAutoCaliParamInfo* info) {
  if (dev == nullptr || !validSeq(seq) || info == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Invalid input parameter");
    return -1;
  }
  std::uint8_t p[FLASH_PACKAGE_SIZE] = {0};
  FlashPutLE16(p + 0, info->nkx);
  FlashPutLE16(p + 2, info->xoffset);
  FlashPutLE16(p + 4, info->nky);
  FlashPutLE16(p + 6, info->yoffset);
  const Save save{__FUNCTION__, true, 1, -1, "set auto calibrate params to flash failed", 3,
                  "set auto calibrate params to flash success", "save auto calibrate info OK"};
  return saveInTransaction(dev, seq, FLASH_REPORT_SIZE, save,
                           [&] { return HID_FlashWrite(dev, FLASH_PKG_AUTOCALI, p, FLASH_REPORT_SIZE); });
}

// Finds the line that maps xs1 to 1023 and xs2 to 1023 + 30719 = 31742, and likewise for y. With
// xs1 = 1000 and xs2 = 31719, kx is 1 and offx is 23. The array must hold at least eight points,
// as index 7 is read.
void CalcAutoCalibrateParams(tagPoint* points, tagAutoCaliParamInfo& info) {
  if (points == nullptr) return;
  const tagPoint* p = points;
  // Halves in integer arithmetic (wide, so that no sum overflows), then floats.
  const float xs1 = static_cast<float>((static_cast<long long>(p[1].x) + p[7].x) / 2);
  const float xs2 = static_cast<float>((static_cast<long long>(p[3].x) + p[5].x) / 2);
  const float ys1 = static_cast<float>((static_cast<long long>(p[1].y) + p[3].y) / 2);
  const float ys2 = static_cast<float>((static_cast<long long>(p[5].y) + p[7].y) / 2);
  // Equal averages would divide by zero; the gain becomes 0 instead, which leaves the offset at
  // 1023.
  const float kx = xs1 == xs2 ? 0.0f : 30719.0f / (xs2 - xs1);
  const float ky = ys1 == ys2 ? 0.0f : 30719.0f / (ys2 - ys1);
  const float offx = 1023.0f - kx * xs1;
  const float offy = 1023.0f - ky * ys1;
  info.xoffset = std::abs(truncToInt(static_cast<double>(offx) + 0.5));
  info.yoffset = std::abs(truncToInt(static_cast<double>(offy) + 0.5));
  // The multiplier lets a fractional gain survive as an integer: with a value of 1000, a kx of
  // 1.25 would be stored as 1250.
  const float g = static_cast<float>(g_nAutoCaliMultipleValue);
  const float gx = g * kx;
  const float gy = g * ky;
  info.nkx = std::abs(truncToInt(static_cast<double>(gx) + 0.5));
  info.nky = std::abs(truncToInt(static_cast<double>(gy) + 0.5));
  LogToDebugFile(DBG_COM, __FUNCTION__, 6,
                 "xs1[%f],xs2[%f],ys1[%f],ys2[%f], kx=%f,ky=%f,xoffset=%d,yoffset=%d,nkx=%d,nky=%d",
                 static_cast<double>(xs1), static_cast<double>(xs2), static_cast<double>(ys1),
                 static_cast<double>(ys2), static_cast<double>(kx), static_cast<double>(ky), info.xoffset,
                 info.yoffset, info.nkx, info.nky);
}

// State 1 asks for a save. Returns 0 when none was pending, 1 when it was saved and -1 when it
// failed; the state is updated only after the attempt has ended.
int HID_ServeCalibrationSave(HIDDevice* dev, int seq) {
  if (dev == nullptr || !validSeq(seq)) return 0;
  tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  if (__atomic_load_n(&c.nCalSaveState, __ATOMIC_ACQUIRE) != 1) return 0;
  tagCalMapInfo cal;
  // Starts as failed, so that an error from GetCalInfo also ends in state -1, without a write to
  // the board.
  int rc = -1;
  if (g_cPool.GetCalInfo(seq, cal) == 0) {
    const int usedTimes = __atomic_load_n(&c.FlashUsedTimes, __ATOMIC_RELAXED);
    rc = HID_WriteBackCal(dev, seq, usedTimes, CALMAP_INPUT_POINT_NUM, cal.CalPoints);
  }
  // The window learns of a failed save: the state never reads 0 after one.
  __atomic_store_n(&c.nCalSaveState, rc == 0 ? 0 : -1, __ATOMIC_RELEASE);
  return rc == 0 ? 1 : -1;
}

int HID_ServeSleepParmRequest(HIDDevice* dev, int seq) {
  if (dev == nullptr || !validSeq(seq)) return 0;
  if (g_com_nSleepParmFlashStatus.load(std::memory_order_acquire) != 1) return 0;
  int parms[3];
  // A local copy, because HID_WriteFlashSleepInterval writes the accepted values back into this
  // same array.
  for (int i = 0; i < 3; ++i) parms[i] = g_com_anSleeptimeParms[i];
  const int rc = HID_WriteFlashSleepInterval(dev, seq, parms);
  g_com_nSleepParmFlashStatus.store(rc == 0 ? 0 : -1, std::memory_order_release);
  return rc == 0 ? 1 : -1;
}

int HID_ServeAutoCaliRequest(HIDDevice* dev, int seq) {
  if (dev == nullptr || !validSeq(seq)) return 0;
  if (g_com_nAutoCaliWriteStatus.load(std::memory_order_acquire) != 1) return 0;
  tagAutoCaliParamInfo info = g_com_stAutoCaliInfo;
  const int rc = HID_SetAutoCalibrateInfo(dev, seq, &info);
  g_com_nAutoCaliWriteStatus.store(rc == 0 ? 0 : -1, std::memory_order_release);
  return rc == 0 ? 1 : -1;
}

// The status holds the command itself, so any nonzero value is a request, even an invalid one. It
// returns to 0 after a failure too, which then shows only in the result -1.
int HID_ServeCapLMDRequest(HIDDevice* dev, int seq) {
  if (dev == nullptr || !validSeq(seq)) return 0;
  const int cmd = g_com_nCapSetLMDStatus.load(std::memory_order_acquire);
  if (cmd == 0) return 0;
  const int rc = HID_WriteFlashCapLMD(dev, seq, cmd, g_com_nCapSetLMDValue.load());
  // The dialog waits for 0; it reads the sensitivity itself.
  g_com_nCapSetLMDStatus.store(0, std::memory_order_release);
  return rc == 0 ? 1 : -1;
}

// A kind counts as served when its function returns nonzero, so a failed save sets its flag too: a
// refused calibration save with nothing else pending returns FLASH_REQ_CALIBRATION.
unsigned HID_ServeFlashRequests(HIDDevice* dev, int seq, unsigned kinds) {
  struct Row {
    FlashRequestKind flag;
    DeviceRequestKind kind;
    int (*serve)(HIDDevice*, int);
  };
  static const Row kRows[] = {
      {FLASH_REQ_CALIBRATION, DeviceRequestKind::CalibrationSave, HID_ServeCalibrationSave},
      {FLASH_REQ_SLEEP_PARMS, DeviceRequestKind::SleepParms, HID_ServeSleepParmRequest},
      {FLASH_REQ_AUTO_CALI, DeviceRequestKind::AutoCali, HID_ServeAutoCaliRequest},
      {FLASH_REQ_CAP_LMD, DeviceRequestKind::CapSensitivity, HID_ServeCapLMDRequest},
  };
  unsigned served = 0;
  for (const Row& row : kRows) {
    if ((kinds & row.flag) == 0) continue;
    // Constructed only for the kinds asked for. It lives until the end of this loop pass, so it
    // spans the serve call and is destroyed before the next row.
    DeviceRequestTake take(row.kind);
    if (take && row.serve(dev, seq) != 0) served |= row.flag;
  }
  return served;
}
