#include "Com/Transport/TSLWireless.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/ConvertHelpers.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/PubSignals.h"

TSLWireless g_cWireless;

namespace {

constexpr unsigned char kHead = 0x7E;
constexpr unsigned char kTail = 0xCE;
constexpr int kLargestFrame = 44;  // the old module's records and identification

// Queries and what they await.
const unsigned char kOldNodeListQuery[] = {0x7E, 0x04, 0x00, 0x00, 0x01, 0xCE};
constexpr int kProbeTimeoutMs = 1000;
constexpr int kNodeListLen = 300;
constexpr int kNodeListShortMs = 3000;
constexpr int kNodeListLongMs = 8000;
constexpr int kNodeListSettleMs = 1000;
constexpr int kMinRecord = 20;  // the node-list walk stops closer than this to the end

// Node records: the new module's are 32 bytes, the old module's 44.
constexpr unsigned char kNewRecordLen = 0x1E;
constexpr unsigned char kOldRecordLen = 0x2A;
constexpr unsigned char kNodeRecordCode = 0x06;
constexpr int kNameLen = 16;

struct RecordLayout {
  int ieee;  // offset of the node's IEEE address
  int slot;  // offset of the slot byte
  int name;  // offset of the 16 name bytes
  int attr;  // offset of the attribute byte
};
constexpr RecordLayout kNewLayout{5, 13, 14, 30};
constexpr RecordLayout kOldLayout{4, 2, 24, 20};
constexpr int kOldBoundTo = 12;   // the IEEE address of the dongle the node is bound to
constexpr int kOldBoundFlag = 21;

// The exchange's lines are of this level: their hex text is made only when
// the log writes them.
constexpr int kExchangeLogLevel = 6;

std::string hexText(const unsigned char* data, int len) {
  if (g_nDebugLevel < kExchangeLogLevel) return std::string();
  std::string text;
  text.reserve(static_cast<std::size_t>(std::max(len, 0)) * 3);
  char pair[4];
  for (int i = 0; i < len; ++i) {
    snprintf(pair, sizeof pair, "%02X ", data[i]);
    text += pair;
  }
  return text;
}

// The two module generations, asked in this order: each answers its own
// query with an identification of L = replyLen - 2 and its code, the dongle's
// IEEE address at byte 4.
struct ModuleProbe {
  unsigned char query[6];
  int queryLen;
  int replyLen;
  unsigned char code;
  int protocol;  // m_nProtocol of a module that answers
  const char* found;
};
constexpr ModuleProbe kModuleProbes[] = {
    {{0x7E, 0x03, 0x00, 0x01, 0xCE}, 5, 13, 0x02, 1, "  Found New RF-Module!!\n"},
    {{0x7E, 0x04, 0x00, 0x00, 0x00, 0xCE}, 6, 44, 0x06, 0, "  Found Old RF-Module!!\n"},
};

bool isIdentification(const ModuleProbe& probe, const unsigned char* b) {
  return b[0] == kHead && b[1] == probe.replyLen - 2 && b[3] == probe.code && b[probe.replyLen - 1] == kTail;
}

}  // namespace

TSLWireless::TSLWireless()
    : m_nIsRFSupported(0),
      m_nComIndex(0),
      m_nProtocol(0),
      m_nFd(-1),
      m_acDongleIEEE{},
      m_nTotalActNodes(0),
      m_nTotalUnactNodes(0),
      m_stActNodes{},
      m_stUnactNodes{},
      m_acSendBuf{},
      m_nSendLen(0),
      m_nRecvLen(0),
      m_acRecvBuf{} {}

TSLWireless::~TSLWireless() {
  // Closed without a log line: the debug files may be gone at exit.
  if (m_nFd >= 0) close(m_nFd);
  m_nFd = -1;
}

