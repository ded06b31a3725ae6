#include "Pub/Pipeline/HotkeyZones.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Com/DeviceGlobals.h"
#include "Base/Runtime.h"
#include "Settings/SettingsGlobals.h"
#include "Platform/DesktopInput.h"
#include "Platform/Launcher.h"
#include "Platform/RecordingDesktopInput.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Output/ScreenGeometry.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Pub/Pipeline/PipelineState.h"
#include "Pub/PubSignals.h"
#include "Settings/HotkeySolutionFile.h"
#include "support/ConnectLimit.h"
#include "support/EndingThread.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

// Last: Xlib-free, but the keysym macros only.
#include <X11/keysym.h>

namespace p = tessaly::platform;
using p::DesktopEvent;
using tessaly::test::TempAppRoot;

namespace {

using tessaly::test::takeQueuedFrames;

int s_now = 100000;
int testClock() { return s_now; }

// Solutions as the service's own file writes them: 2 for an IR frame,
// 6 for board buttons, 104 with a second bottom bar numbered from 100.
const char kSolutions[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UnifiedDevice>
  <SOLUTIONS>
    <SOLUTION ID="2">
      <BUTTON ID="0" TYPE="SERVERONLY">
        <FUNCTION CONTENT="COPY"/>
      </BUTTON>
      <BUTTON ID="1" TYPE="APPONLY">
      </BUTTON>
      <BUTTON ID="2" TYPE="COMPOUND">
        <FUNCTION CONTENT="PAGEDOWN"/>
      </BUTTON>
      <BUTTON ID="3" TYPE="SERVERONLY">
        <FUNCTION CONTENT="UNDO"/>
      </BUTTON>
      <BUTTON ID="4" TYPE="OTHER">
      </BUTTON>
    </SOLUTION>
    <SOLUTION ID="6">
      <BUTTON ID="0" TYPE="SERVERONLY">
        <FUNCTION CONTENT="ENTER"/>
      </BUTTON>
      <BUTTON ID="1" TYPE="SERVERONLY">
        <FUNCTION CONTENT="ESC"/>
      </BUTTON>
      <BUTTON ID="2" TYPE="SERVERONLY">
        <FUNCTION CONTENT="TAB"/>
      </BUTTON>
    </SOLUTION>
    <SOLUTION ID="104">
      <BUTTON ID="0" TYPE="SERVERONLY">
        <FUNCTION CONTENT="PAGEUP"/>
      </BUTTON>
      <BUTTON ID="105" TYPE="SERVERONLY">
        <FUNCTION CONTENT="BACKSPACE"/>
      </BUTTON>
    </SOLUTION>
  </SOLUTIONS>
</UnifiedDevice>
)";

// Calibration targets of a board mounted the usual way round (board x and y
// grow to the right and downwards) or turned by half a turn.
std::vector<tagPoint> calibration(bool turned) {
  std::vector<tagPoint> pts = {
      {32768, 32768}, {6000, 6000},   {32768, 6000},  {59535, 6000},  {59535, 32768}, {59535, 59535},
      {32768, 59535}, {6000, 59535},  {6000, 32768},  {2000, 10000},  {2000, 50000},  {63000, 10000},
      {63000, 50000}, {10000, 63000}, {50000, 63000}, {16384, 3000},  {49152, 3000},
  };
  if (turned) {
    for (tagPoint& pt : pts) pt = {65535 - pt.x, 65535 - pt.y};
  }
  return pts;
}

// Layout and zone words: left bar key 0 at x 1000..3000, y 10000..12000,
// 2500 a key downwards, 100 of drift; right bar alike at x 62000..64000;
// bottom bar key 0 at x 10000..12000, y 62000..64000, 3000 a key to the
// right, -50 of drift.
tagHotKeyInfo zones(int solution, int left, int right, int bottom) {
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  h.expressKey = solution;
  h.CheckKey = 0;  // the registry leaves these words as given
  h.nKeyType = 0;
  h.nHasLeftKey = left;
  h.nHasRightKey = right;
  h.nHasLevelKey = bottom;
  h.nLeftL = 1000, h.nLeftT = 10000, h.nLeftR = 3000, h.nLeftB = 12000;
  h.nLeftHeight = 2000, h.nLeftInterval = 500, h.nLeftOff = 100;
  h.nRightL = 62000, h.nRightT = 10000, h.nRightR = 64000, h.nRightB = 12000;
  h.nRightHeight = 2000, h.nRightInterval = 500, h.nRightOff = -100;
  h.nLevelL = 10000, h.nLevelT = 62000, h.nLevelR = 12000, h.nLevelB = 64000;
  h.nLevelWidth = 2000, h.nLevelInterval = 1000, h.nLevelOff = -50;
  return h;
}

// The same bars seen from a board turned by half a turn: the words of the
// key's screen-left edge hold the larger board x.
tagHotKeyInfo turnedZones(int solution, int left) {
  tagHotKeyInfo h = zones(solution, left, 0, 0);
  h.nLeftL = 64535, h.nLeftR = 62535;  // x0 = R, x1 = L
  h.nLeftT = 55535, h.nLeftB = 53535;  // y0 = B, y1 = T
  return h;
}

struct Lookup {
  int keyNo = -7, side = -7, offX = -7, offY = -7, posX = -7, posY = -7;
};

Lookup lookup(int comNo, int x, int y) {
  Lookup r;
  Pub_GetExpressKeyNo(comNo, x, y, r.keyNo, r.side, r.offX, r.offY, r.posX, r.posY);
  return r;
}

tagPoint pureMap(int comNo, int x, int y) {
  tagPoint out{0, 0};
  Pub_PureMap(comNo, tagPoint{x, y}, out);
  return out;
}

class HotkeyZonesTest : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  HotkeyZonesTest() {
    memcpy(savedXml_.get(), g_strXMLInfo, sizeof g_strXMLInfo);
    memcpy(savedAppPath_, g_szAppPath, sizeof savedAppPath_);
  }

