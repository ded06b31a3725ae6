#pragma once
// For the tests of dialogs that stop the boards: a device scan that looks at
// HID boards only (nothing leaves the machine) with the local TCP service on a
// port of its own, put back as it was at the end; the status of a board's
// registry slot; and the check that a dialog was painted and the GUI thread
// went on while the boards stopped; a hold on the peers' worker.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "Base/SettingsRecords.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/Accessory/GuiWatch.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Gui/GuiGlobals.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Settings/SettingsGlobals.h"

namespace tessaly::test {

class HidOnlyScan {
 public:
  HidOnlyScan() {
    g_stScanType = tagScanType{0, 0, -1, 0, 1, 0};
    g_stLANParm.enableLan = 0;
    g_nSocketPort = 0;
    DeviceScan_ClearFamilies();
    HID_RegisterScan();
  }
  ~HidOnlyScan() {
    end();
    g_nSocketPort = savedSocketPort_;
    g_stLANParm.enableLan = savedLan_;
    g_stScanType = savedScan_;
  }
  // The scan and the service stop (before the boards' backend goes).
  void end() {
    DeviceScan_Stop();
    EndSocketThread();
    g_gui_nIsSanning = 0;
    DeviceScan_ClearFamilies();
  }

 private:
  tagScanType savedScan_ = g_stScanType;
  int savedLan_ = g_stLANParm.enableLan;
  int savedSocketPort_ = g_nSocketPort;
};

// The registry status of the board on comNo (2 connected and running); -1
// when no slot holds it.
inline int boardStatus(int comNo) {
  const int seq = g_cPool.GetSeq(comNo);
  return seq < 0 ? -1 : __atomic_load_n(&g_cPool.m_stConnectInfo[seq].nStatus, __ATOMIC_ACQUIRE);
}

inline bool serviceRunning() { return __atomic_load_n(&g_nThread_id, __ATOMIC_ACQUIRE) != 0; }

// answeredMs: when the dialog had the stop's result. Prints the figures; the
// dialog was painted while the stop still ran (watched with the stop's
// end as what it waits for), and no stall of the GUI thread came near the
// stop's length.
inline void expectPaintedWhileTheBoardsStopped(const GuiWatch& watch, qint64 answeredMs, const char* dialog) {
  std::printf("%s: first paint %lld ms, longest GUI stall %lld ms, boards stopped after %lld ms\n", dialog,
              static_cast<long long>(watch.firstPaintMs()), static_cast<long long>(watch.longestStallMs()),
              static_cast<long long>(answeredMs));
  ASSERT_GE(watch.firstPaintMs(), 0);
  EXPECT_TRUE(watch.paintedWhileWaiting()) << "painted only once the boards had stopped";
  EXPECT_LT(watch.longestStallMs(), answeredMs / 2);
}

// Holds the peers' worker from its making until release() (or its end): the
// steps asked for meanwhile wait behind it, so that a test can act before
// they run.
class WorkerHold {
 public:
  WorkerHold() {
    std::shared_ptr<State> state = state_;
    peerwork::post(nullptr, [state] {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->holding = true;
      state->released.wait(lock, [&] { return state->go; });
    });
  }
  ~WorkerHold() { release(); }
  // True once the worker has come to the hold: the steps asked for before it
  // are over.
  bool holding() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->holding;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->go = true;
    }
    state_->released.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    bool go = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessaly::test
