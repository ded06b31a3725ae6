/*
 * Finds network pen boards by UDP, registers the one the settings name and receives its frames
 * over TCP. A search fills the shared device list with addresses, a second round asks each module
 * for its port, and the settings' IP or MAC then picks an entry. The scan identifies the board
 * over a short connection of its own, puts its record into the pool and starts the receive thread,
 * which connects again with the port and address the scan stored. List entries are touched under
 * one mutex; the count is atomic, so loops may check it without the lock.
 */
#include "Com/Family/Lan/LanBoard.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/BoardRegistration.h"
#include "Com/Family/EmSerial/EmPenDecode.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/ReceiveEngine.h"
#include "Com/Hid/EmBoardTables.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Com/Transport/QTcpClientSocket.h"
#include "Com/Transport/QUdpBroadcast.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"

std::atomic<int> g_com_nLanDevNum{0};
tagLanDevInfo g_com_stLanDevList[LAN_MAX_DEVICES] = {};

namespace {

// 93 summed bytes and the checksum byte after them.
constexpr int kSearchReplyLen = 94;
constexpr int kConfigReadLen = 255;
// Reply window in milliseconds: one for the whole search, then a new one for each module asked for
// its port.
constexpr int kWindowMs = 300;
constexpr int kScanConnectMs = 1000;
constexpr int kThreadConnectMs = 3000;
constexpr int kIdentWindowMs = 3000;
constexpr int kFrameLen = 13;
constexpr int kPenUpMs = 80;
constexpr int kSilenceMs = 7999;

// The list is written by the scan thread and the GUI thread's check.
std::mutex g_listMutex;

// The module the settings name, looked for again: its port (and the address
// or MAC the settings leave out) into parm, logged under f. False (logged
// with notFoundLog) when the search did not find it. The caller stores the
// port where it belongs.
bool findModule(tagLANParm& parm, const char* f, const char* notFoundLog) {
  LAN_FindAllDevice();
  // Both nonzero results end here: LAN switched off in parm (-1) and no matching entry (1).
  if (LAN_GetPortFromList(&parm) != 0) {
    LogToDebugFile(DBG_COM, f, 6, "%s", notFoundLog);
    return false;
  }
  const unsigned char* m = parm.mac;
  char mac[24];
  std::snprintf(mac, sizeof mac, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  LogToDebugFile(DBG_COM, f, 6, "get ip[%s], mac[%s], port[%d]", parm.IP, mac, parm.port);
  return true;
}

// Where discovery sends: the setting, or the broadcast address when it names none.
void aim(QUdpBroadcast& udp) {
  if (!udp.SetDestination(g_szLanDiscoveryAddr))
    LogToDebugFile(DBG_COM, "LAN_FindAllDevice", 3, "discovery address (%.16s) refused, broadcast used",
                   g_szLanDiscoveryAddr);
}

// Nothing (more) to take within a reply window elapsed ms old: sleep on the
// socket until the next datagram or the window's end, not in slices.
void awaitReply(QUdpBroadcast& udp, int elapsed) { udp.WaitForDatagram(kWindowMs - elapsed + 1); }

}  // namespace

bool LAN_SearchReplyValid(const unsigned char* r, int len) {
  if (r == nullptr || len < kSearchReplyLen || r[0] != 0xFE || r[1] != 0x5E) return false;
  // The last byte must equal the low byte of the sum of the 93 before it: a sum of 1234h needs
  // 34h.
  unsigned sum = 0;
  for (int i = 0; i < 93; ++i) sum += r[i];
  return (sum & 0xFF) == r[93];
}

// Returns the port from a configuration reply, or -1 when the reply is not this module's. The
// length check covers the two port bytes, and since they give 0 to 65535, -1 can't be mistaken for
// a port.
int LAN_ConfigReplyPort(const unsigned char* r, int len, const unsigned char* mac) {
  if (r == nullptr || mac == nullptr || len < 128 || r[0] != 0x61 || r[1] != 0xFF) return -1;
  // Only the module asked answers for itself: another module's reply is not its port.
  if (std::memcmp(r + 2, mac, 6) != 0) return -1;
  // Low byte first: 88h, 13h gives 136 + 256 * 19 = 5000.
  return r[126] + 256 * r[127];
}

// Sends one search datagram and appends each valid answer to the device list until the window
// closes, the list is full or a stop comes. It adds behind the current count, so the caller
// empties the list first.
void LAN_SearchS2E21Module(QUdpBroadcast* udp) {
  static const char* f = "LAN_SearchS2E21Module";
  if (!udp->StartBroadcast(g_nLanSearchPort, g_nLanSearchLocalPort)) {
    LogToDebugFile(DBG_COM, f, 3, "bind of local port %d failed", g_nLanSearchLocalPort);
    udp->StopBroardcast();
    return;
  }
  aim(*udp);
  const char search[4] = {static_cast<char>(0xFF), 0x04, 0x02, 0x05};
  udp->WriteData(search, 4, 100);
  // A scan being stopped waits for no reply (the bell ends the window's wait).
  const bool stopped = tessaly::platform::exchangePause(100);
  const int t0 = Pub_GetCurrentTimeClick();
  // The elapsed time is renewed in the loop's step, so each continue below also moves the window
  // on.
  for (int elapsed = 0; !stopped && elapsed <= kWindowMs && !tessaly::platform::exchangeStopped();
       elapsed = Pub_GetCurrentTimeClick() - t0) {
    unsigned char reply[256] = {0};
    if (udp->ReadData(reinterpret_cast<char*>(reply), kSearchReplyLen, 50) != kSearchReplyLen ||
        reply[0] != 0xFE || reply[1] != 0x5E) {
      // The wait is one millisecond longer than what is left, so a full wait passes the limit: at
      // 120 ms it is 181, and the loop ends at 301.
      awaitReply(*udp, elapsed);
      continue;
    }
    // A bad checksum drops only this datagram; the next read follows at once, as another answer
    // may already be waiting.
    if (!LAN_SearchReplyValid(reply, kSearchReplyLen)) continue;
    std::lock_guard<std::mutex> lock(g_listMutex);
    // The count is read under the lock that also covers the append, so two writers can't take the
    // same index.
    const int n = g_com_nLanDevNum.load();
    if (n >= LAN_MAX_DEVICES) {
      LogToDebugFile(DBG_COM, f, 6, "too much lan dev, count[%d]", n);
      break;
    }
    tagLanDevInfo& d = g_com_stLanDevList[n];
    // The reply holds the MAC in bytes 83 to 88 and the IP address in bytes 5 to 8, first number
    // first.
    std::memcpy(d.aucMac, reply + 83, 6);
    std::snprintf(d.szIP, sizeof d.szIP, "%d.%d.%d.%d", reply[5], reply[6], reply[7], reply[8]);
    // The count goes up only after the entry is filled, because loops check it without the lock.
    g_com_nLanDevNum.store(n + 1);
    LogToDebugFile(DBG_COM, f, 6, "index[%d], ip[%s]", n + 1, d.szIP);
  }
  udp->StopBroardcast();
}

// Asks the listed modules one after the other for their configuration and notes the port in their
// entries. It needs the list of a finished search; with an empty one it returns before opening a
// socket.
void LAN_GetS2E21Cfg(QUdpBroadcast* udp) {
  if (g_com_nLanDevNum.load() <= 0) return;
  if (!udp->StartBroadcast(g_nLanConfigPort, g_nLanConfigLocalPort)) {
    LogToDebugFile(DBG_COM, "LAN_GetS2E21Cfg", 3, "bind of local port %d failed", g_nLanConfigLocalPort);
    udp->StopBroardcast();
    return;
  }
  aim(*udp);
  for (int i = 0; i < g_com_nLanDevNum.load() && i < LAN_MAX_DEVICES && !tessaly::platform::exchangeStopped(); ++i) {
    unsigned char mac[6];
    {
      std::lock_guard<std::mutex> lock(g_listMutex);
      // The MAC is copied out so that the lock is not held through the sending and waiting below.
      std::memcpy(mac, g_com_stLanDevList[i].aucMac, 6);
    }
    char q[9] = {0x51, 0x09};
    // The checksum covers the eight bytes before it: the two fixed ones give 5Ah, so a MAC whose
    // bytes add up to 10h ends the query with 6Ah.
    unsigned sum = 0x51 + 0x09;
    for (int k = 0; k < 6; ++k) {
      q[2 + k] = static_cast<char>(mac[k]);
      sum += mac[k];
    }
    q[8] = static_cast<char>(sum & 0xFF);
    udp->WriteData(q, 9, 100);
    // A stop leaves the module loop but still reaches the closing of the socket below.
    if (tessaly::platform::exchangePause(100)) break;
    const int t0 = Pub_GetCurrentTimeClick();
    for (int elapsed = 0; elapsed <= kWindowMs && !tessaly::platform::exchangeStopped();
         elapsed = Pub_GetCurrentTimeClick() - t0) {
      unsigned char reply[kConfigReadLen + 1] = {0};
      // A datagram of another length is treated like one from a different module: both give -1,
      // and the wait for the right answer goes on.
      const int port = udp->ReadData(reinterpret_cast<char*>(reply), kConfigReadLen, 50) == kConfigReadLen
                           ? LAN_ConfigReplyPort(reply, kConfigReadLen, mac)
                           : -1;
      if (port < 0) {
        awaitReply(*udp, elapsed);
        continue;
      }
      std::lock_guard<std::mutex> lock(g_listMutex);
      g_com_stLanDevList[i].nPort = port;
      // One answer is enough, so the rest of the window is skipped and the next module is asked.
      break;
    }
  }
  udp->StopBroardcast();
}

// Rebuilds the device list from nothing. The order matters: the count is cleared first because the
// search appends, and the port queries come last because they go through the entries the search
// made.
void LAN_FindAllDevice() {
  {
    std::lock_guard<std::mutex> lock(g_listMutex);
    g_com_nLanDevNum.store(0);
    for (tagLanDevInfo& d : g_com_stLanDevList) d.nReserved = 0;
  }
  QUdpBroadcast udp;
  LAN_SearchS2E21Module(&udp);
  LAN_GetS2E21Cfg(&udp);
}

// Completes p from the first matching list entry. With enableLan 1 the IP is the key and the MAC
// is filled in; with 2 it is the other way round. Returns 0 when found, 1 when nothing matches and
// -1 when LAN is off; p is left as it was unless the result is 0.
int LAN_GetPortFromList(tagLANParm* p) {
  if (p == nullptr || p->enableLan == 0) return -1;
  std::lock_guard<std::mutex> lock(g_listMutex);
  const int n = g_com_nLanDevNum.load();
  for (int i = 0; i < n && i < LAN_MAX_DEVICES; ++i) {
    const tagLanDevInfo& d = g_com_stLanDevList[i];
    if (p->enableLan == 1 && std::strncmp(d.szIP, p->IP, sizeof p->IP) == 0) {
      p->port = d.nPort;
      std::memcpy(p->mac, d.aucMac, 6);
      return 0;
    }
    if (p->enableLan == 2 && std::memcmp(d.aucMac, p->mac, 6) == 0) {
      p->port = d.nPort;
      std::snprintf(p->IP, sizeof p->IP, "%s", d.szIP);
      return 0;
    }
  }
  return 1;
}

// Tests whether the address accepts a TCP connection and drops it again without sending anything.
// Returns 0 when connected, 1 when not and -1 on invalid input.
int LAN_DeviceDetect(const tagLANParm* parm, int timeoutMs) {
  static const char* f = "LAN_DeviceDetect";
  if (parm == nullptr || timeoutMs <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "input invalid parameter");
    return -1;
  }
  QTcpClientSocket socket;
  if (socket.ConnectToServer(parm->IP, parm->port, timeoutMs) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "connect to IP(%s), Port(%d) failed", parm->IP, parm->port);
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "connect to IP(%s), Port(%d) OK", parm->IP, parm->port);
  socket.DisconnectFromServer();
  return 0;
}

