#include "Com/Hid/HidReports.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/HidMatching.h"
#include "Platform/Pause.h"

std::uint8_t g_acFwAppEraseAddr[4] = {0};
std::uint8_t g_acFwCommCfgEraseAddr[4] = {0};
std::uint8_t g_acFwSpcCfgEraseAddr[4] = {0};

namespace {

constexpr int kHandshakeAttempts = 5;
constexpr int kAnswerWaitMs = 60;
constexpr int kWorkModeWindowMs = 9999;

// Sends a 32-byte request made of the given leading bytes; the count sent
// (0 when the exchanges are stopped: nothing is sent).
int sendRequest(HIDDevice* dev, const std::uint8_t* head, int headLen, int reportLen, const char* f) {
  if (HID_ExchangeStopped(f)) return 0;
  std::uint8_t report[HID_ANSWER_LEN] = {0};
  if (reportLen > HID_ANSWER_LEN) reportLen = HID_ANSWER_LEN;
  std::memcpy(report, head, static_cast<size_t>(headLen));
  return dev->WriteHID(report, reportLen);
}

// Reads the answer to a handshake, up to five times after the answer pause;
// 0 when accept takes one, 1 when a read fails or none was taken. Each read
// is logged as f's, a wrong answer with wrongLine.
template <typename Accept>
int awaitHandshake(HIDDevice* dev, const char* f, const char* readFailedLine, const char* wrongLine,
                   std::uint8_t (&answer)[HID_ANSWER_LEN], Accept accept) {
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    if (HID_ExchangePause(kAnswerWaitMs, f)) return 1;
    std::memset(answer, 0, sizeof answer);
    const int n = dev->ReadHID(answer, HID_ANSWER_LEN);
    if (n <= 0) {
      LogToDebugFile(DBG_COM, f, 3, "%s", readFailedLine);
      return 1;
    }
    LogToDebugFile(DBG_COM, f, 6, "return (%d)-(%s).", n, COM_HexForLog(answer, n));
    if (accept(n)) return 0;
    LogToDebugFile(DBG_COM, f, 3, "%s", wrongLine);
  }
  return 1;
}

}  // namespace

bool HID_ExchangeStopped(const char* function) {
  if (!tessaly::platform::exchangeStopped()) return false;
  tessaly::platform::logExchangeGivenUp(function);
  return true;
}

bool HID_ExchangePause(int ms, const char* function) {
  return tessaly::platform::exchangePauseOrGiveUp(ms, function);
}

int HID_GetCmdLen(int boardType) {
  return Board_ReportLen(boardType);
}

std::string HID_LongReportMarker() {
  char marker[40];
  std::snprintf(marker, sizeof marker, "#vid_%04X&pid_0100&mi_01",
                static_cast<unsigned>(tessaly::platform::kMakerUsbVendorId));
  return marker;
}

int HID_HandShake(HIDDevice* dev, std::uint8_t* typeOut, int len) {
  if (dev == nullptr || typeOut == nullptr || len <= 0) return 1;
  const std::uint8_t request[] = {0x04, 0x01, 0x00};
  if (sendRequest(dev, request, sizeof request, HID_REQUEST_LEN, __FUNCTION__) <= 0) {
    if (tessaly::platform::exchangeStopped()) return 1;
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  std::uint8_t answer[HID_ANSWER_LEN];
  // Bytes past what was read are not the board's: a short answer is wrong.
  if (awaitHandshake(dev, __FUNCTION__, "[HID_HandShake]read failed.", "read data wrong.", answer, [&](int n) {
        return n >= HID_HS_ANSWER_MIN && answer[0] == 0x04 && answer[1] == 0x01 && answer[5] == 0x00;
      }) != 0)
    return 1;
  *typeOut = answer[4];
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "OK");
  return 0;
}

