#pragma once
// Set-up of the production page tests: the simulated whiteboard firmware
// behind the virtual HID backend (attached, not connected: the page's flash
// steps open it themselves), small boardinfo.dat and keyboard.dat fixtures,
// a clock that moves on by what the code sleeps, and the page's opener as a
// factory tool would be: stop the scan and the connections, read both files
// once, create the page, set the one-dialog flag, show it.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FactoryTestSupport.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Com/Hid/HidScan.h"
#include "Com/Scan/DeviceScan.h"
#include "Gui/Factory/BoardInfoFiles.h"
#include "Gui/ClassInstance.h"
#include "Gui/Factory/BurnBoardInfo.h"
#include "Gui/MainWindow.h"
#include "Gui/Startup/Startup.h"
#include "Gui/DialogKit/DialogHelpers.h"
#include "Gui/DialogKit/PeerWork.h"
#include "Platform/QXHid.h"
#include "Platform/VirtualHid.h"
#include "Pub/PubSignals.h"
#include "sim/IrHidWhiteboardSim.h"
#include "sim/SimulatedDevice.h"
#include "support/Wait.h"

namespace prodtest {

using tessaly::sim::IrHidWhiteboardSim;
using tessaly::sim::SimulatedFlash;
using factorytest::kNomHeight;
using factorytest::kNomInterval;
using factorytest::kNomWidth;

// The played clock: the real one plus an offset. A sleep of the page's steps
// (on the peers' worker, where the page hands its exchanges with the board,
// or on the GUI thread) sleeps for real only as long as a board needs to
// answer (60 ms at most) and moves the clock on by ten times what was asked, so the 1000
// and 3000 ms pauses and the 10 s answer windows of a refused package pass in
// a fraction of their time. Sleeps of the receive threads are real (at most
// 60 ms) and move nothing.
inline std::atomic<int>& clockOffset() {
  static std::atomic<int> offset{0};
  return offset;
}
inline int playedClock() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<int>(ms & 0x3FFFFFFF) + clockOffset().load();
}
inline std::atomic<long>& sleptMs() {
  static std::atomic<long> total{0};
  return total;
}
inline bool onThePagesThreads() {
  QCoreApplication* app = QCoreApplication::instance();
  QThread* self = QThread::currentThread();
  return app != nullptr && (self == app->thread() || self->objectName() == "peerwork");
}
inline void playedSleep(int ms) {
  if (ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 60)));
  if (onThePagesThreads()) {
    sleptMs() += ms;
    clockOffset() += 10 * ms;
  }
}

// One boardinfo.dat group. Rectangles are written unless the type is 7.
struct Entry {
  int type = 0;
  std::string subtype;
  std::string serial = "-";
  int expressKey = 1;
  int left = 0, right = 0, bottom = 0;
  int scr[4] = {0, 0, 4095, 4095};
  int hotL[4] = {0, 0, 0, 0};
  int hotR[4] = {0, 0, 0, 0};
  int hotB[4] = {0, 0, 0, 0};
  int parmNum = 0;
  std::vector<std::pair<std::string, std::string>> extra;  // family keys and others
};