int TSLWireless::OpenCom(int port) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Try to OpenCom(%d)......", port);
  CloseCom();
  if (m_bQuitting.load()) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "    OpenCom(%d) refused: quitting", port);
    return 1;
  }
  char path[COM_PATH_BUFFER_SIZE] = {0};
  COM_GetComDevNameFromIndex(port, path);
  if (path[0] == '\0') return 1;
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "    OpenCom(%s) failed!!!", path);
    return 1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_nFd = fd;
  SetCOMAttr(115200, 8, 'N', '1');
  m_nComIndex = port;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "OpenCom(%d)  OK!!!\n", port);
  return 0;
}

int TSLWireless::CloseCom() {
  std::lock_guard<TurnLock> line(m_lineMutex);
  if (m_nFd >= 0) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "CloseCom(%d)", m_nComIndex.load());
    close(m_nFd);
    m_nFd = -1;
  }
  return 0;
}

int TSLWireless::SetCOMAttr(int baud, int dataBits, int parity, int stopBits) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  if (m_nFd < 0) return -1;
  // The serial transport's line settings: raw record built from scratch,
  // receiver on, modem lines ignored, VMIN 1 / VTIME 1, input discarded,
  // applied at once.
  COMDevice settings;
  return settings.SetPortAttr(m_nFd, baud, dataBits, static_cast<char>(stopBits), static_cast<char>(parity));
}

void TSLWireless::ForgetDongle() {
  std::lock_guard<std::mutex> state(m_stateMutex);
  m_nIsRFSupported = 0;
  m_nComIndex = 0;
  m_nTotalActNodes = 0;
  m_nTotalUnactNodes = 0;
}

void TSLWireless::CleanRecvHead(int& held) {
  unsigned char* b = m_acRecvBuf;
  auto drop = [&](int n) {
    n = std::min(n, held);
    memmove(b, b + n, static_cast<std::size_t>(held - n));
    held -= n;
  };
  while (held > 5) {
    if (b[0] != kHead) {
      drop(1);
      continue;
    }
    const int frameLen = b[1] + 2;
    if (frameLen > kLargestFrame) {
      drop(1);
    } else if (held > frameLen && b[frameLen - 1] != kTail) {
      drop(1);
    } else if (b[4] == 0x52 && b[5] == kTail) {
      drop(6);
    } else if (b[1] == 0x13 && b[3] == 0xFB && b[4] == 0xFF) {
      // The dongle's 21-byte status frame; cut off, it is dropped whole.
      if (held <= 20)
        held = 0;
      else if (b[20] == kTail)
        drop(21);
      else
        break;
    } else if (b[3] == 0x00 && b[5] == kTail) {
      drop(6);
    } else {
      break;
    }
  }
}

