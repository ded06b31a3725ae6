/*
 * Connects the board behind the dongle and runs the packet-loss test. Start stores the number of
 * packets wanted and launches a thread, which opens the dongle's serial path, sends one request
 * and feeds what it reads to DongleTestPackets_Take. The thread and its callers share only atomic
 * counters: Status reads them, and Stop raises a flag that the thread looks at between reads.
 */
#include "Com/Family/Dongle/DongleBoards.h"

#include <pthread.h>

#include <cstring>

#include "Base/DebugLog.h"
#include "Com/DeviceGlobals.h"
#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Base/ThreadTable.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/TSLWireless.h"
#include "Platform/Pause.h"
#include "Pub/ConnectPool.h"

std::atomic<int> g_com_nTotalPkgNum{0};
std::atomic<int> g_com_nRealRcvPkgNum{0};
std::atomic<int> g_com_nNeedRcvPkgNum{0};
std::atomic<int> g_com_nRcvPkgTimeOut{0};

namespace {
std::atomic<int> g_testThreads{0};
}

// The IR scan runs only when the EM scan returns nonzero. The board number looked up first is arg
// + portIndex + 1, so port index 2 with arg 100 gives 103.
void Dongle_HandShake(int portIndex, const char* path, int arg, int innerId) {
  if (portIndex < 0 || path == nullptr || arg < 0 || innerId < 0) return;
  // The board behind the dongle holds the line while it is registered: a
  // handshake now would run on its live connection.
  if (g_cPool.GetSeq(arg + portIndex + 1) >= 0) return;
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "Begin");
  if (EMCOM_Scan(portIndex, path, WIRE_WCOM, arg) != 0) IRCOM_Scan(portIndex, path, WIRE_WCOM, arg, innerId);
}

int DongleDataPkgTest_Start(int n) {
  static const char* f = "DongleDataPkgTest_Start";
  if (n <= 0) return 1;
  // Cleared before the thread starts, since a stop left over from an earlier test would end this
  // one on its first pass.
  g_com_nRcvPkgTimeOut.store(0);
  g_com_nTotalPkgNum.store(n);
  LogToDebugFile(DBG_COM, f, 6, "start (%d) packages test", n);
  if (Dongle_StartCountedThread(g_testThreads, DongleDataPkgTst_ThreadFn, nullptr, f, "data package test") != 0)
    return 1;
  LogToDebugFile(DBG_COM, f, 6, "start success");
  return 0;
}

int DongleDataPkgTest_Status(int& real, int& need) {
  real = g_com_nRealRcvPkgNum.load();
  need = g_com_nNeedRcvPkgNum.load();
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "real num[%d], need num[%d]", real, need);
  return 0;
}

void DongleDataPkgTest_Stop() {
  g_com_nRcvPkgTimeOut.store(1);
  LogToDebugFile(DBG_COM, __FUNCTION__, 6, "stopped");
}

bool DongleDataPkgTest_Running() { return g_testThreads.load() > 0; }

namespace {

// Byte 13 must repeat the low byte of the count asked for, so packets carrying a different one are
// not counted.
bool testPacket(const unsigned char* p, int asked) {
  return p[0] == 0x7E && p[1] == 0x0D && p[2] == 0x00 && p[3] == 0xFA && p[13] == (asked & 0xFF) && p[14] == 0xCE;
}

}  // namespace

void DongleTestPackets_Take(unsigned char* held, int& heldLen, int asked, int& last) {
  for (;;) {
    // With 20 bytes held and the first 7Eh at offset 3, 17 remain; a matching packet takes 15, and
    // the last 2 are searched in the same way, kept only from a 7Eh on.
    int start = 0;
    while (start < heldLen && held[start] != 0x7E) ++start;
    std::memmove(held, held + start, static_cast<size_t>(heldLen - start));
    heldLen -= start;
    if (heldLen < DONGLE_TEST_PACKET_LEN) break;
    if (!testPacket(held, asked)) {
      // Not a packet from this 7Eh: look for the next one.
      std::memmove(held, held + 1, static_cast<size_t>(heldLen - 1));
      --heldLen;
      continue;
    }
    const int s = held[12];
    // Only a change of number counts as received, while the needed count follows each packet.
    // Numbers 0, 1, 1, 3 give 3 received and 4 needed: one was lost.
    if (s != last) {
      ++g_com_nRealRcvPkgNum;
      last = s;
    }
    g_com_nNeedRcvPkgNum.store(s + 1);
    std::memmove(held, held + DONGLE_TEST_PACKET_LEN, static_cast<size_t>(heldLen - DONGLE_TEST_PACKET_LEN));
    heldLen -= DONGLE_TEST_PACKET_LEN;
  }
}

namespace {

void runTest() {
  static const char* f = "DongleDataPkgTst_ThreadFn";
  char path[COM_PATH_BUFFER_SIZE];
  std::snprintf(path, sizeof path, "%s", g_com_acDevName);
  COMDevice dev;
  if (dev.OpenCom(path, 115200, 8, '1', 'N') < 0) {
    LogToDebugFile(DBG_COM, f, 3, "open (%s) with 115200 failed", path);
    return;
  }
  LogToDebugFile(DBG_COM, f, 6, "open (%s), baud=115200 OK", path);
  g_com_nRealRcvPkgNum.store(0);
  g_com_nNeedRcvPkgNum.store(0);
  const int asked = g_com_nTotalPkgNum.load();
  const unsigned char request[6] = {0x7E, 0x04, 0x00, 0x21, static_cast<unsigned char>(asked & 0xFF), 0xCE};
  if (dev.WriteCom(request, 6) != 6) {
    LogToDebugFile(DBG_COM, f, 3, "send cmd(%s) failed", COM_HexForLog(request, 6));
    dev.CloseCom();
    return;
  }
  LogToDebugFile(DBG_COM, f, 6, "send cmd(%s) OK", COM_HexForLog(request, 6));
  // Bytes taken from the line that do not yet make a whole packet.
  unsigned char held[64];
  int heldLen = 0;
  int last = -1;
  while (g_com_nNeedRcvPkgNum.load() < g_com_nTotalPkgNum.load()) {
    if (g_com_nRcvPkgTimeOut.load() == 1) {
      // Raises the needed count to the total, so a stopped test reads as having reached its end.
      g_com_nNeedRcvPkgNum.store(g_com_nTotalPkgNum.load());
      break;
    }
    // At most 14 bytes stay held after a pass, one less than a packet, so each read has room for
    // at least 50.
    const int n = dev.ReadCom(held + heldLen, static_cast<int>(sizeof held) - heldLen);
    if (n > 0) heldLen += n;
    DongleTestPackets_Take(held, heldLen, asked, last);
    if (tessaly::platform::exchangePause(1)) break;
  }
  dev.CloseCom();
  g_com_nTotalPkgNum.store(0);
}

}  // namespace

void* DongleDataPkgTst_ThreadFn(void*) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  runTest();
  // Counted down only after runTest has returned, so DongleDataPkgTest_Running stays true until
  // the serial line is closed.
  --g_testThreads;
  VOS_ThreadExit(self);
  return nullptr;
}
