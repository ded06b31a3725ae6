#include "Pub/Output/ClientLink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Settings/SettingsGlobals.h"
#include "Platform/Launcher.h"
#include "Pub/ConnectPool.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/PipelineState.h"
#include "support/ConnectLimit.h"
#include "support/LoopbackClient.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"

using tessaly::platform::RecordingLauncher;
using tessaly::test::LoopbackClient;
using tessaly::test::TempAppRoot;

namespace {

using tessaly::test::takeQueuedFrames;

using Bytes = std::vector<unsigned char>;

std::string hex(const Bytes& b) {
  std::string out;
  char t[4];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02X ", c);
    out += t;
  }
  return out;
}

std::string hex(const std::vector<Bytes>& frames) {
  std::string out;
  for (const Bytes& f : frames) out += "[" + hex(f) + "]";
  return out;
}

using tessaly::test::waitUntil;

const Bytes kHeartbeat{0xF3, 0x04, 0x01, 0xF4};

// Restores every global these tests change.
struct GlobalsGuard {
  int language = g_nLanguage, langtype = g_nLangtype;
  int rightClick = g_nRightClick, doubleClick = g_nDoubleClick, roverFlag = g_nRoverFlag;
  int leftClick = g_nLeftClick.load(), roverMode = g_nRoverProcessMode.load(), appState = g_nAppState.load();
  int howToStart = g_nHowToStartApp, oem = g_nSupportOEMSoftware, workPen = g_nWorkPenID;
  char appPath[TESSALY_PATH_LEN];
  GlobalsGuard() { memcpy(appPath, g_szAppPath, sizeof appPath); }
  ~GlobalsGuard() {
    g_nLanguage = language;
    g_nLangtype = langtype;
    g_nRightClick = rightClick;
    g_nDoubleClick = doubleClick;
    g_nRoverFlag = roverFlag;
    g_nLeftClick = leftClick;
    g_nRoverProcessMode = roverMode;
    g_nAppState = appState;
    g_nHowToStartApp = howToStart;
    g_nSupportOEMSoftware = oem;
    g_nWorkPenID = workPen;
    memcpy(g_szAppPath, appPath, sizeof appPath);
  }
};

tagConnectInfo board(int comNo, int boardType, int width, int height, int startX, int startY) {
  tagConnectInfo c;
  memset(&c, 0, sizeof c);
  c.comNo = comNo;
  c.boardType = boardType;
  c.FlashUsedTimes = -1;
  c.ActScreenX = width;
  c.ActScreenY = height;
  c.ActScreenStartX = startX;
  c.ActScreenStartY = startY;
  return c;
}

tagHotKeyInfo layout(int expressKey) {
  tagHotKeyInfo h;
  memset(&h, 0, sizeof h);
  h.expressKey = expressKey;
  return h;
}

class ClientLink : public ::testing::Test {
 protected:
  // Several boards are connected at once.
  tessaly::test::ConnectLimitScope connectLimit_{MAX_CONNECT_NUM};
  void SetUp() override {
    ASSERT_EQ(g_cPool.m_nTotalNum.load(), 0) << "registry not empty at start";
    InstallClientLinkHandler();
    g_nAppState = 3;
    g_nWorkPenID = 0;
    for (auto& slot : g_nPenState)
      for (auto& pen : slot) pen = 3;
    auto recorder = std::make_unique<RecordingLauncher>();
    launcher_ = recorder.get();
    tessaly::platform::installLauncher(std::move(recorder));
  }
  void TearDown() override {
    client_.disconnect();
    EndSocketThread();
    for (int comNo : boards_) g_cPool.RemoveFromPool(comNo);
    tessaly::platform::installLauncher(tessaly::platform::createLinuxLauncher());
  }

  void addBoard(const tagConnectInfo& info, int expressKey = 0) {
    tagFreqInfo f;
    memset(&f, 0, sizeof f);
    ASSERT_EQ(g_cPool.AddToPool(info, layout(expressKey), f), 0);
    boards_.push_back(info.comNo);
  }