int LanDeviceDetect_Start(const tagLANParm* parm, int timeoutMs, int* foundPort) {
  static const char* f = "LanDeviceDetect_Start";
  if (parm == nullptr || timeoutMs <= 0 || parm->enableLan == 0) return -1;
  // The search writes into a copy, so the caller's settings stay as they are; the port goes back
  // only through foundPort.
  tagLANParm copy = *parm;
  if (!findModule(copy, f, "failed to get specified port")) return 1;
  if (foundPort != nullptr) *foundPort = copy.port;
  LAN_DeviceDetect(&copy, 1000);
  return 0;
}

// LanDeviceDetect_Start does its work before it returns, so nothing is left running to be ended
// here.
int LanDeviceDetect_Stop() { return 0; }

// Checks the answer to the identity query and fills info from it. R must be the mask byte sent
// with that query, as the six data bytes come back combined with it. A failed check leaves info
// untouched.
int LAN_CheckIdentReply(const unsigned char* r, int n, unsigned char R, tagConnectInfo* info) {
  static const char* f = "LAN_HandShake";
  if (r == nullptr || info == nullptr) return 1;
  // The length byte leaves out two bytes of the frame: 0Bh means 13 in all, with the checksum at
  // index 11 and the end mark at 12. Fewer than 13 would put the checksum inside the data bytes 5
  // to 10.
  const int L = n >= 2 ? r[1] + 2 : 0;
  // Only bytes that were received are looked at: the length byte may claim more.
  if (n < 2 || L > 31 || L > n || L < 13 || r[0] != 0x7E || r[L - 1] != 0xCE) {
    LogToDebugFile(DBG_COM, f, 3, "invalid reply data");
    return 1;
  }
  unsigned sum = 0;
  // The sum is taken over the bytes as received, before the mask is removed.
  for (int i = 5; i <= 10; ++i) sum += r[i];
  if ((sum & 0xFF) != r[L - 2]) {
    LogToDebugFile(DBG_COM, f, 3, "check data sum failed");
    return 1;
  }
  unsigned char d[6];
  for (int i = 0; i < 6; ++i) {
    // XOR with the same byte undoes the mask: with R = 5Ah, a received 59h becomes 03h.
    d[i] = static_cast<unsigned char>(r[5 + i] ^ R);
    LogToDebugFile(DBG_COM, f, 7, "[%02x]", d[i]);
  }
  // The type is read as signed, so FFh becomes -1 rather than 255.
  info->boardType = static_cast<signed char>(d[0]);
  info->firmwareType[1] = d[1];
  EMCOM_SetPenBoardRecord(info, WIRE_LAN);
  LogToDebugFile(DBG_COM, f, 6, "LANCOM_HandShake OK!!(firmver:%d, boardType:%d, subType:%d)", info->firmwareType[1],
                 info->boardType, info->subType);
  LogToDebugFile(DBG_COM, f, 6, "OK");
  return 0;
}

