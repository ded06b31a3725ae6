// The production page's flash steps against the simulated whiteboard
// firmware (flash writable only inside a transaction, refusing packages on
// demand): the burn step with the USB line pulled and plugged in again, the
// information write and its refusals, the final write, the read-back, and
// the tray action that opens nothing.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "Com/Hid/FlashWriters.h"
#include "ProductionTestSupport.h"

namespace {

using namespace prodtest;

constexpr int kBegin = 0x51;  // 'Q'
constexpr int kEnd = 0x50;    // 'P'
constexpr int kWorkModeOne = -1;  // a row that refuses work mode 1, not a package

std::vector<Entry> entries() {
  Entry ir;
  ir.type = 0, ir.subtype = "IR-A", ir.serial = "ABCD1234EFGHIJKLMNOPQRSTUVWXY", ir.expressKey = 3;
  Entry em;
  em.type = 1, em.subtype = "EM-A", em.serial = "EMAB0001XXXXXX", em.expressKey = 4;
  em.parmNum = 3;
  em.extra = {{"P0", "7"}, {"P1", "8"}, {"P2", "9"}};
  Entry mir;
  mir.type = 0, mir.subtype = "IR-K", mir.serial = "IRKK0000ABCDEF", mir.expressKey = 5, mir.left = 3;
  mir.hotL[0] = 1500, mir.hotL[1] = 8000, mir.hotL[2] = 1500, mir.hotL[3] = 40000;
  return {ir, em, mir};
}

class ProductionFlashTest : public ProductionFixture {
 protected:
  void SetUp() override {
    ProductionFixture::SetUp();
    writeBoardInfo(entries());
    writeKeyboard("[1]\nexpresskey=3\n[2]\nexpresskey=5\n0=41\n1=42 43\n2=44\n");
  }

  // What a finished board leaves usable is detect; the tests write again.
  void SetButtonsForRetry() { page_->SetButtonStatus(BurnBoardInfo::BTN_WRITE, true); }