  // Starts the service on a port of the system's choice and connects a client.
  void connectClient() {
    StartSocketThreadOnPort(0);  // a running service is kept
    ASSERT_TRUE(waitUntil([] { return GetSocketListenPort() != 0; }));
    ASSERT_TRUE(client_.connectTo(GetSocketListenPort())) << strerror(errno);
    ASSERT_TRUE(waitUntil([] { return IsAppRuning() == 1; }));
  }

  void sendBytes(const Bytes& bytes) { ASSERT_TRUE(client_.sendBytes(bytes)); }

  std::string log() const { return QString::fromUtf8(root_.readFile("log/debug_pub.txt")).toStdString(); }

  TempAppRoot root_{6};
  GlobalsGuard guard_;
  RecordingLauncher* launcher_ = nullptr;
  std::vector<int> boards_;
  LoopbackClient client_;
};

// --- frames from the client ---

TEST_F(ClientLink, RepliesToHeartbeatStatusAndBoardTypeByteForByte) {
  connectClient();
  sendBytes(kHeartbeat);
  EXPECT_EQ(hex(client_.readFrame()), hex(kHeartbeat));
  sendBytes({0xF3, 0x04, 0x02, 0xF4});
  EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x05, 0x03, 0x00, 0xF4}));

  // Board types 1, 7, 10 and 12 are all reported as 1; the express key of
  // slot 0's layout follows.
  struct Case {
    int type, expressKey;
    unsigned char reported;
  };
  const Case cases[] = {{7, 9, 0x01}, {2, 3, 0x02}, {12, 0, 0x01}, {13, 5, 0x0D}, {10, 1, 0x01}, {0, 2, 0x00}};
  for (const Case& c : cases) {
    addBoard(board(601, c.type, 1920, 1080, 0, 0), c.expressKey);
    addBoard(board(3, 0, 1920, 1080, 0, 0));
    sendBytes({0xF3, 0x04, 0x04, 0xF4});
    EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x06, 0x05, c.reported, static_cast<unsigned char>(c.expressKey), 0xF4}))
        << "board type " << c.type;
    sendBytes({0xF3, 0x04, 0x02, 0xF4});
    EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x05, 0x03, 0x02, 0xF4}));
    g_cPool.RemoveFromPool(601);
    g_cPool.RemoveFromPool(3);
  }
  boards_.clear();
  EXPECT_NE(log().find("Got Client: heat-beat, return 4 bytes"), std::string::npos);
  EXPECT_NE(log().find("Got Client: connect status request, return 5 bytes"), std::string::npos);
  EXPECT_NE(log().find("Got Client: board-type request, return 6 bytes"), std::string::npos);
}

// Slot 0 is free once its board left; the board in slot 1 answers.
TEST_F(ClientLink, BoardTypeRequestIsAnsweredFromAConnectedSlot) {
  connectClient();
  addBoard(board(601, 2, 1920, 1080, 0, 0), 3);
  addBoard(board(3, 13, 1920, 1080, 0, 0), 5);
  ASSERT_EQ(g_cPool.GetSeq(601), 0);
  ASSERT_EQ(g_cPool.GetSeq(3), 1);
  g_cPool.RemoveFromPool(601);
  sendBytes({0xF3, 0x04, 0x04, 0xF4});
  EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x06, 0x05, 0x0D, 0x05, 0xF4}));
}

TEST_F(ClientLink, TwoFramesInOneChunkAreBothAnswered) {
  connectClient();
  sendBytes({0xF3, 0x04, 0x02, 0xF4, 0xF3, 0x04, 0x01, 0xF4});
  EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x05, 0x03, 0x00, 0xF4}));
  EXPECT_EQ(hex(client_.readFrame()), hex(kHeartbeat));
}