// Sends the identity query and hands the answer to LAN_CheckIdentReply. The random byte R travels
// in the clear at index 5 and masks the five bytes after it, so the query differs from one
// connection to the next while both ends can still unmask it.
int LAN_HandShake(QTcpClientSocket* socket, tagConnectInfo* info) {
  static const char* f = "LAN_HandShake";
  if (socket == nullptr || info == nullptr) return -1;
  LogToDebugFile(DBG_COM, f, 6, "Begin");
  const unsigned char R = static_cast<unsigned char>(Pub_GetRand() & 0xFF);
  char q[12] = {0x7E, 0x0A, 0x00, 0x7A, 0x10, static_cast<char>(R)};
  for (int i = 0; i < 5; ++i) q[6 + i] = static_cast<char>(EMCOM_NEW_ID_WORD[i] ^ R);
  q[11] = static_cast<char>(0xCE);
  if (socket->SendData(q, 12) <= 0) {
    LogToDebugFile(DBG_COM, f, 3, "send data(%s) failed", COM_HexForLog(reinterpret_cast<unsigned char*>(q), 12));
    return 1;
  }
  LogToDebugFile(DBG_COM, f, 6, "send [%d]data(%s) OK", 12, COM_HexForLog(reinterpret_cast<unsigned char*>(q), 12));
  unsigned char reply[32] = {0};
  int got = 0;
  socket->ReadFramesFor(kIdentWindowMs, kFrameLen, 100, f, [&](const unsigned char* frame, int n) {
    // Each frame replaces the one before, with the rest cleared, so the check sees the latest one.
    // The copy relies on n being at most the 32 bytes of reply. Without any frame, got stays 0 and
    // the check refuses it.
    std::memcpy(reply, frame, static_cast<size_t>(n));
    std::memset(reply + n, 0, sizeof reply - static_cast<size_t>(n));
    got = n;
    LogToDebugFile(DBG_COM, f, 6, "get data(%s)", COM_HexForLog(frame, n));
    // 0Bh is the length byte of a 13-byte frame, the shortest the check accepts.
    return frame[1] == 0x0B;
  });
  return LAN_CheckIdentReply(reply, got, R, info);
}