int HID_WB_Exchange(HIDDevice* dev, std::uint8_t* answer) {
  if (dev == nullptr || answer == nullptr) return 1;
  const std::uint8_t request[] = {0x02, 0x01, 0x00};
  if (sendRequest(dev, request, sizeof request, HID_REQUEST_LEN, "COM_WB_HandShake") <= 0) {
    if (tessaly::platform::exchangeStopped()) return 1;
    LogToDebugFile(DBG_COM, "COM_WB_HandShake", 3, "write failed.");
    return 1;
  }
  std::uint8_t buf[HID_ANSWER_LEN];
  // The decoders read up to byte 29: an answer that stops before it would
  // hand them zeros that the board never sent.
  if (awaitHandshake(dev, "COM_WB_HandShake", "[HID_WB_HandShake]read failed.", "get data wrong.", buf, [&](int n) {
        return n >= HID_WB_ANSWER_MIN && buf[0] == 0x02 && buf[1] == 0x01 && buf[12] == 0x00;
      }) != 0)
    return 1;
  std::memcpy(answer, buf, HID_ANSWER_LEN);
  return 0;
}

void HID_WB_StoreFlashAddresses(const std::uint8_t* a) {
  if (a == nullptr) return;
  std::memcpy(g_acFwAppEraseAddr, a + 18, 4);
  std::memcpy(g_acFwCommCfgEraseAddr, a + 22, 4);
  std::memcpy(g_acFwSpcCfgEraseAddr, a + 26, 4);
}

int COM_WB_HandShake(HIDDevice* dev, int /*len*/, std::uint8_t* answer) {
  if (HID_WB_Exchange(dev, answer) != 0) return 1;
  HID_WB_StoreFlashAddresses(answer);
  return 0;
}

void HID_GetFirmwareVer(const std::uint8_t* a, tagConnectInfo* info) {
  if (a == nullptr || info == nullptr) return;
  std::memcpy(info->firmwareVersion, a + 3, 8);
  info->firmwareType[1] = a[4];
}

void IRHID_GetHardwareInfo(const std::uint8_t* a, tagConnectInfo* info) {
  if (a == nullptr || info == nullptr) return;
  info->subType = (a[6] & 0x0F) * 0x1000 + (a[5] & 0x0F) * 0x100 + (a[4] & 0x0F) * 0x10 + (a[3] & 0x0F);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "get subType is [0x%x]", static_cast<unsigned>(info->subType));
  HID_GetFirmwareVer(a, info);
}

void EMHID_GetHardwareInfo(const std::uint8_t* a, tagConnectInfo* info) {
  if (a == nullptr || info == nullptr) return;
  EM_SetHotkeySubType(info, a[14]);
  HID_GetFirmwareVer(a, info);
}

void HID_WB_Decode(HIDDevice* dev, const std::uint8_t* a, tagConnectInfo* info, std::uint8_t* typeOut) {
  if (a == nullptr || info == nullptr || typeOut == nullptr) return;
  info->nFirmwareDate = static_cast<int32_t>((static_cast<std::uint32_t>(a[7]) << 24) |
                                             (static_cast<std::uint32_t>(a[8]) << 16) |
                                             (static_cast<std::uint32_t>(a[9]) << 8) | a[10]);
  info->nHandshakeByte = a[15];  // byte 15, stored as received
  info->touchprotocol = a[16];
  info->nTouchParam = a[17];     // byte 17, stored as received
  const int boardType = static_cast<int>(a[2]) - 1;
  *typeOut = static_cast<std::uint8_t>(boardType);
  info->boardType = boardType;
  if (boardType == BOARD_IR) {
    IRHID_GetHardwareInfo(a, info);
    HID_GetIRXYCount(dev, info);
  } else if (boardType == BOARD_CCD || boardType == BOARD_LXCCD) {
    HID_GetFirmwareVer(a, info);
  } else {
    EMHID_GetHardwareInfo(a, info);
    info->firmwareType[1] = a[11];
  }
  g_stPreConInfo.boardType = boardType;
  LogToDebugFile(DBG_COM, "HID_WB_HandShake", 6, "OK");
}

