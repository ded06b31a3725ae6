/*
 * Passes device work from windows to the receive threads through shared words, so that the caller
 * never touches the device itself. A start function checks its arguments, stores the data, stores
 * the request word last and wakes sleeping threads; the matching status function reads the word
 * back. Calibration saves use fields of the board's registry slot, while the other requests use
 * process-wide atomics and arrays. DeviceRequestTake keeps two threads from acting on one
 * process-wide request. The last two functions differ: they exchange reports directly on a device
 * the caller has open.
 */
#include "Com/Hid/DeviceRequests.h"

#include <cstring>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/FlashOperations.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/HIDDevice.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"

// The idle value depends on the word: -1 where 0 is itself a request or a valid value, as for pen
// mode and the IR rates, and 0 where requests are numbered from 1.
std::atomic<int> g_ncomIRHIDPenStatus{-1};
std::atomic<int> g_com_nCapSetLMDStatus{0};
std::atomic<int> g_com_nCapSetLMDValue{-1};
std::atomic<int> g_com_nSleepParmFlashStatus{0};
std::atomic<int> g_com_nAutoCaliWriteStatus{0};
std::atomic<int> g_com_nBulkSendIncrCmd{0};
std::atomic<int> g_com_nFlashIncrInfoStatus{0};
std::atomic<int> g_com_nIRResponseRate{-1};
std::atomic<int> g_com_nIREquableRate{-1};
std::atomic<int> g_com_nPSThreshold{400};
std::atomic<int> g_com_nSetPSThreshold{0};
std::atomic<int> g_ncomHidConnCurMode{0};

namespace {

bool validSeq(int seq) { return seq >= 0 && seq < MAX_CONNECT_NUM; }

// One mutex per request kind, indexed by the enum value, so a thread busy with one kind does not
// hold up another.
std::mutex g_requestGuards[kDeviceRequestKinds];

}  // namespace

// Every request below rings the pause bell once stored: a board's thread
// asleep until its next timer takes it now.

DeviceRequestTake::DeviceRequestTake(DeviceRequestKind kind) : held_(kind == DeviceRequestKind::CalibrationSave) {
  // A calibration save is announced in its board's own slot, so there is no other thread to shut
  // out and no mutex is locked.
  if (held_) return;
  // try_to_lock keeps a receive thread from waiting behind another board's flash write; a busy
  // kind leaves held_ false. The mutex is released when this object is destroyed, so it must live
  // until the request word has been changed.
  lock_ = std::unique_lock<std::mutex>(g_requestGuards[static_cast<int>(kind)], std::try_to_lock);
  held_ = lock_.owns_lock();
}

int SaveHIDCalibrateInfoToFlash_Start(int seq) {
  if (!validSeq(seq)) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid parameter, seqno is [%d]", seq);
    return -1;
  }
  tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  // Filing a save clears nNewCalibrate, so a second call without a new calibration ends here with
  // 0 and costs no further flash write.
  if (c.connectType != WIRE_HID || __atomic_load_n(&c.nNewCalibrate, __ATOMIC_ACQUIRE) != 1) return 0;
  const int used = __atomic_load_n(&c.FlashUsedTimes, __ATOMIC_RELAXED);
  // With 79 saves made, this one is filed and the count becomes 80; the next call finds 80 and is
  // refused. A negative count is refused too.
  if (used >= 0 && used < 80) {
    // The thread writes the incremented count with the points; the state
    // word comes last so that it never acts on a stale count.
    __atomic_store_n(&c.FlashUsedTimes, used + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&c.nNewCalibrate, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&c.nCalSaveState, 1, __ATOMIC_RELEASE);
    tessaly::platform::wakePauses();
    return 0;
  }
  // The board's flash takes no more saves: the caller must not wait for a
  // write that will never come, nor report it as done.
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "calibration save of seqno [%d] refused: %d saves made", seq, used);
  return 1;
}

int SaveHIDCalibrateInfoToFlash_Status(int seq) {
  if (!validSeq(seq)) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid parameter, seqno is [%d]", seq);
    return -1;
  }
  const tagConnectInfo& c = g_cPool.m_stConnectInfo[seq];
  if (c.connectType != WIRE_HID) return 0;
  // Returns the raw state word: 1 while the save is pending, then 0 or -1 as the board's thread
  // left it.
  return __atomic_load_n(&c.nCalSaveState, __ATOMIC_ACQUIRE);
}