// Takes the board from the settings to a running receive thread. Returns 0 only when that thread
// was started; LAN switched off, a board already registered, a stop and every failure on the way
// give 1.
int LANDEV_Scan() {
  static const char* f = "LANDEV_Scan";
  tagLANParm copy = g_stLANParm;
  if (copy.enableLan == 0) {
    LogToDebugFile(DBG_COM, f, 3, "no need to scan lan board");
    return 1;
  }
  // One LAN board: while it is registered, searching again would register it
  // a second time on the same record.
  if (g_cPool.GetSeq(LAN_COMNO) >= 0) return 1;
  if (!findModule(copy, f, "failed to get port")) return 1;
  // The port must go into the global settings, because openLan reads it there when the thread
  // connects.
  g_stLANParm.port = copy.port;
  if (Family_ConnectStopped(f, copy.IP)) return 1;
  tagConnectInfo info{};
  tagHotKeyInfo keys{};
  tagFreqInfo freq{};
  {
    // The scan's socket lives only in this block, so its connection is gone before the thread
    // makes its own.
    QTcpClientSocket socket;
    if (socket.ConnectToServer(copy.IP, copy.port, kScanConnectMs) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "connect to IP(%s), Port(%d) failed", copy.IP, copy.port);
      return 1;
    }
    LogToDebugFile(DBG_COM, f, 6, "connect to IP(%s), Port(%d) OK", copy.IP, copy.port);
    if (LAN_HandShake(&socket, &info) != 0) {
      LogToDebugFile(DBG_COM, f, 3, "lan handshake failed");
      return 1;
    }
    LogToDebugFile(DBG_COM, f, 6, "lan handshake OK");
    socket.DisconnectFromServer();
  }
  info.comNo = LAN_COMNO;
  info.nStatus = 0;
  // The address is kept as the device name; openLan takes it from the record to connect to the
  // same module.
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "%s", copy.IP);
  EMCOM_SetFREQInfo(&info, &freq);
  EMCOM_SetHotkeyInfo(&info, &keys);
  EMCOM_SetSnInfo(&info);
  // The last look for a stop before the board enters the pool; up to here giving up leaves nothing
  // registered.
  if (Family_ConnectStopped(f, copy.IP)) return 1;
  if (Pub_BoardConnected(info, keys, freq) != 0) {
    LogToDebugFile(DBG_COM, f, 3, "put to connect pool failed.");
    return 1;
  }
  // The thread gets the pool's record, not the local info, which ends with this function.
  tagConnectInfo* record = Family_RegisteredRecord(LAN_COMNO, f, "getseq from pool is [%d]");
  if (record == nullptr || Family_StartReceiveThread(record, EMLAN_ThreadFn, f, "thread create failed.") != 0) return 1;
  LogToDebugFile(DBG_COM, f, 6, "thread create success.");
  return 0;
}