void TSLWireless::SendAndRecv(int timeoutMs) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  if (m_nFd < 0) {
    ForgetDongle();
    m_nRecvLen = 0;
    return;
  }
  // Neither the quit nor a stop of the calling thread's exchanges (the scan
  // being stopped while it probes the dongle) begins a frame.
  if (m_bQuitting.load() || tessaly::platform::exchangeStopped()) {
    m_nRecvLen = 0;
    return;
  }
  const int sendLen = std::clamp(m_nSendLen, 0, kSendBufSize);
  const int awaited = std::clamp(m_nRecvLen, 0, kRecvBufSize);
  LogToDebugFile(DBG_PUB, __FUNCTION__, kExchangeLogLevel, "   Send(%d)(%s), Need recv(%d)", sendLen,
                 hexText(m_acSendBuf, sendLen).c_str(), m_nRecvLen);

  for (int i = 0; i < sendLen; ++i) {
    if (write(m_nFd, m_acSendBuf + i, 1) <= 0) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Send error!!!!");
      m_nRecvLen = 0;
      return;
    }
    // Paced byte by byte; a frame once begun goes out whole, the quit's
    // included (the look at the quit above keeps it from beginning).
    MySleep(1);
  }
  // Nothing may stay unsent before the reply is awaited. Waiting for the line
  // to pass the bytes on, rather than discarding what it still holds, keeps
  // the tail of the frame: a USB adapter's queue or a pseudo-terminal may not
  // have passed on the last bytes yet, and without them the dongle never sees
  // the frame end.
  tcdrain(m_nFd);

  if (awaited == 0 || timeoutMs == 0) return;

  const int start = Pub_GetCurrentTimeClick();
  int held = 0;
  // Made before the first look at the quit: a quit rings it (EndForQuit).
  tessaly::platform::DescriptorWait bytes;
  for (;;) {
    if (m_nFd < 0) return;
    // A quit or a stop does not wait for the reply: what came so far is the
    // result.
    if (m_bQuitting.load() || tessaly::platform::exchangeStopped()) break;
    // No further than the awaited length: a frame that follows the reply (a
    // board's heartbeat relayed right behind it) stays on the line for the
    // next exchange, which drops it ahead of its own reply, instead of
    // spoiling this reply's length.
    const int room = std::min({kReadChunk, kRecvBufSize - held, awaited - held});
    const ssize_t got = room > 0 ? read(m_nFd, m_acRecvBuf + held, static_cast<std::size_t>(room)) : 0;
    if (got > 0) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "   Read (%d) bytes", static_cast<int>(got));
      held += static_cast<int>(got);
      CleanRecvHead(held);
    }
    if (held >= awaited || COM_GetTimeInterval(start) >= timeoutMs || room <= 0) break;
    // Sleep on the line until bytes come, a quit or the time-out; a line
    // that hung up sleeps the time out.
    if (got <= 0) bytes.wait(m_nFd, start + timeoutMs);
  }
  m_nRecvLen = held;
  LogToDebugFile(DBG_PUB, __FUNCTION__, kExchangeLogLevel, "   Recv(%d)(%s)", held, hexText(m_acRecvBuf, held).c_str());
}

void TSLWireless::Exchange(const unsigned char* frame, int len, int awaited, int timeoutMs) {
  len = std::clamp(len, 0, kSendBufSize);
  memcpy(m_acSendBuf, frame, static_cast<std::size_t>(len));
  m_nSendLen = len;
  m_nRecvLen = awaited;
  SendAndRecv(timeoutMs);
}

int TSLWireless::CheckIfSupportRF(int port) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  // A board leaving at the quit probes no more: the dongle stays as known.
  if (m_bQuitting.load()) return 0;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Beging CheckIfSupportRF(%d)", port);
  const bool knownBefore = m_nIsRFSupported.load() == 1;
  const int knownPort = m_nComIndex.load();
  const bool knownHere = knownBefore && knownPort == port;

  if (knownBefore && knownPort != port) {
    // A board behind the dongle is registered as the dongle's port index + 1.
    if (g_cPool.GetSeq(knownPort + 1) != -1) return 0;
    if (CheckIfSupportRF(knownPort) == 1) return 0;
  }

  m_nIsRFSupported = 0;
  if (OpenCom(port) != 0) {
    if (knownHere) PUB_SS.PostRefreshMenu();
    return 0;
  }

  for (const ModuleProbe& probe : kModuleProbes) {
    Exchange(probe.query, probe.queryLen, probe.replyLen, kProbeTimeoutMs);
    if (m_nRecvLen != probe.replyLen || !isIdentification(probe, m_acRecvBuf)) continue;
    LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "%s", probe.found);
    {
      std::lock_guard<std::mutex> state(m_stateMutex);
      memcpy(m_acDongleIEEE, m_acRecvBuf + 4, sizeof m_acDongleIEEE);
      m_nIsRFSupported = 1;
      m_nComIndex = port;
      m_nProtocol = probe.protocol;
    }
    RefreshAllNodes(1);
    PUB_SS.PostRefreshMenu();
    CloseCom();
    return 1;
  }

  CloseCom();
  if (knownHere) PUB_SS.PostRefreshMenu();
  return 0;
}

