/*
 * Finds an EM board on a serial line and later runs its receive thread, taking what varies from a
 * SerialEmForm. A scan fills one SerialEmFound through the form's identify hook, closes the line,
 * then puts the board in the pool and starts the thread, which opens the line anew through
 * openLine. The hooks get the form from run.family.detail and the line from run.transport; both
 * are bare pointers, so their targets must outlive the run.
 */
#include "Com/Family/SerialEmForms.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Base/DebugLog.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/PipelineState.h"

namespace {

constexpr int kPenUpMs = 80;      // the pen-up after the last data
constexpr int kSilenceMs = 7999;  // no data for longer ends the thread

// The cast is unchecked; it holds because SerialEm_ReceiveTable puts a SerialEmForm's address in
// detail.
const SerialEmForm& formOf(const ReceiveRun& run) { return *static_cast<const SerialEmForm*>(run.family.detail); }

// The line again, at the form's speed or the one the scan found.
bool openLine(ReceiveRun& run) {
  const SerialEmForm& form = formOf(run);
  const char* fn = run.family.name;
  COMDevice& line = SerialEm_LineOf(run).line;
  const int baud = form.baud != 0 ? form.baud : run.info.baudrate;
  if (line.OpenCom(run.name, baud, 8, '1', 'N') < 0) {
    // The flag picks the arguments, so it must agree with the conversions in lineFailedLog: a
    // number and a path with it, the path alone without.
    if (form.lineFailedShowsComNo)
      LogToDebugFile(DBG_COM, fn, form.lineFailedLevel, form.lineFailedLog, run.comNo, run.name);
    else
      LogToDebugFile(DBG_COM, fn, form.lineFailedLevel, form.lineFailedLog, run.name);
    return false;
  }
  LogToDebugFile(DBG_COM, fn, 6, form.lineOpenedLog, run.comNo, run.name, run.subType);
  run.descriptor = line.m_nFd;
  return true;
}

void closeLine(ReceiveRun& run) { SerialEm_LineOf(run).line.CloseCom(); }

}  // namespace

SerialEmLine& SerialEm_LineOf(ReceiveRun& run) { return *static_cast<SerialEmLine*>(run.transport); }

ReceiveFamily SerialEm_ReceiveTable(const SerialEmForm& form, const char* threadName,
                                    int (*read)(ReceiveRun&, ReceivePiece&),
                                    PieceResult (*decode)(ReceiveRun&, ReceivePiece&, int)) {
  ReceiveFamily f;
  f.name = threadName;
  // Keeps the form's address, not a copy, so the form must live as long as the table is in use.
  f.detail = &form;
  f.overTransport(openLine, closeLine, read, decode);
  f.finish = nullptr;
  f.penLeftLog = nullptr;
  f.penLeftDataMs = kPenUpMs;
  f.silenceMs = kSilenceMs;
  f.silenceWaitsForSave = false;
  f.silenceLog = "[%d] End(%04x), long time no receive!!";
  f.lostLog = nullptr;
  f.endLog = "[%d]End(%04x)";
  f.failedCheckResult = 0;
  f.failedOpenResult = 0;
  return f;
}

int SerialEm_ReadPack(ReceiveRun& run, ReceivePiece& piece, int (COMDevice::*pack)(unsigned char*, int&)) {
  SerialEmLine& l = SerialEm_LineOf(run);
  // Cleared first, so a read that leaves the flag alone reports 0 and not the previous read's
  // value.
  l.speedFlag = 0;
  const int n = (l.line.*pack)(piece, l.speedFlag);
  g_nMouseRate.store(l.speedFlag);
  // A negative result becomes 0, so the caller sees a failed read and an empty one alike.
  return n > 0 ? n : 0;
}

SerialEmFound::SerialEmFound(const char* deviceName, int lineBaud) : baud(lineBaud) {
  std::memset(&info, 0, sizeof info);
  std::memset(&hotkeys, 0, sizeof hotkeys);
  std::memset(&bands, 0, sizeof bands);
  std::memset(path, 0, sizeof path);
  std::snprintf(path, sizeof path, "%.255s", deviceName);
}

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
    // Saved at once, because the logging call may change errno before its text is built.
    const int e = errno;
    if (form.openFailedShowsBaud)
      LogToDebugFile(DBG_COM, fn, 3, form.log.openFailed, found.path, baud);
    else
      LogToDebugFile(DBG_COM, fn, 3, form.log.openFailed, found.path, e, std::strerror(e));
    return 1;
  }
  LogToDebugFile(DBG_COM, fn, form.openedLevel, form.log.opened, found.path, baud);
  // Set before identify so the hook can use it, and set again below because the hook may write the
  // whole record.
  found.info.comNo = comNo;
  if (form.identify(line, found) != 0) {
    if (form.log.identifyFailed != nullptr) LogToDebugFile(DBG_COM, fn, 3, "%s", form.log.identifyFailed);
    line.CloseCom();
    return 1;
  }
  // Closed before the board is registered, as the receive thread opens the line for itself.
  line.CloseCom();
  LogToDebugFile(DBG_COM, fn, form.identifiedLevel, "%s", form.log.identified);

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

  if (Family_ConnectStopped(fn, found.path)) return 1;
  if (Pub_BoardConnected(info, found.hotkeys, found.bands) != 0) {
    if (form.log.poolRefused == nullptr) return 0;
    LogToDebugFile(DBG_COM, fn, 3, "%s", form.log.poolRefused);
    return 1;
  }
  // The thread gets the registry's record, not the local info, which is gone when this function
  // returns.
  tagConnectInfo* record = Family_RegisteredRecord(comNo, fn, "connect pool return invalid number(%d)");
  if (record == nullptr || Family_StartReceiveThread(record, family.receiveThread, fn, form.log.threadFailed) != 0)
    return 1;
  if (form.log.threadStarted != nullptr) LogToDebugFile(DBG_COM, fn, 5, "%s", form.log.threadStarted);
  return 0;
}

int SerialEm_Run(const ReceiveFamily& table, void* arg) {
  // Lives on this stack for the whole run; run.transport points here, so nothing may keep that
  // pointer after the return.
  SerialEmLine line;
  return ReceiveEngine_Run(table, arg, &line);
}

void* SerialEm_Entry(const ReceiveFamily& table, void* arg) {
  SerialEmLine line;
  return ReceiveEngine_Entry(table, arg, &line);
}