  void SetUp() override {
    auto input = std::make_unique<p::RecordingDesktopInput>();
    input_ = input.get();
    p::installDesktopInput(std::move(input));
    auto launcher = std::make_unique<p::RecordingLauncher>();
    launcher_ = launcher.get();
    p::installLauncher(std::move(launcher));
    tessaly::setClockForTesting(testClock);
    s_now += 100000;  // far from anything an earlier test ran

    g_strForceKey.hotkeyFlag = 2;
    g_nDualMode = 0;
    g_nHotkeyMode = 0;
    g_nManufacture = 1;
    g_nSupportOEMSoftware = 0;
    g_nHowToStartApp = 1;
    strcpy(g_szAppPath, "/opt/board-notes/bin/notes");
    g_nAppRunning = 0;
    g_nNewEMIRCurConnBrdType = -1;
    g_nPreButtonNo = -1;
    g_nPreButtonPosFlag = 0;
    g_nSwitchFlag = 0;
    g_nWorkPenID = 0;

    root_.writeFile("Config/UnifiedDevice.xml", kSolutions);
    ASSERT_EQ(GetXMLInfo(qPrintable(root_.configDir() + "/UnifiedDevice.xml")), 3);
    while (GetSendBufferCount() > 0) FreeSendBuffer();
  }

  void TearDown() override {
    for (int comNo : added_) g_cPool.RemoveFromPool(comNo);
    while (GetSendBufferCount() > 0) FreeSendBuffer();
    tessaly::setClockForTesting(nullptr);
    memcpy(g_strXMLInfo, savedXml_.get(), sizeof g_strXMLInfo);
    memcpy(g_szAppPath, savedAppPath_, sizeof g_szAppPath);
    g_strForceKey = forceKey_;
    g_nDualMode = dualMode_;
    g_nHotkeyMode = hotkeyMode_;
    g_nManufacture = manufacture_;
    g_nSupportOEMSoftware = oem_;
    g_nHowToStartApp = howToStart_;
    g_nAppRunning = 0;
    g_nNewEMIRCurConnBrdType = emir_;
    g_nPreButtonNo = -1;
    g_nSwitchFlag = 0;
    g_nWorkPenID = 0;
    for (auto& row : g_nPenDownFlag) {
      for (int& v : row) v = 0;
    }
    for (auto& row : g_nMTPenID) {
      for (int& v : row) v = 0;
    }
    for (auto& row : g_nPenLeftBoard) {
      for (int& v : row) v = 1;
    }
  }

  // Registers a calibrated board with the given hotkey words on a
  // 1920 x 1080 screen; returns its slot.
  int addBoard(int comNo, int boardType, const tagHotKeyInfo& h, bool turned = false, bool calibrated = true,
               int startX = 0) {
    tagConnectInfo c;
    memset(&c, 0, sizeof c);
    c.comNo = comNo;
    c.boardType = boardType;
    c.ActScreenX = 1920;
    c.ActScreenY = 1080;
    c.ActScreenStartX = startX;
    c.FlashUsedTimes = -1;
    tagFreqInfo f;
    memset(&f, 0, sizeof f);
    EXPECT_EQ(g_cPool.AddToPool(c, h, f), 0);
    added_.push_back(comNo);
    const int seq = g_cPool.GetSeq(comNo);
    std::vector<tagPoint> pts = calibration(turned);
    if (!calibrated) pts[0] = {0, 0};
    EXPECT_EQ(g_cPool.SetCalInfo(seq, static_cast<int>(pts.size()), pts.data()), 0);
    EXPECT_EQ(g_cPool.SetHotkeyInfo(seq, h), 0);
    return seq;
  }

  std::string pubLog() const { return root_.readFile("log/debug_pub.txt").toStdString(); }

  TempAppRoot root_;
  p::RecordingDesktopInput* input_ = nullptr;
  p::RecordingLauncher* launcher_ = nullptr;
  std::vector<int> added_;

  std::unique_ptr<tagXMLInfo[]> savedXml_{new tagXMLInfo[kXmlSolutionsMax * kXmlButtonsMax]};
  char savedAppPath_[TESSALY_PATH_LEN] = {};
  tagForceKey forceKey_ = g_strForceKey;
  int dualMode_ = g_nDualMode, hotkeyMode_ = g_nHotkeyMode, manufacture_ = g_nManufacture;
  int oem_ = g_nSupportOEMSoftware, howToStart_ = g_nHowToStartApp, emir_ = g_nNewEMIRCurConnBrdType;
};

DesktopEvent chord(std::vector<p::KeySym> keys) { return DesktopEvent::chord(std::move(keys)); }

}  // namespace

