#include "Com/Family/ReceiveEngine.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/MultiTouch/MultiTouchReports.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "qtuio/QTuioServer.h"

namespace {

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

// The board's pens are lifted by time: a board that hands its contacts to
// TUIO ends its cursors too, or every TUIO client would keep them.
void liftPens(ReceiveRun& run) {
  Pub_PenLeftBoard(run.comNo, 0, 0, 0);
  if (Board_HandsOffToTuio(run.boardType)) g_com_clsTuioServer.endBoard(run.seq);
}

// The end shared by every way out once the thread owns the board: its TUIO
// cursors end with it.
void unregister(ReceiveRun& run) {
  storeWord(run.info.nStatus, 0);
  if (Board_HandsOffToTuio(run.boardType)) g_com_clsTuioServer.endBoard(run.seq);
  Pub_BoardDisconnected(run.comNo);
}

// Running, unless a stop was asked for while the thread was starting: that
// request must not be overwritten.
void takeRunningStatus(tagConnectInfo& info) {
  int status = loadWord(info.nStatus);
  while (status != 1 &&
         !__atomic_compare_exchange_n(&info.nStatus, &status, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
  }
}

// Each row's request, the process-wide ones under their kind's guard: the
// outcomes of the pass, or-ed.
int serveRequests(ReceiveRun& run) {
  int outcomes = kRequestNone;
  for (int i = 0; i < run.family.requestCount; ++i) {
    const ReceiveRequest& row = run.family.requests[i];
    DeviceRequestTake take(row.kind);
    if (!take) continue;
    outcomes |= row.serve(run);
    if (outcomes & kRequestServedEnd) break;
  }
  return outcomes;
}

// The timers of one thread: every one is a tick of Pub_GetCurrentTimeClick.
struct Timers {
  int lastData;
  int penDown;
  int heartbeat;
  bool penLeftDone = true;

  explicit Timers(int now) : lastData(now), penDown(now), heartbeat(now) {}
};

void loop(ReceiveRun& run) {
  const ReceiveFamily& f = run.family;
  const char* fn = f.name;
  Timers t(Pub_GetCurrentTimeClick());
  ReceivePiece piece;

  for (;;) {
    const int status = f.runWord != nullptr ? f.runWord->load() : loadWord(run.info.nStatus);
    if (status <= 1) {
      LogToDebugFile(DBG_COM, fn, 6, f.statusLog, run.comNo, run.subType);
      run.stopped = true;
      return;
    }
    // A pen-down a side noted arms the lift as a decoded one would.
    if (f.sharedPen != nullptr && f.sharedPen->lifted->load() == 0) {
      t.penLeftDone = false;
      t.penDown = t.lastData = f.sharedPen->downTick->load();
    }

    // A request's exchange stops reading for its duration: not silence, no lift.
    const int served = serveRequests(run);
    if (served & kRequestServedEnd) return;
    if (served & kRequestServed) t.lastData = t.penDown = Pub_GetCurrentTimeClick();
    if (served & kRequestRetry) continue;

    if (f.activeHeartbeatMs > 0 && !run.boardBeats && COM_GetTimeInterval(t.heartbeat) > f.activeHeartbeatMs) {
      if (f.sendHeartbeat(run) != 0) {
        LogToDebugFile(DBG_COM, fn, 3, "send active heartbeat failed");
        return;
      }
      t.heartbeat = Pub_GetCurrentTimeClick();
    }

    if (!t.penLeftDone && COM_GetTimeInterval(t.penDown) >= f.penLeftMs) {
      if (f.sharedPen != nullptr)
        LogToDebugFile(DBG_COM, fn, 6, f.penLeftLog, f.sharedPen->activeTick->load(), t.penDown);
      else if (f.penLeftLogShowsNow)
        LogToDebugFile(DBG_COM, fn, 6, f.penLeftLog, Pub_GetCurrentTimeClick(), t.penDown);
      else
        LogToDebugFile(DBG_COM, fn, 6, f.penLeftLog, t.penDown);
      liftPens(run);
      t.penDown = Pub_GetCurrentTimeClick();
      t.penLeftDone = true;
      if (f.sharedPen != nullptr) {
        f.sharedPen->downTick->store(t.penDown);
        f.sharedPen->lifted->store(1);
      }
    }

    std::memset(piece, 0, sizeof piece);
    const int n = f.read(run, piece);
    if (n > 0) {
      const PieceResult r = f.decode(run, piece, n);
      if (r.data) t.lastData = Pub_GetCurrentTimeClick();
      if (r.heartbeatAnswered) t.heartbeat = Pub_GetCurrentTimeClick();
      switch (r.pen) {
        case PenEffect::Keep: break;
        case PenEffect::Down:
          t.penLeftDone = false;
          t.penDown = Pub_GetCurrentTimeClick();
          break;
        case PenEffect::Armed: t.penLeftDone = false; break;
        case PenEffect::Settled:
        case PenEffect::Lifted: t.penLeftDone = true; break;
      }
      continue;
    }

    if (f.lostLog != nullptr && (f.lost != nullptr ? f.lost(run) : run.device.IsOpenHID() == 0)) {
      // Unplugged: no report will come any more, and waiting for the silence
      // would only spin on a device that is gone.
      LogToDebugFile(DBG_COM, fn, 3, f.lostLog, run.comNo, run.subType);
      return;
    }
    // A shared timer has one lift: its pen-down tick is its last data.
    if (!t.penLeftDone && f.sharedPen == nullptr && COM_GetTimeInterval(t.lastData) >= f.penLeftMs) {
      LogToDebugFile(DBG_COM, fn, 6, "Pub_PenLeftBoard, preTime:%d", t.lastData);
      liftPens(run);
      t.penLeftDone = true;
    }
    if (f.silenceMs > 0 && COM_GetTimeInterval(t.lastData) > f.silenceMs) {
      if (f.silenceWaitsForSave && loadWord(run.slot.nCalSaveState) == 1) {
        t.lastData = Pub_GetCurrentTimeClick();  // keep waiting for the save
        continue;
      }
      LogToDebugFile(DBG_COM, fn, f.silenceLogLevel, f.silenceLog, run.comNo, run.subType);
      return;
    }
    // Nothing to read: sleep until the board sends, a request is announced
    // or the nearest timer (heartbeat, pen-left, silence) is due.
    const int now = Pub_GetCurrentTimeClick();
    int due = f.silenceMs > 0 ? t.lastData + f.silenceMs + 1 : now + HIDDevice::kMaxWaitMs;
    auto sooner = [&due, now](int tick) {
      if (tick - now < due - now) due = tick;
    };
    if (f.activeHeartbeatMs > 0 && !run.boardBeats) sooner(t.heartbeat + f.activeHeartbeatMs + 1);
    if (!t.penLeftDone) sooner((t.penDown - now < t.lastData - now ? t.penDown : t.lastData) + f.penLeftMs);
    if (f.wait != nullptr)
      f.wait(run, due);
    else
      run.device.WaitForData(due);
  }
}

}  // namespace

ReceiveRun::ReceiveRun(const ReceiveFamily& f, tagConnectInfo& i, tagConnectInfo& s, int seqNo)
    : family(f),
      info(i),
      slot(s),
      comNo(i.comNo),
      subType(i.subType),
      seq(seqNo),
      boardType(i.boardType),
      firmwareDate(loadWord(s.nFirmwareDate)) {
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof name - 1), i.sDeviceName);
  std::memcpy(modeName, name, sizeof modeName);
}

