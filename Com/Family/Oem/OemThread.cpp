#include "Com/Family/Oem/OemThread.h"

#include "Base/CalMapInfo.h"
#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Oem/OemDecode.h"
#include "Com/Family/Oem/OemProtocol.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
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

// The board's own filtering makes the pipeline's slow-movement smoothing
// redundant; it stays off for the rest of the run.
void begins(ReceiveRun&) { g_nSlowSmoothLMD = 0; }

bool start(ReceiveRun& run) {
  run.device.SetReportLength(OEM_REPORT_LEN);
  bool written = false;
  const bool taken = OEM_SetWorkMode(&run.device, run.name, OEM_MODE_DRIVER, &written) == 0;
  if (written) run.switchedMode = true;
  if (taken) return true;
  // A change the board's stop ended: the engine ends the start as stopped.
  if (tessaly::platform::exchangeStopped()) return false;
  return run.refuse("[%d]HID_SetWorkMode T0=%d failed.", OEM_MODE_DRIVER);
}

const HidTouchForm kForm = {
    OEM_REPORT_LEN,
    [](ReceiveRun& run, ReceivePiece& report) { return OEMIRM_TouchProc(run.comNo, report); },
    "[%d]PressXYPos return(%d)", 0, OEM_RESULT_HEARTBEAT, OEM_RESULT_TOUCH, OEM_ReplyHB,
};

void finish(ReceiveRun& run) {
  // Under the quit the request is written and its echo not waited for.
  if (OEM_SetWorkMode(&run.device, run.name, OEM_MODE_NODRIVER) != 0 && !tessaly::platform::exchangeWaitsStopped())
    LogToDebugFile(DBG_COM, run.family.name, 3, "[%d]HID_SetWorkMode T0=%d failed.", run.comNo, OEM_MODE_NODRIVER);
}

const ReceiveRequest kRequests[] = {{DeviceRequestKind::CalibrationSave, serveCalibrationSave}};

const ReceiveFamily kOem = [] {
  ReceiveFamily f = ReceiveHid_TouchTable("OEMIRM_ThreadFn", kRequests, start, kForm);
  f.begins = begins;
  f.beginSleepMs = 0;  // no pause after "Begin"
  f.endSleepMs = 60;
  f.failedStartResult = 1;
  f.finish = finish;
  return f;
}();

}  // namespace

void* OEMIRM_ThreadFn(void* arg) { return ReceiveEngine_Entry(kOem, arg); }
