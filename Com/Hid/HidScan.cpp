#include "Com/Hid/HidScan.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "Base/BoardTraits.h"
#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/NewEmIrHid/NewEmIrHid.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/FlashReaders.h"
#include "Com/Hid/HidReports.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Scan/Families.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Platform/QXHid.h"

int g_nHidDevIndex = -1;
char g_com_acIrMultDevName[HID_DEVNAME_LEN] = {0};

namespace {

// Bounded length of a text field that may fill its buffer without a
// terminator.
size_t boundedLen(const char* text, size_t size) { return strnlen(text, size); }

// True while a newer combined board (type 11 or 12) is registered or its
// main thread runs.
bool newEmIrServed() {
  if (g_com_nNewEMIRMainThdStatus.load() == 2) return true;
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
    if (g_cPool.m_nSlotState[seq].load() == 1 && Board_IsNewEmIr(g_cPool.m_stConnectInfo[seq].boardType))
      return true;
  return false;
}

// The device names of the newer combined board's two interfaces, before its
// main thread starts: the found node under its own key (11 the IR side 0, 12
// the EM side 1) and the same device's other interface under the other key;
// without one that key stays missing.
void namesOfNewEmIr(int node, int boardType) {
  const int own = boardType == BOARD_NEW_EMIR ? 0 : 1;
  NEWEMIR_ClearDevNames();
  NEWEMIR_SetDevName(own, std::to_string(node));
  const int other = QXHID_OtherInterfaceOf(node);
  if (other >= 0) NEWEMIR_SetDevName(1 - own, std::to_string(other));
  LogToDebugFile(DBG_COM, "HID_Scan", 6, "emir interfaces: own node %d, other node %d", node, other);
}

}  // namespace

// ---------------------------------------------------------------------------
// Which boards this build connects.

const BoardFamily* HID_FamilyOf(int boardType, int touchProtocol) {
  // Boards of the two touch protocols are connected by their protocol's
  // family, whatever their type.
  if (touchProtocol == 1 || touchProtocol == 2) return Families_FindTouch(WIRE_HID, touchProtocol);
  return Families_Find(WIRE_HID, boardType);
}

// ---------------------------------------------------------------------------
// Identification setters.

void HID_SetHotkeyLayout(tagHotKeyInfo* h, const int v[10]) {
  h->expressKey = v[0];
  h->CheckKey = v[1];
  h->nKeyType = v[2];
  h->nKeyNum = v[3];
  h->nHasLeftKey = v[4];
  h->nHasRightKey = v[5];
  h->nHasLevelKey = v[6];
  h->nHeight = v[7];
  h->nWidth = v[8];
  h->nInterval = v[9];
  // The 15 words after the ten layout words (the first 60 trailing bytes).
  std::memset(&h->nLeftL, 0, 15 * sizeof(int32_t));
}

void HID_SetConnectCommInfo(tagConnectInfo& info, int node) {
  info.comNo = node + 601;
  info.connectType = WIRE_HID;
  info.baudrate = 0;
  info.CalibratePoints = 50;
  info.CalibrateOffset = 500;
  info.CalibrateJump = 1200;
  info.hDevice = 1;
  info.nStatus = 0;
}

void EMHID_SetFREQInfo(tagConnectInfo* info, tagFreqInfo* freq) {
  if (info == nullptr || freq == nullptr) return;
  EMCOM_SetFREQInfo(info, freq);
  LogToDebugFile(DBG_COM, __FUNCTION__, 7, "paibi lmin[%d], lmax[%d], hmin[%d], hmax[%d], upmin[%d], upmax[%d]",
                 freq->nFREQ_PAIBIL_MIN, freq->nFREQ_PAIBIL_MAX, freq->nFREQ_PAIBIH_MIN, freq->nFREQ_PAIBIH_MAX,
                 freq->nFREQ_PAIBIUP_MIN, freq->nFREQ_PAIBIUP_MAX);
}

void HID_SetFreqInfo(tagConnectInfo* info, tagFreqInfo* freq) {
  if (info == nullptr || freq == nullptr) return;
  const int t = info->boardType;
  if (!Board_HasFrequencyBands(t)) return;
  if (t == BOARD_EMIR) info->firmwareType[1] = 0x29;
  EMHID_SetFREQInfo(info, freq);
}

void LXCCDHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* h) {
  if (info == nullptr || h == nullptr) return;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get subType is [0x%x]", static_cast<unsigned>(info->subType));
  const int v[10] = {6, 1, 0, 15, 15, 15, 0, 100, 100, 10};
  HID_SetHotkeyLayout(h, v);
}