TEST_F(HotkeyZonesTest, PointsOnKeysOfTheThreeBars) {
  addBoard(601, 0, zones(2, 5, 3, 4));
  struct Case {
    const char* what;
    int x, y;
    int keyNo, side, offX, offY;
    bool sidePos;  // posX/posY are the mapped key reference point (x0, mid y)
    int refX, refY;
  };
  const Case cases[] = {
      {"left key 0, left edge", 1000, 11000, 0, 0, 0, 1000, true, 1000, 11000},
      {"left key 0, right edge", 3000, 12000, 0, 0, 2000, 2000, true, 1000, 11000},
      {"left key 2 after pitch and drift", 3200, 17000, 2, 0, 2000, 2000, true, 1200, 16000},
      {"left key 4, the last", 1400, 20000, 4, 0, 0, 0, true, 1400, 21000},
      {"right key 0", 63000, 11000, 0, 1, 1000, 1000, true, 62000, 11000},
      {"right key 2 drifts the other way", 61800, 15000, 2, 1, 0, 0, true, 61800, 16000},
      {"bottom key 0", 10000, 64000, 0, 2, 0, 2000, false, 0, 0},
      {"bottom key 1", 14000, 63000, 1, 2, 1000, 1050, false, 0, 0},
      {"bottom key 3", 19000, 61850, 3, 2, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Lookup r = lookup(601, c.x, c.y);
    EXPECT_EQ(r.side, c.side);
    EXPECT_EQ(r.keyNo, c.keyNo);
    EXPECT_EQ(r.offX, c.offX);
    EXPECT_EQ(r.offY, c.offY);
    if (c.sidePos) {
      const tagPoint ref = pureMap(601, c.refX, c.refY);
      EXPECT_EQ(r.posX, ref.x);
      EXPECT_EQ(r.posY, ref.y);
      EXPECT_GT(r.posY, 0);
    } else {
      EXPECT_EQ(r.posX, 0);
      EXPECT_EQ(r.posY, 0);
    }
  }
}

TEST_F(HotkeyZonesTest, PointsOffTheKeysAndTheExtraZones) {
  addBoard(601, 0, zones(2, 5, 0, 4));
  struct Case {
    const char* what;
    int flag;
    int x, y;
    int keyNo, side;  // side 3: no key
  };
  const Case cases[] = {
      {"between two keys", 2, 2000, 12200, -7, 3},
      {"left of key 0", 2, 999, 11000, -7, 3},
      {"middle of the screen", 2, 32768, 32768, -7, 3},
      {"19 beyond key 0", 2, 2000, 9981, -7, 3},
      {"20 beyond key 0", 2, 2000, 9980, 48, 0},
      {"far beyond key 0, towards the bezel", 2, 0, 0, 48, 0},
      {"20 beyond key 0 but too close to the screen", 2, 2981, 9980, -7, 3},
      {"19 beyond the last key", 2, 2400, 22019, -7, 3},
      {"20 beyond the last key", 2, 2400, 22020, 49, 0},
      {"no extra zones with flag 1", 1, 2000, 9980, -7, 3},
      {"keys still found with flag 1", 1, 2000, 11000, 0, 0},
      {"bottom: 20 left of key 0, inwards", 2, 9980, 62020, 48, 2},
      {"bottom: 20 right of the last key", 2, 21020, 63000, 49, 2},
      {"bottom: 19 right of the last key", 2, 21019, 63000, -7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_strForceKey.hotkeyFlag = c.flag;
    const Lookup r = lookup(601, c.x, c.y);
    EXPECT_EQ(r.side, c.side);
    EXPECT_EQ(r.keyNo, c.keyNo);
    if (c.side == 3 || c.keyNo >= 48) {
      // A board with hotkeys clears the position words before looking.
      EXPECT_EQ(r.offX, 0);
      EXPECT_EQ(r.offY, 0);
      EXPECT_EQ(r.posX, 0);
      EXPECT_EQ(r.posY, 0);
    }
  }
}

// A bar of a single key gets no zone when the calibration builds the bars;
// such a bar has neither a key nor extra zones, whatever the flag, while a
// bar with a zone on the same board still answers.
TEST_F(HotkeyZonesTest, ABarWithoutAZoneTakesNoPartInAnyLookup) {
  tagHotKeyInfo h = zones(2, 5, 0, 1);
  h.CheckKey = 1;  // the calibration builds the zones from the key targets
  h.nHeight = 2000, h.nWidth = 2000, h.nInterval = 500;
  const int seq = addBoard(602, 0, h);
  std::vector<tagPoint> pts = calibration(false);
  ASSERT_EQ(g_cPool.SetCalInfo(seq, static_cast<int>(pts.size()), pts.data()), 0);
  tagHotKeyInfo built;
  ASSERT_EQ(g_cPool.GetHotkeyInfo(seq, built), 0);
  ASSERT_EQ(built.nLevelL, HOTKEY_BAR_NO_ZONE);
  ASSERT_EQ(built.nLevelB, HOTKEY_BAR_NO_ZONE);
  ASSERT_GT(built.nLeftR, built.nLeftL) << "the five-key bar has its zone";

  struct Case {
    int flag;
    int x, y;
  };
  const Case cases[] = {{2, 32768, 32768}, {2, 40000, 50000}, {2, 30000, 64000}, {2, 64000, 64000},
                        {1, 32768, 32768}, {1, 30000, 64000}, {3, 32768, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " at " << c.x << ", " << c.y);
    g_strForceKey.hotkeyFlag = c.flag;
    const Lookup r = lookup(602, c.x, c.y);
    EXPECT_EQ(r.side, 3);
    EXPECT_EQ(r.keyNo, -7);
  }
  g_strForceKey.hotkeyFlag = 2;
  const Lookup onLeftBar = lookup(602, 2000, 10000);  // the first left key's target
  EXPECT_EQ(onLeftBar.side, 0);
  EXPECT_EQ(onLeftBar.keyNo, 0);
}

TEST_F(HotkeyZonesTest, ATurnedBoardCountsOffsetsFromTheOtherEdges) {
  addBoard(601, 0, turnedZones(2, 3), /*turned=*/true);
  tagCalMapInfo cal;
  ASSERT_EQ(g_cPool.GetCalInfo(g_cPool.GetSeq(601), cal), 0);
  ASSERT_EQ(cal.nRLFlag, 0);
  ASSERT_EQ(cal.nUDFlag, 0);

  Lookup r = lookup(601, 64000, 55000);
  EXPECT_EQ(r.side, 0);
  EXPECT_EQ(r.keyNo, 0);
  EXPECT_EQ(r.offX, 535);  // x1 - x
  EXPECT_EQ(r.offY, 535);  // y1 - y
  const tagPoint ref = pureMap(601, 62535, 54535);
  EXPECT_EQ(r.posX, ref.x);
  EXPECT_EQ(r.posY, ref.y);

  // Key 1 lies 2500 lower in board y, drifted by 100.
  r = lookup(601, 62635, 51035);
  EXPECT_EQ(r.keyNo, 1);
  EXPECT_EQ(r.offX, 2000);
  EXPECT_EQ(r.offY, 2000);

  // Zone 48 beyond key 0: larger board y here.
  r = lookup(601, 63535, 55555);
  EXPECT_EQ(r.side, 0);
  EXPECT_EQ(r.keyNo, 48);
  r = lookup(601, 63535, 55554);
  EXPECT_EQ(r.side, 3);
}

TEST_F(HotkeyZonesTest, BoardsThatNeverReportAKey) {
  struct Case {
    const char* what;
    int flag;
    tagHotKeyInfo h;
    bool calibrated;
    int offX;  // -7: the lookup wrote nothing but side
  };
  tagHotKeyInfo numbered = zones(2, 5, 0, 0);
  numbered.nKeyType = 1;
  const Case cases[] = {
      {"hotkeys off", 0, zones(2, 5, 0, 0), true, -7},
      {"no solution", 2, zones(0, 5, 0, 0), true, -7},
      {"keys addressed by number", 2, numbered, true, -7},
      {"not calibrated", 2, zones(2, 5, 0, 0), false, -7},
      {"no keys on any bar", 2, zones(2, 0, 0, 0), true, 0},
  };
  int comNo = 601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_strForceKey.hotkeyFlag = c.flag;
    addBoard(++comNo, 0, c.h, false, c.calibrated);
    const Lookup r = lookup(comNo, 2000, 11000);
    EXPECT_EQ(r.side, 3);
    EXPECT_EQ(r.keyNo, -7);
    EXPECT_EQ(r.offX, c.offX);
  }
  EXPECT_EQ(lookup(999, 2000, 11000).side, 3);
}

TEST_F(HotkeyZonesTest, SideBarsOfSolutionThreeFollowABow) {
  // Left bar of 25 keys, 2000 a key; calibration points 9, 10 and 15 put
  // the bar's middle 600 below the line through its ends.
  tagHotKeyInfo h = zones(3, 25, 0, 0);
  h.nLeftB = 11500;
  h.nLeftHeight = 1500;
  h.nLeftInterval = 500;
  std::vector<tagPoint> pts = calibration(false);
  const int seq = addBoard(601, 2, h);
  pts[9] = {2000, 10000};
  pts[10] = {2000, 50000};
  pts[15] = {16384, 30600};
  ASSERT_EQ(g_cPool.SetCalInfo(seq, 17, pts.data()), 0);
  ASSERT_EQ(g_cPool.SetHotkeyInfo(seq, h), 0);

  struct Case {
    int x, y, keyNo, offY;
  };
  const Case cases[] = {
      {1500, 10000, 0, 0},     // key 0: no shift
      {3000, 35800, 12, 1200},  // key 12: 34000 + 600 .. 35500 + 600
      {3100, 32550, 11, 0},    // key 11: 11 * 600 / 12 = 550
      {3300, 36550, 13, 0},    // key 13: (24 - 13) * 600 / 12 = 550
      {3400, 58000, 24, 0},    // key 24: no shift
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyNo);
    const Lookup r = lookup(601, c.x, c.y);
    EXPECT_EQ(r.side, 0);
    EXPECT_EQ(r.keyNo, c.keyNo);
    EXPECT_EQ(r.offY, c.offY);
  }
  // Bent, this point lies in the gap between keys 11 and 12.
  EXPECT_EQ(lookup(601, 3000, 34300).side, 3);

  // Any other board type or solution keeps the bar straight.
  g_cPool.m_stConnectInfo[seq].boardType = 0;
  EXPECT_EQ(lookup(601, 3000, 35800).side, 3);
  EXPECT_EQ(lookup(601, 3000, 34300).keyNo, 12);
}

