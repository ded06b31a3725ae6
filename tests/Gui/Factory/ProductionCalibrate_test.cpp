// The production loop of an EM board whose default bar rectangles are
// unusable: the information write, the connection for calibration, the
// hotkey-bar page fed by the simulated EM board through the real receive
// thread and the main window's routing, the burn step with the line pulled
// and plugged in again, and the hotkey write of the touched ends.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "Base/BoardTraits.h"
#include "Com/Hid/HidReports.h"
#include "Gui/Factory/FactoryPages.h"
#include "Gui/Factory/HotkeyCalibrate.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "ProductionTestSupport.h"
#include "Pub/ConnectPool.h"
#include "sim/EmHidSim.h"

namespace {

using namespace prodtest;
using factorytest::expectedBar;
using factorytest::Geo;
using tessaly::sim::EmHidSim;
using tessaly::test::kWaitMs;
using tessaly::test::waitUntil;

// A clock held where the test put it.
std::atomic<int> g_heldAt{0};
int heldClock() { return g_heldAt.load(); }

constexpr int kBegin = 0x51;
constexpr int kEnd = 0x50;

class ProductionCalibrateTest : public ProductionFixture {
 protected:
  void SetUp() override {
    ProductionFixture::SetUp();
    auto input = std::make_unique<tessaly::platform::RecordingDesktopInput>();
    recorder_ = input.get();
    tessaly::platform::installDesktopInput(std::move(input));
    Entry em;
    em.type = 1, em.subtype = "EM-K", em.serial = "EMKK0000ABCDEF", em.expressKey = 6, em.left = 2;
    em.scr[2] = 65535, em.scr[3] = 65535;
    writeBoardInfo({em});
    writeKeyboard("[1]\nexpresskey=6\n0=51\n1=52\n");
  }
  void TearDown() override {
    if (GUI_SS != nullptr) GUI_SS->hotkeyCalibrate = nullptr;
    delete hotkeyPage_;
    ProductionFixture::TearDown();
    tessaly::platform::installDesktopInput(std::make_unique<tessaly::platform::RecordingDesktopInput>());
  }

  std::string pubLog() {
    FlushDebugFile();
    const std::string all = root_.readFile("log/debug_pub.txt").toStdString() + "\n----\n" + comLog();
    return all.size() > 8000 ? all.substr(all.size() - 8000) : all;
  }
  tessaly::platform::RecordingDesktopInput* recorder_ = nullptr;
  HotkeyCalibrate* hotkeyPage_ = nullptr;
};

TEST_F(ProductionCalibrateTest, TouchedBarEndsGoIntoTheFinalWrite) {
  auto board = std::make_shared<EmHidSim>(BOARD_EM, 35);
  board->flash().setRequireTransaction(false);  // an EM board begins after its packages
  const int before = gHID_DeviceCount.load();
  ids_.push_back(tessaly::sim::plugIn(*backend_, board));
  ASSERT_TRUE(waitUntil([&] { return gHID_DeviceCount.load() == before + 1; }));

  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMKK0000QWERTY");
  ASSERT_TRUE(page_->m_pBtnWriteInfo->isEnabled());
  ASSERT_TRUE(page_->m_bHotkeyByCalibration) << "keys on the left bar, but no rectangle";

  // The write, then the board is connected for its calibration.
  EXPECT_EQ(page_->DealWithWrite(), 0) << comLog();
  // The connection runs on the peers' worker; the buttons that open the board
  // wait for it.
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_FALSE(page_->m_pBtnDetect->isEnabled());
  ASSERT_TRUE(waitUntil([this] { return page_->m_pBtnCalibrate->isEnabled(); })) << comLog();
  EXPECT_GE(sleptMs().load(), 1000) << "the board is given a second before the connection";
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_FALSE(page_->m_pBtnDetect->isEnabled());
  ASSERT_TRUE(waitUntil([] { return Factory_SlotOccupied(0); }));
  const int comNo = g_cPool.m_stConnectInfo[0].comNo;

  page_->m_pBtnCalibrate->click();
  hotkeyPage_ = page_->m_pHotkeyCalibrate;
  ASSERT_NE(hotkeyPage_, nullptr);
  EXPECT_EQ(GUI_SS->hotkeyCalibrate, hotkeyPage_);
  EXPECT_EQ(gui_WidgetType, 3);
  EXPECT_EQ(g_nFlashMode.load(), 1);
  hotkeyPage_->m_pFlashTimer->stop();
  hotkeyPage_->hide();  // only the test's repaints count
  ASSERT_TRUE(waitUntil([&] { return g_cPool.m_stConnectInfo[0].comStatus == BOARD_STATUS_CALIBRATING; }));
  // The board takes its pen mode from the receive thread before the pen is
  // put on it (the write left it in no-driver mode). The thread may have set
  // it before the page opened: its last mode is waited for, not a new one.
  ASSERT_TRUE(waitUntil([&] {
    const std::vector<int> modes = board->workModes();
    return !modes.empty() && modes.back() == HID_MODE_EM_DRIVER;
  })) << pubLog();

  const tagPoint ends[2] = {{1500, 8000}, {1500, 56000}};
  for (int e = 0; e < 2; ++e) {
    const tagPoint p = ends[e];
    // The pen's frames may reach the board's thread more than its 80 ms
    // pen-left apart on a busy machine, and a lift restarts the end's run of
    // points: the clock stands still while the pen rests on the end.
    g_heldAt = playedClock();
    tessaly::setClockForTesting(heldClock);
    ASSERT_TRUE(waitUntil(
        [&] {
          board->pen(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y), true);
          return hotkeyPage_->m_nPaintCount > e;
        },
        kWaitMs, 5))
        << "end " << e << " never taken: " << hotkeyPage_->m_nEffectivePoints << "\n" << pubLog();
    board->pen(static_cast<std::uint16_t>(p.x), static_cast<std::uint16_t>(p.y), false);
    tessaly::setClockForTesting(playedClock);
    ASSERT_TRUE(waitUntil([&] { return hotkeyPage_->m_nEffectivePoints == 0; }));
  }
  ASSERT_EQ(hotkeyPage_->m_nFinished, 1);
  EXPECT_TRUE(recorder_->events().empty()) << "the touches reached the page, not the desktop";
  EXPECT_TRUE(page_->m_pBtnBurn->isEnabled()) << "the page's completion enables burn";
  const tagPoint L0 = hotkeyPage_->m_BarEnds[0], L1 = hotkeyPage_->m_BarEnds[1];
  EXPECT_EQ(L0.x, ends[0].x);
  EXPECT_EQ(L0.y, ends[0].y);
  EXPECT_EQ(L1.y, ends[1].y);

