/*
 * Runs one connected touch board on the shared receive engine: the table at the end joins a start
 * step, a report decoder and a list of request handlers, and the thread entry passes it to the
 * engine. Each handler defined here first reads its request word and returns kRequestNone when
 * nothing is pending. Otherwise it works on the board's open device and then changes that word,
 * which is what the requesting side polls. Flash addresses and the common record come from the
 * slot's entry in g_touchSlotRecords, which the connect step must have filled beforehand.
 */
#include "Com/Family/Touch/TouchThread.h"

#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/ConnectPool.h"

namespace {

constexpr int kReportLen = 64;
constexpr int kResultTouch = 1;
constexpr int kResultHeartbeat = 10;

// The slot's state words are plain int32_t fields shared between threads, so the atomic builtins
// give them the ordering that std::atomic gives the global request words.
int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The slot's calibration save in the board's own protocol; carried out (also
// when there was nothing to do) whenever one is pending.
int serveCalibrationSave(ReceiveRun& run) {
  tagConnectInfo& slot = run.slot;
  // This acquire pairs with the release store that files the save, so the raised FlashUsedTimes is
  // visible once 1 is read here.
  if (loadWord(slot.nCalSaveState) != 1) return kRequestNone;
  int rc = 0;
  tagCalMapInfo cal;
  const int protocol = slot.touchprotocol;
  if (protocol == 1 || protocol == 2) {
    // If the points cannot be fetched, the save fails before the flash is touched.
    if (g_cPool.GetCalInfo(run.seq, cal) != 0) {
      rc = -1;
    } else if (protocol == 1) {
      rc = FW_SetFlashCalibrateInfo(&run.device, cal.CalPoints);
    } else {
      // This board's own record, at this board's own address.
      TouchSlotRecord& record = g_touchSlotRecords[run.seq];
      // Only the 17 points are replaced; the record's other fields are handed to the write as the
      // slot holds them.
      for (int i = 0; i < 17; ++i) {
        record.comm.CalPoints[i][0] = cal.CalPoints[i].x;
        record.comm.CalPoints[i][1] = cal.CalPoints[i].y;
      }
      rc = FU_WriteGeneralConfigToDevice(&run.device, record.comm, record.commAddr);
    }
  }
  // Both outcomes differ from 1, so a failed save is not repeated until a new request is filed.
  storeWord(slot.nCalSaveState, rc == 0 ? 0 : -1);
  return kRequestServed;
}

int serveCapSensitivity(ReceiveRun& run) {
  const char* f = run.family.name;
  const int cmd = g_com_nCapSetLMDStatus.load(std::memory_order_acquire);
  if (cmd == 0) return kRequestNone;
  const int value = g_com_nCapSetLMDValue.load();
  LogToDebugFile(DBG_COM, f, 6, " g_com_nCapSetLMDStatus:%d, g_com_nCapSetLMDValue:%d", cmd, value);
  const int rc = FW_WriteFlashCapLMD(&run.device, run.seq, cmd, value);
  if (rc != 0) LogToDebugFile(DBG_COM, f, 3, " FW_WriteFlashCapLMD failed(%d)", rc);
  // Report 0xE1 is sent after a failed write too; its own failure is only logged.
  uint8_t params[60] = {0};
  params[0] = 1;
  if (FW_HID_DataWrite(&run.device, 0xE1, params, FW_REPORT_LEN) != 0)
    LogToDebugFile(DBG_COM, f, 3, " Bootloader disconnect failed");
  // The dialog waits for 0 and reads the value itself.
  g_com_nCapSetLMDStatus.store(0, std::memory_order_release);
  return kRequestServed;
}

int serveIrGain(ReceiveRun& run) {
  if (g_com_nIrSetGainStatus.load(std::memory_order_acquire) != 1) return kRequestNone;
  const int value = g_com_nIrSetGainValue.load();
  LogToDebugFile(DBG_COM, run.family.name, 6, "  g_com_nIrSetGainValue:%d", value);
  if (FW_WriteFlashIRGain(&run.device, run.seq, value) == 0) {
    // The gain is published before the status drops to 0, so a poller that reads that 0 with
    // acquire also finds the new value.
    g_nIRGainValue.store(value);
    g_com_nIrSetGainStatus.store(0, std::memory_order_release);
  } else {
    // 2 marks a failed write. Only 1 counts as a request here, so the write is not retried.
    g_com_nIrSetGainStatus.store(2, std::memory_order_release);
  }
  return kRequestServed;
}

int serveGainBurn(ReceiveRun& run) {
  if (g_com_nBurnGainStatus.load(std::memory_order_acquire) != 1) return kRequestNone;
  int gains[8];
  for (int i = 0; i < 8; ++i) gains[i] = g_com_anGain[i];
  const int rc = FU_BurnGainToFlash(&run.device, gains, g_touchSlotRecords[run.seq].privAddr);
  g_com_nBurnGainStatus.store(rc == 0 ? 0 : -1, std::memory_order_release);
  return kRequestServed;
}

bool start(ReceiveRun& run) {
  // Every later work-mode exchange with this board, also those of the flash
  // operations, takes 64-byte reports.
  std::snprintf(run.modeName, sizeof run.modeName, "%s", HID_LongReportMarker().c_str());
  std::memcpy(run.info.sDeviceName, run.modeName, sizeof run.info.sDeviceName);
  return ReceiveHid_StartMode(run, kReportLen, HID_MODE_DRIVER, "[%d]HID_SetWorkMode T0=%d failed.");
}

const HidTouchForm kForm = {
    kReportLen,
    [](ReceiveRun& run, ReceivePiece& report) { return IRStdModuleHID_PressXYPos(run.comNo, run.seq, report); },
    "[%d]IRStdModuleHID_PressXYPos return(%d)",
    kReportLen,
    kResultHeartbeat,
    kResultTouch,
    [](HIDDevice* dev) { return IRHID_SendReplyHB(dev, 0, kReportLen); },
};

const ReceiveRequest kRequests[] = {
    {DeviceRequestKind::CalibrationSave, serveCalibrationSave},
    {DeviceRequestKind::AutoCali, ReceiveServe_AutoCali},
    {DeviceRequestKind::SleepParms, ReceiveServe_SleepParms},
    {DeviceRequestKind::SideGains, ReceiveServe_SideGains},
    {DeviceRequestKind::CapSensitivity, serveCapSensitivity},
    {DeviceRequestKind::IrGain, serveIrGain},
    {DeviceRequestKind::GainBurn, serveGainBurn},
};

// Starts from the common HID touch table and then sets two fields for this family. kRequests,
// start and kForm stand above it because static objects of one source file are initialised in
// order of definition.
const ReceiveFamily kTouch = [] {
  ReceiveFamily f = ReceiveHid_TouchTable("NEWTOUCHHID_ThreadFn", kRequests, start, kForm);
  f.endSleepMs = 60;
  f.lostLog = "[%d] device removed, thread exit( %04x )";
  return f;
}();

}  // namespace

void* NEWTOUCHHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kTouch, arg); }
