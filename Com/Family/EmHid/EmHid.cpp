#include "Com/Family/EmHid/EmHid.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kPenLeftMs = 80;
constexpr int kSilenceMs = 7999;
constexpr int kHandshakeTypes = 255;



struct TypeList {
  int types[kHandshakeTypes];
  std::size_t count;
};
TypeList emHidTypes() {
  TypeList l{};
  l.count = EmHid_TypesServedBy(static_cast<int>(ReceiveThreadKind::EmHid), l.types);
  return l;
}
const TypeList kTypes = emHidTypes();

DeviceScanFamilies scanEntries() {
  DeviceScanFamilies entries;
  entries.HID_Scan = HID_Scan;
  return entries;
}

int decodeForFamily(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  tagFreqInfo bands{};
  EMHID_SetFREQInfo(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, BOARD_EM, sink, Pub_GetCurrentTimeClick(), 0);
}

}  // namespace

std::size_t EmHid_TypesServedBy(int kind, int* out) {
  std::size_t n = 0;
  for (int t = 0; t < kHandshakeTypes; ++t)
    if (static_cast<int>(Board_ReceiveThread(t)) == kind) out[n++] = t;
  return n;
}

const BoardFamily g_EmHidFamily = {
    "EmHid",
    WIRE_HID,
    kTypes.types,
    kTypes.count,
    scanEntries(),
    EMHID_ThreadEntry,
    decodeForFamily,
    HID_SetHotkeyInfo,
    HID_SetFreqInfo,
    HID_SetHardwareInfo,
};

void EMHID_SendReplyHB(HIDDevice* dev, int comNo, int len) {
  static const char* f = "EMHID_SendReplyHB";
  if (dev == nullptr || len <= 0) return;
  std::uint8_t report[64] = {0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE};
  if (len > static_cast<int>(sizeof report)) len = sizeof report;
  if (dev->WriteHID(report, len) > 0)
    LogToDebugFile(DBG_COM, f, 6, "[%d]SendBackIdle (%s)", comNo, COM_HexForLog(report, 6));
  else
    LogToDebugFile(DBG_COM, f, 3, "wirte (%s) failed", COM_HexForLog(report, 6));
}

namespace {

// A saved calibration: a combined board of the second kind must be connected
// again before it takes it.
int serveCalibrationSave(ReceiveRun& run) {
  if (ReceiveServe_CalibrationSave(run) == kRequestNone) return kRequestNone;
  if (run.boardType != BOARD_EM2) return kRequestServed;
  LogToDebugFile(DBG_COM, run.family.name, 3, "emir2, need to re-connect after saving calibration");
  MySleep(200);
  return kRequestServedEnd;
}

bool start(ReceiveRun& run) {
  const char* f = run.family.name;
  run.device.SetReportLength(HID_GetCmdLen(run.boardType));
  const int modes[2] = {HID_MODE_NODRIVER, HID_MODE_EM_DRIVER};
  for (int i = run.boardType == BOARD_EM ? 0 : 1; i < 2; ++i) {
    if (HID_WB_SetWorkMode(&run.device, run.name, static_cast<std::uint8_t>(modes[i])) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "[%d]HID_SetWorkMode T0=%d failed.", run.comNo, modes[i]);
      return false;
    }
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]HID_SetWorkMode T0=%d OK", run.comNo, HID_MODE_EM_DRIVER);
  EMCOM_ResetDecoderState(run.comNo);
  return true;
}

int read(ReceiveRun& run, ReceivePiece& frame) {
  int rate = 0;
  const int n = run.device.GetOnePack(frame, rate);
  g_nMouseRate.store(rate);
  return n;
}

PieceResult decode(ReceiveRun& run, ReceivePiece& frame, int n) {
  const char* f = run.family.name;
  const int comNo = run.comNo;
  LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", comNo, n, frame[3], frame[4],
                 g_nMouseRate.load());
  if (frame[3] != 0xFA) {
    LogToDebugFile(DBG_COM, f, 6, "[%d] Data type error(%02X[%02X])", comNo, frame[3], 0xFA);
    return {PenEffect::Keep, false};
  }
  const int r = EMCOM_PressXYPos(comNo, frame, n, &g_cPool.m_stFreqInfo[run.seq], run.boardType);
  LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
  PieceResult result;
  result.data = r != EMPEN_RESULT_HOLD_OFF;
  if (r == EMPEN_RESULT_HEARTBEAT) {
    EMHID_SendReplyHB(&run.device, comNo, HID_GetCmdLen(run.boardType));
  } else if (r == PEN_UP && run.boardType == BOARD_CCD) {
    Pub_PenLeftBoard(comNo, 0, 0, 0);
    LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard55555");
    result.pen = PenEffect::Armed;
  } else if (r == PEN_CONTACT || r == PEN_ERASER) {
    result.pen = PenEffect::Down;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d] end one process data circle.", comNo);
  return result;
}

const ReceiveRequest kRequests[] = {{DeviceRequestKind::CalibrationSave, serveCalibrationSave}};

const ReceiveFamily kEmHid = [] {
  ReceiveFamily f;
  f.name = "EMHID_ThreadFn";
  f.penLeftMs = kPenLeftMs;
  f.silenceMs = kSilenceMs;
  f.serve(kRequests);
  f.openFailedLog = "[%d]Open (%s) failed.";
  f.openedLog = "[%d]open (%s) OK.";
  f.openedLogShowsName = true;
  f.statusLog = "[%d]Status changed, thread exit(%04x)";
  f.silenceLog = "[%d] End(%04x), long time no receive!!";
  f.lostLog = "[%d] device removed, End(%04x)";
  f.penLeftLog = "Pub_PenLeftBoard, activetime[%d], penlastdownTime:%d";
  f.penLeftLogShowsNow = true;
  // A bad argument or slot, a failed open: ended silently with 0.
  f.failedCheckResult = 0;
  f.failedOpenResult = 0;
  f.start = start;
  f.read = read;
  f.decode = decode;
  return f;
}();

}  // namespace

int EMHID_ThreadFn(void* arg) { return ReceiveEngine_Run(kEmHid, arg); }

void* EMHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kEmHid, arg); }
