#pragma once
// Shared pieces of the touch pipeline tests: a test clock, a board connected
// from a scan-like thread, a receive-like thread that feeds its points, and
// the settings the pipeline reads, saved and restored around each test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/DeviceRecords.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Platform/Launcher.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/Pipeline/PointDispatch.h"
#include "Pub/Pipeline/TouchGestures.h"
#include "support/EndingThread.h"

namespace pipetest {

// Pen types as the decoders deliver them.
constexpr int kContact = 1;
constexpr int kUp = 3;
constexpr int kSideButton = 4;
constexpr int kBrushDown = 11;
constexpr int kBrushUp = 13;

// The test clock: it stands still until the test moves it on, so every time
// window is played exactly. (Sleeps stay real and short.) It starts far from
// 0, so that "never" (a time stamp of 0) lies long in the past.
inline std::atomic<int>& clockNow() {
  static std::atomic<int> now{10000000};
  return now;
}
inline int testClock() { return clockNow().load(); }
inline void advance(int ms) { clockNow() += ms; }

// Calibration targets of a board mounted the usual way: the standard points
// fall on 0 and 65536, so raw and calibrated units agree (to the rounding).
inline void identityCalibration(tagPoint (&pts)[CALIBRATE_POINT_NUM]) {
  const tagPoint nine[9] = {{32768, 32768}, {2048, 2048},   {32768, 2048}, {63488, 2048}, {63488, 32768},
                            {63488, 63488}, {32768, 63488}, {2048, 63488}, {2048, 32768}};
  memset(pts, 0, sizeof pts);
  for (int i = 0; i < 9; ++i) pts[i] = nine[i];
}

inline tagConnectInfo boardRecord(int comNo, int boardType, const char* sn = "PIPE-TEST") {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.boardType = boardType;
  c.FlashUsedTimes = -1;
  c.nStatus = 2;
  snprintf(c.SN, sizeof c.SN, "%s", sn);
  return c;
}

inline tagHotKeyInfo noHotkeys() {
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  return h;
}

// Registers a board the way a transport's scan does: on a thread of its own.
inline int connectFromScanThread(const tagConnectInfo& c, const tagHotKeyInfo& h = noHotkeys()) {
  tagFreqInfo f;
  memset(&f, 0, sizeof f);
  int result = -2;
  tessaly::test::runOnItsOwnThread("the scan", [&] { result = Pub_BoardConnected(c, h, f); });
  return result;
}

// A board's receive thread: runs the jobs it is given in order and, when it
// ends, unregisters its board as a real receive thread does.
class ReceiveThread {
 public:
  explicit ReceiveThread(int comNo) : comNo_(comNo) {
    thread_.start([this] { loop(); });
  }

  // Runs fn on the thread and waits for it.
  void run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    ++posted_;
    const long target = posted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= target; });
  }

  // One point of the board.
  void point(int penID, int penType, int x, int y, int parm1 = 0, int parm2 = 0) {
    const int comNo = comNo_;
    run([=] { Pub_ProcessCursorData(comNo, penID, penType, x, y, parm1, parm2, 0, 0); });
  }
  // The thread's pen-up timer ran out: every pen released.
  void allPensUp() {
    const int comNo = comNo_;
    run([=] { Pub_PenLeftBoard(comNo, 0, 0, 0); });
  }

  // The thread ends: its board leaves the registry.
  void end() { thread_.end(); }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        ++done_;
        cv_.notify_all();
        continue;
      }
      if (stop_) break;
    }
    lock.unlock();
    Pub_BoardDisconnected(comNo_);
  }

  const int comNo_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  long posted_ = 0;
  long done_ = 0;
  bool stop_ = false;
  // Last: its end (on the way out too) comes before what its loop uses goes.
  tessaly::test::EndingThread thread_{"the receive thread", [this] {
                                        std::lock_guard<std::mutex> lock(mutex_);
                                        stop_ = true;
                                        cv_.notify_all();
                                      }};
};

// The settings and switches the pipeline reads, saved at construction and
// restored at destruction; the constructor also sets the values the tests
// start from.
class PipelineSettings {
 public:
  PipelineSettings() {
    memcpy(savedCal_, g_pCalibratePoints, sizeof savedCal_);
    memcpy(savedAuto_, g_stAutoCalInfo, sizeof savedAuto_);
    tessaly::setClockForTesting(testClock);
    auto launcher = std::make_unique<tessaly::platform::RecordingLauncher>();
    launcher_ = launcher.get();
    tessaly::platform::installLauncher(std::move(launcher));

    g_nRoverFlag = 0;
    g_nRightClick = 1;
    g_nDoubleClick = 1;
    g_nFilterRate = 0;
    g_nDualMode = 0;
    g_nEMIRTogether = 0;
    g_nEMKeyLMLevel = 1;
    g_nSlowSmoothLMD = 10;
    g_nManufacture = 1;
    g_nSupportOEMSoftware = 0;
    g_nTotalConnectNum = MAX_CONNECT_NUM;  // several boards connect
    g_nHowToStartApp = 0;
    g_strForceKey.hotkeyFlag = 1;
    g_nSubScreenX = g_nSubScreenY = g_nSubStartX = g_nSubStartY = 0;
    g_nMainScreenX = 1280;
    g_nMainScreenY = 1024;
    g_nMainStartX = g_nMainStartY = 0;
    for (tagBoardCalInfo& e : g_stAutoCalInfo) memset(&e, 0, sizeof e);
    for (int s = 0; s < CALIBRATE_SET_NUM; ++s) identityCalibration(g_pCalibratePoints[s]);

    PubInit();
    g_nAppState = 3;
    g_nRoverProcessMode = 1;
    g_nEnableTouch = 1;
    g_nIsClick0 = g_nIsClick1 = 0;
  }