TEST_F(ClientLink, GarbageBetweenFramesIsSkippedRunByRun) {
  connectClient();
  // Stray bytes, a head whose length points at no end byte, a zero length,
  // then a status request, more garbage and a heartbeat.
  sendBytes({0x00, 0x55, 0xF3, 0x04, 0x01, 0x00, 0xF3, 0x00, 0xF3, 0x04, 0x02, 0xF4, 0xAA, 0xF4, 0xF3, 0x04, 0x01,
             0xF4});
  EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x05, 0x03, 0x00, 0xF4}));
  EXPECT_EQ(hex(client_.readFrame()), hex(kHeartbeat));
  // Nothing else was answered: the next reply is the next request's.
  sendBytes({0xF3, 0x04, 0x02, 0xF4});
  EXPECT_EQ(hex(client_.readFrame()), hex({0xF3, 0x05, 0x03, 0x00, 0xF4}));
  // One line per run.
  const std::string text = log();
  EXPECT_NE(text.find("Got Client: Invalid header(00), 2 bytes skipped"), std::string::npos);
  EXPECT_NE(text.find("Got Client: Invalid header(04), 3 bytes skipped"), std::string::npos);
  EXPECT_NE(text.find("Got Client: Invalid ender(00)"), std::string::npos);
  EXPECT_NE(text.find("Got Client: Invalid header(AA), 2 bytes skipped"), std::string::npos);
}

// A client that leaves in the middle of a frame leaves nothing behind: the
// next client's first request is answered at once.
TEST_F(ClientLink, AFrameLeftUnfinishedByAClientThatWentDoesNotDelayTheNext) {
  connectClient();
  sendBytes({0xF3, 0xFF, 0x01});  // announces 255 bytes
  ASSERT_TRUE(waitUntil([&] { return log().find("Received(len:3)") != std::string::npos; }));
  client_.disconnect();
  ASSERT_TRUE(waitUntil([] { return IsAppRuning() == 0; }));
  connectClient();
  sendBytes(kHeartbeat);
  EXPECT_EQ(hex(client_.readFrame()), hex(kHeartbeat));
}

TEST_F(ClientLink, BoardTypeRequestWithoutBoardEndsTheChunkUnanswered) {
  connectClient();
  sendBytes({0xF3, 0x04, 0x04, 0xF4, 0xF3, 0x04, 0x02, 0xF4});
  // The next request must arrive in a chunk of its own.
  ASSERT_TRUE(waitUntil([&] { return log().find("Received(len:8)") != std::string::npos; }));
  // The status request behind it was not parsed: the first reply is the
  // heartbeat's.
  EXPECT_TRUE(client_.framesSoFar().empty());
}

// Parsing without the service: replies stay in the send ring.
class ClientLinkParser : public ::testing::Test {
 protected:
  void SetUp() override { EndSocketThread(); }
  void TearDown() override { EndSocketThread(); }
  void parse(Bytes chunk) { ProcessReceivedData(chunk.data(), static_cast<int>(chunk.size())); }
  TempAppRoot root_{6};
  GlobalsGuard guard_;
};

// TCP keeps no message boundaries: a frame split over two reads is joined.
TEST_F(ClientLinkParser, AFrameSplitOverTwoReadsIsJoinedWithTheNext) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    std::vector<Bytes> replies;
  };
  const Bytes statusReply = {0xF3, 0x05, 0x03, 0x00, 0xF4};
  Bytes longChunk(1021, 0x00);  // a heartbeat straddling the 1024-byte read
  longChunk.insert(longChunk.end(), {0xF3, 0x04, 0x01});
  const Case cases[] = {
      {"a heartbeat as 2 + 2 bytes", {{0xF3, 0x04}, {0x01, 0xF4}}, {kHeartbeat}},
      {"a head byte alone, then the rest", {{0xF3}, {0x04, 0x01, 0xF4}}, {kHeartbeat}},
      {"one byte at a time", {{0xF3}, {0x04}, {0x02}, {0xF4}}, {statusReply}},
      {"a whole frame, then one cut after its command", {{0xF3, 0x04, 0x01, 0xF4, 0xF3, 0x04, 0x02}, {0xF4}},
       {kHeartbeat, statusReply}},
      {"straddling a full read", {longChunk, {0xF4}}, {kHeartbeat}},
      {"the rest followed by a whole frame", {{0xF3, 0x04}, {0x01, 0xF4, 0xF3, 0x04, 0x02, 0xF4}},
       {kHeartbeat, statusReply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Bytes& chunk : c.chunks) parse(chunk);
    EXPECT_EQ(hex(takeQueuedFrames()), hex(c.replies));
  }
}