TEST_F(HotkeyZonesTest, AbsurdKeyCountsAreBoundedToABar) {
  tagHotKeyInfo h = zones(2, 2000000000, 0, 0);
  h.nLeftHeight = 2000000000;
  h.nLeftInterval = 2000000000;
  addBoard(601, 0, h);
  EXPECT_EQ(lookup(601, 2000, 11000).keyNo, 0);
  EXPECT_EQ(lookup(601, 2000, 13000).side, 3);
}

TEST_F(HotkeyZonesTest, TheTestPageSeesAPressAndNothingRuns) {
  const int seq = addBoard(601, 0, zones(2, 5, 0, 0));
  g_cPool.m_stConnectInfo[seq].comStatus = 2;
  std::vector<std::vector<int>> got;
  QObject receiver;
  QObject::connect(&PUB_SS, &PUBComClass::GetTestButton, &receiver, [&](int comNo, TESTBUTTONINFO b) {
    got.push_back({comNo, b.buttonNo, b.posFlag, b.offX, b.offY, b.parm1, b.parm2});
  });
  Pub_ProcessKeyPress(601, 1, 1, 3, 0, 120, 340, 30000, 30000);
  Pub_ProcessKeyPress(601, 1, 3, 3, 0, 120, 340, 30000, 30000);
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{601, 3, 0, 120, 340, 0, 0}}));
  EXPECT_EQ(g_nPreButtonNo, -1);

  for (int status : {1, 3, 4}) {
    g_cPool.m_stConnectInfo[seq].comStatus = status;
    Pub_ProcessKeyPress(601, 1, 1, 3, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_nPreButtonNo, -1) << status;
  }
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(input_->take().empty());
}

