// Fuzz bytes as what an EM board says on its serial line during the
// identification: the EM handshake (hardware type, version, the new and the
// old sub-type queries, NFC module codes, the access-point form), the early
// EM handshake and the HL EM handshake with its version and pen-type queries.
//
// Everything the board will say is on the line before the host asks, so the
// host's requests go out and its reads find what is there. The host's clock
// and sleeps are the harness's: a sleep moves the clock on at once (64 times
// the asked time, so answer windows close after a few reads), and each input
// starts from the same instant, so the host's random byte is the same for
// every run of an input.
//
// Input: byte 0 picks the handshake and its settings; bytes 1 and 2 are a
// window of the answer bytes (where it starts, counted from 1, 0 for none, and
// how long it is) that is scrambled with the host's random byte, so the
// fuzzer can write the scrambled fields in the board's plain text; the rest
// is the answer bytes.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Com/DeviceGlobals.h"
#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/EarlyEm/EarlyEm.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/HlEm/HlEm.h"
#include "Com/Transport/COMDevice.h"

namespace {

constexpr int kStart = 5000000;
int g_now = kStart;
int g_boardFd = -1;  // the board's end of the line
int harnessClock() { return g_now; }
// The host sleeps after every byte it writes: the board takes in what came,
// so the line never fills up and blocks the host's writes.
void harnessSleep(int ms) {
  if (ms > 0) g_now += 64 * ms;
  std::uint8_t sink[512];
  while (g_boardFd >= 0 && read(g_boardFd, sink, sizeof sink) > 0) {
  }
}

// The byte the host draws at the instant `at`, as the handshake draws it.
unsigned char emRandomAt(int at) {
  g_now = at;
  return static_cast<unsigned char>(Pub_GetRand() & 0xFF);
}
unsigned char earlyRandomAt(int at) {
  g_now = at;
  return EarlyEm_DrawRandom();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  tessaly::setClockForTesting(harnessClock);
  tessaly::setSleepForTesting(harnessSleep);
  const std::uint8_t pick = data[0];
  const std::size_t scrambleFrom = data[1];
  const std::size_t scrambleLen = data[2];
  const int which = pick % 3;  // 0 EM, 1 early EM, 2 HL EM

  // The EM handshake draws its byte after its first pause (250 ms); the early
  // one before anything else.
  const unsigned char R = which == 0 ? emRandomAt(kStart + 64 * 250) : which == 1 ? earlyRandomAt(kStart) : 0;
  g_now = kStart;

  std::vector<std::uint8_t> line(data + 3, data + size);
  if (scrambleFrom > 0)
    for (std::size_t i = scrambleFrom - 1; i < line.size() && i < scrambleFrom - 1 + scrambleLen; ++i) line[i] ^= R;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // The board's side: everything it says, and the line stays open after it,
  // as a board that falls silent keeps it.
  if (!line.empty() && write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }

  g_boardFd = fds[1];
  g_nIsAPNFC = (pick & 0x08) ? 1 : 0;
  g_nManufacture = (pick & 0x10) ? 2 : 0;
  g_nDualMode = (pick >> 5) & 3;
  std::memset(&g_stNFCIDParm, 0, sizeof g_stNFCIDParm);

  COMDevice dev;
  dev.m_nFd = fds[0];
  std::snprintf(dev.m_szPortName, sizeof dev.m_szPortName, "%s", "/dev/fuzz0");
  char path[256] = "/dev/fuzz0";
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  switch (which) {
    case 0:
      EMCOM_HandShake(&dev, path, &info);
      break;
    case 1: {
      unsigned char r = 0;
      EMCOM_TrelHandShake(&dev, &info, &r);
      break;
    }
    default:
      if (HLEMCOM_HandShake(&dev, &info) == 0) {
        unsigned char a[2] = {0};
        HLEMCOM_GetVer(&dev, a);
        HLEMCOM_GetPenType(&dev, a);
      }
      break;
  }
  // An NFC module's answer closes the line itself.
  dev.CloseCom();
  g_boardFd = -1;
  close(fds[1]);
  g_nIsAPNFC = 0;
  g_nManufacture = 0;
  g_nDualMode = 0;
  std::memset(&g_stNFCIDParm, 0, sizeof g_stNFCIDParm);
  return 0;
}