  std::shared_ptr<IrHidWhiteboardSim> plugForWrite(int type) {
    auto sim = plug(type);
    sim->flash().setRequireTransaction(true);
    return sim;
  }
  // An EM board opens its write transaction only after the packages: its
  // flash takes packages outside one.
  std::shared_ptr<IrHidWhiteboardSim> plugEm() {
    auto sim = plug(1);
    sim->flash().setRequireTransaction(false);
    return sim;
  }
};

TEST_F(ProductionFlashTest, BurnWaitsForTheLineToGoAndComeBackThenWritesTheSerialNumberAlone) {
  auto sim = plugForWrite(0);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("ABCD1234WXYZ12");
  ASSERT_TRUE(page_->m_pBtnBurn->isEnabled());
  sim->clearReceived();
  sim->flash().clearLog();

  page_->m_pBtnBurn->click();
  EXPECT_EQ(status(), ok(471)) << "shown before the wait starts";
  for (QPushButton* b : {page_->m_pBtnBurn, page_->m_pBtnQuit, page_->m_pBtnCalibrate, page_->m_pBtnMultiCalibrate}) {
    EXPECT_FALSE(b->isEnabled());
  }
  // The line is still in: the page keeps waiting, and keeps answering.
  int answered = 0;
  QTimer::singleShot(150, [&answered] { ++answered; });
  QTimer::singleShot(300, [&answered] { ++answered; });
  EXPECT_FALSE(waitStatus(ok(472), 500));
  EXPECT_EQ(answered, 2) << "the event loop runs during the wait";
  EXPECT_EQ(status(), ok(471));

  unplugLast();
  ASSERT_TRUE(waitStatus(ok(472)));
  EXPECT_FALSE(waitStatus(ok(470), 300)) << "waits for the line to come back";
  replug(sim);
  ASSERT_TRUE(waitStatus(ok(466), 10000)) << status().toStdString();

  EXPECT_EQ(sim->flash().writes(), (std::vector<int>{kBegin, 34, kEnd}));
  const std::vector<std::uint8_t> sn = sim->flash().package(34);
  // 32-byte reports carry payload bytes 0..27: the typed number, then the
  // default number's tail.
  EXPECT_EQ(std::string(sn.begin(), sn.begin() + 28), std::string("ABCD1234WXYZ12KLMNOPQRSTUVWX"));
  EXPECT_EQ(sim->workModes(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(page_->m_pBtnDetect->isEnabled());
  EXPECT_TRUE(page_->m_pBtnQuit->isEnabled());
  EXPECT_FALSE(page_->m_pBtnBurn->isEnabled());
  const std::string log = guiLog();
  EXPECT_NE(log.find("CheckUsbLineOff"), std::string::npos);
  EXPECT_NE(log.find("CheckUsbLineOn"), std::string::npos);
}

TEST_F(ProductionFlashTest, ClosingThePageEndsTheLineWait) {
  plugForWrite(0);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("ABCD1234WXYZ12");
  page_->m_pBtnBurn->click();
  EXPECT_FALSE(waitStatus(ok(472), 250));
  page_->close();
  EXPECT_FALSE(page_->m_pLineOffTimer->isActive());
  EXPECT_FALSE(page_->m_pLineOnTimer->isActive());
  unplugLast();
  EXPECT_FALSE(waitStatus(ok(472), 300)) << "no poll after the close";
}

// Package payloads as a 32-byte report carries them (bytes 0..27), from the
// package map, for the EM-A entry of the fixture.
std::vector<std::uint8_t> payload(std::initializer_list<std::pair<int, std::vector<std::uint8_t>>> parts) {
  std::vector<std::uint8_t> p(28, 0);
  for (const auto& [at, bytes] : parts) {
    for (size_t i = 0; i < bytes.size(); ++i) p[at + i] = bytes[i];
  }
  return p;
}
std::vector<std::uint8_t> text(const char* s) { return std::vector<std::uint8_t>(s, s + strlen(s)); }

TEST_F(ProductionFlashTest, BoardInformationOfAnEmBoardByteForByte) {
  auto sim = plugEm();
  sim->flash().reset(SimulatedFlash::Contents::Erased, 1);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMAB0001QWERTY");
  sim->flash().clearLog();
  sim->clearReceived();
  page_->m_pBtnWriteInfo->click();
  EXPECT_EQ(status(), ok(474)) << "shown before the write starts";
  EXPECT_TRUE(sim->flash().writes().empty());
  ASSERT_TRUE(waitStatus(ok(466)));

  EXPECT_EQ(sim->flash().writes(), (std::vector<int>{32, 33, 34, 35, 36, 49, 64, 65, 66, kBegin, kEnd}));
  const std::vector<std::pair<int, std::vector<std::uint8_t>>> want = {
      {32, payload({{0, text("TSLHID")}})},
      {33, payload({{0, text("EM-A")}, {12, text("BOM-7")}})},
      {34, payload({{0, text("EMAB0001QWERTY")}})},
      {35, payload({{0, {4, 0, 0, 0, 0, kNomWidth, kNomHeight, kNomInterval}}})},
      {36, payload({{0, {7, 8, 9}}, {26, {3}}})},
      {49, payload({{0, {0, 0, 0, 0, 0xFF, 0x0F, 0xFF, 0x0F}}})},
      {64, payload({{0, {10}}})},
      {65, payload({})},
      {66, payload({})},
  };
  for (const auto& [number, bytes] : want) {
    const std::vector<std::uint8_t> got = sim->flash().package(number);
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 28), bytes) << "package " << number;
  }
  EXPECT_EQ(sim->workModes(), (std::vector<int>{1, 2}));
  const std::string log = guiLog();
  const size_t lineOk = log.find("HID_SetFlashInfo OK:OK_HID_FLASH");
  EXPECT_NE(lineOk, std::string::npos);
  EXPECT_TRUE(page_->m_pDefaultInfoEdit->toPlainText().endsWith("serialnum == EMAB0001QWERTY"));
}

TEST_F(ProductionFlashTest, HotkeysFromTheDefaultBarsGoOnePackagePerKey) {
  // An IR board written without a serial number (box unchecked) gets the
  // reduced configuration with its hotkey table.
  auto sim = plugForWrite(0);
  openPage();
  detectAndChoose(2);
  page_->m_pNeedSNCheck->setChecked(false);
  ASSERT_TRUE(page_->m_pBtnBurn->isEnabled());
  ASSERT_FALSE(page_->m_bHotkeyByCalibration);
  sim->flash().clearLog();
  EXPECT_EQ(page_->DealWithWriteHotkey(), 0);
  ASSERT_TRUE(finishBoardSteps());
  EXPECT_EQ(status(), ok(466)) << comLog();
  // The left bar's key centres run from (1500, 8000) to (1500, 40000) over
  // three keys of nominal 100 x 200 with a gap of 20: scale
  // 32000 / 2 / 220 = 72.73, so a key is 7272 wide and 14545 high with a gap
  // of 1454; key 0 spans x 1500 -/+ 3636 and y 8000 -/+ 7272, and each next
  // key lies 15999 lower.
  struct Key {
    int x0, y0, x1, y1;
    std::uint8_t k0, k1, k3;
  };
  const Key keys[] = {{2136, 728, 5136, 15272, 0x41, 0, 0},
                      {2136, 16727, 5136, 31271, 0x42, 0x43, 0},
                      {2136, 32726, 5136, 47270, 0x44, 0, 0}};
  std::vector<std::vector<std::uint8_t>> sent;
  for (const auto& [number, bytes] : sim->flash().acceptedWrites()) {
    if (number == 48) sent.push_back(bytes);
  }
  ASSERT_EQ(sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Key& k = keys[i];
    auto le = [](int v) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}; };
    std::vector<std::uint8_t> want = {static_cast<std::uint8_t>(i)};
    for (int v : {k.x0, k.y0, k.x1, k.y1}) {
      const auto b = le(v);
      want.insert(want.end(), b.begin(), b.end());
    }
    want.insert(want.end(), {k.k0, k.k1, k.k3, 3});
    EXPECT_EQ(std::vector<std::uint8_t>(sent[i].begin(), sent[i].begin() + 13), want);
  }
  EXPECT_EQ(sim->workModes().back(), 2);
}