TEST_F(HotkeyZonesTest, KeyNumbersOfSecondBarsAndSecondBoards) {
  struct Case {
    const char* what;
    int solution, dualMode, mapType, startX;
    int key, posFlag, expected;
    int mainStartX = 0;  // where the main screen begins
  };
  const Case cases[] = {
      {"plain", 2, 0, 0, 0, 5, 2, 5},
      {"solution 104 bottom bar", 104, 0, 0, 0, 5, 2, 105},
      {"solution 104 left bar", 104, 0, 0, 0, 5, 0, 5},
      {"dual mode 3, right half", 2, 3, 2, 0, 3, 0, 153},
      {"dual mode 3, left half", 2, 3, 1, 0, 3, 0, 3},
      {"dual mode 1, board right of the main screen", 2, 1, 0, 1920, 3, 0, 153},
      {"dual mode 1, board left of the main screen", 2, 1, 0, -1920, 3, 0, 3},
      {"dual mode 1, alone on the main screen", 2, 1, 0, 0, 3, 0, 3},
      // The primary head right of another: the main screen begins at 1280.
      {"dual mode 1, alone on a main screen right of a head", 2, 1, 0, 1280, 3, 0, 3, 1280},
      {"dual mode 1, board on the head left of the main screen", 2, 1, 0, 0, 3, 0, 3, 1280},
      {"dual mode 1, board right of a main screen at 1280", 2, 1, 0, 3200, 3, 0, 153, 1280},
  };
  const int savedMainStartX = g_nMainStartX;
  int comNo = 601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_nMainStartX = c.mainStartX;
    g_nDualMode = c.dualMode;
    const int seq = addBoard(++comNo, 0, zones(c.solution, 5, 5, 5), false, true, c.startX);
    g_cPool.m_stConnectInfo[seq].mapType = c.mapType;
    g_nPreButtonNo = -1;
    Pub_ProcessKeyPress(comNo, 1, 1, c.key, c.posFlag, 0, 0, 32768, 0);
    EXPECT_EQ(g_nPreButtonNo, c.expected);
    EXPECT_EQ(g_nPreButtonPosFlag, c.posFlag);
    EXPECT_EQ(g_nPreButtonX, 960 + c.startX);
    g_cPool.RemoveFromPool(comNo);
  }
  g_nMainStartX = savedMainStartX;
}

// The board on the main screen beside a partner on its left is the right-hand
// one, wherever the main screen begins.
TEST_F(HotkeyZonesTest, DualModeOneNumbersTheMainBoardByItsPartnerOnTheLeft) {
  g_nDualMode = 1;
  const int savedMainStartX = g_nMainStartX;
  for (int mainStartX : {0, 1280}) {
    SCOPED_TRACE(mainStartX);
    g_nMainStartX = mainStartX;
    addBoard(601, 0, zones(2, 5, 0, 0), false, true, mainStartX);          // slot 0, main screen
    addBoard(602, 0, zones(2, 5, 0, 0), false, true, mainStartX - 1280);  // slot 1, left of it
    Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_nPreButtonNo, 152);
    Pub_ProcessKeyPress(602, 1, 1, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_nPreButtonNo, 2);
    g_cPool.RemoveFromPool(601);
    g_cPool.RemoveFromPool(602);
  }
  g_nMainStartX = savedMainStartX;
}

TEST_F(HotkeyZonesTest, ExtraZonesArePendingOnAnyPathAndOnlyForContacts) {
  addBoard(601, 1, zones(2, 5, 0, 0));
  Pub_ProcessKeyPress(601, 1, 3, 48, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPreButtonNo, -1);
  Pub_ProcessKeyPress(601, 1, 1, 48, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPreButtonNo, 48);
  EXPECT_EQ(g_nPenDownFlag[g_cPool.GetSeq(601)][1], 0) << "no pen-down for a zone";
  Pub_ProcessKeyPress(601, 1, 1, 49, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPreButtonNo, 49);
}

