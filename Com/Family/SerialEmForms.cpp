#include "Com/Family/SerialEmForms.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/LineWait.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

namespace {

int loadWord(const int32_t& w) { return __atomic_load_n(&w, __ATOMIC_ACQUIRE); }
void storeWord(int32_t& w, int v) { __atomic_store_n(&w, v, __ATOMIC_RELEASE); }

void unregister(SerialEmRun& run) {
  storeWord(run.info.nStatus, 0);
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

bool running(const SerialEmRun& run) { return loadWord(run.info.nStatus) > 1; }

// Every tick is a reading of Pub_GetCurrentTimeClick.
struct Timers {
  int lastData;
  int heartbeat;
  int penTick = 0;  // the last pen report; none yet
  bool armed = false;
  explicit Timers(int now) : lastData(now), heartbeat(now) {}
};

// One piece; a form with a read window waits that long for a whole one (a
// stop ends the wait).
int readPiece(SerialEmRun& run, LineWait& wait, SerialEmPiece& piece) {
  std::memset(piece, 0, sizeof piece);
  int n = run.form.read(run, piece);
  const int window = run.form.readWindowMs;
  if (window <= 0) return n;
  const int start = Pub_GetCurrentTimeClick();
  while (n <= 0 && COM_GetTimeInterval(start) < window && running(run)) {
    wait.until(start + window);
    n = run.form.read(run, piece);
  }
  return n;
}

void loop(SerialEmRun& run, LineWait& wait) {
  const SerialEmForm& f = run.form;
  const char* fn = f.threadName;
  const int penUpMs = run.info.connectType == WIRE_WCOM && f.penUpMsWireless > 0 ? f.penUpMsWireless : f.penUpMs;
  Timers t(Pub_GetCurrentTimeClick());
  SerialEmPiece piece;

  while (running(run)) {
    if (f.request != nullptr) f.request(run);
    if (f.heartbeatMs > 0 && COM_GetTimeInterval(t.heartbeat) > f.heartbeatMs) {
      if (f.sendHeartbeat(run) != 0) {
        LogToDebugFile(DBG_COM, fn, 3, "send active heartbeat failed");
        return;
      }
      LogToDebugFile(DBG_COM, fn, 6, "send active heartbeat success");
      t.heartbeat = Pub_GetCurrentTimeClick();
    }
    if (t.armed && f.penTimerMs > 0 && COM_GetTimeInterval(t.penTick) >= f.penTimerMs) {
      LogToDebugFile(DBG_COM, fn, 6, f.penTimerLog, t.penTick);
      Pub_PenLeftBoard(run.comNo, 0, 0, 0);
      t.penTick = Pub_GetCurrentTimeClick();
      t.armed = false;
    }

    const int n = readPiece(run, wait, piece);
    if (n > 0) {
      const PieceResult r = f.decode(run, piece, n);
      if (r.data) t.lastData = Pub_GetCurrentTimeClick();
      if (r.pen == PenEffect::Down) t.penTick = Pub_GetCurrentTimeClick();
      if (r.pen == PenEffect::Down || r.pen == PenEffect::Armed) t.armed = true;
      continue;
    }

    if (t.armed && COM_GetTimeInterval(t.lastData) >= penUpMs) {
      LogToDebugFile(DBG_COM, fn, 6, f.penUpLog, t.lastData, Pub_GetCurrentTimeClick());
      Pub_PenLeftBoard(run.comNo, 0, 0, 0);
      if (f.penUpRenewsData) t.lastData = Pub_GetCurrentTimeClick();
      t.armed = false;
    }
    if (COM_GetTimeInterval(t.lastData) > f.silenceMs) {
      LogToDebugFile(DBG_COM, fn, 6, "[%d] End(%04x), long time no receive!!", run.comNo, run.subType);
      return;
    }
    // The read window was this pass's wait.
    if (f.readWindowMs > 0) continue;
    // Nothing whole on the line: sleep until bytes come, a request or stop is
    // announced, or the nearest timer (heartbeat, pen-up, silence) is due.
    const int now = Pub_GetCurrentTimeClick();
    int due = t.lastData + f.silenceMs + 1;
    auto sooner = [&due, now](int tick) {
      if (tick - now < due - now) due = tick;
    };
    if (f.heartbeatMs > 0) sooner(t.heartbeat + f.heartbeatMs + 1);
    if (t.armed) sooner(t.lastData + penUpMs);
    wait.until(due);
  }
}

}  // namespace

SerialEmFound::SerialEmFound(const char* deviceName, int lineBaud) : baud(lineBaud) {
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&bands, 0, sizeof bands);
  std::memset(path, 0, sizeof path);
  std::snprintf(path, sizeof path, "%.255s", deviceName);
}

