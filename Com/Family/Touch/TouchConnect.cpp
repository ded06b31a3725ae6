/*
 * Turns a touch board's open HID device into a registered connection with its own receive thread.
 * Two paths, one for each flash protocol, read the board's record and fill the connection info,
 * hotkeys and calibration points, then meet in registerAndStart. A flash read that fails closes
 * the device and returns 1 before anything is registered. The handshake and flash readers leave
 * addresses and records in globals shared by all boards, so each path copies what belongs to its
 * board before the thread starts.
 */
#include "Com/Family/Touch/TouchConnect.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Base/ThreadTable.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Family/Touch/TouchThread.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/IrScan/IrDeviceState.h"

// One record for each connection, indexed by the sequence number it gets at registration. It lets
// a board keep its own flash addresses after another board's handshake has changed the globals.
TouchSlotRecord g_touchSlotRecords[MAX_CONNECT_NUM] = {};

namespace {

// Stops at the terminator or after n bytes, whichever comes first, because a full flash field has
// no terminator.
std::string bounded(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

void logCommRecord(const tagCommBoardInfo& c) {
  static const char* f = "HID_ConnectTouchNew";
  FU_LogCommRecord(f, "  COMMBOARDINFO read from flash", c);
  FU_LogCommPinMaps(f, c);
  LogToDebugFile(DBG_COM, f, 6, "      MaxPoints:%d", c.MaxPoints);
  LogToDebugFile(DBG_COM, f, 6, "      Mirroring:%d", c.Mirroring);
  LogToDebugFile(DBG_COM, f, 6, "      MagicNum:%d", c.MagicNum);
}

// A step of the connection failed: the device is closed, the step logged.
int closeFailed(HIDDevice& dev, const char* f, const char* failText) {
  // Returns 1 so that a failing step can close, log and leave in a single return statement.
  dev.CloseHID();
  LogToDebugFile(DBG_COM, f, 3, "%s", failText);
  return 1;
}

// Steps shared by both paths once the board's records are filled: register,
// hand the calibration over, keep the board's flash record, start the thread.
int registerAndStart(const char* f, HIDDevice& dev, tagConnectInfo& info, tagHotKeyInfo& hotkeys, tagPoint* points,
                     bool handCalibration, const tagCommBoardInfo* comm) {
  // Neither path reads frequency data, so registration gets an all-zero record.
  tagFreqInfo freq;
  std::memset(&freq, 0, sizeof freq);
  // The board's own flash addresses, from this connection's handshake.
  TouchSlotRecord record;
  // Zeroed first because comm is filled only when the caller has a common record; otherwise it
  // stays zero.
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.appAddr, g_acFwAppEraseAddr, 4);
  std::memcpy(record.commAddr, g_acFwCommCfgEraseAddr, 4);
  std::memcpy(record.privAddr, g_acFwSpcCfgEraseAddr, 4);
  if (comm != nullptr) record.comm = *comm;

  // Everything needed from flash has been read by now, so this handle is given up before the
  // thread starts.
  dev.CloseHID();
  // The sequence number is known only inside the registration. The callback stores the record
  // before it returns the thread entry, so the thread cannot start without its record in place.
  return HID_RegisterAndStart(f, info, hotkeys, freq, handCalibration ? points : nullptr,
                              [&record](int seq, tagConnectInfo&) {
                                g_touchSlotRecords[seq] = record;
                                return &NEWTOUCHHID_ThreadEntry;
                              });
}

}  // namespace

void FU_SetConnectInfo(tagCommBoardInfo* c, tagConnectInfo* info, tagHotKeyInfo* h) {
  // With any of the three missing, nothing is changed and no error is reported.
  if (c == nullptr || info == nullptr || h == nullptr) return;
  HID_TakeFlashHotkeys(h, {c->ExpressKey, c->LeftHotkeyNum, c->RightHotkeyNum, c->BottomHotkeyNum, c->HotkeyWidth,
                           c->HotkeyHeight, c->HotkeyInterval});

  // The flash texts are read only within their widths.
  const std::string subType = bounded(c->SubType, sizeof c->SubType);
  info->subType = HID_SubTypeNumber(c->SubType, sizeof c->SubType);

  // The model is the part before the first space, or the whole text if there is none. A subtype
  // "AB12 X" with serial "0001" gives "AB12-0001".
  const std::string model = subType.substr(0, subType.find(' '));
  const std::string sn = model + "-" + bounded(c->SN, sizeof c->SN);
  // 30 characters fill the field without a terminator.
  std::memset(info->SN, 0, sizeof info->SN);
  // A longer text is cut at the field's width: 12 characters of model, the dash and a serial of 20
  // make 33, of which the first 30 are kept.
  std::memcpy(info->SN, sn.data(), sn.size() < sizeof info->SN ? sn.size() : sizeof info->SN);
  // The length is that of the destination, so the source field must be at least as wide. No
  // terminator is added.
  std::memcpy(info->BomNo, c->BomNo, sizeof info->BomNo);
}