// What is kept is bounded by one frame: a head whose length points past a
// stream of garbage is given up once the bytes show no end byte there, and
// the frames behind it are still found.
TEST_F(ClientLinkParser, AKeptTailIsAtMostOneFrameAndGarbageBehindItIsSkipped) {
  parse({0xF3, 0xFF, 0x01});  // claims 255 bytes
  Bytes garbage(400, 0x11);
  parse(garbage);
  parse({0xF3, 0x04, 0x01, 0xF4});
  EXPECT_EQ(hex(takeQueuedFrames()), hex(std::vector<Bytes>{kHeartbeat}));
  EXPECT_NE(QString::fromUtf8(root_.readFile("log/debug_pub.txt")).indexOf("Got Client: Invalid ender(11)"), -1);
}

TEST_F(ClientLinkParser, SettingCommandsStoreTheirBytesAndShortFramesAreIgnored) {
  g_nLanguage = 1;
  g_nLangtype = 0;
  g_nLeftClick = 1;
  g_nRightClick = 0;
  g_nDoubleClick = 1;
  g_nRoverFlag = 1;
  g_nRoverProcessMode = 1;
  // Frames whose length does not cover their values change nothing.
  parse({0xF3, 0x04, 0x06, 0xF4, 0xF3, 0x06, 0x07, 0x00, 0x00, 0xF4, 0xF3, 0x04, 0x08, 0xF4, 0xF3, 0x04, 0x09, 0xF4});
  EXPECT_EQ(g_nLanguage, 1);
  EXPECT_EQ(g_nLeftClick.load(), 1);
  EXPECT_EQ(g_nRightClick, 0);
  EXPECT_EQ(g_nDoubleClick, 1);
  EXPECT_EQ(g_nRoverFlag, 1);
  EXPECT_EQ(g_nRoverProcessMode.load(), 1);

  parse({0xF3, 0x05, 0x06, 0x02, 0xF4, 0xF3, 0x07, 0x07, 0x00, 0x01, 0x00, 0xF4, 0xF3, 0x05, 0x08, 0x02, 0xF4, 0xF3,
         0x05, 0x09, 0x00, 0xF4});
  EXPECT_EQ(g_nLanguage, 2);
  EXPECT_EQ(g_nLangtype, 2);  // a client's choice is kept at quit
  EXPECT_EQ(g_nLeftClick.load(), 0);
  EXPECT_EQ(g_nRightClick, 1);
  EXPECT_EQ(g_nDoubleClick, 0);
  EXPECT_EQ(g_nRoverFlag, 2);
  EXPECT_EQ(g_nRoverProcessMode.load(), 0);
  // None of them is answered, nor is an unknown command.
  parse({0xF3, 0x04, 0x33, 0xF4});
  EXPECT_TRUE(takeQueuedFrames().empty());
  EXPECT_NE(QString::fromUtf8(root_.readFile("log/debug_pub.txt")).indexOf("Got Client: invalid pack(33), no return"), -1);
}