  ~PipelineSettings() {
    tessaly::setClockForTesting(nullptr);
    memcpy(g_pCalibratePoints, savedCal_, sizeof savedCal_);
    memcpy(g_stAutoCalInfo, savedAuto_, sizeof savedAuto_);
    g_nRoverFlag = roverFlag_;
    g_nRightClick = rightClick_;
    g_nDoubleClick = doubleClick_;
    g_nFilterRate = filterRate_;
    g_nDualMode = dualMode_;
    g_nEMIRTogether = emirTogether_;
    g_nEMKeyLMLevel = emKeyLevel_;
    g_nSlowSmoothLMD = slowSmooth_;
    g_nManufacture = manufacture_;
    g_nSupportOEMSoftware = oemSoftware_;
    g_nTotalConnectNum = totalConnect_;
    g_nHowToStartApp = howToStart_;
    g_strForceKey = forceKey_;
    g_nMainScreenX = mainX_;
    g_nMainScreenY = mainY_;
    g_nMainStartX = mainStartX_;
    g_nMainStartY = mainStartY_;
    g_nSubScreenX = subX_;
    g_nSubScreenY = subY_;
    g_nSubStartX = subStartX_;
    g_nSubStartY = subStartY_;
    g_nLanguage = language_;
  }

  tessaly::platform::RecordingLauncher* launcher_ = nullptr;

 private:
  tagPoint savedCal_[CALIBRATE_SET_NUM][CALIBRATE_POINT_NUM];
  tagBoardCalInfo savedAuto_[CALIBRATE_PRESET_NUM];
  int roverFlag_ = g_nRoverFlag, rightClick_ = g_nRightClick, doubleClick_ = g_nDoubleClick;
  int filterRate_ = g_nFilterRate, dualMode_ = g_nDualMode, emirTogether_ = g_nEMIRTogether;
  int emKeyLevel_ = g_nEMKeyLMLevel, slowSmooth_ = g_nSlowSmoothLMD, manufacture_ = g_nManufacture;
  int oemSoftware_ = g_nSupportOEMSoftware, totalConnect_ = g_nTotalConnectNum, howToStart_ = g_nHowToStartApp;
  tagForceKey forceKey_ = g_strForceKey;
  int mainX_ = g_nMainScreenX, mainY_ = g_nMainScreenY;
  int mainStartX_ = g_nMainStartX, mainStartY_ = g_nMainStartY;
  int subX_ = g_nSubScreenX, subY_ = g_nSubScreenY, subStartX_ = g_nSubStartX, subStartY_ = g_nSubStartY;
  int language_ = g_nLanguage;
};

// Raw board units of a pixel of a 1280 x 1024 screen rectangle at (0, 0)
// (the middle of the pixel, so that the mapping's rounding keeps it there).
inline int rawX(int px, int width = 1280) { return static_cast<int>((px + 0.5) * 65535.0 / width); }
inline int rawY(int py, int height = 1024) { return static_cast<int>((py + 0.5) * 65535.0 / height); }

// Events in a short text form: "M100,200" a move to pixel (100, 200), "P" and
// "R" left press and release, "PR" and "RR" right press and release, "W+1" a
// wheel step, "K" a key chord.
inline std::vector<std::string> describe(const std::vector<tessaly::platform::DesktopEvent>& events) {
  std::vector<std::string> out;
  for (const tessaly::platform::DesktopEvent& e : events) {
    switch (e.kind) {
      case tessaly::platform::DesktopEvent::Kind::Move:
        out.push_back("M" + std::to_string(e.x) + "," + std::to_string(e.y));
        break;
      case tessaly::platform::DesktopEvent::Kind::Press:
        out.push_back(e.button == tessaly::platform::MouseButton::Right ? "PR" : "P");
        break;
      case tessaly::platform::DesktopEvent::Kind::Release:
        out.push_back(e.button == tessaly::platform::MouseButton::Right ? "RR" : "R");
        break;
      case tessaly::platform::DesktopEvent::Kind::Wheel:
        out.push_back("W" + std::string(e.steps > 0 ? "+" : "") + std::to_string(e.steps));
        break;
      case tessaly::platform::DesktopEvent::Kind::KeyChord:
        out.push_back("K");
        break;
    }
  }
  return out;
}

using Events = std::vector<std::string>;

inline std::string M(int x, int y) { return "M" + std::to_string(x) + "," + std::to_string(y); }

inline int count(const Events& e, const std::string& what) {
  int n = 0;
  for (const std::string& s : e)
    if (s == what) ++n;
  return n;
}

}  // namespace pipetest