inline std::string groupText(int n, const Entry& e) {
  std::string s = "[" + std::to_string(n) + "]\n";
  auto kv = [&s](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
  auto ki = [&kv](const std::string& k, int v) { kv(k, std::to_string(v)); };
  kv("subtype", e.subtype);
  kv("serialnum", e.serial);
  kv("bomno", "BOM-7");
  ki("boardtype", e.type);
  ki("expresskey", e.expressKey);
  ki("lefthotkeynum", e.left);
  ki("righthotkeynum", e.right);
  ki("bottomhotkeynum", e.bottom);
  ki("hotkeywidth", kNomWidth);
  ki("hotkeyheight", kNomHeight);
  ki("hotkeyinterval", kNomInterval);
  ki("hardkeynum", 0);
  ki("keytype", 1);
  if (e.type != 7) {
    const char* scr[] = {"SCRX0", "SCRY0", "SCRX1", "SCRY1"};
    for (int i = 0; i < 4; ++i) ki(scr[i], e.scr[i]);
    const char* l[] = {"hotLX0", "hotLY0", "hotLX1", "hotLY1"};
    const char* r[] = {"hotRX0", "hotRY0", "hotRX1", "hotRY1"};
    const char* b[] = {"hotBX0", "hotBY0", "hotBX1", "hotBY1"};
    for (int i = 0; i < 4; ++i) ki(l[i], e.hotL[i]);
    for (int i = 0; i < 4; ++i) ki(r[i], e.hotR[i]);
    for (int i = 0; i < 4; ++i) ki(b[i], e.hotB[i]);
  }
  ki("parmnum", e.parmNum);
  for (const auto& [k, v] : e.extra) kv(k, v);
  return s;
}

template <typename Base>
class ProductionFixtureT : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    savedRead_ = g_nCanReadFlash;
    savedNeedConnect_ = g_gui_nNeedConnect;
    g_nCanReadFlash = 0;
    g_gui_nNeedConnect = 0;
    g_nBoardType = -1;
    g_nHidDevIndex = -1;
    resetTables();
    clockOffset() = 0;
    sleptMs() = 0;
    tessaly::setSleepForTesting(playedSleep);
    tessaly::setClockForTesting(playedClock);
    auto backend = std::make_unique<tessaly::platform::VirtualHidBackend>();
    backend_ = backend.get();
    tessaly::platform::installHidBackend(std::move(backend));
    QXHID_Open();
    ASSERT_TRUE(tessaly::test::waitUntil([] { return gHID_ManagerRef.load() != nullptr; }));
    GUI_SS = new DizuDavidComm;
    SetSignalSlot_PubGui();
  }

  void TearDown() override {
    // Waits the page handed to the peers' worker end before the board goes.
    EXPECT_TRUE(peerwork::drain(tessaly::test::kLongWaitMs));
    QCoreApplication::processEvents();
    delete page_;
    page_ = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Threads_Stop();
    QXHID_Close();
    tessaly::platform::installHidBackend(nullptr);
    tessaly::setSleepForTesting(nullptr);
    tessaly::setClockForTesting(nullptr);
    if (GUI_SS != nullptr) {
      QObject::disconnect(&PUB_SS, nullptr, GUI_SS, nullptr);
      delete GUI_SS;
      GUI_SS = nullptr;
    }
    g_gui_nWindowOpened = 0;
    g_nCanReadFlash = savedRead_;
    g_gui_nNeedConnect = savedNeedConnect_;
    g_nBoardType = -1;
    g_nHidDevIndex = -1;
    resetTables();
    Base::TearDown();
  }

  static void resetTables() {
    for (auto* table : {g_stIRBoardInfo, g_stEMBoardInfo, g_stARBoardInfo, g_stOTBoardInfo, g_stEIBoardInfo,
                        g_stMIRBoardInfo, g_stEINewBoardInfo, g_stNewMIRBoardInfo, g_stCapBoardInfo}) {
      memset(table, 0, sizeof(tagBoardInfo) * BOARDINFO_TABLE_SIZE);
    }
    for (int* count : {&g_nCurIrNum, &g_nCurEmNum, &g_nCurArNum, &g_nCurOtNum, &g_nCurEiNum, &g_nCurMiNum,
                       &g_nCurEiNewNum, &g_nCurNewMiNum, &g_nCurCapNum}) {
      *count = 0;
    }
    memset(g_stKeyBoardInfo, 0, sizeof g_stKeyBoardInfo);
    memset(&g_stKeyInfo, 0, sizeof g_stKeyInfo);
    memset(&g_stBoardInfoRead, 0, sizeof g_stBoardInfoRead);
    memset(&g_stKeyInfoRead, 0, sizeof g_stKeyInfoRead);
  }

  void writeBoardInfo(const std::vector<Entry>& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += groupText(static_cast<int>(i) + 1, entries[i]);
    this->root_.writeFile("Config/boardinfo.dat", QByteArray::fromStdString(text));
  }
  void writeKeyboard(const std::string& text) { this->root_.writeFile("Config/keyboard.dat", QByteArray::fromStdString(text)); }

  // A whiteboard of the given type, attached to the virtual backend.
  std::shared_ptr<IrHidWhiteboardSim> plug(int boardType,
                                           SimulatedFlash::Contents flash = SimulatedFlash::Contents::Uncalibrated) {
    auto sim = std::make_shared<IrHidWhiteboardSim>(flash);
    IrHidWhiteboardSim::Identity id;
    id.boardType = boardType;
    sim->setIdentity(id);
    sim->flash().reset(flash, boardType);
    const int before = gHID_DeviceCount.load();
    ids_.push_back(tessaly::sim::plugIn(*backend_, sim));
    EXPECT_TRUE(tessaly::test::waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));
    return sim;
  }
  // The technician pulls the line of the last board plugged.
  void unplugLast() {
    ASSERT_FALSE(ids_.empty());
    const int before = gHID_DeviceCount.load();
    ASSERT_TRUE(backend_->remove(ids_.back()));
    ids_.pop_back();
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return gHID_DeviceCount.load() == before - 1; }));
  }
  void replug(const std::shared_ptr<IrHidWhiteboardSim>& sim) {
    const int before = gHID_DeviceCount.load();
    ids_.push_back(tessaly::sim::plugIn(*backend_, sim));
    ASSERT_TRUE(tessaly::test::waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));
  }

  // The opener of a factory tool.
  BurnBoardInfo* openPage() {
    StopScan();
    GetConfigBoardInfo();
    GetKeyBoardInfo();
    page_ = new BurnBoardInfo(nullptr);
    g_gui_nWindowOpened = 1;
    page_->show();
    QApplication::processEvents();
    return page_;
  }

  // Waits until the page's steps on the peers' worker have run and their
  // results (and any step a result starts) have reached the page.
  static bool finishBoardSteps() {
    return tessaly::test::waitUntil(
        [] {
          if (peerwork::busy()) return false;
          QCoreApplication::processEvents();
          return !peerwork::busy();
        },
        tessaly::test::kLongWaitMs);
  }

  // Detect, then choose the subtype shown at index (1 is the first entry).
  void detectAndChoose(int index) {
    ASSERT_EQ(page_->SetBoardDetailInfo(), 0);
    ASSERT_TRUE(finishBoardSteps());
    ASSERT_GT(page_->m_pSubTypeCombo->count(), index);
    page_->m_pSubTypeCombo->setCurrentIndex(index);
  }

  QString status() const { return page_->m_pStatusLabel->text(); }
  static QString ok(int id) { return FormatOKString(GetLocalStr(id)); }
  static QString err(int id) { return FormatErrString(GetLocalStr(id)); }
  std::string guiLog() {
    FlushDebugFile();
    return this->root_.readFile("log/debug_gui.txt").toStdString();
  }
  std::string comLog() {
    FlushDebugFile();
    return this->root_.readFile("log/debug_com.txt").toStdString();
  }
  bool waitStatus(const QString& want, int ms = tessaly::test::kWaitMs) {
    return tessaly::test::waitUntil([&] { return status() == want; }, ms);
  }

  tessaly::platform::VirtualHidBackend* backend_ = nullptr;
  std::vector<tessaly::platform::HidDeviceId> ids_;
  BurnBoardInfo* page_ = nullptr;
  int savedRead_ = 0;
  int savedNeedConnect_ = 0;
};

using ProductionFixture = ProductionFixtureT<factorytest::FactoryFixture>;

}  // namespace prodtest