void EMHID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* h) { EMCOM_SetHotkeyInfo(info, h); }

void HID_SetHotkeyInfo(tagConnectInfo* info, tagHotKeyInfo* h) {
  if (info == nullptr || h == nullptr) return;
  switch (Board_HotkeySource(info->boardType)) {
    case HotkeyLayoutSource::IrSubTypeTable: IRHID_SetHotkeyInfo(info, h); break;
    case HotkeyLayoutSource::EmTable: EMHID_SetHotkeyInfo(info, h); break;
    case HotkeyLayoutSource::LxCcdFixed: LXCCDHID_SetHotkeyInfo(info, h); break;
    case HotkeyLayoutSource::None: break;
  }
}

void EMHID_SetHardwareInfo(tagConnectInfo* /*info*/) {}

void HID_SetHardwareInfo(tagConnectInfo* info) {
  if (info == nullptr) return;
  if (info->boardType == BOARD_IR) {
    IRHID_SetHardwareInfo(info);
  } else {
    EMHID_SetHardwareInfo(info);
  }
  // The previous SN may fill its 30 bytes without a terminator.
  char previous[sizeof info->SN + 1] = {0};
  std::memcpy(previous, info->SN, boundedLen(info->SN, sizeof info->SN));
  std::snprintf(info->SN, sizeof info->SN, "%X-%.9s", static_cast<unsigned>(info->subType), previous);
}

void HID_TakeFlashHotkeys(tagHotKeyInfo* h, const HidFlashHotkeys& flash) {
  if (flash.left != 0 || flash.right != 0 || flash.bottom != 0) h->CheckKey = 1;
  h->expressKey = flash.express;
  h->nHasLeftKey = flash.left;
  h->nHasRightKey = flash.right;
  h->nHasLevelKey = flash.bottom;
  h->nWidth = flash.width;
  h->nHeight = flash.height;
  h->nInterval = flash.interval;
}

int32_t HID_SubTypeNumber(const char* text, size_t size) {
  // Without overflow: the digits stop counting past eight.
  long sub = 0;
  for (size_t i = 0; i < size && text[i] >= '0' && text[i] <= '9' && sub < 100000000; ++i)
    sub = sub * 10 + (text[i] - '0');
  return static_cast<int32_t>(sub);
}

void HID_SetConnectInfo(tagBoardInfo* board, tagConnectInfo* info, tagHotKeyInfo* h) {
  if (board == nullptr || info == nullptr || h == nullptr) return;
  HID_TakeFlashHotkeys(h, {board->expresskey, board->nLeftHotkeyNum, board->nRightHotkeyNum, board->nBottomHotkeyNum,
                           board->hotkeywidth, board->hotkeyheight, board->hotkeyinterval});

  // The flash texts may fill their buffers without a terminator.
  char subtype[sizeof board->acSubType + 1] = {0};
  std::memcpy(subtype, board->acSubType, boundedLen(board->acSubType, sizeof board->acSubType));
  char serial[sizeof board->serialnum + 1] = {0};
  std::memcpy(serial, board->serialnum, boundedLen(board->serialnum, sizeof board->serialnum));
  info->subType = HID_SubTypeNumber(board->acSubType, sizeof board->acSubType);

  // SN: the subtype's first word, "-", then the serial number; kept to 29
  // characters so that SN stays terminated.
  int prefix = 0;
  while (subtype[prefix] != '\0' && subtype[prefix] != ' ') ++prefix;
  const int room = static_cast<int>(sizeof info->SN) - 2 - prefix;  // terminator and "-"
  std::snprintf(info->SN, sizeof info->SN, "%.*s-%.*s", prefix, subtype, room > 0 ? room : 0, serial);

  // BomNo holds 16 characters, not necessarily terminated.
  std::memset(info->BomNo, 0, sizeof info->BomNo);
  std::memcpy(info->BomNo, board->bomno, std::min(boundedLen(board->bomno, sizeof board->bomno), sizeof info->BomNo));
}

int HID_SetNewEMIRConnConfig(int /*boardType*/, const char* devName) {
  if (devName == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "device name is null");
    return 1;
  }
  g_nSupportNewEMIR = 1;
  g_nTotalConnectNum = 2;
  g_nDualMode = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The connection.