struct Refusal {
  int package;
  const char* name;
};

TEST_F(ProductionFlashTest, RefusedPackagesStopTheWriteAndShowTheCodeName) {
  auto sim = plugEm();
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("EMAB0001QWERTY");
  ASSERT_TRUE(page_->m_pBtnWriteInfo->isEnabled());
  const Refusal cases[] = {
      {33, "ERR_HID_SUBTYPE"}, {34, "ERR_HID_SN"},        {36, "ERR_HID_PRIVATE"},   {49, "ERR_HID_DISPLAY"},
      {kBegin, "ERR_HID_BEGIN"}, {kEnd, "ERR_HID_END"}, {kWorkModeOne, "ERR_HID_OPEN"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    sim->flash().reset(SimulatedFlash::Contents::Erased, 1);
    const bool modeRefused = c.package == kWorkModeOne;
    sim->flash().setRefusedPackages(modeRefused ? std::vector<int>{} : std::vector<int>{c.package});
    sim->setRefusedWorkModes(modeRefused ? std::vector<int>{1} : std::vector<int>{});
    sim->flash().clearLog();
    sim->clearReceived();
    EXPECT_EQ(page_->DealWithWrite(), 0);
    ASSERT_TRUE(finishBoardSteps());
    EXPECT_EQ(status(), FormatErrString(c.name));
    char line[80];
    snprintf(line, sizeof line, "HID_SetFlashInfo error:%s", c.name);
    EXPECT_NE(guiLog().find(line), std::string::npos);
    const std::vector<int> writes = sim->flash().writes();
    if (modeRefused) {
      EXPECT_TRUE(writes.empty()) << "no package without configuration mode";
      EXPECT_TRUE(sim->workModes().empty());
      continue;
    }
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), c.package) << "nothing after the refused package";
    if (c.package != kEnd) {
      EXPECT_EQ(std::count(writes.begin(), writes.end(), kEnd), 0);
    }
    for (const auto& [number, bytes] : sim->flash().acceptedWrites()) {
      EXPECT_NE(number, c.package);
      if (number == kBegin || number == kEnd) continue;
      EXPECT_NE(sim->flash().package(number), std::vector<std::uint8_t>(60, 0xFF)) << "kept: " << number;
    }
    const std::vector<int> modes = sim->workModes();
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 2), 0) << "the board stays in configuration mode";
    EXPECT_TRUE(page_->m_pBtnWriteInfo->isEnabled()) << "the technician may write again";
  }
  sim->setRefusedWorkModes({});
  // A refused package 32 is passed over on an EM board.
  sim->flash().setRefusedPackages({32});
  EXPECT_EQ(page_->DealWithWrite(), 0);
  ASSERT_TRUE(finishBoardSteps());
  EXPECT_EQ(status(), ok(466));
  SetButtonsForRetry();
  // A retry against an accepting firmware runs the whole write again.
  sim->flash().setRefusedPackages({});
  sim->clearReceived();
  page_->m_pBtnWriteInfo->click();
  EXPECT_EQ(status(), ok(474)) << "painted before the write starts";
  ASSERT_TRUE(waitStatus(ok(466)));  // no hotkeys: finished after 461
  EXPECT_NE(guiLog().find("HID_SetFlashInfo OK:OK_HID_FLASH"), std::string::npos);
  EXPECT_TRUE(page_->m_pDefaultInfoEdit->toPlainText().contains("serialnum == EMAB0001QWERTY"));
  EXPECT_EQ(sim->workModes().back(), 2);
  EXPECT_FALSE(page_->m_pBtnWriteInfo->isEnabled());
  EXPECT_TRUE(page_->m_pBtnDetect->isEnabled());
}

