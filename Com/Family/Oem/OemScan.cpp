/*
 * Probes one HID node for the board and, if it answers, registers it and starts its receive
 * thread. OEM_Scan opens the node and hands zeroed records to OEM_ReadBoard, which fills them
 * through handshake, flash state, flash records and calibration, in that order. The node is closed
 * again before registration, because the receive thread opens it anew by its device name.
 */
#include "Com/Family/Oem/OemScan.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/Oem/OemThread.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"

namespace {

constexpr int kOemBaudrate = 254;
constexpr int kFirmwareBytes = 8;

}  // namespace

void OEM_ConfigConnCommInfo(tagConnectInfo& info, int index) {
  // The common HID values go in first, so the assignments below have the last word.
  HID_SetConnectCommInfo(info, index);
  info.baudrate = kOemBaudrate;
  info.boardType = BOARD_OEM_MULTI;
  // The name is just the node number in decimal, "3" for node 3; the receive thread passes it to
  // OpenHID.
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
  // Both records outlive the call, so without clearing them a board could inherit fields from the
  // one scanned before it on this thread.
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

  // A board without the marker is still registered, with "none" as serial number and its hotkeys
  // and points left as the caller zeroed them.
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
    // Failed calibration does not reject the board: calibrationRead stays false and OEM_Scan
    // registers it with null points.
    info.FlashUsedTimes = -1;
    LogToDebugFile(DBG_COM, "OEM_Scan", 3, "set calibrate info to pool failed");
  }
  return 0;
}

int OEM_Scan(int index) {
  // Tested before the node is opened, so a full registry costs no device traffic.
  if (Family_RegistryFull(__FUNCTION__)) return 1;
  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo freq;
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&freq, 0, sizeof freq);
  std::memset(points, 0, sizeof points);

  HIDDevice device;
  if (HID_OpenNode(device, index, info, __FUNCTION__) < 0) return 1;
  device.SetReportLength(OEM_REPORT_LEN);

  bool calibrationRead = false;
  const int rc = OEM_ReadBoard(device, index, info, hotkeys, points, calibrationRead);
  device.CloseHID();
  if (rc != 0) return 1;
  return HID_RegisterAndStart(__FUNCTION__, info, hotkeys, freq, calibrationRead ? points : nullptr,
                              [](int, tagConnectInfo&) { return &OEMIRM_ThreadFn; });
}
