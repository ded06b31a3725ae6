// Fuzz bytes as a touch-protocol board's answers to both flash protocols:
// the standard generation's 80 FF exchanges and area readers, the first
// generation's 02 Ex exchanges and readers, a single-byte write, an area burn
// (with the restart a status 1 asks for) and the first generation's burn
// connection and serial-number burn; or, chosen by the first byte, the two
// connect paths (HID_ConnectTouch, HID_ConnectTouchNew) on an open device as
// the scan hands it over, registration and receive thread included. All of it
// through the real HID layer over a backend whose board answers on the
// writing thread.
//
// Time is virtual: sleeping advances the clock. The board answers only when
// written to, so while no answer is left unread nothing can change until the
// product writes again: a sleep then moves the clock on by a whole exchange
// time-out, and a silent exchange ends after one or two polls instead of ten
// thousand. While an answer is unread, the clock moves by the sleep asked for
// only, so every read the product makes of an answer still happens.
//
// For every output report the board takes one control byte from the input:
// its low 6 bits plus one give the answer length (1..64), bit 6 set means no
// answer at all, bit 7 set stamps the answer with the header the host expects
// (the 13 (or 9) echoed bytes of an 80 FF request, 02 cmd 08 00 00 type of a
// 02 Ex request, the echo of a handshake); then the answer's bytes follow
// from the input. When the input runs out the board falls silent; the steps
// after that are skipped (one silent exchange already took its time-out).
// A receive thread that a connection starts is never answered: it gives up
// its first exchange and leaves, and the next input waits until it has.
//
// A whole connection takes some twenty well-formed answers in a row, which
// random bytes seldom give: seed the corpus with inputs such as the byte 02
// (or 04, the other generation), then ninety times BF followed by 64 bytes
// whose byte 13 (the status) is 0 and the others 01.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QtGlobal>

#include "Base/DeviceRecords.h"
#include "Base/Geometry.h"
#include "Settings/SettingsGlobals.h"
#include "Base/ThreadTable.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Family/Touch/StdFlash.h"
#include "Com/Family/Touch/TouchBurns.h"
#include "Com/Family/Touch/TouchConnect.h"
#include "Com/Hid/HidReports.h"
#include "fuzz/FuzzHidBoard.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"