  // Burn: the line out (which ends the calibration connection) and in again.
  board->flash().clearLog();
  page_->m_pBtnBurn->click();
  unplugLast();
  ASSERT_TRUE(waitStatus(ok(472)));
  ASSERT_TRUE(waitUntil([comNo] { return g_cPool.GetSeq(comNo) < 0; }));
  replug(board);
  ASSERT_TRUE(waitStatus(ok(466), 10000)) << status().toStdString();

  const Geo bar = expectedBar(L0, L1, 2, false);
  std::vector<std::vector<std::uint8_t>> keys;
  for (const auto& [number, bytes] : board->flash().acceptedWrites()) {
    if (number == 48) keys.push_back(bytes);
  }
  ASSERT_EQ(keys.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const int step = k * (bar.height + bar.interval);
    const int x0 = std::min(bar.x0, bar.x1), x1 = std::max(bar.x0, bar.x1);
    const int y0 = std::min(bar.y0, bar.y1) + step, y1 = std::max(bar.y0, bar.y1) + step;
    const std::vector<std::uint8_t> want = {static_cast<std::uint8_t>(k),
                                            static_cast<std::uint8_t>(x0 & 0xFF), static_cast<std::uint8_t>(x0 >> 8),
                                            static_cast<std::uint8_t>(y0 & 0xFF), static_cast<std::uint8_t>(y0 >> 8),
                                            static_cast<std::uint8_t>(x1 & 0xFF), static_cast<std::uint8_t>(x1 >> 8),
                                            static_cast<std::uint8_t>(y1 & 0xFF), static_cast<std::uint8_t>(y1 >> 8),
                                            static_cast<std::uint8_t>(k == 0 ? 0x51 : 0x52), 0, 0, 2};
    EXPECT_EQ(std::vector<std::uint8_t>(keys[k].begin(), keys[k].begin() + 13), want);
  }
  const std::vector<int> writes = board->flash().writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), kEnd);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), kBegin), 0) << "an EM board's hotkeys go without a begin";

  page_->close();
  EXPECT_EQ(g_nFlashMode.load(), 0);
  EXPECT_EQ(GUI_SS->burnBoardInfo, nullptr);
}

}  // namespace