// Values a client sends are stored only within their range: a language
// number 1..24, click switches 0..1, scrolling 0..2, rover handling 0..1.
// A frame with one value out of range changes nothing.
TEST_F(ClientLinkParser, SettingValuesOutOfRangeAreRefused) {
  struct Case {
    Bytes frame;
    bool stored;
  } cases[] = {
      {{0xF3, 0x05, 0x06, 0x00, 0xF4}, false}, {{0xF3, 0x05, 0x06, 0x01, 0xF4}, true},
      {{0xF3, 0x05, 0x06, 0x18, 0xF4}, true},  {{0xF3, 0x05, 0x06, 0x19, 0xF4}, false},
      {{0xF3, 0x05, 0x06, 0xE8, 0xF4}, false}, {{0xF3, 0x07, 0x07, 0x01, 0x00, 0x01, 0xF4}, true},
      {{0xF3, 0x07, 0x07, 0x02, 0x00, 0x00, 0xF4}, false}, {{0xF3, 0x07, 0x07, 0x00, 0x02, 0x00, 0xF4}, false},
      {{0xF3, 0x07, 0x07, 0x00, 0x00, 0xFF, 0xF4}, false}, {{0xF3, 0x05, 0x08, 0x00, 0xF4}, true},
      {{0xF3, 0x05, 0x08, 0x02, 0xF4}, true},  {{0xF3, 0x05, 0x08, 0x03, 0xF4}, false},
      {{0xF3, 0x05, 0x09, 0x01, 0xF4}, true},  {{0xF3, 0x05, 0x09, 0x02, 0xF4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.frame));
    // Every value starts where no frame of the table puts it.
    g_nLanguage = 7;
    g_nLeftClick = 5;
    g_nRightClick = 5;
    g_nDoubleClick = 5;
    g_nRoverFlag = 5;
    g_nRoverProcessMode = 5;
    parse(c.frame);
    const int values[] = {g_nLanguage, g_nLeftClick.load(), g_nRightClick, g_nDoubleClick, g_nRoverFlag,
                          g_nRoverProcessMode.load()};
    const int before[] = {7, 5, 5, 5, 5, 5};
    int changed = 0;
    for (int i = 0; i < 6; ++i) changed += values[i] != before[i];
    const int expected = !c.stored ? 0 : (c.frame[2] == 0x07 ? 3 : 1);
    EXPECT_EQ(changed, expected);
    if (c.stored) {
      const int first = c.frame[2] == 0x06 ? g_nLanguage
                        : c.frame[2] == 0x07 ? g_nLeftClick.load()
                        : c.frame[2] == 0x08 ? g_nRoverFlag
                                             : g_nRoverProcessMode.load();
      EXPECT_EQ(first, c.frame[3]);
    }
  }
  EXPECT_NE(QString::fromUtf8(root_.readFile("log/debug_pub.txt"))
                .indexOf("Got Client: pack(06) value 0 out of range 1..24, ignored"),
            -1);
}

// A run of garbage is passed over in one step, up to the next head byte (or
// the chunk's end), with one line giving its length.
TEST_F(ClientLinkParser, ARunOfGarbageIsSkippedInOneStepWithOneLine) {
  Bytes chunk(700, 0x00);
  chunk.insert(chunk.end(), kHeartbeat.begin(), kHeartbeat.end());
  chunk.insert(chunk.end(), 300, 0x55);
  chunk.insert(chunk.end(), kHeartbeat.begin(), kHeartbeat.end());
  parse(chunk);
  parse(Bytes(1024, 0x20));
  EXPECT_EQ(hex(takeQueuedFrames()), hex(std::vector<Bytes>{kHeartbeat, kHeartbeat}));
  const QStringList lines = QString::fromUtf8(root_.readFile("log/debug_pub.txt")).split('\n').filter("Invalid header");
  QStringList texts;
  for (const QString& line : lines) texts << line.section("]", 1);
  EXPECT_EQ(texts, (QStringList{"[ProcessReceivedData()]Got Client: Invalid header(00), 700 bytes skipped",
                                "[ProcessReceivedData()]Got Client: Invalid header(55), 300 bytes skipped",
                                "[ProcessReceivedData()]Got Client: Invalid header(20), 1024 bytes skipped"}));
}

// --- frames to the client ---