int HID_ConnectTouchNew(HIDDevice& dev, tagConnectInfo& info, int slot) {
  static const char* f = "HID_ConnectTouchNew";
  tagHotKeyInfo hotkeys;
  std::memset(&hotkeys, 0, sizeof hotkeys);
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(points, 0, sizeof points);
  HID_SetConnectCommInfo(info, slot);
  LogToDebugFile(DBG_COM, f, 5, "get latest burn protocol,2015");

  if (FU_GetCommCfgInfoFromFlash(&dev, &g_stCommBrdInfo) != 0)
    return closeFailed(dev, f, "FU_GetCommCfgInfoFromFlash failed.");
  // This board's record: the global is the last board's and may change.
  const tagCommBoardInfo comm = g_stCommBrdInfo;
  // Erased flash commonly reads as 0xFF bytes, which make a signed field -1, so a negative type
  // marks a board without a burnt record.
  if (comm.BoardType < 0)
    return closeFailed(dev, f, "uninit flash, need to burn");
  logCommRecord(comm);
  info.MaxPoints = comm.MaxPoints;
  // The firmware name is read only for this board type; for others the second condition is not
  // evaluated and the connection goes on.
  if (info.boardType == BOARD_IR_MULTI2 && FU_IRMULT_GetFirmwareName(&dev, info) != 0)
    return closeFailed(dev, f, "FU_IRMULT_GetFirmwareName failed.");
  LogToDebugFile(DBG_COM, f, 5, "FU_GetCommCfgInfoFromFlash OK");
  if (FU_IRMULT_GetSideGain(&dev, g_com_anBulkSideGains) != 0)
    return closeFailed(dev, f, "FU_IRMULT_GetSideGain failed.");
  const int* g = g_com_anBulkSideGains;
  LogToDebugFile(DBG_COM, f, 6, "FU_IRMULT_GetSideGain (%d, %d, %d, %d)OK.", g[0], g[1], g[2], g[3]);
  g_cBaseInfo[0].SetGain(g[0], g[1], g[2], g[3]);

  // FU_SetConnectInfo takes a pointer to a record it could change, so it works on a copy and comm
  // stays as read.
  tagCommBoardInfo mapped = comm;
  FU_SetConnectInfo(&mapped, &info, &hotkeys);
  info.FlashUsedTimes = 1;
  // The calibration points of this protocol are part of the common record, so no further read is
  // needed.
  for (int i = 0; i < CALMAP_INPUT_POINT_NUM; ++i) {
    points[i].x = comm.CalPoints[i][0];
    points[i].y = comm.CalPoints[i][1];
  }
  return registerAndStart(f, dev, info, hotkeys, points, true, &comm);
}

int HID_ConnectTouch(HIDDevice& dev, tagConnectInfo& info, int slot) {
  static const char* f = "HID_ConnectTouch";
  // The flash record is large: not on the stack.
  static thread_local tagBoardInfo board;
  // The record is static and still holds the last board this thread connected, so it has to be
  // cleared on each call.
  std::memset(&board, 0, sizeof board);
  tagHotKeyInfo hotkeys;
  std::memset(&hotkeys, 0, sizeof hotkeys);
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(points, 0, sizeof points);

  if (FW_GetFlashState(&dev) == 1)
    return closeFailed(dev, f, "FW_GetFlashState failed.");
  HID_SetConnectCommInfo(info, slot);
  LogToDebugFile(DBG_COM, f, 5, "FW_GetFlashInfo get new burn protocol.");
  // Set after the clearing and before the read, so the type is already in the record when
  // FW_GetFlashInfo receives it.
  board.boardtype = info.boardType;
  if (FW_GetFlashInfo(&dev, &board) != 0)
    return closeFailed(dev, f, "FW_GetFlashInfo failed.");
  info.MaxPoints = board.maxpoints;
  if (info.boardType == BOARD_IR_MULTI2 && FW_IRMULT_GetFirmwareName(&dev, info) != 0)
    return closeFailed(dev, f, "FW_IRMULT_GetFirmwareName failed.");
  LogToDebugFile(DBG_COM, f, 5, "FW_GetFlashInfo OK");
  HID_SetConnectInfo(&board, &info, &hotkeys);
  // Never run on a calibration it did not read: the next scan pass asks again.
  if (FW_SetConnCaliInfo(&dev, &info, points) == 1) return closeFailed(dev, f, kCalibrationNotReadLog);
  info.FlashUsedTimes = 1;
  // This protocol has no common record, so null leaves that part of the slot record zero; the
  // flash addresses are still kept.
  return registerAndStart(f, dev, info, hotkeys, points, true, nullptr);
}