TEST_F(ProductionFlashTest, ARefusedFinalWriteLeavesBurnUsable) {
  auto sim = plugForWrite(0);
  openPage();
  detectAndChoose(1);
  page_->m_pSerialNumEdit->setText("ABCD1234WXYZ12");
  sim->flash().setRefusedPackages({34});
  EXPECT_EQ(page_->DealWithWriteHotkey(), 0);
  ASSERT_TRUE(finishBoardSteps());
  EXPECT_EQ(status(), err(465));
  EXPECT_TRUE(page_->m_pBtnBurn->isEnabled());
  EXPECT_TRUE(page_->m_pBtnDetect->isEnabled());
  EXPECT_TRUE(page_->m_pBtnQuit->isEnabled());
  sim->flash().setRefusedPackages({});
  EXPECT_EQ(page_->DealWithWriteHotkey(), 0);
  ASSERT_TRUE(finishBoardSteps());
  EXPECT_EQ(status(), ok(466));
  EXPECT_FALSE(page_->m_pBtnBurn->isEnabled());
}

TEST_F(ProductionFlashTest, ReadBackShowsWhatTheFlashHolds) {
  g_nCanReadFlash = 1;
  auto sim = plugEm();
  openPage();
  detectAndChoose(1);
  // Write first (reading enabled keeps the serial edit closed: the default
  // number is written).
  ASSERT_EQ(page_->DealWithWrite(), 0);
  ASSERT_TRUE(finishBoardSteps());
  ASSERT_EQ(status(), ok(466)) << comLog();
  page_->m_pBtnRead->click();
  ASSERT_TRUE(finishBoardSteps());
  const QString text = page_->m_pReadInfoEdit->toPlainText();
  EXPECT_TRUE(text.startsWith("Read From Flash\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("boardtype == 1"));
  EXPECT_TRUE(text.contains("expresskey == 4"));
  EXPECT_TRUE(text.contains("P1 == 8"));
  EXPECT_TRUE(text.contains("serialnum == EMAB0001XXXXXX"));
  EXPECT_EQ(status(), "");

  // A board that does not answer: 468, and the lines all the same.
  sim->setReplyMode(IrHidWhiteboardSim::ReplyMode::Silent);
  page_->m_pBtnRead->click();
  ASSERT_TRUE(finishBoardSteps());
  EXPECT_EQ(status(), err(468));
  EXPECT_TRUE(page_->m_pReadInfoEdit->toPlainText().startsWith("Read From Flash\n"));
  EXPECT_NE(guiLog().find("ReadInfoFromHidDevice_Start error!"), std::string::npos);
}

TEST_F(ProductionFlashTest, TheTrayActionOpensNothing) {
  g_nCanWriteFlash = 1;
  ASSERT_NE(GUI_SS->burnBoardInfoAction, nullptr);
  GUI_SS->burnBoardInfoAction->trigger();
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<BurnBoardInfo*>(w), nullptr);
  }
  EXPECT_EQ(Factory_ProductionPage(), nullptr);
  EXPECT_EQ(g_nFlashMode.load(), 0);
  g_nCanWriteFlash = 0;
}

}  // namespace