bool ReceiveEngine_NotePenDown(const ReceiveSharedPen& pen) {
  pen.downTick->store(Pub_GetCurrentTimeClick());
  return pen.lifted->exchange(0) == 1;
}

void ReceiveFinish_NoDriverMode(ReceiveRun& run) {
  if (HID_WB_SetWorkMode(&run.device, run.modeName, HID_MODE_NODRIVER) != 0)
    LogToDebugFile(DBG_COM, run.family.name, 3, "[%d]HID_SetWorkMode T0=%d failed.", run.comNo, 2);
}

int ReceiveServe_CalibrationSave(ReceiveRun& run) {
  return HID_ServeCalibrationSave(&run.device, run.seq) != 0 ? kRequestServed : kRequestNone;
}

int ReceiveServe_AutoCali(ReceiveRun& run) {
  return HID_ServeAutoCaliRequest(&run.device, run.seq) != 0 ? kRequestServed : kRequestNone;
}

int ReceiveServe_SleepParms(ReceiveRun& run) {
  return HID_ServeSleepParmRequest(&run.device, run.seq) != 0 ? kRequestServed : kRequestNone;
}

int ReceiveServe_SideGains(ReceiveRun& run) {
  if (g_com_nBulkSendIncrCmd.load(std::memory_order_acquire) == 1)
    g_com_nBulkSendIncrCmd.store(IRMULTHID_BulkSetIncrInfo(&run.device), std::memory_order_release);
  return kRequestNone;
}

int ReceiveEngine_Run(const ReceiveFamily& family, void* arg) {
  const char* fn = family.name;
  const bool logChecks = family.failedCheckResult != 0;
  if (arg == nullptr) {
    if (logChecks) LogToDebugFile(DBG_COM, fn, 0, "invalid input parameter.");
    return family.failedCheckResult;
  }
  tagConnectInfo& info = *static_cast<tagConnectInfo*>(arg);
  const int seq = g_cPool.GetSeq(info.comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    if (logChecks) LogToDebugFile(DBG_COM, fn, 0, "GetSeq return [%d] error.", seq);
    return family.failedCheckResult;
  }
  ReceiveRun run(family, info, g_cPool.m_stConnectInfo[seq], seq);
  // A side leaves the board, its status and its registry entry to the run
  // that owns them.
  const bool ownsBoard = family.runWord == nullptr;

  LogToDebugFile(DBG_COM, fn, 6, family.beginLog);
  MySleep(family.beginSleepMs);
  if ((family.opening != nullptr && !family.opening(run)) || run.device.OpenHID(run.name) < 0) {
    if (family.openFailedLogShowsNameOnly)
      LogToDebugFile(DBG_COM, fn, family.openFailedLogLevel, family.openFailedLog, run.name);
    else
      LogToDebugFile(DBG_COM, fn, family.openFailedLogLevel, family.openFailedLog, run.comNo, run.name);
    if (ownsBoard) unregister(run);
    return family.failedOpenResult;
  }
  if (family.openedLog != nullptr && family.openedLogShowsName)
    LogToDebugFile(DBG_COM, fn, 6, family.openedLog, run.comNo, run.name);
  else if (family.openedLog != nullptr)
    LogToDebugFile(DBG_COM, fn, 6, family.openedLog, run.comNo, run.subType);
  if (!family.start(run)) {
    run.device.CloseHID();
    if (ownsBoard) unregister(run);
    return family.failedStartResult;
  }

  if (ownsBoard) takeRunningStatus(info);
  loop(run);

  MySleep(family.endSleepMs);
  family.finish(run);
  run.device.CloseHID();
  if (ownsBoard) unregister(run);
  LogToDebugFile(DBG_COM, fn, 6, family.endLog, run.comNo, run.subType);
  return 0;
}

void* ReceiveEngine_Entry(const ReceiveFamily& family, void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  ReceiveEngine_Run(family, arg);
  VOS_ThreadExit(self);
  return nullptr;
}
