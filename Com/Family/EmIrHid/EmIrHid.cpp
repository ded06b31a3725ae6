/*
 * Receives one HID stream that mixes EM pen frames and IR touch reports, and sorts them by their
 * first byte. The receive engine runs the hooks in the table: start selects EM driver mode, decode
 * passes each report to the matching decoder, and the request handlers save a calibration or
 * switch to double mode. The double-mode flag is shared with the EM pen decoder's callers, so
 * clearing it also changes how later frames are decoded.
 */
#include "Com/Family/EmIrHid/EmIrHid.h"

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Com/Family/EmHid/EmHid.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kReportLen = 64;

// This list must stay above g_EmIrHidFamily, since objects in one source file are initialised in
// the order they are defined.
const EmHidTypes kTypes = EmHid_TypesServedBy(ReceiveThreadKind::EmIrHid);

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  // Length and pointer are tested before the first byte is read. Touch reports are turned away
  // here, as this path decodes pen frames alone.
  if (len <= 0 || report == nullptr || report[0] != 0x80) return MT_RESULT_NOT_MINE;
  tagConnectInfo info{};
  info.boardType = BOARD_EMIR;
  return EmHid_DecodeWith(comNo, report, len, sink, info, HID_SetFreqInfo, BOARD_EMIR, 0);
}

// Hovering and pen-up count as pen activity here too, unlike in the EM-only family, where contact
// and eraser do.
bool penDown(int r) { return r == PEN_CONTACT || r == PEN_ROVER || r == PEN_UP; }

// Double mode: tried on every pass until the board takes it; no reads meanwhile.
int serveDoubleMode(ReceiveRun& run) {
  if (g_com_nEMIRHIDBurnDoubleMod.load() == 0) return kRequestNone;
  const char* f = run.family.name;
  if (HID_WB_SetWorkMode(&run.device, run.name, HID_MODE_DOUBLE) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "[%d]set to double work mode T0=%d failed", run.comNo, HID_MODE_DOUBLE);
    // A board that is still open is tried again on a later pass; if the device has closed,
    // retrying is pointless and the request ends the run.
    return run.device.IsOpenHID() ? kRequestRetry : kRequestServedEnd;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]set to double mode OK", run.comNo);
  // The flag is cleared only after the board has accepted the mode, otherwise the retry would be
  // lost.
  g_com_nEMIRHIDBurnDoubleMod.store(0);
  return kRequestNone;
}

bool start(ReceiveRun& run) {
  return ReceiveHid_StartEmPen(run, kReportLen, HID_MODE_EM_DRIVER, "[%d]set work mode T0=%d failed");
}

PieceResult decode(ReceiveRun& run, ReceivePiece& report, int n) {
  const char* f = run.family.name;
  const int comNo = run.comNo;
  ReceiveHid_LogPiece(run, "[%d]Get data(%d):%02X %02X, g_nMouseRate = %d", n, report, 3);
  int r;
  if (report[0] == 0x80) {
    r = ReceiveHid_PressEmPen(run, report, n);
  } else {
    // Touch reports also need the run's sequence state, which the pen path does not take.
    r = IRMULTHID_PressXYPos(comNo, run.seq, report, BOARD_IR_MULTI);
    LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", comNo, r);
  }
  PieceResult result;
  // The test covers r from either decoder, so a heartbeat in a touch report gets the same EM
  // reply.
  if (r == EMPEN_RESULT_HEARTBEAT)
    EMHID_SendReplyHB(&run.device, comNo, kReportLen);
  else if (penDown(r))
    result.pen = PenEffect::Down;
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", comNo);
  return result;
}

const ReceiveRequest kRequests[] = {
    {DeviceRequestKind::CalibrationSave, ReceiveServe_CalibrationSave},
    {DeviceRequestKind::DoubleMode, serveDoubleMode},
};

const ReceiveFamily kEmIrHid = [] {
  // The silence limit and the results for failed checks are not set here, so they stay as
  // ReceiveHid_Table gives them.
  ReceiveFamily f = ReceiveHid_Table("EMIRHID_ThreadFn", kRequests, start, ReceiveHid_ReadCombined, decode);
  f.statusLog = "[%d] status changed, thread exit( %04x )";
  f.lostLog = "[%d] device removed, End(%04x)";
  f.penLeftLog = "Pub_PenLeftBoard, activetime[%d], lastpenTime:%d";
  f.penLeftLogShowsNow = true;
  return f;
}();

}  // namespace

const BoardFamily g_EmIrHidFamily = EmHid_Family("EmIrHid", kTypes, EMIRHID_ThreadEntry, decodeForFamily);

void* EMIRHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kEmIrHid, arg); }