TEST_F(ClientLink, PenStrokeLeftOfTheMainScreenGoesOutAsSignedBigEndianPixels) {
  // The board's screen is a 1920 x 1080 screen left of the main one.
  addBoard(board(601, 8, 1920, 1080, -1920, 0));
  connectClient();
  APP_SendPenSignal(601, 2, 3, 100, 100, 0, 0);  // an up without a down: nothing
  APP_SendPenSignal(601, 2, 1, 0, 0, 0, 0);
  APP_SendPenSignal(601, 2, 1, 32768, 65535, 0, 0);
  APP_SendPenSignal(601, 2, 1, 65535, 32768, 0, 0);
  APP_SendPenSignal(601, 2, 3, 65535, 32768, 0, 0);
  APP_SendPenSignal(601, 2, 3, 65535, 32768, 0, 0);  // a second up: nothing
  APP_SendPenSignal(601, 2, 4, 65535, 32768, 0, 0);  // other pen types: nothing
  // x: -1920 = F880, trunc(32768 / 65535 * 1920 - 1920) = -959 = FC41, 65535 -> 0;
  // y: 65535 -> 1080 = 0438, 32768 -> 540 = 021C.
  const std::vector<Bytes> expected{
      {0xF3, 0x0A, 0x41, 0x02, 0x00, 0xF8, 0x80, 0x00, 0x00, 0xF4},
      {0xF3, 0x0A, 0x41, 0x02, 0x02, 0xFC, 0x41, 0x04, 0x38, 0xF4},
      {0xF3, 0x0A, 0x41, 0x02, 0x02, 0x00, 0x00, 0x02, 0x1C, 0xF4},
      {0xF3, 0x0A, 0x41, 0x02, 0x01, 0x00, 0x00, 0x02, 0x1C, 0xF4},
  };
  EXPECT_EQ(hex(client_.framesSoFar()), hex(expected));
  EXPECT_EQ(g_nPenState[0][2], 3);
}

TEST_F(ClientLink, BrushPenFramesCarryStateAndAngle) {
  addBoard(board(3, 2, 1920, 1080, 0, 0));
  connectClient();
  APP_SendPenSignal(3, 1, 13, 0, 0, 0, 0);  // lifted while not in brush mode: nothing
  APP_SendPenSignal(3, 1, 11, 65535, 0, 300, 0);
  EXPECT_EQ(g_nAppState.load(), 11);
  APP_SendPenSignal(3, 1, 11, 0, 65535, 45, 0);
  APP_SendPenSignal(3, 1, 13, 0, 65535, 7, 0);
  EXPECT_EQ(g_nAppState.load(), 3);
  const std::vector<Bytes> expected{
      {0xF3, 0x0B, 0x30, 0x00, 0x07, 0x80, 0x00, 0x00, 0x01, 0x2C, 0xF4},
      {0xF3, 0x0B, 0x30, 0x02, 0x00, 0x00, 0x04, 0x38, 0x00, 0x2D, 0xF4},
      {0xF3, 0x0B, 0x30, 0x01, 0x00, 0x00, 0x04, 0x38, 0x00, 0x07, 0xF4},
  };
  EXPECT_EQ(hex(client_.framesSoFar()), hex(expected));
}

TEST_F(ClientLink, NothingIsQueuedWithoutAClientOrForAnUnknownBoardOrPen) {
  addBoard(board(3, 2, 1920, 1080, 0, 0));
  g_nWorkPenID = 1;
  APP_SendPenSignal(3, 1, 1, 10, 10, 0, 0);
  APP_SendButtonToApp(3, 1, 1, 2, 3, 0, 10, 10);
  APP_SwitchToPen(0, 10, 10);
  APP_EnterSpecialStatus(0, 6, 0);
  EXPECT_EQ(GetSendBufferCount(), 0);
  EXPECT_EQ(g_nAppState.load(), 3);
  EXPECT_EQ(g_nPenState[0][1], 3);

  connectClient();
  APP_SendPenSignal(99, 1, 1, 10, 10, 0, 0);   // not registered
  APP_SendPenSignal(3, 30, 1, 10, 10, 0, 0);   // pen number beyond the table
  APP_SendPenSignal(3, -1, 1, 10, 10, 0, 0);
  EXPECT_TRUE(client_.framesSoFar().empty());
  EXPECT_NE(log().find("APP_SendPenSignal: pen 30 out of range"), std::string::npos);
}

