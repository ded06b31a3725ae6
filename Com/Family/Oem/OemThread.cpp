#include "Com/Family/Oem/OemThread.h"

#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/ConnectPool.h"

namespace {

// The save the window asked for (state word 1): 0 on success, -1 on failure.
int serveCalibrationSave(ReceiveRun& run) {
  if (__atomic_load_n(&run.slot.nCalSaveState, __ATOMIC_ACQUIRE) != 1) return kRequestNone;
  tagCalMapInfo cal;
  int rc = -1;
  if (g_cPool.GetCalInfo(run.seq, cal) == 0) rc = OEM_SaveCalibrateInfo(&run.device, run.seq, cal.CalPoints);
  __atomic_store_n(&run.slot.nCalSaveState, rc == 0 ? 0 : -1, __ATOMIC_RELEASE);
  return kRequestServed;
}

bool start(ReceiveRun& run) {
  // The board's own filtering makes the pipeline's slow-movement smoothing
  // redundant; it stays off for the rest of the run.
  g_nSlowSmoothLMD = 0;
  run.device.SetReportLength(OEM_REPORT_LEN);
  if (OEM_SetWorkMode(&run.device, run.name, OEM_MODE_DRIVER) != 0) {
    LogToDebugFile(DBG_COM, run.family.name, 3, "[%d]HID_SetWorkMode T0=%d failed.", run.comNo, OEM_MODE_DRIVER);
    return false;
  }
  return true;
}

int read(ReceiveRun& run, ReceivePiece& report) { return run.device.ReadHID(report, OEM_REPORT_LEN); }

PieceResult decode(ReceiveRun& run, ReceivePiece& report, int n) {
  const char* f = run.family.name;
  LogToDebugFile(DBG_COM, f, 6, "[%d]get data[%d]:(%s)", run.comNo, n, COM_HexForLog(report, n));
  const int r = OEMIRM_TouchProc(run.comNo, report);
  LogToDebugFile(DBG_COM, f, 6, "[%d]PressXYPos return(%d)", run.comNo, r);
  PieceResult result;
  if (r == OEM_RESULT_HEARTBEAT) {
    if (OEM_ReplyHB(&run.device) != 0) LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
  } else {
    result.pen = r == OEM_RESULT_TOUCH ? PenEffect::Down : PenEffect::Armed;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", run.comNo);
  return result;
}

void finish(ReceiveRun& run) {
  if (OEM_SetWorkMode(&run.device, run.name, OEM_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, run.family.name, 3, "[%d]HID_SetWorkMode T0=%d failed.", run.comNo, OEM_MODE_NODRIVER);
}

const ReceiveRequest kRequests[] = {{DeviceRequestKind::CalibrationSave, serveCalibrationSave}};

const ReceiveFamily kOem = [] {
  ReceiveFamily f;
  f.name = "OEMIRM_ThreadFn";
  f.beginSleepMs = 0;  // no pause after "Begin"
  f.endSleepMs = 60;
  f.serve(kRequests);
  f.failedStartResult = 1;
  f.start = start;
  f.read = read;
  f.decode = decode;
  f.finish = finish;
  return f;
}();

}  // namespace

int OEMIRM_Run(void* arg) { return ReceiveEngine_Run(kOem, arg); }

void* OEMIRM_ThreadFn(void* arg) { return ReceiveEngine_Entry(kOem, arg); }
