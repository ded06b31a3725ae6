/*
 * Receives pen frames from EM boards on HID by giving the shared receive engine a table of hooks.
 * EMHID_ThreadEntry enters the engine with that table: the start hook sets the work mode, the read
 * hook fetches a frame, and the decode hook turns the decoder's result into a pen effect and, for
 * a heartbeat, a reply. The type search, the descriptor builder and the one-frame decoder have
 * external linkage because the combined boards use them too. The type list must be built before
 * the descriptor that refers to it.
 */
#include "Com/Family/EmHid/EmHid.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kSilenceMs = 7999;
constexpr int kHandshakeTypes = 255;

const EmHidTypes kTypes = EmHid_TypesServedBy(ReceiveThreadKind::EmHid);

// The descriptor's decoder has no connected board at hand, so it passes EMHID_SetFREQInfo a blank
// record with only this firmware byte set.
int decodeForFamily(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.firmwareType[1] = 35;
  return EmHid_DecodeWith(comNo, frame, len, sink, info, EMHID_SetFREQInfo, BOARD_EM, 0);
}

}  // namespace

EmHidTypes EmHid_TypesServedBy(ReceiveThreadKind kind) {
  EmHidTypes served{};
  // t stops at 254, so the 255 entries suffice even if every type matched.
  for (int t = 0; t < kHandshakeTypes; ++t)
    if (Board_ReceiveThread(t) == kind) served.types[served.count++] = t;
  return served;
}

// The array inside types goes in as a pointer with its count, so types must outlive the
// descriptor; a temporary would leave it dangling.
BoardFamily EmHid_Family(const char* name, const EmHidTypes& types, FamilyReceiveThread thread,
                         FamilyDecoder decoder) {
  DeviceScanFamilies scan;
  scan.HID_Scan = HID_Scan;
  return {name, WIRE_HID, types.types, types.count, scan, thread, decoder,
          HID_SetHotkeyInfo, HID_SetFreqInfo, HID_SetHardwareInfo};
}

// Each call gets a new decoder, so nothing that depends on an earlier frame, such as the brush
// hold-off, carries over. info is a copy, so setFreq can change it without touching the caller's
// record.
int EmHid_DecodeWith(int comNo, const std::uint8_t* frame, int len, DecodeSink& sink, tagConnectInfo info,
                     void (*setFreq)(tagConnectInfo*, tagFreqInfo*), int boardType, int flag) {
  tagFreqInfo bands{};
  setFreq(&info, &bands);
  EmPenDecoder decoder;
  return decoder.decode(comNo, frame, len, &bands, boardType, sink, Pub_GetCurrentTimeClick(), flag);
}

const BoardFamily g_EmHidFamily = EmHid_Family("EmHid", kTypes, EMHID_ThreadEntry, decodeForFamily);

void EMHID_SendReplyHB(HIDDevice* dev, int comNo, int len) {
  static const char* f = "EMHID_SendReplyHB";
  if (dev == nullptr || len <= 0) return;
  std::uint8_t report[64] = {0x80, 0x04, 0x00, 0x7A, 0x52, 0xCE};
  // The cap keeps the length within the 64-byte buffer: a len of 100 sends 64 bytes.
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
  // Any answer but kRequestNone counts as served here, and only then does the board type matter.
  if (ReceiveServe_CalibrationSave(run) == kRequestNone) return kRequestNone;
  if (run.boardType != BOARD_EM2) return kRequestServed;
  LogToDebugFile(DBG_COM, run.family.name, 3, "emir2, need to re-connect after saving calibration");
  tessaly::platform::exchangePause(200);
  return kRequestServedEnd;
}

bool start(ReceiveRun& run) {
  const char* failedLog = "[%d]HID_SetWorkMode T0=%d failed.";
  const int length = HID_GetCmdLen(run.boardType);
  // The no-driver step has to succeed first: if it fails, driver mode is not tried and the start
  // fails.
  if (run.boardType == BOARD_EM && !ReceiveHid_StartMode(run, length, HID_MODE_NODRIVER, failedLog)) return false;
  if (!ReceiveHid_StartEmPen(run, length, HID_MODE_EM_DRIVER, failedLog)) return false;
  LogToDebugFile(DBG_COM, run.family.name, 6, "[%d]HID_SetWorkMode T0=%d OK", run.comNo, HID_MODE_EM_DRIVER);
  return true;
}

PieceResult decode(ReceiveRun& run, ReceivePiece& frame, int n) {
  const char* f = run.family.name;
  const int comNo = run.comNo;
  ReceiveHid_LogPiece(run, "[%d] Get data(%d):%02X %02X, g_nMouseRate = %d", n, frame, 3);
  if (frame[3] != 0xFA) {
    LogToDebugFile(DBG_COM, f, 6, "[%d] Data type error(%02X[%02X])", comNo, frame[3], 0xFA);
    return {PenEffect::Keep, false};
  }
  const int r = ReceiveHid_PressEmPen(run, frame, n);
  PieceResult result;
  // A frame dropped by the brush hold-off is reported as no data, while a heartbeat or a frame
  // without a point still counts.
  result.data = r != EMPEN_RESULT_HOLD_OFF;
  if (r == EMPEN_RESULT_HEARTBEAT) {
    EMHID_SendReplyHB(&run.device, comNo, HID_GetCmdLen(run.boardType));
  } else if (r == PEN_UP && run.boardType == BOARD_CCD) {
    // For this type a pen-up is passed on as the pen leaving at once, and the effect is Armed
    // instead of Down.
    Pub_PenLeftBoard(comNo, 0, 0, 0);
    LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard55555");
    result.pen = PenEffect::Armed;
  } else if (r == PEN_CONTACT || r == PEN_ERASER) {
    // The eraser counts as a pen-down just as contact does; the remaining results keep the default
    // effect.
    result.pen = PenEffect::Down;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d] end one process data circle.", comNo);
  return result;
}

const ReceiveRequest kRequests[] = {{DeviceRequestKind::CalibrationSave, serveCalibrationSave}};

const ReceiveFamily kEmHid = [] {
  ReceiveFamily f = ReceiveHid_Table("EMHID_ThreadFn", kRequests, start, ReceiveHid_ReadPack, decode);
  f.silenceMs = kSilenceMs;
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
  return f;
}();

}  // namespace

void* EMHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kEmHid, arg); }
