#include "Com/Family/MultiTouch/MultiTouchThread.h"

#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Hid/DeviceRequests.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

constexpr int kPieceLen = 32;
constexpr int kDecoderBoardType = BOARD_IR_MULTI;
// Firmware dates (BCD) from which a board takes part in an exchange.
constexpr int kHeartbeatAnswerAfter = 0x20120730;
constexpr int kCcdDriverModeAfter = 0x20120815;

// What the three threads do differently, beside their engine table.
struct MultiTouchThreadRow {
  bool longReportMarker;    // the slot's device name becomes the long-report marker
  int driverModeAfterDate;  // 0: driver mode always, failure ends the thread;
                            // else only for a firmware date above it, failure ignored
  bool pieces;              // 32-byte pieces (GetIRData) of 32- or 64-byte reports,
                            // instead of whole 64-byte reads
  const char* dataLog;      // the hex line of each read
  int dataLogLen;           // bytes shown in it
  bool boardTypeFromSlot;   // decoder board type: the slot's, else 8
  int heartbeatLen;         // length of the heartbeat answer
  int heartbeatAfterDate;   // 0: always answered; else only for a later firmware date
  bool liftAtOnce;          // result 3 lifts every pen at once
  bool otherResultsDone;    // results other than 1 and 3 leave nothing to lift
};

const MultiTouchThreadRow& rowOf(const ReceiveRun& run) {
  return *static_cast<const MultiTouchThreadRow*>(run.family.detail);
}

// A firmware date condition of a row: 0 holds always, else a later date.
bool dateAllows(int after, int firmwareDate) { return after == 0 || firmwareDate > after; }

bool start(ReceiveRun& run) {
  const MultiTouchThreadRow& row = rowOf(run);
  // A piece reader takes 32- and 64-byte reports alike: each is one or two
  // whole pieces.
  if (row.pieces)
    run.device.SetReportLength(kPieceLen, 2 * kPieceLen);
  else
    run.device.SetReportLength(HID_GetCmdLen(run.boardType));
  // The work-mode exchanges with this board, the flash operations' too, take
  // their report length from the name they are given.
  if (row.longReportMarker) {
    std::snprintf(run.modeName, sizeof run.modeName, "%s", HID_LongReportMarker().c_str());
    std::memcpy(run.slot.sDeviceName, run.modeName, sizeof run.slot.sDeviceName);
  }
  if (!dateAllows(row.driverModeAfterDate, run.firmwareDate)) return true;
  if (!ReceiveHid_SwitchMode(run, HID_MODE_DRIVER)) {
    if (tessaly::platform::exchangeStopped()) return false;
    const char* failed = "[%d]HID_SetWorkMode T0=%d failed.";
    if (row.driverModeAfterDate != 0) return run.refuse(failed, HID_MODE_DRIVER);
    LogToDebugFile(DBG_COM, run.family.name, 3, failed, run.comNo, HID_MODE_DRIVER);
  }
  return true;
}

int read(ReceiveRun& run, ReceivePiece& piece) {
  return rowOf(run).pieces ? run.device.GetIRData(piece, kPieceLen, 100) : run.device.ReadHID(piece, MT_REPORT_LEN);
}

