#pragma once
// Shared set-up of the touch-board tests: the virtual HID backend with the
// real HID layer, touch board simulators plugged into it, and a test clock
// that moves only when the code under test sleeps (or the test moves it), so
// every 10 s, 6 s, 5 s or 20 s window of the protocols passes without
// waiting for it. Each sleep still lets a little real time pass, so that the
// simulator's answers (delivered by the HID monitor thread) arrive in time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Scan/DeviceScan.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "Pub/ConnectPool.h"
#include "sim/SimulatedDevice.h"
#include "sim/TouchBoardSim.h"
#include "support/HidLayer.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

namespace touchtest {

using tessaly::sim::Bytes;
using tessaly::sim::TouchBoardSim;
using tessaly::test::waitUntil;

inline std::atomic<int>& virtualNow() {
  static std::atomic<int> now{20000000};
  return now;
}
// A time the clock does not pass while a simulated board has still to act
// at it (come back from a restart): the board's thread may be scheduled
// late, and the time-out that waits for it must not end meanwhile.
inline std::atomic<int>& virtualHold() {
  static std::atomic<int> hold{std::numeric_limits<int>::max()};
  return hold;
}
inline int virtualClock() { return virtualNow().load(); }
inline void virtualSleep(int ms) {
  if (ms > 0) {
    int now = virtualNow().load();
    while (!virtualNow().compare_exchange_weak(now, std::max(now, std::min(now + ms, virtualHold().load())))) {
    }
  }
  // Polls (a few ms) take 50 real microseconds per virtual millisecond, so
  // that a 10 s time-out of 1 ms polls costs about half a second; the answer
  // waits (60 ms and up, after which a handshake reads once) take half their
  // length, at most 30 ms, so that the monitor thread has delivered the
  // answer even on a busy machine.
  if (ms < 20)
    std::this_thread::sleep_for(std::chrono::microseconds(std::max(ms, 1) * 50));
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms / 2, 30)));
}
inline void advance(int ms) { virtualNow() += ms; }

inline int statusOfSlot(int seq) { return __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE); }

class TouchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTotal_ = g_nTotalConnectNum;
    g_nTotalConnectNum = 8;
    tessaly::setClockForTesting(virtualClock);
    tessaly::setSleepForTesting(virtualSleep);
    ASSERT_NO_FATAL_FAILURE(tessaly::test::openVirtualHidLayer(backend_));
  }

  void TearDown() override {
    stopAllBoards();
    // Restarts still waiting give up; each simulator joins its own.
    tearingDown_ = true;
    for (auto& sim : sims_) sim->joinRestarts();
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    sims_.clear();
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(nullptr);
    g_nTotalConnectNum = savedTotal_;
  }

  // Asks every registered board's thread to stop and waits until all left.
  void stopAllBoards() {
    for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq) {
      if (g_cPool.m_nSlotState[seq].load() == -1) continue;
      waitUntil([seq] { return g_cPool.m_nSlotState[seq].load() == -1 || statusOfSlot(seq) == 2; });
      __atomic_store_n(&g_cPool.m_stConnectInfo[seq].nStatus, 1, __ATOMIC_RELEASE);
    }
    EXPECT_TRUE(waitUntil([] { return g_cPool.m_nTotalNum.load() == 0; }, 8000));
  }

  // A simulator of the given generation, configured (storeDefaults) unless
  // told otherwise, plugged in as the next HID node.
  std::shared_ptr<TouchBoardSim> plug(int protocol, int boardType = 13, bool configured = true,
                                      TouchBoardSim::Identity id = TouchBoardSim::Identity()) {
    id.touchProtocol = protocol;
    id.boardType = boardType;
    auto sim = std::make_shared<TouchBoardSim>(id);
    if (configured) sim->storeDefaults();
    plugIn(sim);
    return sim;
  }

  void plugIn(const std::shared_ptr<TouchBoardSim>& sim) {
    const int before = gHID_DeviceCount.load();
    ids_.push_back(tessaly::sim::plugIn(*backend_, sim));
    sims_.push_back(sim);
    EXPECT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));
  }

  // The HID node index of the simulator plugged at position i; -1 none.
  int nodeOf(std::size_t i) const {
    for (int n = 0; n < kHidMaxDevices; ++n)
      if (ids_[i] != 0 && QXHID_GetEntry(n).hDevice == ids_[i]) return n;
    return -1;
  }

  // The simulator plugged at position i is unplugged (its id forgotten).
  void unplugAt(std::size_t i) {
    const int before = gHID_DeviceCount.load();
    tessaly::sim::unplug(*backend_, ids_[i], *sims_[i]);
    ids_[i] = 0;
    EXPECT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == before - 1; }));
  }

  // A restart handler for the simulator at position i. The board leaves as
  // its answer that announced the restart goes out, and the test clock stops
  // 3 s later; it comes back (in its bootloader) on the handler's thread once
  // the clock is there, and the clock goes on when the service has seen it.
  // The handler's thread always begins late, as a busy machine schedules it:
  // nothing the board does at a time of the test clock is left to it.
  void restartOnRequest(std::size_t i) {
    TouchBoardSim* sim = sims_[i].get();
    std::weak_ptr<TouchBoardSim> weak = sims_[i];
    auto announcedAt = std::make_shared<std::atomic<int>>(0);
    sim->setRestartHandler(
        [this, i, weak, announcedAt] {
          std::this_thread::sleep_for(std::chrono::milliseconds(kRestartThreadLateMs));
          const int start = announcedAt->load();
          waitUntil([this, start] { return virtualClock() - start >= 3000 || tearingDown_.load(); }, 20000, 1);
          if (!tearingDown_.load()) {
            if (auto back = weak.lock()) {
              const tessaly::platform::HidDeviceId id = tessaly::sim::plugIn(*backend_, back);
              ids_[i] = id;
              waitUntil([this, id] { return seen(id) || tearingDown_.load(); }, 20000, 1);
            }
          }
          virtualHold() = std::numeric_limits<int>::max();
        },
        [this, i, sim, announcedAt] {
          announcedAt->store(virtualClock());
          virtualHold() = announcedAt->load() + 3000;
          tessaly::sim::unplug(*backend_, ids_[i], *sim);
          ++restarts_;
        });
  }
  static constexpr int kRestartThreadLateMs = 300;
  // The HID layer lists the device.
  static bool seen(tessaly::platform::HidDeviceId id) {
    for (int n = 0; n < kHidMaxDevices; ++n)
      if (QXHID_GetEntry(n).hDevice == id) return true;
    return false;
  }
  std::atomic<bool> tearingDown_{false};

  std::string log() {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").toStdString();
  }

  tessaly::test::TempAppRoot root_{8};
  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::vector<std::shared_ptr<TouchBoardSim>> sims_;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  std::atomic<int> restarts_{0};
  int savedTotal_ = 1;
};

// Output reports of a kind among those a simulator received.
inline std::vector<Bytes> sentWith(const std::vector<Bytes>& all, std::initializer_list<std::uint8_t> head) {
  std::vector<Bytes> out;
  for (const Bytes& b : all) {
    if (b.size() < head.size()) continue;
    if (std::equal(head.begin(), head.end(), b.begin())) out.push_back(b);
  }
  return out;
}

}  // namespace touchtest
