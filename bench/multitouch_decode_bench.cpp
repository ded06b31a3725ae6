// Cost of one 10-contact report of an IR multi-touch frame: the decoder and
// its hand-off, either to the touch pipeline down to the desktop-input layer
// (TUIO off, the recording backend) or to the TUIO server (a frame of ten
// cursors sent to a socket on loopback), with logging off. The ten fingers
// drag across the board in small steps.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "BenchBoard.h"
#include "Com/DeviceGlobals.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Family/MultiTouch/MultiTouchDecode.h"
#include "Com/Family/MultiTouch/MultiTouchHandOff.h"
#include "Pub/ConnectPool.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "qtuio/QTuioServer.h"

namespace {

constexpr int kComNo = 601;

void tenContacts(std::uint8_t (&r)[64], int x) {
  std::memset(r, 0, sizeof r);
  r[0] = 0x01;
  for (int i = 0; i < 10; ++i) {
    std::uint8_t* s = r + 1 + 6 * i;
    const int cx = x + 4000 * i, cy = 10000 + 3000 * i;
    s[0] = 0x07;
    s[1] = static_cast<std::uint8_t>(i);
    s[2] = cx & 0xFF;
    s[3] = (cx >> 8) & 0xFF;
    s[4] = cy & 0xFF;
    s[5] = (cy >> 8) & 0xFF;
  }
}

void run(benchmark::State& state, bool tuio) {
  bench::connectBoard(kComNo, 8);
  g_nDebugLevel = 0;
  const int seq = g_cPool.GetSeq(kComNo);
  // A receiver on loopback that never reads: the frames are sent and dropped.
  int fd = -1;
  if (tuio) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    g_stTUIOParam.enabletuio = 1;
    g_com_clsTuioServer.startServer("127.0.0.1", ntohs(a.sin_port));
  }
  std::uint8_t report[64];
  int x = 2000, step = 30;
  long n = 0;
  for (auto _ : state) {
    tenContacts(report, x);
    int r = IRMULTHID_PressXYPos(kComNo, seq, report, 8);
    benchmark::DoNotOptimize(r);
    x += step;
    if (x > 20000 || x < 2000) step = -step;
    if ((++n & 1023) == 0) bench::recorder()->clear();
  }
  state.SetItemsProcessed(state.iterations());
  if (tuio) {
    g_com_clsTuioServer.stopServer();
    g_stTUIOParam.enabletuio = 0;
    close(fd);
  }
  Pub_PenLeftBoard(kComNo, 0, 0, 0);
  Pub_BoardDisconnected(kComNo);
  bench::recorder()->clear();
}

// The decoder alone, into a sink that only counts: what the hand-off adds is
// the difference.
class CountingSink final : public MultiTouchSink {
 public:
  void point(const DecodedPoint&) override { ++n; }
  void penTray(int, int, int) override {}
  void contact(const DecodedPoint&) override { ++n; }
  void frameEnd(int, const DecodedPoint*, int k) override { n += k; }
  void remoteControl(int, const std::uint8_t*) override {}
  long n = 0;
};

void BM_MultiTouchTenContactsDecodeOnly(benchmark::State& state) {
  g_nDebugLevel = 0;
  CountingSink sink;
  std::uint8_t report[64];
  int x = 2000;
  for (auto _ : state) {
    tenContacts(report, x);
    benchmark::DoNotOptimize(IRMULTHID_Decode(kComNo, report, 64, 8, sink));
    x = x < 20000 ? x + 30 : 2000;
  }
  benchmark::DoNotOptimize(sink.n);
  state.SetItemsProcessed(state.iterations());
}

void BM_MultiTouchTenContactsToPipeline(benchmark::State& state) { run(state, false); }
void BM_MultiTouchTenContactsToTuio(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_MultiTouchTenContactsDecodeOnly);
BENCHMARK(BM_MultiTouchTenContactsToPipeline);
BENCHMARK(BM_MultiTouchTenContactsToTuio);
BENCHMARK_MAIN();
