#include "Com/Family/IrHid/IrHidThread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

std::atomic<int> g_nIRHIDReadXCount{0};
std::atomic<int> g_nIRHIDReadYCount{0};

namespace {

constexpr int kReportLen = 32;        // heartbeat and command reports
constexpr int kPieceLen = 16;         // the IR boards are read in 16-byte pieces
constexpr int kActiveHbMs = 125;      // host heartbeat period while the board sends none
constexpr int kPenLeftMs = 40;        // a pen with no report for this long is lifted
constexpr int kSilenceMs = 5999;      // no report for longer ends the thread

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// A len-byte report (len clamped to the 64-byte buffer) starting with the
// three given bytes, the rest zero: 0 when sent, 1 otherwise.
int sendCommand(HIDDevice* dev, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int len) {
  std::uint8_t report[64] = {0};
  if (len > static_cast<int>(sizeof(report))) len = sizeof(report);
  report[0] = b0;
  report[1] = b1;
  report[2] = b2;
  return dev->WriteHID(report, len) > 0 ? 0 : 1;
}

}  // namespace

int IRHID_SendActiveHB(HIDDevice* dev, char* name, int len) {
  if (dev == nullptr || name == nullptr || len <= 0) return 1;
  return sendCommand(dev, 0x02, 0x03, 0x00, len);
}

int IRHID_SendReplyHB(HIDDevice* dev, int value, int len) {
  if (dev == nullptr || len <= 0) return 1;
  return sendCommand(dev, 0x02, 0x03, static_cast<std::uint8_t>(value), len);
}

int IRHID_SwitchPenStatus(HIDDevice* dev, int mode, int len) {
  static const char* f = "IRHID_SwitchPenStatus";
  if (dev == nullptr || len <= 0 || (mode != 0 && mode != 1)) return 1;
  std::uint8_t report[64] = {0};
  if (len > static_cast<int>(sizeof(report))) len = sizeof(report);
  report[0] = 0x03;
  report[1] = 0x0D;
  report[2] = static_cast<std::uint8_t>(mode);
  if (dev->WriteHID(report, len) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write irhid(%s) failed", COM_ConvertHexToStr(report, 3));
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 5, "write irhid(%s) OK", COM_ConvertHexToStr(report, 3));
  MySleep(25);
  std::memset(report, 0, sizeof(report));
  if (dev->ReadHID(report, len) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 5, "get (%s) OK", COM_ConvertHexToStr(report, 5));
  MySleep(25);
  return 0;
}

int HID_GetIRXYCount(HIDDevice* dev, tagConnectInfo* info) {
  static const char* f = "HID_GetIRXYCount";
  if (dev == nullptr || info == nullptr) return 1;
  int len = HID_GetCmdLen(info->boardType);
  std::uint8_t report[64] = {0};
  if (len > static_cast<int>(sizeof(report))) len = sizeof(report);
  MySleep(250);
  report[0] = 0x03;
  report[1] = 0x07;
  if (dev->WriteHID(report, kReportLen) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write failed.");
    return 1;
  }
  MySleep(25);
  std::memset(report, 0, sizeof(report));
  int n = dev->ReadHID(report, len);
  if (n <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed(%d).", n);
    return 1;
  }
  const char* hex = COM_ConvertHexToStr(report, static_cast<unsigned>(n));
  LogToDebugFile(DBG_COM, f, 6, "return (%d)-(%s).", n, hex ? hex : "");
  // The counts are bytes 2..5: a shorter answer carries none.
  if (report[0] != 0x03 || report[1] != 0x07 || n < 6) {
    LogToDebugFile(DBG_COM, f, 3, "get data error.");
    return 1;
  }
  int x = report[2] + 256 * report[3];
  int y = report[4] + 256 * report[5];
  g_nIRHIDReadXCount.store(x);
  g_nIRHIDReadYCount.store(y);
  LogToDebugFile(DBG_COM, f, 6, "OK(%d, %d).", x, y);
  return 0;
}