void TSLWireless::EndForQuit() {
  {
    // The set-up phase ends with the service: its hold on the connect limit
    // goes now, since the close that would end it may never run, and none is
    // taken after this.
    std::lock_guard<std::mutex> lock(m_limitMutex);
    m_bQuitting.store(true);
    m_limitHold.reset();
  }
  tessaly::platform::wakePauses();  // an exchange asleep on the line sees it now
  // Taken once the exchange under way has written its whole frame and seen
  // the quit in its wait.
  std::lock_guard<TurnLock> line(m_lineMutex);
  CloseCom();
}

int TSLWireless::IfDongleExist(int& port, int& slot) {
  std::lock_guard<std::mutex> state(m_stateMutex);
  if (m_nIsRFSupported.load() != 1) return 0;
  port = m_nComIndex.load();
  slot = m_nTotalActNodes > 0 ? m_stActNodes[0].nSlot : -1;
  return 1;
}

void TSLWireless::ResetDongleFlag() {
  if (m_nIsRFSupported.load() != 1) return;
  ForgetDongle();
  PUB_SS.PostRefreshMenu();
}

void TSLWireless::RefreshAllNodes(int kind) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Beging RefreshAllNodes(%d), m_nProtocol=%d", kind, m_nProtocol.load());
  int timeoutMs = 0;
  switch (kind) {
    case 0: {
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_nTotalActNodes = 0;
      m_nTotalUnactNodes = 0;
      timeoutMs = kNodeListLongMs;
      break;
    }
    case 1: {
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_nTotalActNodes = 0;
      timeoutMs = kNodeListShortMs;
      break;
    }
    case 2: {
      std::lock_guard<std::mutex> state(m_stateMutex);
      m_nTotalUnactNodes = 0;
      timeoutMs = kNodeListLongMs;
      break;
    }
    default:
      return;
  }
  if (kind == 0) tessaly::platform::exchangePause(kNodeListSettleMs);

  if (m_nProtocol.load() == 1) {
    const unsigned char query[] = {0x7E, 0x04, 0x00, 0x03, static_cast<unsigned char>(kind), 0xCE};
    Exchange(query, sizeof query, kNodeListLen, timeoutMs);
  } else {
    // The old module lists every node whatever is asked for.
    Exchange(kOldNodeListQuery, sizeof kOldNodeListQuery, kNodeListLen, kNodeListShortMs);
  }
  ProcessRetMsg();
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  After RefreshAllNodes, m_nTotalActNodes=%d, m_nTotalUnactNodes=%d\n",
                 GetTotalActNodes(), GetTotalUnactNodes());
}

void TSLWireless::ProcessRetMsg() {
  std::lock_guard<TurnLock> line(m_lineMutex);
  const int received = std::clamp(m_nRecvLen, 0, kRecvBufSize);
  const unsigned char* b = m_acRecvBuf;
  const bool newModule = m_nProtocol.load() == 1;
  int pos = 0;
  while (received - pos >= kMinRecord) {
    if (b[pos] != kHead) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Invalid Header(%d)(%02X)", pos, b[pos]);
      ++pos;
      continue;
    }
    const int len = b[pos + 1];
    const int last = pos + len + 1;
    // A frame announced beyond the bytes received is no frame.
    if (last >= received || b[last] != kTail) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "  Invalid Ender(%d)(%02X)", last, last < received ? b[last] : 0);
      ++pos;
      continue;
    }
    const unsigned char* record = b + pos;
    const char* recordText = reinterpret_cast<const char*>(record);
    if (newModule && len == kNewRecordLen && record[3] == kNodeRecordCode) {
      if (record[kNewLayout.slot] == 0)
        AddUnactNode(recordText);
      else
        AddActNode(recordText);
    } else if (!newModule && len == kOldRecordLen && record[3] == kNodeRecordCode) {
      const bool ours = memcmp(record + kOldBoundTo, m_acDongleIEEE, sizeof m_acDongleIEEE) == 0;
      if (ours && record[kOldBoundFlag] == 1)
        AddActNode(recordText);
      else
        AddUnactNode(recordText);
    }
    pos += len + 2;
  }
}

void TSLWireless::AddActNode(const char* record) {
  if (record != nullptr) AddNode(reinterpret_cast<const unsigned char*>(record), true);
}

