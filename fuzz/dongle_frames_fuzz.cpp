// Fuzz bytes as what the RF dongle and the boards behind it say:
//  - the dongle's answers to the node lists, binding and unbinding, through
//    the real exchange of TSLWireless (its line is one end of a socket pair,
//    the dongle's answers wait on the other end before each request);
//  - a board behind the dongle answering the IR serial handshake in frames
//    wrapped for its node;
//  - the packets of the dongle's packet-loss test, in reads of any length.
// Time is virtual: every answer window closes after a read or a few, and
// sleeps cost no time.
//
// Checks: the node tables stay within their room, their names terminated,
// an address listed once per table, unbound nodes without a slot; a held
// reply longer than a frame's head starts at a frame's head; the packet-loss
// count never counts more packets than came whole, and what it keeps is less
// than a packet, starting with 7Eh.
//
// Input: byte 0 modulo 3 picks the part (0 dongle, 1 wrapped handshake, 2 packet
// test) and its settings (bit 2 the new module; bits 3..7 the node), bytes
// 1..8 the dongle's address. Dongle: then steps of an operation byte, an
// answer length byte and the answer. Handshake: the board's answers, all on
// the line at once. Packet test: byte 9 the packets asked for, then reads of
// a length byte (1..64) and the bytes.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Com/DeviceGlobals.h"
#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/Dongle/DongleBoards.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/TSLWireless.h"

namespace {

constexpr int kStart = 1000;
int g_now = kStart;
int g_step = 0;     // how far the clock moves at every look
int g_peerFd = -1;  // the dongle's end of the line

int harnessClock() {
  g_now += g_step;
  return g_now;
}
// A sleep moves the clock on at once (64 times the asked time, so answer
// windows close after a few reads); what the host wrote is taken in at every
// 32nd sleep (the host sleeps after every byte it writes), so the line never
// fills up.
void harnessSleep(int ms) {
  if (ms > 0) g_now += 64 * ms;
  static unsigned sleeps = 0;
  if (++sleeps % 32 != 0) return;
  std::uint8_t sink[4096];
  while (g_peerFd >= 0 && read(g_peerFd, sink, sizeof sink) > 0) {
  }
}

bool terminated(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

void checkTable(const tagSubNode* table, int count, int room, bool bound) {
  if (count < 0 || count > room) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    if (!terminated(table[i].acName, sizeof table[i].acName)) __builtin_trap();
    if (!bound && table[i].nSlot != 0) __builtin_trap();
    for (int j = 0; j < i; ++j)
      if (std::memcmp(table[i].acIEEE, table[j].acIEEE, sizeof table[i].acIEEE) == 0) __builtin_trap();
  }
}

void checkDongle(TSLWireless& w) {
  checkTable(w.m_stActNodes, w.m_nTotalActNodes, TSLWireless::kMaxActNodes, true);
  checkTable(w.m_stUnactNodes, w.m_nTotalUnactNodes, TSLWireless::kMaxUnactNodes, false);
  if (w.m_nRecvLen < 0 || w.m_nRecvLen > TSLWireless::kRecvBufSize) __builtin_trap();
}

void dongle(const std::uint8_t* data, std::size_t size, bool newModule, int fd) {
  TSLWireless w;
  w.m_nProtocol = newModule ? 1 : 0;
  std::memcpy(w.m_acDongleIEEE, data, sizeof w.m_acDongleIEEE);
  w.m_nFd = fd;
  std::size_t pos = 8;
  while (pos + 2 <= size) {
    const std::uint8_t op = data[pos];
    const std::size_t len = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    pos += 2;
    if (len > 0 && write(g_peerFd, data + pos, len) != static_cast<ssize_t>(len)) return;
    pos += len;
    switch (op % 4) {
      case 0:
      case 1: {
        w.RefreshAllNodes((op >> 2) % 3);
        // The cleaning of the reply's head.
        if (w.m_nRecvLen > 5 && w.m_acRecvBuf[0] != 0x7E) __builtin_trap();
        break;
      }
      case 2: {
        const char name[] = "fuzz-node-name-longer-than-16";
        w.BindNode((op >> 2) & 1, (op >> 3) % 12, (op & 0x80) ? name : nullptr);
        break;
      }
      default:
        w.UnbindNode((op >> 2) % 7);
        break;
    }
    checkDongle(w);
    tagSubNode node;
    for (int i = 0; i < w.GetTotalActNodes(); ++i)
      if (w.GetActNodeByIndex(i, node) != 1) __builtin_trap();
    if (w.GetActNodeByIndex(w.GetTotalActNodes(), node) != 0) __builtin_trap();
  }
  // The descriptor is the harness's.
  w.m_nFd = -1;
}

// False when the handshake closed the line itself.
bool wrappedHandshake(const std::uint8_t* data, std::size_t size, int node, int fd) {
  if (size > 8 && write(g_peerFd, data + 8, size - 8) != static_cast<ssize_t>(size - 8)) return true;
  COMDevice dev;
  dev.m_nFd = fd;
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  if (IRCOM_HandShake(&dev, &info, 16, WIRE_WCOM, node) == 0) IRCOM_Detect(&dev, 16, WIRE_WCOM, node);
  const bool open = dev.m_nFd == fd;
  dev.m_nFd = -1;  // the descriptor is the harness's
  return open;
}

void packetTest(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return;
  const int asked = data[9];
  unsigned char held[64];
  int heldLen = 0;
  int last = -1;
  g_com_nRealRcvPkgNum.store(0);
  g_com_nNeedRcvPkgNum.store(0);
  std::size_t pos = 10;
  std::size_t bytes = 0;
  while (pos < size) {
    const int n = std::min<int>(1 + data[pos] % 64, static_cast<int>(size - pos - 1));
    ++pos;
    if (n <= 0) break;
    const int room = static_cast<int>(sizeof held) - heldLen;
    const int take = std::min(n, room);
    if (take <= 0) __builtin_trap();  // what is kept always leaves room for a read
    std::memcpy(held + heldLen, data + pos, static_cast<std::size_t>(take));
    heldLen += take;
    bytes += static_cast<std::size_t>(take);
    pos += static_cast<std::size_t>(n);
    DongleTestPackets_Take(held, heldLen, asked, last);
    if (heldLen < 0 || heldLen >= DONGLE_TEST_PACKET_LEN || (heldLen > 0 && held[0] != 0x7E)) __builtin_trap();
    // Every packet counted took its own bytes.
    if (g_com_nRealRcvPkgNum.load() > static_cast<int>(bytes / DONGLE_TEST_PACKET_LEN)) __builtin_trap();
    if (g_com_nNeedRcvPkgNum.load() > 256) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  g_nDebugLevel = 0;
  g_now = kStart;
  tessaly::setClockForTesting(harnessClock);
  tessaly::setSleepForTesting(harnessSleep);
  const int part = data[0] % 3;
  if (part == 2) {
    packetTest(data, size);
    return 0;
  }
  g_nDeviceScanStatus = 2;
  g_nTotalConnectNum = 8;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_peerFd = fds[1];
  bool open = true;
  // The dongle's exchange waits on the clock alone; the handshake sleeps
  // between its reads.
  g_step = part == 0 ? 10000 : 0;
  if (part == 0)
    dongle(data + 1, size - 1, (data[0] & 4) != 0, fds[0]);
  else
    open = wrappedHandshake(data + 1, size - 1, data[0] >> 3, fds[0]);
  g_peerFd = -1;
  if (open) close(fds[0]);
  close(fds[1]);
  return 0;
}
