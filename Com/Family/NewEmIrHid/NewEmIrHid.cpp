#include "Com/Family/NewEmIrHid/NewEmIrHid.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/EmHid/EmHid.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/IrHid/IrHidThread.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Family/ReceiveHid.h"
#include "Com/Hid/HidReports.h"
#include "Com/Hid/HidScan.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"

namespace {

constexpr int kReportLen = 64;
constexpr int kSubThreadWaitMs = 119999;

std::mutex g_namesMutex;
std::map<int, std::string> g_com_mapNewEMIRDevName;

// The copy of the board's record the sub-threads read: shared, so it lives
// as long as the last of them, whatever the main thread does.
using NewEmIrShared = std::shared_ptr<tagConnectInfo>;

const EmHidTypes kTypes = EmHid_TypesServedBy(ReceiveThreadKind::NewEmIrHid);

int decodeForFamily(int comNo, const std::uint8_t* report, int len, DecodeSink& sink) {
  tagConnectInfo info{};
  info.boardType = BOARD_NEW_EMIR_EM;
  return EmHid_DecodeWith(comNo, report, len, sink, info, HID_SetFreqInfo, BOARD_NEW_EMIR_EM, 1);
}

// What wakes the main thread: a side that ended or armed the pen-left timer,
// and the stop request's bell. A ring made while the thread is busy ends its
// next wait at once.
class MainBell : public tessaly::platform::PauseListener {
 public:
  void pauseBellRung() override { ring(); }
  void ring() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rung_ = true;
    }
    rang_.notify_one();
  }
  void wait(int deadline) {
    const int remaining = std::min(deadline - Pub_GetCurrentTimeClick(), HIDDevice::kMaxWaitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    if (remaining > 0) rang_.wait_for(lock, std::chrono::milliseconds(remaining), [this] { return rung_; });
    rung_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable rang_;
  bool rung_ = false;
};
MainBell g_mainBell;

// The pen-left timer of the board: either side notes its pen-downs, the main
// thread lifts 80 ms after the last.
const ReceiveSharedPen kBoardPen = {&g_com_nEMIRPenLastDownTime, &g_com_nEMIRPenLeftBoard, &g_com_nEMIRActiveTime};

bool penDown(int r) { return r == PEN_CONTACT || r == PEN_ROVER || r == PEN_UP; }

// A decoded report of either side: the active tick, and a pen-down for the
// main thread's timer.
void noteReport(int r) {
  g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
  if (penDown(r) && ReceiveEngine_NotePenDown(kBoardPen)) g_mainBell.ring();
}

// Opens a named interface; an empty name is never opened (it would name
// node 0, another device).
bool openNamed(HIDDevice& dev, const std::string& name) { return !name.empty() && dev.OpenHID(name.c_str()) >= 0; }

std::string recordName(const tagConnectInfo& info) {
  return std::string(info.sDeviceName, strnlen(info.sDeviceName, sizeof info.sDeviceName));
}

// The sides.

// What differs between the two sides.
struct SideForm {
  const char* name;  // the thread's name in its log lines
  const char* beginLog;
  const char* silenceLog;  // comNo
  const char* endLog;
  // The interface the side opens: the record's when the board was found
  // through it (its type ownType), else the other one's name from the scan.
  int ownType;
  int key;
  // Into its driver mode (report length, mode, the refusal's line); a side
  // that refuses is not served.
  bool (*startMode)(ReceiveRun& run, int reportLength, int mode, const char* failedLog);
  int mode;
  const char* refusedLog;         // comNo
  const char* noDriverFailedLog;  // comNo
  // Its pieces: how they are read and decoded.
  int (*read)(ReceiveRun& run, ReceivePiece& piece);
  PieceResult (*decode)(ReceiveRun& run, ReceivePiece& piece, int length);
};

const SideForm& sideOf(const ReceiveRun& run) { return *static_cast<const SideForm*>(run.family.detail); }

bool openingSide(ReceiveRun& run) {
  const SideForm& side = sideOf(run);
  const std::string name = run.boardType == side.ownType ? recordName(run.info) : NEWEMIR_GetDevName(side.key);
  std::snprintf(run.name, sizeof run.name, "%s", name.c_str());
  std::memcpy(run.modeName, run.name, sizeof run.modeName);
  return !name.empty();
}

bool startSide(ReceiveRun& run) {
  const SideForm& side = sideOf(run);
  if (!side.startMode(run, kReportLen, side.mode, side.refusedLog)) return false;
  g_com_nNewEMIRSum.fetch_add(1);
  return true;
}

// Only a side the main thread stopped goes back to no-driver mode.
void finishSide(ReceiveRun& run) {
  if (run.stopped && HID_WB_SetWorkMode(&run.device, run.modeName, HID_MODE_NODRIVER) != 0 &&
      !tessaly::platform::exchangeWaitsStopped())
    LogToDebugFile(DBG_COM, run.family.name, 3, sideOf(run).noDriverFailedLog, run.comNo);
}

ReceiveFamily sideTable(const SideForm& side) {
  ReceiveFamily f;
  f.name = side.name;
  f.beginLog = side.beginLog;
  f.beginSleepMs = 0;
  f.endSleepMs = 0;
  f.silenceWaitsForSave = false;
  f.silenceLog = side.silenceLog;
  f.silenceLogLevel = 3;
  f.openFailedLog = "failed to open(%s)";
  f.openFailedLogShowsNameOnly = true;
  f.openFailedLogLevel = 0;
  f.openedLog = nullptr;
  f.statusLog = "[%d] status changed, thread exit( %04x )";
  f.endLog = side.endLog;
  f.runWord = &g_com_nNewEMIRMainThdStatus;
  f.detail = &side;
  f.opening = openingSide;
  f.start = startSide;
  f.read = side.read;
  f.decode = side.decode;
  f.finish = finishSide;
  return f;
}

// The IR side: multi-touch reports of 64 bytes; the board's calibration is
// saved here.
int serveIrCalibrationSave(ReceiveRun& run) {
  const int served = ReceiveServe_CalibrationSave(run);
  if (served != kRequestNone) g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
  return served;
}
const ReceiveRequest kIrRequests[] = {{DeviceRequestKind::CalibrationSave, serveIrCalibrationSave}};

PieceResult decodeIr(ReceiveRun& run, ReceivePiece& report, int /*length*/) {
  PieceResult result;
  if (report[0] == 0 && report[1] == 0) {
    result.data = false;
    return result;
  }
  const char* f = run.family.name;
  LogToDebugFile(DBG_COM, f, 6, "got [%s]", COM_HexForLog(report, kReportLen));
  const int r = IRMULTHID_PressXYPos(run.comNo, run.seq, report, BOARD_IR_MULTI);
  LogToDebugFile(DBG_COM, f, 6, "[%d]IRMULTHID_PressXYPos return(%d)", run.comNo, r);
  noteReport(r);
  if (r == MT_RESULT_HEARTBEAT) IRHID_SendReplyHB(&run.device, 0, kReportLen);
  return result;
}

const SideForm kIrForm = {
    "NEWEMIR_IRThreadFn", "IR Begin", "[%d]ir long time no data", "IR end",
    BOARD_NEW_EMIR, 0,
    ReceiveHid_StartMode, HID_MODE_DRIVER, "[%d]set ir to driver mode failed", "[%d]set ir to no driver mode failed.",
    ReceiveHid_ReadCombined, decodeIr,
};

const ReceiveFamily kIrSide = [] {
  ReceiveFamily f = sideTable(kIrForm);
  f.serve(kIrRequests);
  return f;
}();

// The EM side: 80h ... CEh frames for the EM pen decoder.
PieceResult decodeEm(ReceiveRun& run, ReceivePiece& frame, int length) {
  const char* f = run.family.name;
  LogToDebugFile(DBG_COM, f, 6, "got [%s]", COM_HexForLog(frame, kReportLen));
  const int r = ReceiveHid_PressEmPen(run, frame, length);
  PieceResult result;
  if (r == EMPEN_RESULT_HOLD_OFF) {
    result.data = false;
    return result;
  }
  noteReport(r);
  if (r == EMPEN_RESULT_HEARTBEAT) EMHID_SendReplyHB(&run.device, run.comNo, kReportLen);
  return result;
}

const SideForm kEmForm = {
    "NEWEMIR_EMThreadFn", "EM Begin", "[%d]em long time no data", "EM end",
    BOARD_NEW_EMIR_EM, 1,
    ReceiveHid_StartEmPen, HID_MODE_EM_DRIVER, "[%d]set em to driver mode failed", "[%d]set em to no driver mode failed.",
    ReceiveHid_ReadPack, decodeEm,
};

const ReceiveFamily kEmSide = sideTable(kEmForm);

// A side's thread: the engine's run over the board's copy; whatever ends it,
// its status drops and the main thread hears of it.
int runSide(const ReceiveFamily& side, std::atomic<int>& status, void* arg) {
  std::unique_ptr<NewEmIrShared> ref(static_cast<NewEmIrShared*>(arg));
  const int result = ReceiveEngine_Run(side, ref ? ref->get() : nullptr);
  status.store(0);
  g_mainBell.ring();
  return result;
}

// A side's thread in the form VOS_CreateThread takes: detached, its thread
// table entry released at the end.
template <int (*side)(void*)>
void* sideEntry(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  side(arg);
  VOS_ThreadExit(self);
  return nullptr;
}

// The main thread.

// The two interfaces' names, kept by the main thread (one board at a time).
std::string g_irName, g_emName;

bool chooseNames(ReceiveRun& run) {
  LogToDebugFile(DBG_COM, run.family.name, 6, "current board type[%d]", run.boardType);
  const std::string own = recordName(run.info);
  if (run.boardType == BOARD_NEW_EMIR) {
    g_irName = own;
    g_emName = NEWEMIR_GetDevName(1);
  } else if (run.boardType == BOARD_NEW_EMIR_EM) {
    g_emName = own;
    g_irName = NEWEMIR_GetDevName(0);
  } else {
    return false;
  }
  return !own.empty();
}

// Starts a sub-thread with its own reference to the copy; false on failure.
bool startSideThread(void* (*entry)(void*), const NewEmIrShared& copy) {
  auto* ref = new NewEmIrShared(copy);
  pthread_t handle{};
  if (VOS_CreateThread(&handle, entry, ref) != 0) {
    delete ref;
    return false;
  }
  return true;
}

void startSideOf(std::atomic<int>& status, void* (*entry)(void*), const NewEmIrShared& copy, const char* startedLog,
                 const char* failedLog, const char* f) {
  if (status.load() != 1) return;
  if (startSideThread(entry, copy)) {
    LogToDebugFile(DBG_COM, f, 6, startedLog);
  } else {
    LogToDebugFile(DBG_COM, f, 3, failedLog);
    status.store(0);
  }
}

// The first interface stays open on the main thread's transport until its
// sub-thread opens it again; the engine closes it at the end in every case.
bool startBoard(ReceiveRun& run) {
  const char* f = run.family.name;
  const bool irFirst = run.boardType == BOARD_NEW_EMIR;
  HIDDevice second;
  (irFirst ? g_com_nIRConnStatus : g_com_nEMConnStatus).store(1);
  if (openNamed(second, irFirst ? g_emName : g_irName)) {
    LogToDebugFile(DBG_COM, f, 6, irFirst ? "[%d]Open second board(em) OK." : "[%d]Open second board(ir) OK.",
                   run.comNo);
    (irFirst ? g_com_nEMConnStatus : g_com_nIRConnStatus).store(1);
  } else {
    LogToDebugFile(DBG_COM, f, 3, irFirst ? "[%d]Open second hid(em) failed." : "[%d]Open second hid(ir) failed.",
                   run.comNo);
  }
  second.CloseHID();
  // Running before the sides start, so that neither takes the board for
  // stopped before the main thread's loop begins.
  g_com_nNewEMIRMainThdStatus.store(2);
  const NewEmIrShared copy = std::make_shared<tagConnectInfo>(run.info);
  startSideOf(g_com_nIRConnStatus, sideEntry<NEWEMIR_IRThreadFn>, copy, "ir thread create success.",
              "ir thread create failed.", f);
  startSideOf(g_com_nEMConnStatus, sideEntry<NEWEMIR_EMThreadFn>, copy, "em thread create success.",
              "em thread create failed.", f);
  if (g_com_nIRConnStatus.load() != 1 && g_com_nEMConnStatus.load() != 1) {
    g_com_nNewEMIRMainThdStatus.store(0);
    g_com_nNewEMIRSum.store(0);
    return false;
  }
  if (irFirst) {
    if (g_com_nEMConnStatus.load() == 0)
      g_nNewEMIRCurConnBrdType.store(0);
    else if (g_com_nIRConnStatus.load() == 0)
      g_nNewEMIRCurConnBrdType.store(1);
  }
  g_com_nEMIRActiveTime.store(Pub_GetCurrentTimeClick());
  g_com_nEMIRPenLastDownTime.store(Pub_GetCurrentTimeClick());
  g_com_nEMIRPenLeftBoard.store(1);
  tessaly::platform::addPauseListener(&g_mainBell);
  return true;
}

// The board lives while a side does; with one side left the scan may look
// for other boards again and the registry names the side that remains.
bool sidesGone(ReceiveRun& run) {
  const int ir = g_com_nIRConnStatus.load(), em = g_com_nEMConnStatus.load();
  if (ir == 0 && em == 0) return true;
  if (ir == 0) {
    g_com_nNewEMIRSum.store(1);
    g_nNewEMIRCurConnBrdType.store(1);
    std::snprintf(run.slot.sDeviceName, sizeof run.slot.sDeviceName, "%s", g_emName.c_str());
  } else if (em == 0) {
    g_com_nNewEMIRSum.store(1);
    g_nNewEMIRCurConnBrdType.store(0);
  }
  return false;
}

// The sides are told to stop and are waited for (at most 120 s), each
// ending wakes the wait.
void finishBoard(ReceiveRun& run) {
  const char* f = run.family.name;
  g_com_nNewEMIRMainThdStatus.store(1);
  tessaly::platform::removePauseListener(&g_mainBell);
  const int waitStart = Pub_GetCurrentTimeClick();
  while (g_com_nIRConnStatus.load() == 1 || g_com_nEMConnStatus.load() == 1) {
    LogToDebugFile(DBG_COM, f, 6, "waiting for sub thread to quit");
    if (COM_GetTimeInterval(waitStart) > kSubThreadWaitMs) {
      LogToDebugFile(DBG_COM, f, 6, "waiting too long...quit");
      break;
    }
    g_mainBell.wait(waitStart + kSubThreadWaitMs + 1);
  }
  g_com_nNewEMIRSum.store(0);
  g_nNewEMIRCurConnBrdType.store(-1);
  tessaly::platform::exchangePause(250);
}

const ReceiveFamily kMain = [] {
  ReceiveFamily f;
  f.name = "NEWEMIRHID_ThreadFn";
  f.beginLog = "emir main thread Begin";
  f.endSleepMs = 0;  // the end waits for the sides first, then pauses
  f.silenceMs = 0;   // silence is each side's own end
  f.sharedPen = &kBoardPen;
  f.penLeftLog = "Pub_PenLeftBoard, emtime[%d], lastpenTime:%d";
  f.openFailedLog = "[%d]Open first hid failed.";
  f.openedLog = "[%d]Open first board(%04x)OK.";
  f.statusLog = "[%d] status changed, thread exit( %04x )";
  f.lostLog = "em+ir disconnected";
  f.failedStartResult = 1;
  f.opening = chooseNames;
  f.start = startBoard;
  f.read = [](ReceiveRun&, ReceivePiece&) { return 0; };  // the sides read
  f.lost = sidesGone;
  f.wait = [](ReceiveRun&, int deadline) { g_mainBell.wait(deadline); };
  f.finish = finishBoard;
  return f;
}();

}  // namespace

const BoardFamily g_NewEmIrHidFamily =
    EmHid_Family("NewEmIrHid", kTypes, NEWEMIRHID_ThreadEntry, decodeForFamily);

void NEWEMIR_SetDevName(int key, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  g_com_mapNewEMIRDevName[key] = name;
}

std::string NEWEMIR_GetDevName(int key) {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  const auto it = g_com_mapNewEMIRDevName.find(key);
  return it != g_com_mapNewEMIRDevName.end() ? it->second : std::string();
}

void NEWEMIR_ClearDevNames() {
  std::lock_guard<std::mutex> lock(g_namesMutex);
  g_com_mapNewEMIRDevName.clear();
}

void* NEWEMIRHID_ThreadEntry(void* arg) { return ReceiveEngine_Entry(kMain, arg); }

int NEWEMIR_IRThreadFn(void* arg) { return runSide(kIrSide, g_com_nIRConnStatus, arg); }

int NEWEMIR_EMThreadFn(void* arg) { return runSide(kEmSide, g_com_nEMConnStatus, arg); }
