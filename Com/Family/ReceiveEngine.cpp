#include "Com/Family/ReceiveEngine.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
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

std::atomic<tessaly::ReceivePassObserver> g_passObserver{nullptr};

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

// The requests of rows [from, to), the process-wide ones under their kind's
// guard: their outcomes, or-ed.
int serveRequests(ReceiveRun& run, int from, int to) {
  int outcomes = kRequestNone;
  for (int i = from; i < to; ++i) {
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

  Timers(int now, bool penDownUnset) : lastData(now), penDown(penDownUnset ? 0 : now), heartbeat(now) {}
};

// The wait of a thread without a timer: only its data and the bell end it.
constexpr int kNoTimerWaitMs = 1 << 30;

// The quit ends every board's loop at once, as its stop does: the end it owes
// the board goes out before anything the board sent meanwhile is answered.
bool running(const ReceiveRun& run) {
  if (tessaly::platform::lastWordsMsLeft() != tessaly::platform::kNoDeadline) return false;
  return (run.family.runWord != nullptr ? run.family.runWord->load() : loadWord(run.info.nStatus)) > 1;
}

// The second pen-left timer's interval on this board's wire.
int penLeftDataMs(const ReceiveRun& run) {
  const ReceiveFamily& f = run.family;
  if (run.info.connectType == WIRE_WCOM && f.penLeftDataMsWireless > 0) return f.penLeftDataMsWireless;
  return f.penLeftDataMs > 0 ? f.penLeftDataMs : f.penLeftMs;
}

void loop(ReceiveRun& run) {
  const ReceiveFamily& f = run.family;
  const char* fn = f.name;
  const int dataPenLeftMs = penLeftDataMs(run);
  Timers t(Pub_GetCurrentTimeClick(), f.penDownTickStartsUnset);
  ReceivePiece piece;
  std::optional<tessaly::platform::DescriptorWait> descriptorWait;
  // A descriptor transport sleeps on its descriptor, or on its timers alone
  // once a hook finds the transport gone.
  if (f.wait == nullptr && (run.descriptor >= 0 || f.open != nullptr)) descriptorWait.emplace();
  // True when the sleep ended with the board's data and nothing else: no
  // bell (no stop, no request), and its deadline (the nearest timer) not
  // reached.
  auto sleepUntil = [&](int due) {
    bool dataOnly = false;
    if (f.wait != nullptr)
      f.wait(run, due);
    else if (descriptorWait)
      descriptorWait->wait(run.descriptor, due, &dataOnly);
    else
      run.device.WaitForData(due, &dataOnly);
    return dataOnly;
  };

  const int rowsFirst = f.rowsBeforeHeartbeat < 0 ? f.requestCount : std::min(f.rowsBeforeHeartbeat, f.requestCount);
  enum class Next { Go, Pass, End };
  // A request's exchange stops reading for its duration: not silence, no lift.
  auto serve = [&](int from, int to) {
    const int served = serveRequests(run, from, to);
    if (served & kRequestServedEnd) return Next::End;
    if (served & kRequestServed) t.lastData = t.penDown = Pub_GetCurrentTimeClick();
    return served & kRequestRetry ? Next::Pass : Next::Go;
  };

  // A decoded piece's effect on the timers.
  auto account = [&](const PieceResult& r) {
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
  };

  // A sleep that the board's data alone ended: that piece is read, decoded
  // and posted before anything else (the requests, the timers and their
  // clock reads, the reads that drain the transport), which the pass then
  // runs as usual. Nothing else had asked for the thread meanwhile, so only
  // the time of those steps moves, to after the post (a timer falling due in
  // the same moment acts just after it).
  bool pieceFirst = false;
  for (;;) {
    if (pieceFirst) {
      pieceFirst = false;
      std::memset(piece, 0, sizeof piece);
      const int n = f.read(run, piece);
      if (run.ended) return;
      if (n > 0) {
        const PieceResult r = f.decode(run, piece, n);
        if (run.ended) return;
        account(r);
      }
    }
    if (tessaly::ReceivePassObserver observer = g_passObserver.load()) observer(run, true);
    const bool go = running(run);
    if (f.pass != nullptr) f.pass(run, go);
    if (!go) {
      if (f.statusLog != nullptr) LogToDebugFile(DBG_COM, fn, 6, f.statusLog, run.comNo, run.subType);
      run.stopped = true;
      return;
    }
    if (run.ended) return;
    // A pen-down a side noted arms the lift as a decoded one would.
    if (f.sharedPen != nullptr && f.sharedPen->lifted->load() == 0) {
      t.penLeftDone = false;
      t.penDown = t.lastData = f.sharedPen->downTick->load();
    }

    Next next = serve(0, rowsFirst);
    if (next == Next::End) return;
    if (next == Next::Pass) continue;

    if (f.activeHeartbeatMs > 0 && !run.boardBeats && COM_GetTimeInterval(t.heartbeat) > f.activeHeartbeatMs) {
      if (f.sendHeartbeat(run) != 0) {
        LogToDebugFile(DBG_COM, fn, 3, "send active heartbeat failed");
        return;
      }
      t.heartbeat = Pub_GetCurrentTimeClick();
    }

    next = serve(rowsFirst, f.requestCount);
    if (next == Next::End) return;
    if (next == Next::Pass) continue;

    if (f.penLeftLog != nullptr && !t.penLeftDone && COM_GetTimeInterval(t.penDown) >= f.penLeftMs) {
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
    int n = f.read(run, piece);
    if (run.ended) return;
    if (f.readWindowMs > 0) {
      const int start = Pub_GetCurrentTimeClick();
      while (n <= 0 && COM_GetTimeInterval(start) < f.readWindowMs && running(run)) {
        sleepUntil(start + f.readWindowMs);
        n = f.read(run, piece);
        if (run.ended) return;
      }
    }
    if (n > 0) {
      const PieceResult r = f.decode(run, piece, n);
      if (run.ended) return;
      account(r);
      continue;
    }

    if (f.lostLog != nullptr && (f.lost != nullptr ? f.lost(run) : f.open == nullptr && run.device.IsOpenHID() == 0)) {
      // Unplugged: no report will come any more, and waiting for the silence
      // would only spin on a device that is gone.
      LogToDebugFile(DBG_COM, fn, 3, f.lostLog, run.comNo, run.subType);
      return;
    }
    // A shared timer has one lift: its pen-down tick is its last data.
    if (f.penLeftDataLog != nullptr && f.sharedPen == nullptr && !t.penLeftDone &&
        COM_GetTimeInterval(t.lastData) >= dataPenLeftMs) {
      // A line that shows one tick leaves the second argument unread.
      LogToDebugFile(DBG_COM, fn, 6, f.penLeftDataLog, t.lastData, Pub_GetCurrentTimeClick());
      liftPens(run);
      if (f.penLeftDataRenewsData) t.lastData = Pub_GetCurrentTimeClick();
      t.penLeftDone = true;
    }
    if (f.silenceMs > 0 && COM_GetTimeInterval(t.lastData) > f.silenceMs) {
      if (f.silenceWaitsForSave && loadWord(run.slot.nCalSaveState) == 1) {
        t.lastData = Pub_GetCurrentTimeClick();  // keep waiting for the save
        continue;
      }
      if (f.quiet != nullptr && !f.quiet(run)) {
        t.lastData = Pub_GetCurrentTimeClick();
        continue;
      }
      if (f.silenceLog != nullptr) LogToDebugFile(DBG_COM, fn, f.silenceLogLevel, f.silenceLog, run.comNo, run.subType);
      return;
    }
    // The read window was this pass's wait.
    if (f.readWindowMs > 0) continue;
    // Nothing to read: sleep until the board sends, a request is announced
    // or the nearest timer (heartbeat, pen-left, silence) is due.
    const int now = Pub_GetCurrentTimeClick();
    int due = f.silenceMs > 0 ? t.lastData + f.silenceMs + 1 : now + kNoTimerWaitMs;
    auto sooner = [&due, now](int tick) {
      if (tick - now < due - now) due = tick;
    };
    if (f.activeHeartbeatMs > 0 && !run.boardBeats) sooner(t.heartbeat + f.activeHeartbeatMs + 1);
    if (!t.penLeftDone && f.penLeftLog != nullptr) sooner(t.penDown + f.penLeftMs);
    if (!t.penLeftDone && f.penLeftDataLog != nullptr && f.sharedPen == nullptr) sooner(t.lastData + dataPenLeftMs);
    pieceFirst = sleepUntil(due);
  }
}

bool openTransport(ReceiveRun& run) {
  const ReceiveFamily& f = run.family;
  if (f.open != nullptr) return f.open(run);
  if ((f.opening != nullptr && !f.opening(run)) || run.device.OpenHID(run.name) < 0) {
    if (f.openFailedLogShowsNameOnly)
      LogToDebugFile(DBG_COM, f.name, f.openFailedLogLevel, f.openFailedLog, run.name);
    else
      LogToDebugFile(DBG_COM, f.name, f.openFailedLogLevel, f.openFailedLog, run.comNo, run.name);
    return false;
  }
  if (f.openedLog != nullptr && f.openedLogShowsName)
    LogToDebugFile(DBG_COM, f.name, 6, f.openedLog, run.comNo, run.name);
  else if (f.openedLog != nullptr)
    LogToDebugFile(DBG_COM, f.name, 6, f.openedLog, run.comNo, run.subType);
  return true;
}

void closeTransport(ReceiveRun& run) {
  if (run.family.close != nullptr)
    run.family.close(run);
  else
    run.device.CloseHID();
}

// The end of the thread: the pause, the family's last words to the board,
// close, status 0, the registry, the last line.
void endThread(ReceiveRun& run, bool ownsBoard) {
  const ReceiveFamily& f = run.family;
  {
    // What the board is owed is written whatever stop holds; the quit ends
    // the pause before it and the waits for the board's answers, and bounds
    // its writes and the spacing between them by the last words' due time.
    tessaly::platform::LastWordsScope lastWords;
    tessaly::platform::exchangePause(f.endSleepMs);
    if (f.finish != nullptr) f.finish(run);
  }
  closeTransport(run);
  if (ownsBoard) unregister(run);
  LogToDebugFile(DBG_COM, f.name, f.endLogLevel, f.endLog, run.comNo, run.subType);
}

// Whether the board's stop was asked for while its thread starts: its status
// word set to 1 (a side: the board's run word no longer running).
bool stopAsked(const ReceiveRun& run, bool ownsBoard) {
  return ownsBoard ? loadWord(run.info.nStatus) == 1 : run.family.runWord->load() <= 1;
}

// The end of a thread stopped before its loop. A board that a request of the
// start reached (driver mode written), or that came switched, ends as a
// running one does, switched back (opened for it when the stop came before
// the open); one that nothing reached is closed as it is, with no end pause.
void endStoppedStart(ReceiveRun& run, bool opened, bool ownsBoard) {
  const ReceiveFamily& f = run.family;
  if (f.statusLog != nullptr) LogToDebugFile(DBG_COM, f.name, 6, f.statusLog, run.comNo, run.subType);
  run.stopped = true;
  if (!opened && run.switchedMode) opened = openTransport(run);
  if (opened && run.switchedMode) {
    endThread(run, ownsBoard);
    return;
  }
  if (opened) closeTransport(run);
  if (ownsBoard) unregister(run);
  LogToDebugFile(DBG_COM, f.name, f.endLogLevel, f.endLog, run.comNo, run.subType);
}

}  // namespace

void tessaly::setReceivePassObserverForTesting(ReceivePassObserver observer) { g_passObserver.store(observer); }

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
  // Under the quit the switch is written and its echo not waited for.
  if (HID_WB_SetWorkMode(&run.device, run.modeName, HID_MODE_NODRIVER) != 0 &&
      !tessaly::platform::exchangeWaitsStopped())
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

int ReceiveEngine_Run(const ReceiveFamily& family, void* arg, void* transport) {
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
  run.transport = transport;
  run.switchedMode = family.boardArrivesSwitched;
  // A side leaves the board, its status and its registry entry to the run
  // that owns them.
  const bool ownsBoard = family.runWord == nullptr;

  if (family.begins != nullptr) family.begins(run);
  LogToDebugFile(DBG_COM, fn, 6, family.beginLog);
  // Until the loop, the board's stop ends the thread's exchanges (the pause
  // after "Begin", a work-mode change's settling pause and its echo): a
  // board stopped before the thread switched it to driver mode is never
  // switched, only to be switched back.
  enum class Start { Running, OpenFailed, Refused, Stopped };
  Start started = Start::Running;
  bool opened = false;
  {
    tessaly::platform::ExchangeStopScope starting([&run, ownsBoard] { return stopAsked(run, ownsBoard); });
    if (tessaly::platform::exchangePause(family.beginSleepMs)) {
      started = Start::Stopped;
    } else if (!openTransport(run)) {
      started = Start::OpenFailed;
    } else {
      opened = true;
      if (tessaly::platform::exchangeStopped())
        started = Start::Stopped;
      else if (family.start != nullptr && !family.start(run))
        started = tessaly::platform::exchangeStopped() ? Start::Stopped : Start::Refused;
    }
  }
  switch (started) {
    case Start::Running: break;
    case Start::OpenFailed:
      if (family.failedOpenEnds) {
        endThread(run, ownsBoard);
      } else if (ownsBoard) {
        unregister(run);
      }
      return family.failedOpenResult;
    case Start::Refused:
      // A board its start's mode request reached is owed its end as a
      // running one is, though it never answered.
      if (run.switchedMode) {
        endThread(run, ownsBoard);
      } else {
        closeTransport(run);
        if (ownsBoard) unregister(run);
      }
      if (run.refusedLog != nullptr) LogToDebugFile(DBG_COM, fn, 3, run.refusedLog, run.comNo, run.refusedMode);
      return family.failedStartResult;
    case Start::Stopped:
      endStoppedStart(run, opened, ownsBoard);
      return 0;
  }

  if (ownsBoard) takeRunningStatus(info);
  loop(run);
  if (tessaly::ReceivePassObserver observer = g_passObserver.load()) observer(run, false);
  endThread(run, ownsBoard);
  return 0;
}

void* ReceiveEngine_Entry(const ReceiveFamily& family, void* arg, void* transport) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  // The family's name (cut to the 15 characters a thread name holds) in the
  // process's thread list.
  char threadName[16];
  std::snprintf(threadName, sizeof threadName, "%s", family.name);
  pthread_setname_np(self, threadName);
  ReceiveEngine_Run(family, arg, transport);
  VOS_ThreadExit(self);
  return nullptr;
}