void TSLWireless::AddUnactNode(const char* record) {
  if (record != nullptr) AddNode(reinterpret_cast<const unsigned char*>(record), false);
}

void TSLWireless::AddNode(const unsigned char* record, bool bound) {
  const RecordLayout& layout = m_nProtocol.load() == 1 ? kNewLayout : kOldLayout;
  const char* function = bound ? "AddActNode" : "AddUnactNode";
  std::lock_guard<std::mutex> state(m_stateMutex);
  tagSubNode* table = bound ? m_stActNodes : m_stUnactNodes;
  int& count = bound ? m_nTotalActNodes : m_nTotalUnactNodes;
  const int capacity = bound ? kMaxActNodes : kMaxUnactNodes;
  for (int i = 0; i < count; ++i) {
    if (memcmp(table[i].acIEEE, record + layout.ieee, sizeof table[i].acIEEE) == 0) {
      LogToDebugFile(DBG_PUB, function, 6, "  %s, Dup IEEE(%d)", function, i);
      return;
    }
  }
  if (count >= capacity) {
    // The table holds what the binding dialog can show; further nodes are dropped.
    LogToDebugFile(DBG_PUB, function, 3, "  %s, table full(%d), node dropped", function, capacity);
    return;
  }
  tagSubNode& node = table[count];
  memset(&node, 0, sizeof node);
  node.nSlot = bound ? static_cast<int>(static_cast<signed char>(record[layout.slot])) : 0;
  memcpy(node.acIEEE, record + layout.ieee, sizeof node.acIEEE);
  node.cAttr = record[layout.attr];
  memcpy(node.acName, record + layout.name, kNameLen);
  node.acName[kNameLen] = '\0';
  ++count;
}

int TSLWireless::GetActNodeByIndex(int i, tagSubNode& node) {
  std::lock_guard<std::mutex> state(m_stateMutex);
  if (i < 0 || i >= m_nTotalActNodes) return 0;
  node = m_stActNodes[i];
  return 1;
}

int TSLWireless::GetUnactNodeByIndex(int i, tagSubNode& node) {
  std::lock_guard<std::mutex> state(m_stateMutex);
  if (i < 0 || i >= m_nTotalUnactNodes) return 0;
  node = m_stUnactNodes[i];
  return 1;
}

int TSLWireless::GetTotalActNodes() {
  std::lock_guard<std::mutex> state(m_stateMutex);
  return m_nTotalActNodes;
}

int TSLWireless::GetTotalUnactNodes() {
  std::lock_guard<std::mutex> state(m_stateMutex);
  return m_nTotalUnactNodes;
}

int TSLWireless::GetDongleType() { return m_nProtocol.load(); }

std::atomic<int> g_wireless_bDongleSignalDetechStop{0};
unsigned char g_acDongleSignalValue[DONGLE_SIGNAL_VALUES] = {0};

namespace {

std::mutex g_signalMutex;

constexpr int kBindAckLen = 14;
constexpr int kBindTimeoutMs = 3000;
constexpr int kSignalReportLen = 22;
constexpr int kSignalReadMs = 1000;
constexpr int kSignalOffAckLen = 5;
constexpr int kSignalOffMs = 100;
constexpr int kSetupPauseMs = 1000;
constexpr int kRegistryStepMs = 10;

bool ack(const unsigned char* r, int n, unsigned char code) {
  return n == kBindAckLen && r[0] == kHead && r[3] == code && r[12] != 0 && r[13] == kTail;
}

bool signalOffAck(const unsigned char* r, int n) {
  return n == kSignalOffAckLen && r[0] == kHead && r[1] == 0x03 && r[3] == 0xF4 && r[4] == kTail;
}

}  // namespace

void Dongle_CopySignalValue(unsigned char (&out)[DONGLE_SIGNAL_VALUES]) {
  std::lock_guard<std::mutex> lock(g_signalMutex);
  memcpy(out, g_acDongleSignalValue, sizeof out);
}