int HID_OpenNode(HIDDevice& device, int node, tagConnectInfo& info, const char* function) {
  char name[HID_DEVNAME_LEN];
  std::snprintf(name, sizeof name, "%d", node);
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", name);
  const int opened = device.OpenHID(name);
  if (opened < 0) {
    LogToDebugFile(DBG_COM, function, 3, "Open (%s) failed.", name);
    return -1;
  }
  LogToDebugFile(DBG_COM, function, 6, "OpenHID(%s) return [%d] OK.", name, opened);
  return opened;
}

int HID_RegisterAndStart(const char* function, const tagConnectInfo& info, const tagHotKeyInfo& hotkeys,
                         const tagFreqInfo& freq, tagPoint* points, const HidSlotReady& slotReady) {
  if (Family_ConnectStopped(function, info.sDeviceName)) return 1;
  if (Pub_BoardConnected(info, hotkeys, freq) != 0) return 0;  // the registry refused it
  tagConnectInfo* record = Family_RegisteredRecord(info.comNo, function, "getseq from pool is [%d]");
  if (record == nullptr) return 1;
  const int seq = static_cast<int>(record - g_cPool.m_stConnectInfo);
  if (points != nullptr) g_cPool.SetCalInfo(seq, CALMAP_INPUT_POINT_NUM, points);
  if (Family_StartReceiveThread(record, slotReady(seq, *record), function, "thread create failed.") != 0) return 1;
  LogToDebugFile(DBG_COM, function, 6, "thread create success.");
  return 0;
}