TEST_F(HotkeyZonesTest, AnEmPressRunsItsKeyWhenThePenLifts) {
  const int seq = addBoard(601, 1, zones(2, 5, 0, 0));
  g_nMTPenID[seq][2] = 9;
  g_nCurrentSmoothNum[9] = 17;
  g_nPenLeftBoard[seq][2] = 1;
  Pub_ProcessKeyPress(601, 2, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPreButtonNo, 0);
  EXPECT_EQ(g_nPenDownFlag[seq][2], 1);
  EXPECT_EQ(g_nPenLeftBoard[seq][2], 0);
  EXPECT_TRUE(input_->take().empty());

  Pub_ProcessKeyPress(601, 2, 3, 3, 0, 0, 0, 0, 0);
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Control_L, XK_c})});
  EXPECT_EQ(g_nPenDownFlag[seq][2], 0);
  EXPECT_EQ(g_nCurrentSmoothNum[9], 0);
  EXPECT_EQ(g_nPreButtonNo, 3) << "the key under the lifted pen is pending next";

  // A second up report without a new contact runs nothing.
  s_now += 1000;
  Pub_ProcessKeyPress(601, 2, 3, 3, 0, 0, 0, 0, 0);
  EXPECT_TRUE(input_->take().empty());
}

TEST_F(HotkeyZonesTest, CompositeBoardsTakeTheEmPathUnlessTheirIrPartIsOpen) {
  const int seq = addBoard(601, 11, zones(2, 5, 0, 0));
  g_nNewEMIRCurConnBrdType = 0;
  Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPenDownFlag[seq][1], 0) << "IR path";
  EXPECT_EQ(g_nPreButtonNo, 2);
  g_nNewEMIRCurConnBrdType = 1;
  Pub_ProcessKeyPress(601, 1, 1, 3, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPenDownFlag[seq][1], 1) << "EM path";
}

TEST_F(HotkeyZonesTest, HoldingAKeyInHotkeyModeArmsTheTouchSwitchAfter3000Ms) {
  addBoard(601, 0, zones(2, 5, 0, 0));
  g_nHotkeyMode = 1;
  const int start = s_now;
  Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nPreButtomTime, start);
  s_now = start + 3000;
  Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nSwitchFlag, 0);
  EXPECT_EQ(g_nPreButtomTime, start) << "the same key keeps its time";
  s_now = start + 3001;
  Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nSwitchFlag, 1);

  g_nSwitchFlag = 0;
  g_nHotkeyMode = 0;
  s_now = start + 9000;
  Pub_ProcessKeyPress(601, 1, 1, 2, 0, 0, 0, 0, 0);
  EXPECT_EQ(g_nSwitchFlag, 0);
  EXPECT_TRUE(input_->take().empty()) << "an IR key runs at the release, not here";
}

TEST_F(HotkeyZonesTest, PenIdsWithoutAnEntryAreRefused) {
  addBoard(601, 1, zones(2, 5, 0, 0));
  for (int pen : {30, -1, 1000}) {
    Pub_ProcessKeyPress(601, pen, 1, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_nPreButtonNo, -1) << pen;
  }
  EXPECT_NE(pubLog().find("pen id 30 outside 0..29, refused"), std::string::npos);
}

TEST_F(HotkeyZonesTest, ServerOnlyCopyKeySendsControlC) {
  addBoard(601, 0, zones(2, 5, 0, 0));
  DoKeyPress(601, 0);
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Control_L, XK_c})});
  s_now += 1000;
  DoKeyPress(601, 3);  // UNDO
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Control_L, XK_z})});
  EXPECT_NE(pubLog().find("   solutionID=2, KeyType=1, IsAppRuning=0"), std::string::npos);
}

TEST_F(HotkeyZonesTest, TheSameKeyTwiceWithinTheRepeatWindowRunsOnce) {
  addBoard(601, 0, zones(2, 5, 0, 0));
  struct Case {
    int first, second, gap;
    size_t runs;
  };
  const Case cases[] = {
      {0, 0, 199, 1}, {0, 0, 200, 2}, {0, 0, 0, 1}, {0, 3, 0, 2}, {3, 0, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "," << c.second << " after " << c.gap);
    s_now += 10000;
    DoKeyPress(601, c.first);
    s_now += c.gap;
    DoKeyPress(601, c.second);
    EXPECT_EQ(input_->take().size(), c.runs);
  }
  // A repeat inside the window does not move the window on.
  s_now += 10000;
  DoKeyPress(601, 0);
  s_now += 150;
  DoKeyPress(601, 0);
  s_now += 50;
  DoKeyPress(601, 0);
  EXPECT_EQ(input_->take().size(), 2u);
}