int TSLWireless::BindNode(int kind, int index, const char* name) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Bind(%d, %d, %s).....", kind, index, name ? name : "");
  tagSubNode node{};
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (kind == 0 && index >= 0 && index < m_nTotalActNodes)
      node = m_stActNodes[index];
    else if (kind == 1 && index >= 0 && index < m_nTotalUnactNodes)
      node = m_stUnactNodes[index];
    else
      return 0;
  }
  unsigned char frame[30] = {kHead, 0x1C, 0x00, 0x05};
  memcpy(frame + 4, node.acIEEE, 8);
  if (name != nullptr) memcpy(frame + 12, name, strnlen(name, kNameLen));
  frame[28] = node.cAttr;
  frame[29] = kTail;
  Exchange(frame, sizeof frame, kBindAckLen, kBindTimeoutMs);
  if (!ack(m_acRecvBuf, m_nRecvLen, 0x08)) return 0;
  tessaly::platform::exchangePause(200);
  return 1;
}

int TSLWireless::UnbindNode(int index) {
  std::lock_guard<TurnLock> line(m_lineMutex);
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "UnbindNode(%d).....", index);
  tagSubNode node{};
  {
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (index < 0 || index >= m_nTotalActNodes) return 0;
    node = m_stActNodes[index];
  }
  unsigned char frame[14] = {kHead, 0x0C, 0x00, 0x07};
  memcpy(frame + 4, node.acIEEE, 8);
  frame[12] = static_cast<unsigned char>(node.nSlot & 0xFF);
  frame[13] = kTail;
  Exchange(frame, sizeof frame, kBindAckLen, kBindTimeoutMs);
  if (!ack(m_acRecvBuf, m_nRecvLen, 0x0A)) return 0;
  tessaly::platform::exchangePause(500);
  return 1;
}

void TSLWireless::StartSet() {
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "Beging StartSet, m_nIsRFSupported=%d, COM%d", m_nIsRFSupported.load(),
                 m_nComIndex.load());
  if (m_nIsRFSupported.load() != 1) return;
  {
    std::lock_guard<std::mutex> lock(m_limitMutex);
    if (!m_limitHold && !m_bQuitting.load()) m_limitHold.emplace(g_nTotalConnectNum, 0);
  }
  if (tessaly::platform::exchangePause(kSetupPauseMs)) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "In StartSet, Scan stop!");
  g_cPool.CloseAllConnect();
  while (g_cPool.m_nTotalNum.load() > 0)
    if (tessaly::platform::exchangePause(kRegistryStepMs)) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "In StartSet, disconnected all!");
  if (OpenCom(m_nComIndex.load()) != 0) return;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "In StartSet, COM%d Opened OK!", m_nComIndex.load());
  RefreshAllNodes(0);
}

void TSLWireless::QuitSet() {
  // A detection still running ends with the phase: its back-to-back reads
  // would keep taking the line that the close waits for.
  g_wireless_bDongleSignalDetechStop.store(1);
  CloseCom();
  PubInit(PubInitRun::Restart);
  // Only a hold that StartSet took ends here; what the limit goes back to is
  // the hold's to decide (another phase may hold it still).
  {
    std::lock_guard<std::mutex> lock(m_limitMutex);
    m_limitHold.reset();
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "QuitSet!!!!!!");
}

int TSLWireless::DongleSignalDetech_Start() {
  int port = 0, slot = 0;
  const int known = IfDongleExist(port, slot);
  if (known != 1) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Dongle not exist, return [%d]", known);
    return 1;
  }
  g_wireless_bDongleSignalDetechStop.store(0);
  m_bSignalOffSeen.store(false);
  {
    std::lock_guard<TurnLock> line(m_lineMutex);
    static const unsigned char kOn[5] = {kHead, 0x03, 0x00, 0x23, kTail};
    Exchange(kOn, sizeof kOn, 0, 0);
    m_nSendLen = 0;
  }
  // One detect thread: a running one goes on reading.
  if (m_nSignalThreads.load() > 0) return 0;
  if (Dongle_StartCountedThread(m_nSignalThreads, DongleSignalDetech_ThreadFn, this, __FUNCTION__,
                                "dongle signal detech") != 0)
    return 1;
  LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "start success");
  return 0;
}

