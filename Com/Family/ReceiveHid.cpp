/*
 * Supplies the start, read and decode steps that HID families hang in their ReceiveFamily table
 * for the receive engine to call. A start sets the report length and then the work mode, and the
 * EM pen start also resets its decoder. After that, each pass reads one piece into the engine's
 * 64-byte buffer and decodes it there. Touch boards share one read and decode pair, steered by the
 * HidTouchForm behind the table's detail pointer.
 */
#include "Com/Family/ReceiveHid.h"

#include <cstdint>

#include "Base/DebugLog.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Hid/HidReports.h"
#include "Platform/Pause.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"

bool ReceiveHid_SwitchMode(ReceiveRun& run, int mode) {
  bool written = false;
  const bool taken = HID_WB_SetWorkMode(&run.device, run.modeName, static_cast<std::uint8_t>(mode), &written) == 0;
  // Set even when the echo fails, and never cleared here, so a later unwritten request keeps the
  // mark.
  if (written) run.switchedMode = true;
  return taken;
}

bool ReceiveHid_StartMode(ReceiveRun& run, int reportLength, int mode, const char* failedLog) {
  run.device.SetReportLength(reportLength);
  if (ReceiveHid_SwitchMode(run, mode)) return true;
  if (tessaly::platform::exchangeStopped()) return false;
  return run.refuse(failedLog, mode);
}

bool ReceiveHid_StartEmPen(ReceiveRun& run, int reportLength, int mode, const char* failedLog) {
  if (!ReceiveHid_StartMode(run, reportLength, mode, failedLog)) return false;
  EMCOM_ResetDecoderState(run.comNo);
  return true;
}

int ReceiveHid_ReadPack(ReceiveRun& run, ReceivePiece& frame) {
  int rate = 0;
  const int n = run.device.GetOnePack(frame, rate);
  g_nMouseRate.store(rate);
  return n;
}

int ReceiveHid_ReadCombined(ReceiveRun& run, ReceivePiece& report) {
  // The parameter is a reference to the array, so sizeof gives 64, not a pointer's size.
  return run.device.GetIRData(report, sizeof report, 100);
}

void ReceiveHid_LogPiece(const ReceiveRun& run, const char* format, int n, const ReceivePiece& piece, int at) {
  // Reads two bytes, so at may be 62 at most.
  LogToDebugFile(DBG_COM, run.family.name, 6, format, run.comNo, n, piece[at], piece[at + 1], g_nMouseRate.load());
}

int ReceiveHid_PressEmPen(ReceiveRun& run, ReceivePiece& frame, int n) {
  const int r = EMCOM_PressXYPos(run.comNo, frame, n, &g_cPool.m_stFreqInfo[run.seq], run.boardType);
  LogToDebugFile(DBG_COM, run.family.name, 6, "[%d]EMCOM_PressXYPos return(%d)", run.comNo, r);
  return r;
}

namespace {

// The table keeps only the form's address: the form must outlive every run, and detail must not be
// null.
const HidTouchForm& formOf(const ReceiveRun& run) { return *static_cast<const HidTouchForm*>(run.family.detail); }

}  // namespace

int ReceiveHid_ReadTouch(ReceiveRun& run, ReceivePiece& report) {
  return run.device.ReadHID(report, formOf(run).reportLength);
}

PieceResult ReceiveHid_DecodeTouch(ReceiveRun& run, ReceivePiece& report, int n) {
  const HidTouchForm& form = formOf(run);
  const char* f = run.family.name;
  LogToDebugFile(DBG_COM, f, 6, "[%d]get data[%d]:(%s)", run.comNo, n,
                 COM_HexForLog(report, form.shownLength > 0 ? form.shownLength : n));
  const int r = form.decoder(run, report);
  LogToDebugFile(DBG_COM, f, 6, form.resultLog, run.comNo, r);
  PieceResult result;
  // A heartbeat leaves pen at Keep and data true: it renews the silence tick without touching the
  // lift. A failed reply is only logged.
  if (r == form.heartbeat) {
    if (form.reply(&run.device) != 0) LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
  } else {
    result.pen = r == form.touch ? PenEffect::Down : PenEffect::Armed;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", run.comNo);
  return result;
}

