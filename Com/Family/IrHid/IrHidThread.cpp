#include "Com/Family/IrHid/IrHidThread.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Family/IrHid/IrHidDecode.h"
#include "Com/Family/IrHid/IrHidFamily.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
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
  if (HID_ExchangePause(25, f)) return 1;
  std::memset(report, 0, sizeof(report));
  if (dev->ReadHID(report, len) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed");
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 5, "get (%s) OK", COM_ConvertHexToStr(report, 5));
  HID_ExchangePause(25, f);
  return 0;
}

int HID_GetIRXYCount(HIDDevice* dev, tagConnectInfo* info) {
  static const char* f = "HID_GetIRXYCount";
  if (dev == nullptr || info == nullptr) return 1;
  int len = HID_GetCmdLen(info->boardType);
  std::uint8_t report[64] = {0};
  if (len > static_cast<int>(sizeof(report))) len = sizeof(report);
  if (HID_ExchangePause(250, f)) return 1;
  report[0] = 0x03;
  report[1] = 0x07;
  if (dev->WriteHID(report, kReportLen) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write failed.");
    return 1;
  }
  if (HID_ExchangePause(25, f)) return 1;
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


namespace {

// The pen mode asked for: the first IR HID thread to see it carries it out;
// not retried, and no reading time is lost to it.
int servePenMode(ReceiveRun& run) {
  int penRequest = g_ncomIRHIDPenStatus.load(std::memory_order_acquire);
  if (penRequest == -1 || !g_ncomIRHIDPenStatus.compare_exchange_strong(penRequest, -1)) return kRequestNone;
  const char* f = run.family.name;
  if (IRHID_SwitchPenStatus(&run.device, penRequest, kReportLen) != 0)
    LogToDebugFile(DBG_COM, f, 3, "IRHID_SwitchPenStatus(0x%02x) failed.", penRequest);
  else
    LogToDebugFile(DBG_COM, f, 5, "IRHID_SwitchPenStatus(%02x) OK", penRequest);
  return kRequestNone;
}

bool start(ReceiveRun& run) {
  const int length = HID_GetCmdLen(run.boardType);
  if (run.boardType == BOARD_LXCCD)
    run.device.SetReportLength(length);
  else if (!ReceiveHid_StartMode(run, length, HID_MODE_DRIVER, "[%d]HID_SetWorkMode T0=%d failed."))
    return false;
  // A new connection starts with a clean pen state.
  IRHID_ResetDecoderState(run.comNo);
  return true;
}

int read(ReceiveRun& run, ReceivePiece& piece) { return run.device.GetIRData(piece, kPieceLen, 0); }

PieceResult decode(ReceiveRun& run, ReceivePiece& report, int n) {
  const char* f = run.family.name;
  const int comNo = run.comNo;
  ReceiveHid_LogPiece(run, "[%d]Get data(%d):%02X %02X, g_nMouseRate = %d", n, report, 0);
  // The empty half of a 32-byte report.
  if (report[0] == 0 && report[1] == 0) return {PenEffect::Keep, false};
  double x = 0, y = 0;
  int ignored = 0;
  std::uint8_t rover = 0;
  const int r = IRHID_PressXYPos(comNo, report, n, &x, &y, &ignored, &rover);
  LogToDebugFile(DBG_COM, f, 6, "[%d]IRHID_PressXYPos return(%d), x[%f], y[%f]", comNo, r, x, y);
  PieceResult result;
  switch (r) {
    case IRHID_RESULT_BOARD_HB:
      run.boardBeats = true;
      if (IRHID_SendReplyHB(&run.device, 1, kReportLen) != 0) LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
      break;
    case IRHID_RESULT_HB_ANSWER:
      run.boardBeats = false;
      result.heartbeatAnswered = true;
      break;
    case IRHID_RESULT_PEN_UP:
      if (run.boardBeats) {
        result.pen = PenEffect::Down;
      } else {
        result.pen = PenEffect::Lifted;
        Pub_PenLeftBoard(comNo, 0, 0, 0);
        LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard: get PEN_LEFTUP");
      }
      break;
    case IRHID_RESULT_PEN_DOWN:
    case IRHID_RESULT_ROVER: result.pen = PenEffect::Down; break;
    default:
      // Nothing placed (0) or nothing the decoders could place (-1, e.g.
      // both pens lifted in one dual-pen report): a pending pen-left stays
      // armed, or the pen would never be released.
      break;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
  return result;
}

int sendHeartbeat(ReceiveRun& run) { return IRHID_SendActiveHB(&run.device, run.name, kReportLen); }

void finish(ReceiveRun& run) {
  ReceiveFinish_NoDriverMode(run);
  g_ncomIRHIDPenStatus.store(-1);
  IRHID_ResetDecoderState(run.comNo);
}

const ReceiveRequest kRequests[] = {
    {DeviceRequestKind::CalibrationSave, ReceiveServe_CalibrationSave},
    {DeviceRequestKind::PenMode, servePenMode},
};

const ReceiveFamily kIrHid = [] {
  ReceiveFamily f = ReceiveHid_Table("IRHID_ThreadFn", kRequests, start, read, decode);
  f.penLeftMs = kPenLeftMs;
  f.silenceMs = kSilenceMs;
  f.activeHeartbeatMs = kActiveHbMs;
  f.rowsBeforeHeartbeat = 1;  // the calibration save; the pen mode after the heartbeat
  f.lostLog = nullptr;  // a lost device fails the next heartbeat
  f.penLeftLog = "Pub_PenLeftBoard, activetime[%d], lastpendownTime:%d";
  f.penLeftLogShowsNow = true;
  f.sendHeartbeat = sendHeartbeat;
  f.finish = finish;
  return f;
}();

}  // namespace

int IRHID_ThreadFn(void* arg) { return ReceiveEngine_Run(kIrHid, arg); }

void* IRHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kIrHid, arg); }