void HIDAutoCaliParamWrite_Start(tagPoint* points, tagAutoCaliParamInfo& out) {
  if (points == nullptr) return;
  // The result is built in a local first, then copied to the shared record and to the caller, and
  // only then announced.
  tagAutoCaliParamInfo info = {0, 0, 0, 0};
  CalcAutoCalibrateParams(points, info);
  g_com_stAutoCaliInfo = info;
  out = info;
  g_com_nAutoCaliWriteStatus.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();
}

int HIDAutoCaliParamWrite_Status() { return g_com_nAutoCaliWriteStatus.load(std::memory_order_acquire); }

void HIDSleepParmWrite_Start(const int* parms) {
  if (parms == nullptr) return;
  for (int i = 0; i < 3; ++i) g_com_anSleeptimeParms[i] = parms[i];
  g_com_nSleepParmFlashStatus.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();
}

int HIDSleepParmWrite_Status() { return g_com_nSleepParmFlashStatus.load(std::memory_order_acquire); }

void HIDReadSleepParm(int* out) {
  if (out == nullptr) return;
  // These are the values last held in memory; the board is not asked.
  for (int i = 0; i < 3; ++i) out[i] = g_com_anSleeptimeParms[i];
}

int CAPHIDAdjustLMD_Start(int cmd, int lmd) {
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  CmdType:%d, nLMD:%d", cmd, lmd);
  // 0 cannot be a command because it means no request in the status word. For example, cmd 2 with
  // lmd 255 is filed, while cmd 0 or lmd 256 gives -1 and leaves both words as they were.
  if (cmd < 1 || cmd > 3 || lmd < 0 || lmd > 255) return -1;
  // Relaxed is enough here: the release store of the command makes this value visible to a thread
  // that acquires the command.
  g_com_nCapSetLMDValue.store(lmd, std::memory_order_relaxed);
  g_com_nCapSetLMDStatus.store(cmd, std::memory_order_release);
  tessaly::platform::wakePauses();
  return 0;
}

int CAPHIDAdjustLMD_Status() { return g_com_nCapSetLMDStatus.load(std::memory_order_acquire); }

namespace {

// The eight side gains that both gain requests hand to the receive thread;
// stored before the request word is raised.
void storeSideGains(const int* gains) {
  for (int i = 0; i < 8; ++i) g_com_anBulkSideGains[i] = gains[i];
}

}  // namespace

int IRMULTHID_BulkSendIncrCmdStart(int* gains) {
  // Null gains also return 0, so the result does not tell whether a request was filed.
  if (gains == nullptr) return 0;
  storeSideGains(gains);
  g_com_nBulkSendIncrCmd.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();
  return 0;
}

int IRMULTHID_BulkSetIncr_Status() { return g_com_nBulkSendIncrCmd.load(std::memory_order_acquire); }

int IRMULTHID_WriteIncrInfoToFlashStart(int* gains) {
  if (gains == nullptr) return 0;
  // The gains go into the same array that the bulk command uses, so a later call of either
  // function replaces them.
  storeSideGains(gains);
  g_com_nFlashIncrInfoStatus.store(1, std::memory_order_release);
  tessaly::platform::wakePauses();
  return 0;
}

int IRMULTHID_ReadIncrInfoToFlashStart(int flag, int* out) {
  // Flag 0 only files the request. The gains are fetched by a second call with another flag, which
  // copies whatever the shared array holds at that moment.
  if (flag == 0) {
    g_com_nFlashIncrInfoStatus.store(2, std::memory_order_release);
    tessaly::platform::wakePauses();
  } else if (out != nullptr) {
    for (int i = 0; i < 8; ++i) out[i] = g_com_anBulkSideGains[i];
  }
  return 0;
}

int IRMULTHID_OperateIncrInfoToFlashStatus() { return g_com_nFlashIncrInfoStatus.load(std::memory_order_acquire); }

void SwitchIRHIDToSinglePen_Start() {
  g_ncomIRHIDPenStatus.store(0);
  tessaly::platform::wakePauses();
}
void SwitchIRHIDToDualPen_Start() {
  g_ncomIRHIDPenStatus.store(1);
  tessaly::platform::wakePauses();
}

int EMIRHID_ChangeToDoubleMod() {
  g_com_nEMIRHIDBurnDoubleMod.store(1);
  tessaly::platform::wakePauses();
  return 0;
}

int EMIRHID_ChangeDoubleModToNormal() {
  g_com_nEMIRHIDBurnDoubleMod.store(0);
  tessaly::platform::wakePauses();
  return 0;
}