int HID_Scan(int node) {
  if (Family_RegistryFull(__FUNCTION__)) return 1;
  if (g_com_nNewEMIRSum.load() == 2) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "only one emir is allowed");
    return 1;
  }

  tagConnectInfo info;
  tagHotKeyInfo hotkeys;
  tagFreqInfo freq;
  // The flash records are large (tagBoardInfo is over 8 KB): not on the stack.
  static thread_local tagBoardInfo board;
  static thread_local tagKeyBoardInfo keys;
  tagPoint points[CALMAP_INPUT_POINT_NUM];
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&freq, 0, sizeof freq);
  std::memset(&board, 0, sizeof board);
  std::memset(&keys, 0, sizeof keys);
  std::memset(points, 0, sizeof points);
  info.FlashUsedTimes = -1;

  HIDDevice device;
  const int opened = HID_OpenNode(device, node, info, __FUNCTION__);
  if (opened < 0) return 1;
  const char* name = info.sDeviceName;

  std::uint8_t type = 0;
  if (HID_HandShake(&device, &type, opened) != 0) {
    device.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "hid handshake failed.");
    return 1;
  }
  std::uint8_t answer[HID_ANSWER_LEN] = {0};
  if (HID_WB_Exchange(&device, answer) != 0) {
    device.CloseHID();
    LogToDebugFile(DBG_COM, "HID_WB_HandShake", 3, "wb handshake failed");
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "hid wb handshake failed.");
    return 1;
  }
  // Recognised from the answer itself, before anything is stored.
  const int answeredType = static_cast<int>(answer[2]) - 1;
  const int answeredProtocol = answer[16];
  // The family that serves the board: its setters fill the records and its
  // receive thread serves the board.
  const BoardFamily* family = HID_FamilyOf(answeredType, answeredProtocol);
  if (family == nullptr) {
    device.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3,
                   "board type [%d] touch protocol [%d] on node (%s) is not supported by this build, left unconnected.",
                   answeredType, answeredProtocol, name);
    return 1;
  }
  // The newer combined board's state serves one board: while one is served,
  // another is refused before anything global changes.
  if (Board_IsNewEmIr(answeredType) && newEmIrServed()) {
    device.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "only one emir is allowed");
    return 1;
  }
  HID_WB_StoreFlashAddresses(answer);
  HID_WB_Decode(&device, answer, &info, &type);
  const int boardType = info.boardType;

  // Touch-protocol boards: their family connects them on the open device,
  // before the board type is looked at.
  if (family->connectTouch != nullptr && family->servesTouchProtocol(answeredProtocol))
    return family->connectTouch(device, info, node);

  if (boardType == BOARD_NEW_EMIR || boardType == BOARD_NEW_EMIR_EM) {
    info.firmwareType[1] = 0x25;
    if (HID_SetNewEMIRConnConfig(boardType, name) != 0) {
      device.CloseHID();
      return 1;
    }
  } else {
    g_nSupportNewEMIR = 0;
  }

  int state;
  if (boardType == BOARD_LXCCD) {
    state = 2;
  } else if (boardType == BOARD_LXCCD_MULTI) {
    state = 5;
  } else {
    state = HID_GetFlashState(&device, boardType, opened);
  }
  if (state == 1) {
    device.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "HID_GetFlashState failed.");
    return 1;
  }

  HID_SetConnectCommInfo(info, node);
  if (family->setFreqInfo != nullptr) family->setFreqInfo(&info, &freq);

  bool calibrationRead = false;
  if (state == 2) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 5, "HID_GetFlashState get old protocol.");
    if (family->setHotkeyInfo != nullptr) family->setHotkeyInfo(&info, &hotkeys);
    if (family->setHardwareInfo != nullptr) family->setHardwareInfo(&info);
  } else if (state == 4) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 5, "HID_GetFlashState get new protocol, but uninit flash");
    if (boardType == BOARD_NEW_EMIR_EM) {
      HID_SetConnectInfo(&g_stNewEMIRBrdInfo, &info, &hotkeys);
      info.FlashUsedTimes = 1;
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "special setting for em(ir)");
    } else {
      std::snprintf(info.SN, sizeof info.SN, "none");
    }
  } else if (state == 5) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 5, "HID_GetFlashState get new protocol.");
    board.boardtype = boardType;
    if (HID_GetFlashInfo(&device, &board, &keys) != 0) {
      device.CloseHID();
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "HID_GetFlashInfo failed.");
      return 1;
    }
    info.MaxPoints = board.parm[0];  // the pen mode of IR boards
    LogToDebugFile(DBG_COM, __FUNCTION__, 5, "HID_GetFlashInfo OK");
    if (boardType == BOARD_IR_MULTI2) HID_GetFlashFirmwareNameInfo(&device, info.FirmwareName);
    HID_SetConnectInfo(&board, &info, &hotkeys);
    if (boardType == BOARD_NEW_EMIR) std::memcpy(&g_stNewEMIRBrdInfo, &board, sizeof board);
    const int calibration = HID_SetConnCaliInfo(&device, &info, points);
    if (calibration == 1) {
      // Never run on a calibration it did not read: the board is left as it
      // is (no driver mode) and the next scan pass asks again.
      device.CloseHID();
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "%s", kCalibrationNotReadLog);
      return 1;
    }
    if (calibration != 0) {
      info.FlashUsedTimes = -1;
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "set calibrate info to pool failed");
    } else {
      if ((boardType == BOARD_IR_MULTI || boardType > BOARD_LXCCD) && info.FlashUsedTimes > 79) info.FlashUsedTimes = 1;
      calibrationRead = true;
    }
  }

  device.CloseHID();
  return HID_RegisterAndStart(__FUNCTION__, info, hotkeys, freq, calibrationRead ? points : nullptr,
                              [&](int, tagConnectInfo& record) -> FamilyReceiveThread {
    if (calibrationRead && boardType == BOARD_NEW_EMIR) std::memcpy(g_pCalibratePoints[0], points, sizeof points);
    if (record.boardType == BOARD_IR_MULTI || record.boardType == BOARD_IR_MULTI2) {
      std::snprintf(g_com_acIrMultDevName, sizeof g_com_acIrMultDevName, "%.*s",
                    static_cast<int>(boundedLen(record.sDeviceName, sizeof record.sDeviceName)), record.sDeviceName);
    }
    if (Board_IsNewEmIr(record.boardType)) namesOfNewEmIr(node, record.boardType);
    // The registered record's type picks the thread, as the family did above.
    const BoardFamily* serving = Families_Find(WIRE_HID, record.boardType);
    return serving != nullptr ? serving->receiveThread : nullptr;
  });
}

void HID_RegisterScan() { Families_RegisterScans(); }

int ConnectHidDevice_Start() {
  if (g_nHidDevIndex < 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "get hid index [%d] error", g_nHidDevIndex);
    return 1;
  }
  return HID_Scan(g_nHidDevIndex);
}

int DetectHidDevice_Start(int* boardType) {
  if (boardType == nullptr) return 1;
  if (*boardType == BOARD_NEW_EMIR) {
    g_nHidDevIndex = 0;
    return 0;
  }
  for (unsigned i = 0; i < 8; ++i) {
    if (HID_DeviceDetect(i, boardType) == 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "open hid device success.");
      // The node that answered, so that the connect that follows uses it.
      g_nHidDevIndex = static_cast<int>(i);
      return 0;
    }
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "hid device not found.");
  return 1;
}