namespace {

// The thread's own objects, on its stack (the engine's transport).
struct LanRun {
  QTcpClientSocket socket;
  // Points at the pool's frequency record for this board's place; set by openLan and not owned
  // here.
  tagFreqInfo* bands = nullptr;
};

LanRun& lanOf(ReceiveRun& run) { return *static_cast<LanRun*>(run.transport); }

const char* const kThreadName = "EMLAN_ThreadFn";

bool openLan(ReceiveRun& run) {
  LanRun& lan = lanOf(run);
  lan.bands = &g_cPool.m_stFreqInfo[run.seq];
  // The module's address is the one the scan found (in the record): by MAC
  // the settings hold no address, or another one.
  tagLANParm parm = g_stLANParm;
  std::snprintf(parm.IP, sizeof parm.IP, "%.16s", run.info.sDeviceName);
  if (parm.enableLan == 0) {
    LogToDebugFile(DBG_COM, kThreadName, 3, "no need to scan lan board");
  } else if (lan.socket.ConnectToServer(parm.IP, parm.port, kThreadConnectMs) != 0) {
    LogToDebugFile(DBG_COM, kThreadName, 3, "connect to IP(%s), Port(%d) failed", parm.IP, parm.port);
  } else {
    LogToDebugFile(DBG_COM, kThreadName, 6, "connect to IP(%s), Port(%d) OK", parm.IP, parm.port);
    // Set only after a successful connection, for the engine to sleep on.
    run.descriptor = lan.socket.Descriptor();
    return true;
  }
  return false;
}

void closeLan(ReceiveRun& run) { lanOf(run).socket.DisconnectFromServer(); }

// Every whole frame the socket holds, one per call, never waiting.
int readLan(ReceiveRun& run, ReceivePiece& frame) {
  LanRun& lan = lanOf(run);
  const int n = lan.socket.TakeFrame(reinterpret_cast<char*>(frame), kFrameLen);
  // A peer that left takes its descriptor along: the silence ends the board.
  if (lan.socket.IsOpened() == 0) run.descriptor = -1;
  // An error result is passed on as no frame, so a broken connection shows up as silence.
  return n > 0 ? n : 0;
}

PieceResult decodeLan(ReceiveRun& run, ReceivePiece& frame, int n) {
  const char* f = kThreadName;
  const int comNo = run.comNo;
  PieceResult result;
  result.data = false;
  LogToDebugFile(DBG_COM, f, 6, "[%d] Get data(%d):%02X %02X", comNo, n, frame[3], frame[4]);
  // Only frames with FAh at index 3 are decoded; others are logged and reported as no data.
  if (frame[3] != 0xFA) {
    LogToDebugFile(DBG_COM, f, 6, "[%d]Data type error(%02X:%02X)", comNo, frame[3], 0xFA);
    return result;
  }
  result.data = true;
  const int r = EMCOM_PressXYPos(comNo, frame, n, lanOf(run).bands, run.boardType);
  LogToDebugFile(DBG_COM, f, 6, "[%d]EMCOM_PressXYPos return(%d)", comNo, r);
  // A heartbeat is answered on the same socket and still counts as data, but it doesn't arm the
  // pen timer, since it carries no pen position.
  if (r == EMPEN_RESULT_HEARTBEAT) {
    const char reply[6] = {0x7E, 0x04, 0x00, 0x7A, 0x52, static_cast<char>(0xCE)};
    lanOf(run).socket.SendData(reply, 6);
    LogToDebugFile(DBG_COM, f, 6, "send reply heart beat");
  } else {
    result.pen = PenEffect::Armed;
  }
  LogToDebugFile(DBG_COM, f, 6, "[%d]end one data process circle.", comNo);
  return result;
}

// One pen-left rule: 80 ms after the last frame while nothing comes; the
// silence of 7999 ms ends the board.
ReceiveFamily lanTable() {
  // The table holds only constants and hooks; what changes during a run lives in LanRun, so one
  // table can serve every run.
  ReceiveFamily f;
  f.name = kThreadName;
  f.beginSleepMs = 0;
  f.penLeftMs = kPenUpMs;
  f.penLeftLog = nullptr;
  f.silenceMs = kSilenceMs;
  f.silenceWaitsForSave = false;
  f.silenceLog = "[%d] End(%04x), long time no receive!!";
  f.endLog = "[%d]End(%04x)";
  f.failedCheckResult = 0;
  f.failedOpenResult = 0;
  f.failedOpenEnds = true;  // the end pause, the socket closed, the board unregistered, the end line
  f.overTransport(openLan, closeLan, readLan, decodeLan);
  f.finish = nullptr;
  return f;
}

const ReceiveFamily kLan = lanTable();

}  // namespace

void* EMLAN_ThreadFn(void* arg) { return ReceiveEngine_EntryOver<LanRun>(kLan, arg); }