SerialEmRun::SerialEmRun(const SerialEmForm& f, tagConnectInfo& i, int seqNo)
    : form(f), info(i), comNo(i.comNo), subType(i.subType), boardType(i.boardType), seq(seqNo) {}

bool SerialEm_Room(const char* fn) {
  if (g_cPool.m_nTotalNum.load() < g_nTotalConnectNum) return true;
  LogToDebugFile(DBG_COM, fn, 3, "reach max connect num [%d]", g_nTotalConnectNum);
  return false;
}

int SerialEm_Scan(const SerialEmForm& form, const char* path, int baud, int wire, int comNo) {
  const char* fn = form.scanName;
  SerialEmFound found(path, baud);
  COMDevice line;
  if (line.OpenCom(found.path, baud, 8, '1', 'N') < 0) {
    const int e = errno;
    if (form.openFailedShowsBaud)
      LogToDebugFile(DBG_COM, fn, 3, form.openFailedLog, found.path, baud);
    else
      LogToDebugFile(DBG_COM, fn, 3, form.openFailedLog, found.path, e, std::strerror(e));
    return 1;
  }
  LogToDebugFile(DBG_COM, fn, form.openedLevel, form.openedLog, found.path, baud);
  found.info.comNo = comNo;
  if (form.identify(line, found) != 0) {
    if (form.identifyFailedLog != nullptr) LogToDebugFile(DBG_COM, fn, 3, "%s", form.identifyFailedLog);
    line.CloseCom();
    return 1;
  }
  line.CloseCom();
  LogToDebugFile(DBG_COM, fn, form.identifiedLevel, "%s", form.identifiedLog);

  tagConnectInfo& info = found.info;
  info.comNo = comNo;
  info.baudrate = baud;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", found.path);
  info.hDevice = 1;
  info.nStatus = 0;
  info.connectType = wire;
  info.FlashUsedTimes = -1;
  const BoardFamily& family = *form.family;
  family.setFreqInfo(&info, &found.bands);
  family.setHotkeyInfo(&info, &found.hotkeys);
  if (family.setHardwareInfo != nullptr) family.setHardwareInfo(&info);

  if (Pub_BoardConnected(info, found.hotkeys, found.bands) != 0) {
    if (form.poolRefusedLog == nullptr) return 0;
    LogToDebugFile(DBG_COM, fn, 3, "%s", form.poolRefusedLog);
    return 1;
  }
  tagConnectInfo* record = Family_RegisteredRecord(comNo, fn, "connect pool return invalid number(%d)");
  if (record == nullptr || Family_StartReceiveThread(record, family.receiveThread, fn, form.threadFailedLog) != 0)
    return 1;
  if (form.threadStartedLog != nullptr) LogToDebugFile(DBG_COM, fn, 5, "%s", form.threadStartedLog);
  return 0;
}

int SerialEm_Run(const SerialEmForm& form, void* arg) {
  const char* fn = form.threadName;
  if (arg == nullptr) return 0;
  tagConnectInfo& info = *static_cast<tagConnectInfo*>(arg);
  const int seq = g_cPool.GetSeq(info.comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) return 0;
  SerialEmRun run(form, info, seq);

  LogToDebugFile(DBG_COM, fn, 6, "Begin");
  if (form.beginSleepMs > 0) MySleep(form.beginSleepMs);
  const int baud = form.baud != 0 ? form.baud : info.baudrate;
  if (run.line.OpenCom(info.sDeviceName, baud, 8, '1', 'N') < 0) {
    if (form.lineFailedShowsComNo)
      LogToDebugFile(DBG_COM, fn, form.lineFailedLevel, form.lineFailedLog, run.comNo, info.sDeviceName);
    else
      LogToDebugFile(DBG_COM, fn, form.lineFailedLevel, form.lineFailedLog, info.sDeviceName);
    unregister(run);
    return form.openFailedResult;
  }
  LogToDebugFile(DBG_COM, fn, 6, form.lineOpenedLog, run.comNo, info.sDeviceName, run.subType);
  if (form.start != nullptr) form.start(run);

  takeRunningStatus(info);
  {
    LineWait wait(run.line.m_nFd);
    loop(run, wait);
  }
  if (!running(run)) LogToDebugFile(DBG_COM, fn, 6, form.statusLog, run.comNo, run.subType);

  MySleep(form.endSleepMs);
  run.line.CloseCom();
  unregister(run);
  LogToDebugFile(DBG_COM, fn, 6, "[%d]End(%04x)", run.comNo, run.subType);
  return 0;
}

void* SerialEm_Entry(const SerialEmForm& form, void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  SerialEm_Run(form, arg);
  VOS_ThreadExit(self);
  return nullptr;
}