namespace {

// Longer than any exchange's time-out of either protocol.
constexpr int kQuietJumpMs = 10001;

std::thread::id g_fuzzThread;
HIDDevice* g_dev = nullptr;

bool unread(const HIDDevice* d) {
  return d != nullptr && d->m_nRingRead.load(std::memory_order_acquire) != d->m_nRingWrite.load(std::memory_order_acquire);
}

void quietJumpSleep(int ms) {
  int step = ms > 0 ? ms : 0;
  // Only the fuzzing thread is answered, into one of these two devices.
  const bool waiting = std::this_thread::get_id() == g_fuzzThread && (unread(g_dev) || unread(&g_com_stHidDev));
  if (!waiting) step += kQuietJumpMs;
  fuzzhid::g_now += step;
}

std::vector<fuzzhid::Bytes> answerTo(const std::uint8_t* out, std::size_t len) {
  // Only the fuzzing thread is answered.
  if (std::this_thread::get_id() != g_fuzzThread) return {};
  std::uint8_t control;
  if (!fuzzhid::take(control) || (control & 0x40) != 0) return {};
  fuzzhid::Bytes a = fuzzhid::takeBody(control);
  if ((control & 0x80) != 0 && len >= 7) {
    std::uint8_t head[13] = {out[0], out[1], out[2], 0, 0, 0, 0};
    std::size_t n = 4;
    if (out[0] == 0x80 && out[1] == 0xFF) {
      n = out[2] == 0xE0 ? 9 : 13;
      std::memcpy(head, out, n);
    } else if (out[0] == 0x02 && out[1] >= 0xE0 && out[1] <= 0xEE) {
      head[2] = 0x08;
      head[5] = out[4];
      n = 6;
    }
    std::memcpy(a.data(), head, std::min(n, a.size()));
  }
  return {a};
}

HIDDevice* setUpOnce() {
  static HIDDevice* dev = [] {
    // The burns' progress lines would cost more than the burns.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    g_fuzzThread = std::this_thread::get_id();
    g_dev = fuzzhid::openBoard(answerTo, fuzzhid::virtualClock, quietJumpSleep);
    return g_dev;
  }();
  return dev;
}

// The flash exchanges, readers, writes and burns, one after the other.
void flashSteps(HIDDevice* dev, int type) {
  const std::uint8_t area[4] = {0x00, 0xF0, 0x01, 0x08};
  std::uint8_t pkg[32];
  int status = 0;
  if (fuzzhid::inputLeft()) FU_ReadFlash_Std(dev, area, 3, 32, 32, pkg, status);
  auto comm = std::make_unique<tagCommBoardInfo>();
  if (fuzzhid::inputLeft()) FU_GetCommCfgInfoFromFlash(dev, comm.get());
  int gains[8] = {0};
  if (fuzzhid::inputLeft()) FU_IRMULT_GetSideGain(dev, gains);
  auto conn = std::make_unique<tagConnectInfo>();
  std::memset(conn.get(), 0, sizeof *conn);
  if (fuzzhid::inputLeft()) FU_IRMULT_GetFirmwareName(dev, *conn);

  if (fuzzhid::inputLeft()) FW_GetFlashState(dev);
  auto info = std::make_unique<tagBoardInfo>();
  std::memset(info.get(), 0, sizeof *info);
  info->boardtype = type;
  if (fuzzhid::inputLeft()) FW_GetFlashInfo(dev, info.get());
  if (fuzzhid::inputLeft()) FW_IRMULT_GetFirmwareName(dev, *conn);
  tagPoint points[17];
  if (fuzzhid::inputLeft()) FW_SetConnCaliInfo(dev, conn.get(), points);
  if (fuzzhid::inputLeft()) FW_WriteFlashIRGain(dev, 0, 3);

  std::vector<std::uint8_t> image(17 * 32, 0x5A);
  if (fuzzhid::inputLeft()) FU_BurnData(dev, image.data(), area, 544, 17);
  if (dev->IsOpenHID() == 0) dev->OpenHID("0");
  char version[32] = {0};
  g_com_nIsFWConnect = 0;
  if (fuzzhid::inputLeft()) FW_ConnectDev(version, 1);
  if (fuzzhid::inputLeft()) FW_BurnSNToDevice("SN000000000001");
  CloseHidBulkDev();

  // Whatever the board said, the texts stay within their fields.
  if (std::memchr(info->acSubType, 0, sizeof info->acSubType) == nullptr ||
      std::memchr(info->serialnum, 0, sizeof info->serialnum) == nullptr ||
      std::memchr(info->bomno, 0, sizeof info->bomno) == nullptr || std::memchr(version, 0, sizeof version) == nullptr) {
    __builtin_trap();
  }
}

// One connect path on the open device, as the scan hands it over after the
// whiteboard answer; a board it registered is gone again before the next
// input. Starting a thread costs milliseconds on a busy machine, so only
// some inputs hand the board over as node 0, whose registration starts the
// receive thread; the others hand it over as node -1, registered as
// comNo 600, for which the connection starts no thread (receive threads are
// for HID numbers above 600), and the board is taken out again here.
void connectSteps(HIDDevice* dev, bool standard, int boardType, bool withThread) {
  tagConnectInfo info;
  std::memset(&info, 0, sizeof info);
  info.boardType = boardType;
  std::snprintf(info.sDeviceName, sizeof info.sDeviceName, "0");
  const int node = withThread ? 0 : -1;
  const int rc = standard ? HID_ConnectTouchNew(*dev, info, node) : HID_ConnectTouch(*dev, info, node);
  if (rc != 0 && rc != 1) __builtin_trap();
  if (!withThread) {
    if (g_cPool.GetSeq(600) >= 0) Pub_BoardDisconnected(600);
  } else {
    // The receive thread, never answered, gives up its work-mode exchange
    // and leaves; a thread that stays is a hang. Waited for in real time:
    // the virtual clock moves only when slept on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!VOS_ThreadHandles().empty() || g_cPool.m_nTotalNum.load() != 0) {
      if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  if (g_cPool.m_nTotalNum.load() != 0) __builtin_trap();
  // The texts the records were filled with stay within their fields.
  if (std::memchr(info.sDeviceName, 0, sizeof info.sDeviceName) == nullptr) __builtin_trap();
}

}  // namespace

// First byte: bit 0 the board type the flash steps use (13 or 15); bits 1..2
// the steps: the flash steps (0 or 3), the first generation's connection (1)
// or the standard generation's (2); bits 3..4 the board type a connection
// is handed (13, the later multi-touch frame, which also reads the firmware
// name; 9, 15 or 2 otherwise). A registered board's receive thread starts
// for one input in 64, chosen by the sum of all its bytes: a mark that most
// mutations change, so the inputs that start threads stay few.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HIDDevice* dev = setUpOnce();
  if (size < 1) return 0;
  if (dev->IsOpenHID() == 0) dev->OpenHID("0");  // a restart or a connection closed it
  fuzzhid::drain(dev);
  fuzzhid::drain(&g_com_stHidDev);
  fuzzhid::g_now = 1000;  // every input starts at the same time
  fuzzhid::setInput(data + 1, size - 1);

  const std::uint8_t area[4] = {0x00, 0xF0, 0x01, 0x08};
  std::memcpy(g_acFwAppEraseAddr, area, 4);
  std::memcpy(g_acFwCommCfgEraseAddr, area, 4);
  std::memcpy(g_acFwSpcCfgEraseAddr, area, 4);
  static const int kConnectTypes[4] = {13, 9, 15, 2};
  const int steps = (data[0] >> 1) & 3;
  if (steps == 1 || steps == 2) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    connectSteps(dev, steps == 2, kConnectTypes[(data[0] >> 3) & 3], sum % 64 == 0);
  } else {
    flashSteps(dev, data[0] % 2 == 0 ? 13 : 15);
  }
  fuzzhid::setInput(nullptr, 0);
  return 0;
}