int HID_WB_HandShake(HIDDevice* dev, tagConnectInfo* info, std::uint8_t* typeOut, int len) {
  std::uint8_t a[HID_ANSWER_LEN] = {0};
  if (info == nullptr || typeOut == nullptr || COM_WB_HandShake(dev, len, a) != 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "wb handshake failed");
    return 1;
  }
  HID_WB_Decode(dev, a, info, typeOut);
  return 0;
}

int HID_WB_SetWorkMode(HIDDevice* dev, const char* devName, std::uint8_t mode, bool* written) {
  if (written != nullptr) *written = false;
  if (dev == nullptr || devName == nullptr) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "input parameter invalid.");
    return 1;
  }
  const int reportLen = std::strstr(devName, HID_LongReportMarker().c_str()) != nullptr ? 64 : 32;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "begin.");
  // A change the stop ends here was never made: the board stays as it was;
  // a thread's last words still go out (LastWordsScope), only sooner.
  if (HID_ExchangePause(250, __FUNCTION__) && tessaly::platform::exchangeStopped()) return 1;
  const std::uint8_t request[] = {0x02, 0x04, mode};
  std::uint8_t report[HID_ANSWER_LEN] = {0};
  std::memcpy(report, request, sizeof request);
  const int sent = dev->WriteHID(report, reportLen);
  if (sent <= 0) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "write failed.");
    return 1;
  }
  if (written != nullptr) *written = true;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "write (%d)-(%s).", sent, COM_HexForLog(report, reportLen));
  const int answerLen = std::min(std::max(reportLen, dev->m_nReportLength.load()), HID_ANSWER_LEN);
  const int start = Pub_GetCurrentTimeClick();
  while (COM_GetTimeInterval(start) <= kWorkModeWindowMs) {
    // Once written the board has the request; a stop ends only the wait
    // for its echo.
    if (HID_ExchangePause(mode == 0 ? 250 : kAnswerWaitMs, __FUNCTION__)) return 1;
    std::uint8_t answer[HID_ANSWER_LEN] = {0};
    // The answer is one whole input report: on a board whose reports are
    // longer than the request (64-byte boards without the marker) the rest of
    // it must go too, or every later read of the ring starts mid-report.
    const int n = dev->ReadHID(answer, answerLen);
    if (n <= 0) continue;
    LogToDebugFile(DBG_COM, __FUNCTION__, 6, "return (%d)-(%s).", n, COM_HexForLog(answer, n));
    if (n >= 3 && answer[0] == 0x02 && answer[1] == 0x04 && answer[2] == mode) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 6, "end OK");
      return 0;
    }
  }
  return 1;
}

int HID_DeviceDetect(unsigned index, int* typeOut) {
  if (typeOut == nullptr) return 1;
  char name[64];
  std::snprintf(name, sizeof name, "/dev/tslwb-hid%u", index);
  // The node layer opens by leading decimal index; the attempt opens node
  // `index` itself so that the factory detect and connect agree on the node.
  char node[16];
  std::snprintf(node, sizeof node, "%u", index);
  HIDDevice dev;
  const int opened = dev.OpenHID(node);
  if (opened < 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "open hid failed.");
    return 1;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "open (%s) OK.", name);
  std::uint8_t type = 0;
  if (HID_HandShake(&dev, &type, opened) != 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "hid handshake failed.");
    return 2;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "hid handshake OK.");
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  if (HID_WB_HandShake(&dev, &info, &type, opened) != 0) {
    dev.CloseHID();
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "hid whiteboard handshake failed.");
    return 3;
  }
  *typeOut = info.boardType;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "hid whiteboard handshake OK, boartype[%d].", info.boardType);
  dev.CloseHID();
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "device (%s) closed.", name);
  return 0;
}