int IRHID_ThreadFn(void* arg) {
  static const char* f = "IRHID_ThreadFn";
  if (arg == nullptr) {
    LogToDebugFile(DBG_COM, f, 0, "invalid input parameter.");
    return 1;
  }
  tagConnectInfo* info = static_cast<tagConnectInfo*>(arg);
  const int comNo = info->comNo;
  const int subType = info->subType;
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    LogToDebugFile(DBG_COM, f, 0, "GetSeq return [%d] error.", seq);
    return 1;
  }
  tagConnectInfo& slot = g_cPool.m_stConnectInfo[seq];

  LogToDebugFile(DBG_COM, f, 6, "Begin");
  MySleep(250);
  HIDDevice device;  // a fresh object: its ring indices are shared with the monitor thread
  char name[256];
  std::snprintf(name, sizeof(name), "%.*s", static_cast<int>(sizeof(name) - 1), info->sDeviceName);

  if (device.OpenHID(name) < 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]Open hid(%s) failed.", comNo, name);
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]Open hid (type:%04x)OK.", comNo, subType);
  device.SetReportLength(HID_GetCmdLen(info->boardType));

  if (info->boardType != BOARD_LXCCD && HID_WB_SetWorkMode(&device, name, HID_MODE_DRIVER) != 0) {
    device.CloseHID();
    storeWord(info->nStatus, 0);
    Pub_BoardDisconnected(comNo);
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 3);
    return 0;
  }

  // A new connection starts with a clean pen state.
  IRHID_ResetDecoderState(comNo);
  // Running, unless a stop was asked for while the thread was starting: that
  // request must not be overwritten.
  int status = loadWord(info->nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info->nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
  int lastDataTime = Pub_GetCurrentTimeClick();
  int penTime = lastDataTime;
  int hbTime = lastDataTime;
  bool penLeftDone = true;
  bool boardHbMode = false;
  std::uint8_t report[64];

  for (;;) {
    if (loadWord(info->nStatus) <= 1) {
      LogToDebugFile(DBG_COM, f, 6, "[%d] Status changed, thread exit( %04x )", comNo, subType);
      break;
    }

    // Calibration save requested by the calibration window.
    if (HID_ServeCalibrationSave(&device, seq) != 0) {
      lastDataTime = penTime = Pub_GetCurrentTimeClick();
    }

    if (!boardHbMode && COM_GetTimeInterval(hbTime) > kActiveHbMs) {
      if (IRHID_SendActiveHB(&device, name, kReportLen) != 0) {
        LogToDebugFile(DBG_COM, f, 3, "send active heartbeat failed");
        break;
      }
      hbTime = Pub_GetCurrentTimeClick();
    }

    int penRequest = g_ncomIRHIDPenStatus.load(std::memory_order_acquire);
    if (penRequest != -1) {
      // The first IR HID thread to see the request carries it out; not retried.
      if (g_ncomIRHIDPenStatus.compare_exchange_strong(penRequest, -1)) {
        if (IRHID_SwitchPenStatus(&device, penRequest, kReportLen) != 0)
          LogToDebugFile(DBG_COM, f, 3, "IRHID_SwitchPenStatus(0x%02x) failed.", penRequest);
        else
          LogToDebugFile(DBG_COM, f, 5, "IRHID_SwitchPenStatus(%02x) OK", penRequest);
      }
    }

    if (!penLeftDone && COM_GetTimeInterval(penTime) >= kPenLeftMs) {
      LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, activetime[%d], lastpendownTime:%d", Pub_GetCurrentTimeClick(),
                     penTime);
      Pub_PenLeftBoard(comNo, 0, 0, 0);
      penTime = Pub_GetCurrentTimeClick();
      penLeftDone = true;
    }

    std::memset(report, 0, sizeof(report));
    int n = device.GetIRData(report, kPieceLen, 0);
    if (n > 0) {
      LogToDebugFile(DBG_COM, f, 6, "[%d]Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, report[0], report[1],
                     g_nMouseRate.load());
      if (report[0] == 0 && report[1] == 0) {
        // The empty half of a 32-byte report.
        continue;
      }
      double x = 0, y = 0;
      int ignored = 0;
      std::uint8_t rover = 0;
      int r = IRHID_PressXYPos(comNo, report, n, &x, &y, &ignored, &rover);
      LogToDebugFile(DBG_COM, f, 6, "[%d]IRHID_PressXYPos return(%d), x[%f], y[%f]", comNo, r, x, y);
      lastDataTime = Pub_GetCurrentTimeClick();
      switch (r) {
        case IRHID_RESULT_BOARD_HB:
          boardHbMode = true;
          if (IRHID_SendReplyHB(&device, 1, kReportLen) != 0)
            LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
          break;
        case IRHID_RESULT_HB_ANSWER:
          boardHbMode = false;
          hbTime = Pub_GetCurrentTimeClick();
          break;
        case IRHID_RESULT_PEN_UP:
          if (boardHbMode) {
            penLeftDone = false;
            penTime = Pub_GetCurrentTimeClick();
          } else {
            penLeftDone = true;
            Pub_PenLeftBoard(comNo, 0, 0, 0);
            LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard: get PEN_LEFTUP");
          }
          break;
        case IRHID_RESULT_PEN_DOWN:
        case IRHID_RESULT_ROVER:
          penLeftDone = false;
          penTime = Pub_GetCurrentTimeClick();
          break;
        default:
          // Nothing placed (0) or nothing the decoders could place (-1, e.g.
          // both pens lifted in one dual-pen report): a pending pen-left
          // stays armed, or the pen would never be released.
          break;
      }
      LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
    } else {
      if (!penLeftDone && COM_GetTimeInterval(lastDataTime) >= kPenLeftMs) {
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, preTime:%d", lastDataTime);
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        penLeftDone = true;
      }
      if (COM_GetTimeInterval(lastDataTime) > kSilenceMs) {
        if (loadWord(slot.nCalSaveState) == 1) {
          lastDataTime = Pub_GetCurrentTimeClick();  // keep waiting for the save
        } else {
          LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x), long time no data!!", comNo, subType);
          break;
        }
      } else {
        // Nothing to read: sleep until the board sends or the nearest timer
        // (heartbeat, pen-left, silence) is due.
        const int now = Pub_GetCurrentTimeClick();
        int due = lastDataTime + kSilenceMs + 1;
        auto sooner = [&due, now](int t) {
          if (t - now < due - now) due = t;
        };
        if (!boardHbMode) sooner(hbTime + kActiveHbMs + 1);
        if (!penLeftDone) sooner((penTime - now < lastDataTime - now ? penTime : lastDataTime) + kPenLeftMs);
        device.WaitForData(due);
      }
    }
  }

  MySleep(250);
  if (HID_WB_SetWorkMode(&device, name, HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", comNo, 2);
  g_ncomIRHIDPenStatus.store(-1);
  device.CloseHID();
  IRHID_ResetDecoderState(comNo);
  storeWord(info->nStatus, 0);
  Pub_BoardDisconnected(comNo);
  LogToDebugFile(DBG_COM, f, 6, "[%d] End(%04x)", comNo, subType);
  return 0;
}

void* IRHID_ThreadEntry(void* arg) {
  // Nobody joins a receive thread: it releases itself and its table entry, so
  // that boards coming and going never use the thread table up.
  pthread_t self = pthread_self();
  pthread_detach(self);
  IRHID_ThreadFn(arg);
  VOS_ThreadExit(self);
  return nullptr;
}