PieceResult decode(ReceiveRun& run, ReceivePiece& report, int n) {
  const MultiTouchThreadRow& row = rowOf(run);
  const char* f = run.family.name;
  PieceResult result;
  // The empty half of a 64-byte report.
  if (row.pieces && report[0] == 0 && report[1] == 0) return {PenEffect::Keep, false};

  LogToDebugFile(DBG_COM, f, 6, row.dataLog, run.comNo, n, COM_ConvertHexToStr(report, row.dataLogLen));
  if (!row.pieces) IRMULTHID_TakeSecondHalf(report);
  const int decoderType = row.boardTypeFromSlot ? run.boardType : kDecoderBoardType;
  const int r = IRMULTHID_PressXYPos(run.comNo, run.seq, report, decoderType);
  LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", run.comNo, r);
  if (r == MT_RESULT_HEARTBEAT) {
    if (dateAllows(row.heartbeatAfterDate, run.firmwareDate) &&
        IRHID_SendReplyHB(&run.device, 0, row.heartbeatLen) != 0)
      LogToDebugFile(DBG_COM, f, 3, "send reply heartbeat failed");
  } else if (r == MT_RESULT_TOUCH) {
    result.pen = PenEffect::Down;
  } else if (r == MT_RESULT_LIFTED && row.liftAtOnce) {
    LogToDebugFile(DBG_COM, f, 6, "Pub_PenLeftBoard, get PEN_LEFTUP");
    Pub_PenLeftBoard(run.comNo, 0, 0, 0);
    result.pen = PenEffect::Lifted;
  } else {
    result.pen = row.otherResultsDone ? PenEffect::Settled : PenEffect::Armed;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one process data circle.", run.comNo);
  return result;
}

void finish(ReceiveRun& run) {
  if (run.switchedMode) ReceiveFinish_NoDriverMode(run);
}

// The capacitive sensitivity; it runs under its kind's guard (the engine's).
int serveCapSensitivity(ReceiveRun& run) {
  const int rc = HID_ServeCapLMDRequest(&run.device, run.seq);
  if (rc == -1) LogToDebugFile(DBG_COM, run.family.name, 3, "[%d]capacitive sensitivity write failed", run.comNo);
  return rc != 0 ? kRequestServed : kRequestNone;
}

const ReceiveRequest kIrMultiRequests[] = {
    {DeviceRequestKind::CalibrationSave, ReceiveServe_CalibrationSave},
    {DeviceRequestKind::AutoCali, ReceiveServe_AutoCali},
    {DeviceRequestKind::SleepParms, ReceiveServe_SleepParms},
    {DeviceRequestKind::SideGains, ReceiveServe_SideGains},
};
const ReceiveRequest kCcdRequests[] = {{DeviceRequestKind::CalibrationSave, ReceiveServe_CalibrationSave}};
const ReceiveRequest kCapRequests[] = {
    {DeviceRequestKind::CalibrationSave, ReceiveServe_CalibrationSave},
    {DeviceRequestKind::CapSensitivity, serveCapSensitivity},
};

// clang-format off
const MultiTouchThreadRow kIrMultiRow{
    true, 0, false, "[%d]get data[%d]:(%s)", 64, false, 64, kHeartbeatAnswerAfter, false, false};
const MultiTouchThreadRow kCcdRow{
    false, kCcdDriverModeAfter, true, "[%d]Get data len[%d](%s)", 32, true, 32, 0, true, true};
const MultiTouchThreadRow kCapRow{
    true, 0, true, "[%d]get data[%d]:(%s)", 64, false, 64, 0, false, false};
// clang-format on

template <int N>
ReceiveFamily table(const char* name, int beginSleepMs, int penLeftMs, bool silenceWaitsForSave,
                    const ReceiveRequest (&requests)[N], const char* penLeftLog, bool penLeftLogShowsNow,
                    const MultiTouchThreadRow& row) {
  ReceiveFamily f;
  f.name = name;
  f.beginSleepMs = beginSleepMs;
  f.penLeftMs = penLeftMs;
  f.silenceWaitsForSave = silenceWaitsForSave;
  f.serve(requests);
  f.penLeftLog = penLeftLog;
  f.penLeftLogShowsNow = penLeftLogShowsNow;
  f.detail = &row;
  f.start = start;
  f.read = read;
  f.decode = decode;
  f.finish = finish;
  return f;
}

const ReceiveFamily kIrMulti = table("IRMULTHID_ThreadFn", 250, 80, true, kIrMultiRequests,
                                     "Pub_PenLeftBoard, lastpendownTime:%d", false, kIrMultiRow);
const ReceiveFamily kCcd = table("LXCCDHID_ThreadFn", 25, 40, false, kCcdRequests,
                                 "Pub_PenLeftBoard, activetime[%d], lastpendownTime:%d", true, kCcdRow);
const ReceiveFamily kCap = table("CAPHID_ThreadFn", 250, 80, true, kCapRequests,
                                 "Pub_PenLeftBoard, lastpendownTime:%d", false, kCapRow);

const ReceiveFamily& familyOf(int boardType) {
  switch (Board_ReceiveThread(boardType)) {
    case ReceiveThreadKind::LxCcdHid: return kCcd;
    case ReceiveThreadKind::CapHid: return kCap;
    default: return kIrMulti;
  }
}

}  // namespace

int IRMULTHID_ThreadFn(void* arg) { return ReceiveEngine_Run(kIrMulti, arg); }
int LXCCDHID_ThreadFn(void* arg) { return ReceiveEngine_Run(kCcd, arg); }
int CAPHID_ThreadFn(void* arg) { return ReceiveEngine_Run(kCap, arg); }

void* MultiTouch_ThreadEntry(void* arg) {
  const tagConnectInfo* info = static_cast<const tagConnectInfo*>(arg);
  return ReceiveEngine_Entry(info != nullptr ? familyOf(info->boardType) : kIrMulti, arg);
}