TEST_F(HotkeyZonesTest, TheCalibrationKeyPostsItsRequestToTheGuiThread) {
  std::unique_ptr<QCoreApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    static int argc = 1;
    static char name[] = "test_pub";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  addBoard(605, 0, zones(2, 5, 0, 0));
  std::vector<int> got;
  QThread* ranOn = nullptr;
  QObject receiver;
  QObject::connect(&PUB_SS, &PUBComClass::DoCalibrate, &receiver, [&](int comNo) {
    got.push_back(comNo);
    ranOn = QThread::currentThread();
  });

  tessaly::test::runOnItsOwnThread("the device thread", [] { DoKeyPress(605, 48); });
  EXPECT_TRUE(got.empty()) << "queued, not run on the device thread";

  tessaly::test::waitUntil([&] { return !got.empty(); });
  EXPECT_EQ(got, std::vector<int>{605});
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
  EXPECT_TRUE(input_->take().empty());

  s_now += 1000;
  DoKeyPress(605, 49);
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Control_L, XK_F3})});
}

TEST_F(HotkeyZonesTest, KeysOutsideTheSolutionTableAreRefusedAndLogged) {
  addBoard(601, 0, zones(2, 5, 0, 0));
  for (int key : {150, 153, 299, 2147483647, -1, -150}) {
    s_now += 1000;
    DoKeyPress(601, key);
  }
  EXPECT_TRUE(input_->take().empty());
  EXPECT_TRUE(launcher_->requests().empty());
  const std::string log = pubLog();
  EXPECT_NE(log.find("DoKeyPress(601, 153) key outside 0..149 of solution 2, refused"), std::string::npos);
  EXPECT_NE(log.find("DoKeyPress(601, 2147483647) key outside 0..149"), std::string::npos);
  EXPECT_NE(log.find("DoKeyPress(601, -150) negative key refused"), std::string::npos);

  // A key of 150 and more on a solution of the client application goes to
  // the client as it is.
  addBoard(602, 0, zones(13, 5, 0, 0));
  g_nAppRunning = 1;
  DoKeyPress(602, 153);
  const auto frames = takeQueuedFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][3], 153);
  EXPECT_EQ(frames[0][4], 13);
}

TEST_F(HotkeyZonesTest, AppOnlyAndCompoundKeysDependOnTheClientApplication) {
  addBoard(601, 0, zones(2, 5, 0, 0));
  g_nWorkPenID = 3;

  // APPONLY without a client: the client application is started.
  DoKeyPress(601, 1);
  ASSERT_EQ(launcher_->requests().size(), 1u);
  EXPECT_EQ(launcher_->requests()[0].kind, p::RecordingLauncher::Request::Kind::StartProgram);
  EXPECT_TRUE(launcher_->requests()[0].arguments.contains(QStringLiteral("-maxwhitepage")));
  launcher_->clear();
  // ... and the type the file did not name behaves alike; not with OEM software.
  g_nSupportOEMSoftware = 1;
  s_now += 1000;
  DoKeyPress(601, 4);
  EXPECT_TRUE(launcher_->requests().empty());
  g_nSupportOEMSoftware = 0;

  // COMPOUND without a client: its function.
  s_now += 1000;
  DoKeyPress(601, 2);
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Page_Down})});

  // With a client both go to it, at the pending key's pixel.
  g_nAppRunning = 1;
  g_nPreButtonPosFlag = 1;
  g_nPreButtonX = 0x0123;
  g_nPreButtonY = 0x0456;
  s_now += 1000;
  DoKeyPress(601, 2);
  s_now += 1000;
  DoKeyPress(601, 1);
  EXPECT_TRUE(input_->take().empty());
  EXPECT_TRUE(launcher_->requests().empty());
  const auto frames = takeQueuedFrames();
  ASSERT_EQ(frames.size(), 2u);
  const std::vector<unsigned char> compound = {0xF3, 0x0B, 0x10, 2, 2, 0, 0x01, 0x23, 0x04, 0x56, 0xF4};
  const std::vector<unsigned char> appOnly = {0xF3, 0x0B, 0x10, 1, 2, 0, 0x01, 0x23, 0x04, 0x56, 0xF4};
  EXPECT_EQ(frames[0], compound);
  EXPECT_EQ(frames[1], appOnly);
}

TEST_F(HotkeyZonesTest, SolutionsOfTheClientApplicationAndUnknownSolutions) {
  struct Case {
    int solution, manufacture;
    size_t frames;
  };
  const Case cases[] = {{13, 1, 1}, {14, 1, 1}, {17, 1, 1}, {18, 1, 1}, {6, 25, 1}, {6, 1, 0}, {77, 1, 0}};
  g_nAppRunning = 1;
  g_nPreButtonX = 500;
  int comNo = 610;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.solution);
    g_nManufacture = c.manufacture;
    addBoard(++comNo, 0, zones(c.solution, 5, 0, 0));
    s_now += 1000;
    DoKeyPress(comNo, 0);
    const auto frames = takeQueuedFrames();
    ASSERT_EQ(frames.size(), c.frames);
    if (c.frames == 1) {
      // Sent with no position.
      const std::vector<unsigned char> f = {0xF3, 0x0B, 0x10, 0, static_cast<unsigned char>(c.solution), 0, 0, 0, 0, 0,
                                            0xF4};
      EXPECT_EQ(frames[0], f);
    }
  }
  EXPECT_NE(pubLog().find("   Can't find solutionID(77)"), std::string::npos);
  // Solution 6 with another maker is a solution of the file: ENTER.
  EXPECT_EQ(input_->take(), std::vector<DesktopEvent>{chord({XK_Return})});
}