TEST_F(ClientLink, WorkingPenAndHotkeyButtonFrames) {
  connectClient();
  APP_SwitchToPen(0, 100, 200);  // no working pen: nothing
  g_nWorkPenID = 3;
  APP_SwitchToPen(0, 100, 200);
  APP_SendButtonToApp(601, 1, 3, 2, 5, 0, -5, 300);  // a release: nothing
  APP_SendButtonToApp(601, 1, 1, 2, 5, 0, -5, 300);
  APP_SendButtonToApp(601, 1, 1, 7, 12, 2, 40000, -40000);  // clamped to 16 bits
  const std::vector<Bytes> expected{
      {0xF3, 0x05, 0x40, 0x03, 0xF4},
      {0xF3, 0x0B, 0x10, 0x05, 0x02, 0x00, 0xFF, 0xFB, 0x01, 0x2C, 0xF4},
      {0xF3, 0x0B, 0x10, 0x0C, 0x07, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0xF4},
  };
  EXPECT_EQ(hex(client_.framesSoFar()), hex(expected));
}

TEST_F(ClientLink, SpecialStatesFollowTheApplicationMode) {
  connectClient();
  struct Step {
    int status, value;
    Bytes frame;  // empty: nothing sent
    int stateAfter;
  };
  const Step steps[] = {
      {7, 0, {}, 3},                                   // eraser off while normal
      {6, 0, {0xF3, 0x05, 0x21, 0x01, 0xF4}, 6},
      {6, 0, {0xF3, 0x05, 0x21, 0x01, 0xF4}, 6},       // sent again
      {7, 0, {0xF3, 0x05, 0x21, 0x00, 0xF4}, 3},
      {9, 0, {}, 3},
      {8, 0, {0xF3, 0x05, 0x20, 0x01, 0xF4}, 8},
      {8, 0, {}, 8},
      {14, 0, {0xF3, 0x05, 0x20, 0x01, 0xF4}, 14},
      {16, 0, {}, 14},                                 // composite-board choices
      {17, 0, {}, 14},
      {11, 0, {}, 14},
      {12, 0, {}, 14},
      {13, 0, {}, 14},
      {9, 0, {0xF3, 0x05, 0x20, 0x00, 0xF4}, 3},
      {5, 0, {0xF3, 0x04, 0x22, 0xF4}, 3},
      {10, 2 * 65536 + 7, {0xF3, 0x05, 0x11, 0x02, 0xF4}, 3},
      {10, 2 * 65536 + 9, {}, 3},                      // same pen again
      {10, 3 * 65536, {0xF3, 0x05, 0x11, 0x03, 0xF4}, 3},
  };
  std::vector<Bytes> expected;
  for (const Step& s : steps) {
    APP_EnterSpecialStatus(0, s.status, s.value);
    EXPECT_EQ(g_nAppState.load(), s.stateAfter) << "after status " << s.status;
    if (!s.frame.empty()) expected.push_back(s.frame);
  }
  EXPECT_EQ(hex(client_.framesSoFar()), hex(expected));
  EXPECT_TRUE(launcher_->requests().empty());
}

// --- starting the application ---

