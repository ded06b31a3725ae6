#include "Com/Family/Oem/OemScan.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/Oem/OemThread.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"

namespace {

constexpr int kHidComNoBase = 601;
constexpr int kOemBaudrate = 254;
constexpr int kFirmwareBytes = 8;

}  // namespace

void OEM_ConfigConnCommInfo(tagConnectInfo& info, int index) {
  info.comNo = kHidComNoBase + index;
  info.baudrate = kOemBaudrate;
  info.boardType = BOARD_OEM_MULTI;
  info.connectType = WIRE_HID;
  info.CalibratePoints = 50;
  info.CalibrateOffset = 500;
  info.CalibrateJump = 1200;
  info.hDevice = 1;
  info.nStatus = 0;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%d", index);
}

void OEM_ConfigConnBoardInfo(tagBoardInfo* board, tagConnectInfo* info, tagHotKeyInfo* keys) {
  HID_SetConnectInfo(board, info, keys);
}

int OEM_ReadBoard(HIDDevice& device, int index, tagConnectInfo& info, tagHotKeyInfo& hotkeys, tagPoint* points,
                  bool& calibrationRead) {
  calibrationRead = false;
  // The flash records are large (tagBoardInfo is over 8 KB): not on the stack.
  static thread_local tagBoardInfo board;
  static thread_local tagKeyBoardInfo keys;
  std::memset(&board, 0, sizeof board);
  std::memset(&keys, 0, sizeof keys);

  std::uint8_t firmware[kFirmwareBytes] = {0};
  if (OEM_HandShake(&device, firmware, kFirmwareBytes) != 0) {
    LogToDebugFile(DBG_COM, "OEM_Scan", 3, "hid handshake failed.");
    return 1;
  }
  info.boardType = BOARD_OEM_MULTI;
  std::memcpy(info.firmwareVersion, firmware, sizeof info.firmwareVersion);
  g_nSupportNewEMIR = 0;

  const int state = OEM_GetFlashState(&device);
  if (state == OEM_FLASH_READ_FAILED) {
    LogToDebugFile(DBG_COM, "OEM_Scan", 3, "OEM_GetFlashState failed.");
    return 1;
  }
  OEM_ConfigConnCommInfo(info, index);

  if (state == OEM_FLASH_UNINITIALISED) {
    LogToDebugFile(DBG_COM, "OEM_Scan", 5, "HID_GetFlashState get new protocol, but uninit flash");
    std::snprintf(info.SN, sizeof info.SN, "none");
    return 0;
  }
  LogToDebugFile(DBG_COM, "OEM_Scan", 5, "get new protocol.");
  board.boardtype = BOARD_OEM_MULTI;
  if (OEM_GetFlashInfo(&device, &board, &keys) != 0) {
    LogToDebugFile(DBG_COM, "OEM_Scan", 3, "HID_GetFlashInfo failed.");
    return 1;
  }
  info.MaxPoints = board.parm[0];
  LogToDebugFile(DBG_COM, "OEM_Scan", 5, "get flash info OK");
  OEM_ConfigConnBoardInfo(&board, &info, &hotkeys);
  if (OEM_GetCalibrateInfo(&device, points) == 0) {
    info.FlashUsedTimes = 1;
    calibrationRead = true;
  } else {
    info.FlashUsedTimes = -1;
    LogToDebugFile(DBG_COM, "OEM_Scan", 3, "set calibrate info to pool failed");
  }
  return 0;
}

int OEM_Scan(int index) {
  if (g_cPool.m_nTotalNum.load() >= g_nTotalConnectNum) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "reach max connect num [%d]", g_nTotalConnectNum);
    return 1;
  }
  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo freq;
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&freq, 0, sizeof freq);
  std::memset(points, 0, sizeof points);

  char name[16];
  std::snprintf(name, sizeof name, "%d", index);
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", name);
  HIDDevice device;
  const int opened = device.OpenHID(name);
  if (opened < 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "Open (%s) failed.", name);
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "OpenHID(%s) return [%d] OK.", name, opened);
  device.SetReportLength(OEM_REPORT_LEN);

  bool calibrationRead = false;
  const int rc = OEM_ReadBoard(device, index, info, hotkeys, points, calibrationRead);
  device.CloseHID();
  if (rc != 0) return 1;
  if (Pub_BoardConnected(info, hotkeys, freq) != 0) return 0;  // the registry refused it

  const int seq = g_cPool.GetSeq(info.comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    Pub_BoardDisconnected(info.comNo);
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "getseq from pool is [%d]", seq);
    return 1;
  }
  if (calibrationRead) g_cPool.SetCalInfo(seq, CALMAP_INPUT_POINT_NUM, points);

  tagConnectInfo* record = &g_cPool.m_stConnectInfo[seq];
  if (record->comNo > 600 && record->boardType == BOARD_OEM_MULTI) {
    pthread_t handle{};
    if (VOS_CreateThread(&handle, OEMIRM_ThreadFn, record) != 0) {
      Pub_BoardDisconnected(info.comNo);
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "thread create failed.");
      return 1;
    }
    record->hThread = static_cast<int64_t>(handle);
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "thread create success.");
  }
  return 0;
}