int Dongle_StartCountedThread(std::atomic<int>& running, void* (*body)(void*), void* arg, const char* function,
                              const char* name) {
  pthread_t handle{};
  ++running;
  if (VOS_CreateThread(&handle, body, arg) != 0) {
    --running;
    LogToDebugFile(DBG_COM, function, 3, "%s thread create failed.", name);
    return 1;
  }
  LogToDebugFile(DBG_COM, function, 6, "%s thread create OK.", name);
  return 0;
}

void* TSLWireless::DongleSignalDetech_ThreadFn(void* arg) {
  pthread_t self = pthread_self();
  pthread_detach(self);
  TSLWireless* w = static_cast<TSLWireless*>(arg);
  for (;;) {
    if (g_wireless_bDongleSignalDetechStop.load() == 1) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "get stopped status");
      break;
    }
    unsigned char report[kSignalReportLen] = {0};
    int got = 0;
    {
      // The exchange and the copy of what it received under the line lock:
      // the GUI thread's stop never fills the buffer at the same time.
      std::lock_guard<TurnLock> line(w->m_lineMutex);
      if (w->m_nFd < 0 || w->m_bQuitting.load()) break;
      w->m_nSendLen = 0;
      w->m_nRecvLen = kSignalReportLen;
      w->SendAndRecv(kSignalReadMs);
      got = w->m_nRecvLen;
      memcpy(report, w->m_acRecvBuf, static_cast<size_t>(std::min(got, kSignalReportLen)));
    }
    if (got == kSignalReportLen && report[0] == kHead && report[1] == 0x14 && report[3] == 0xFC &&
        report[21] == kTail) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "get dongle signal detech value");
      unsigned char table[DONGLE_SIGNAL_VALUES] = {0};
      if (report[4] > 10) {
        table[0] = static_cast<unsigned char>(report[4] - 10);
        for (int i = 0; i < 16; ++i) table[1 + i] = static_cast<unsigned char>(255 - report[5 + i]);
        LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "get dongle signal value");
      } else {
        LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "drop invalid data");
      }
      std::lock_guard<std::mutex> lock(g_signalMutex);
      memcpy(g_acDongleSignalValue, table, sizeof table);
    } else if (signalOffAck(report, got)) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "received stop data");
      w->m_bSignalOffSeen.store(true);
      break;
    }
  }
  LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "thread end");
  --w->m_nSignalThreads;
  VOS_ThreadExit(self);
  return nullptr;
}

int TSLWireless::DongleSignalDetech_Stop() {
  g_wireless_bDongleSignalDetechStop.store(1);
  int port = 0, slot = 0;
  const int known = IfDongleExist(port, slot);
  int result = 1;
  if (known != 1) {
    LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "Dongle not exist, return [%d]", known);
  } else {
    bool acknowledged = false;
    {
      std::lock_guard<TurnLock> line(m_lineMutex);
      static const unsigned char kOff[5] = {kHead, 0x03, 0x00, 0x24, kTail};
      Exchange(kOff, sizeof kOff, kSignalOffAckLen, kSignalOffMs);
      acknowledged = signalOffAck(m_acRecvBuf, m_nRecvLen);
    }
    // The detect thread may have taken the acknowledgement in its own read.
    if (acknowledged || m_bSignalOffSeen.load()) {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 6, "stop dongle signal detech success");
      result = 0;
    } else {
      LogToDebugFile(DBG_PUB, __FUNCTION__, 3, "stop dongle signal detech failed");
      tessaly::platform::exchangePause(50);
    }
  }
  // The thread ends at its next look at the flag (its read window ends on
  // the quit's ring): wait until it has left.
  while (m_nSignalThreads.load() > 0) MySleep(1);
  return result;
}