TEST_F(ClientLink, StartOptionsAndTheSettingsThatForbidAStart) {
  snprintf(g_szAppPath, sizeof g_szAppPath, "%s", "/opt/board app/run \"it\"");
  g_nHowToStartApp = 1;
  g_nSupportOEMSoftware = 0;
  const char* const options[] = {"-maxwhitepage", "-redpen", "-blackpen", "-bluepen", "-rubber"};
  for (int kind = 0; kind < 5; ++kind) APP_Start(kind);
  APP_Start(5);
  APP_Start(-1);
  const auto requests = launcher_->requests();
  ASSERT_EQ(requests.size(), 7u);
  for (int kind = 0; kind < 7; ++kind) {
    EXPECT_EQ(requests[kind].kind, RecordingLauncher::Request::Kind::StartProgram);
    EXPECT_EQ(requests[kind].target, QString("/opt/board app/run \"it\""));
    const QStringList args = kind < 5 ? QStringList{options[kind]} : QStringList{};
    EXPECT_EQ(requests[kind].arguments, args) << "kind " << kind;
  }

  launcher_->clear();
  g_nHowToStartApp = 0;
  APP_Start(0);
  g_nHowToStartApp = 2;
  g_nSupportOEMSoftware = 1;
  APP_Start(0);
  g_nSupportOEMSoftware = 0;
  g_szAppPath[0] = '\0';
  APP_Start(0);
  EXPECT_TRUE(launcher_->requests().empty());
}

TEST_F(ClientLink, BoardArrivalAndPenTrayPickStartTheApplicationWhenTheSettingSaysSo) {
  snprintf(g_szAppPath, sizeof g_szAppPath, "%s", "/opt/app");
  g_nSupportOEMSoftware = 0;
  struct Case {
    int howToStart;
    bool startsOnBoard, startsOnTray;
  };
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, false, false}, {3, true, false}};
  for (const Case& c : cases) {
    g_nHowToStartApp = c.howToStart;
    launcher_->clear();
    WinApp_ConnectedChanged(0);
    WinApp_ConnectedChanged(1);
    auto requests = launcher_->requests();
    ASSERT_EQ(requests.size(), c.startsOnBoard ? 1u : 0u) << "howtostartapp " << c.howToStart;
    if (c.startsOnBoard) {
      EXPECT_EQ(requests[0].arguments, QStringList{"-maxwhitepage"});
    }

    launcher_->clear();
    APP_EnterSpecialStatus(0, 10, 0 * 65536 + 5);  // no pen picked
    APP_EnterSpecialStatus(0, 10, 3 * 65536 + 5);
    requests = launcher_->requests();
    ASSERT_EQ(requests.size(), c.startsOnTray ? 1u : 0u) << "howtostartapp " << c.howToStart;
    if (c.startsOnTray) {
      EXPECT_EQ(requests[0].arguments, QStringList{"-bluepen"});
    }
  }
  // With a client connected the board arrival starts nothing.
  g_nHowToStartApp = 3;
  launcher_->clear();
  connectClient();
  WinApp_ConnectedChanged(1);
  EXPECT_TRUE(launcher_->requests().empty());
}

TEST_F(ClientLink, StartedProgramSeesItsPathWithBlankAndQuoteAsOneArgument) {
  tessaly::platform::installLauncher(tessaly::platform::createLinuxLauncher());
  // A recording script stands in for the application: it writes its own path
  // and every argument, one per line, into a file next to the log folder.
  const QString dir = root_.path() + "/board \"app\" dir";
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString script = dir + "/run app.sh";
  const QString out = root_.path() + "/started.txt";
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.write(QString("out='%1'\n").arg(out).toUtf8());
    f.write("{ echo \"$#\"; echo \"[$0]\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$out.tmp\"\n");
    f.write("mv \"$out.tmp\" \"$out\"\n");
  }
  ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QByteArray path = script.toLocal8Bit();
  ASSERT_LT(path.size(), TESSALY_PATH_LEN);
  snprintf(g_szAppPath, sizeof g_szAppPath, "%s", path.constData());
  g_nHowToStartApp = 1;
  g_nSupportOEMSoftware = 0;

  APP_Start(0);
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out); })) << "the program did not run";
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromLocal8Bit(f.readAll()), QString("1\n[%1]\n[-maxwhitepage]\n").arg(script));
  EXPECT_NE(log().find("fullpath["), std::string::npos);
}

}  // namespace