int SetIRParamRate_Start(int response, int equable) {
  if (response < 0 || response > 254) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid input paramter(%d)", response);
    return 1;
  }
  // Both rates are checked before either is stored, so a bad second value leaves the first one
  // unchanged as well.
  if (equable < 0 || equable > 100) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid input paramter(%d)", equable);
    return 1;
  }
  g_com_nIRResponseRate.store(response);
  g_com_nIREquableRate.store(equable);
  tessaly::platform::wakePauses();
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "response rate[%d], equable rate[%d]", response, equable);
  return 0;
}

int SetPSThreshold_Start(int threshold, int apply) {
  if (threshold < 300 || threshold > 3000) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid ps threshold %d", threshold);
    return -1;
  }
  if (threshold == g_com_nPSThreshold.load()) return 0;
  // The threshold is kept from here on, even when apply is not 1, no board is connected or the
  // loop below fails.
  g_com_nPSThreshold.store(threshold);
  if (apply == 1) {
    if (g_nTotalConnectNum <= 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "no connection");
      return 0;
    }
    for (int i = 0; i < g_cPool.m_nTotalNum.load(); ++i) {
      // The loop counts connections, not slots; GetValidSeq turns the position into a registry
      // slot, which is checked before it indexes the array.
      const int seq = g_cPool.GetValidSeq(i);
      if (seq < 0 || seq > 7) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid connection");
        return -1;
      }
      // Proximity-sensor EM boards take the new threshold.
      if (g_cPool.m_stConnectInfo[seq].boardType == BOARD_PS) {
        g_com_nSetPSThreshold.store(1);
        LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set ps threshold");
      }
    }
    tessaly::platform::wakePauses();  // a board's thread waiting on its line takes it now
  }
  // A changed threshold waits here without apply too; only the early returns above skip the pause.
  tessaly::platform::exchangePause(1000);
  return 0;
}

void SwitchHidToNormalConnMode_Start() { g_ncomHidConnCurMode.store(0); }
void SwitchHidToBurnConnMode_Start() { g_ncomHidConnCurMode.store(1); }

int PCBATest_Start(int) { return 0; }
int PcbaDevTst_ThreadFn(void*) { return 0; }

namespace {

// Writes the 64-byte request, pauses, reads one answer; its length, 0 when
// the write or the read failed (logged as f's).
int exchange(HIDDevice* dev, const char* f, std::uint8_t* request, int pauseMs, std::uint8_t* answer,
             bool logRequest) {
  if (dev->WriteHID(request, 64) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "write failed.");
    return 0;
  }
  if (logRequest) LogToDebugFile(DBG_COM, f, 6, "write (%s)", COM_HexForLog(request, 64));
  // A nonzero result from the pause ends the exchange before the read, and the caller sees the
  // same 0 as for a failed write.
  if (HID_ExchangePause(pauseMs, f)) return 0;
  const int n = dev->ReadHID(answer, 64);
  if (n <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "read failed.");
    return 0;
  }
  LogToDebugFile(DBG_COM, f, 6, "return (%d)-(%s).", n, COM_HexForLog(answer, n));
  return n;
}

}  // namespace

int HID_ResetFirmware(HIDDevice* dev) {
  if (dev == nullptr) return 1;
  std::uint8_t request[64];
  std::memset(request, 0xFF, sizeof request);
  request[0] = 0x04;
  std::uint8_t answer[64] = {0};
  // Any answer of at least one byte counts as success; its content is only logged.
  if (exchange(dev, __FUNCTION__, request, 60, answer, false) == 0) return 1;
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "OK");
  return 0;
}

int PcbaDevSndCmd(HIDDevice* dev, const std::uint8_t* cmd, std::uint8_t* out) {
  if (dev == nullptr || cmd == nullptr || out == nullptr) return 1;
  std::uint8_t request[64] = {0};
  request[0] = 0x05;
  request[1] = 0x5B;
  // cmd must have 10 readable bytes. They fill request[2] to request[11], and the remaining 52
  // bytes stay zero.
  std::memcpy(request + 2, cmd, 10);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "  SndBuf:%s", COM_HexForLog(request, 12));
  std::uint8_t answer[64] = {0};
  const int n = exchange(dev, __FUNCTION__, request, 1, answer, true);
  if (n == 0) return 1;
  // The length is tested first so that the three compared bytes really came from the board. With
  // cmd[0] = 0x12 the answer must begin 05 5B 12.
  if (n >= 3 && answer[0] == 0x05 && answer[1] == 0x5B && answer[2] == cmd[0]) {
    // The whole answer is copied, header included, so out needs room for 64 bytes; on failure it
    // is left untouched.
    std::memcpy(out, answer, static_cast<size_t>(n));
    return 0;
  }
  LogToDebugFile(DBG_COM, __FUNCTION__, 3, "wrong data");
  return 1;
}