TEST_F(HotkeyZonesTest, BoardButtonsArePressesOfSolutionSixFromOne) {
  const int seq = addBoard(601, 1, zones(0, 0, 0, 0));  // a board without a hotkey solution
  Pub_ProcessButtonData(601, 3);
  EXPECT_EQ(g_nPreButtonNo, 2);
  EXPECT_EQ(g_nPreButtonPosFlag, 3);
  EXPECT_EQ(g_nPenDownFlag[seq][1], 1);

  g_nPreButtonNo = -1;
  for (int button : {0, -1, -2147483647 - 1}) {
    Pub_ProcessButtonData(601, button);
    EXPECT_EQ(g_nPreButtonNo, -1) << button;
  }
  EXPECT_NE(pubLog().find("button -1 of board 601 refused"), std::string::npos);
  Pub_ProcessButtonData(999, 3);
  EXPECT_EQ(g_nPreButtonNo, -1);
}

TEST_F(HotkeyZonesTest, PenTrayEventsGoToTheTestPageOrTheClientLink) {
  const int seq = addBoard(601, 0, zones(2, 5, 0, 0));
  std::vector<std::vector<int>> got;
  QObject receiver;
  QObject::connect(&PUB_SS, &PUBComClass::GetTestPoint, &receiver, [&](int comNo, int type, TESTPOINTINFO i) {
    got.push_back({comNo, type, i.penID, i.MTPenID, i.OrgX, i.OrgY, i.pixX, i.pixY, i.penType, i.inHotkey, i.parm1,
                   i.parm2, i.parm3, i.parm4});
  });

  g_cPool.m_stConnectInfo[seq].comStatus = 2;
  Pub_ProcessPentrayData(601, 3, 44);
  EXPECT_EQ(got, (std::vector<std::vector<int>>{{601, 2, 1, 1, 0, 0, 0, 0, 10, 0, 3, 44, 0, 0}}));

  g_cPool.m_stConnectInfo[seq].comStatus = 1;
  Pub_ProcessPentrayData(601, 1, 0);
  g_cPool.m_stConnectInfo[seq].comStatus = 3;
  Pub_ProcessPentrayData(601, 1, 0);
  EXPECT_TRUE(launcher_->requests().empty());

  // Normal state, no client: the pick starts the application with the pen.
  g_cPool.m_stConnectInfo[seq].comStatus = 0;
  Pub_ProcessPentrayData(601, 1, 5);
  ASSERT_EQ(launcher_->requests().size(), 1u);
  EXPECT_TRUE(launcher_->requests()[0].arguments.contains(QStringLiteral("-redpen")));

  // With a client: status 10 with penSelected * 65536 + parm1.
  g_nAppRunning = 1;
  Pub_ProcessPentrayData(601, 90, 5);
  const auto frames = takeQueuedFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (std::vector<unsigned char>{0xF3, 0x05, 0x11, 90, 0xF4}));

  // Values whose sum does not fit an int are refused.
  Pub_ProcessPentrayData(601, 40000, 0);
  EXPECT_TRUE(takeQueuedFrames().empty());
  EXPECT_NE(pubLog().find("pen-tray values (40000, 0) out of range, refused"), std::string::npos);
}

TEST_F(HotkeyZonesTest, SimulatedPressesReachTheClientOnly) {
  EXPECT_EQ(Pub_SimulateKeyPress(2, 1), SimulatedPress::NoClient);
  EXPECT_TRUE(takeQueuedFrames().empty());

  g_nAppRunning = 1;
  struct Case {
    int solution, button;
    SimulatedPress outcome;
  };
  const Case cases[] = {
      {2, 1, SimulatedPress::Queued},            // APPONLY
      {2, 2, SimulatedPress::Queued},            // COMPOUND
      {2, 0, SimulatedPress::ServiceOnlyKey},    // SERVERONLY
      {2, 5, SimulatedPress::NoSuchKey},         // at the button count
      {2, -1, SimulatedPress::NoSuchKey},        // negative
      {9, 0, SimulatedPress::UnknownSolution},   // unknown solution
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.solution << "/" << c.button);
    EXPECT_EQ(Pub_SimulateKeyPress(c.solution, c.button), c.outcome);
    const auto frames = takeQueuedFrames();
    const bool sent = c.outcome == SimulatedPress::Queued;
    ASSERT_EQ(frames.size(), sent ? 1u : 0u);
    if (sent) {
      EXPECT_EQ(frames[0], (std::vector<unsigned char>{0xF3, 0x0B, 0x10, static_cast<unsigned char>(c.button),
                                                       static_cast<unsigned char>(c.solution), 0, 0, 0, 0, 0, 0xF4}));
    }
  }
  const std::string log = pubLog();
  EXPECT_NE(log.find("Pub_SimulateKeyPress, wrong buttonID(5)(max=5)"), std::string::npos);
  EXPECT_NE(log.find("Pub_SimulateKeyPress, negative buttonID(-1) refused"), std::string::npos);
  EXPECT_NE(log.find("Pub_SimulateKeyPress, Can't find solutionID(9)"), std::string::npos);

  g_nManufacture = 10;
  g_nSupportOEMSoftware = 1;
  EXPECT_EQ(Pub_SimulateKeyPress(2, 1), SimulatedPress::NotForClient);
  EXPECT_TRUE(takeQueuedFrames().empty());
  EXPECT_TRUE(input_->take().empty());
}
