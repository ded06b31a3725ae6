// Two boards feeding points from their receive threads while a third board
// connects, writes and disconnects over and over, the GUI thread changes the
// screens and stores calibrations, and the client application sends its
// setting commands. Run it in a ThreadSanitizer build too
// (TESSALY_SANITIZE=thread): the pipeline's shared state must show no race.
// Afterwards every pen is released and every multi-touch id free.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "PipelineTestSupport.h"
#include "Pub/Output/ClientLink.h"
#include "Pub/Output/LocalTcpService.h"
#include "Pub/Pipeline/CalibrationMapping.h"
#include "Platform/DesktopInput.h"
#include "Platform/RecordingDesktopInput.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"

using namespace pipetest;
namespace p = tessaly::platform;
using tessaly::test::TempAppRoot;

namespace {

// Strokes of one or two pens: contact points moving along, then up reports,
// now and then the thread's own release of all pens.
void feed(int comNo, int parm2, int strokes, const std::atomic<bool>& go) {
  while (!go.load()) std::this_thread::yield();
  for (int s = 0; s < strokes; ++s) {
    const int pens = 1 + s % 2;
    for (int i = 0; i < 12; ++i) {
      advance(3);
      for (int pen = 1; pen <= pens; ++pen)
        Pub_ProcessCursorData(comNo, pen, kContact, 10000 + 400 * i + 3000 * pen, 20000 + 100 * s % 20000, 500,
                              parm2, 0, 0);
    }
    for (int pen = 1; pen <= pens; ++pen) {
      Pub_ProcessCursorData(comNo, pen, kUp, 14000, 20000, 500, parm2, 0, 0);
      Pub_ProcessCursorData(comNo, pen, kUp, 14000, 20000, 500, parm2, 0, 0);
    }
    if (s % 5 == 4) Pub_PenLeftBoard(comNo, 0, 0, 0);
    advance(150);
  }
}

}  // namespace

TEST(PipelineStress, TwoBoardsFeedWhileAThirdConnectsAndDisconnects) {
  TempAppRoot root(0);
  PipelineSettings settings;
  auto input = std::make_unique<p::RecordingDesktopInput>();
  p::RecordingDesktopInput* recorded = input.get();
  p::installDesktopInput(std::move(input));

  ASSERT_EQ(connectFromScanThread(boardRecord(3, 0, "PIPE-STRESS-00001")), 0);  // IR, remembered by serial number
  ASSERT_EQ(connectFromScanThread(boardRecord(4, 1)), 0);  // EM
  std::atomic<bool> go{false};
  // Each waits for the start, then runs its whole share: their end is
  // bounded as long work.
  const auto letGo = [&] { go = true; };
  using tessaly::test::EndingThread;
  using tessaly::test::kLongWaitMs;
  EndingThread irBoard("the IR board", letGo, kLongWaitMs);
  EndingThread emBoard("the EM board", letGo, kLongWaitMs);
  EndingThread scan("the scan", letGo, kLongWaitMs);
  EndingThread gui("the GUI", letGo, kLongWaitMs);
  EndingThread client("the client", letGo, kLongWaitMs);
  irBoard.start([&] {
    feed(3, 0, 200, go);
    Pub_BoardDisconnected(3);
  });
  emBoard.start([&] {
    feed(4, 1, 200, go);
    Pub_BoardDisconnected(4);
  });
  scan.start([&] {
    while (!go.load()) std::this_thread::yield();
    for (int cycle = 0; cycle < 60; ++cycle) {
      const int comNo = 5 + cycle % 2;
      if (Pub_BoardConnected(boardRecord(comNo, 7), noHotkeys(), tagFreqInfo{}) != 0) continue;
      for (int i = 0; i < 6; ++i) {
        Pub_ProcessCursorData(comNo, 1, kContact, 30000 + 200 * i, 30000, 500, i % 2, 0, 0);
        advance(2);
      }
      if (cycle % 3 == 0) Pub_StartTestMode(0);
      if (cycle % 3 == 0) Pub_EndTestMode(0);
      Pub_BoardDisconnected(comNo);
    }
  });
  gui.start([&] {
    while (!go.load()) std::this_thread::yield();
    tagPoint cal[CALIBRATE_POINT_NUM];
    identityCalibration(cal);
    for (int i = 0; i < 60; ++i) {
      tessaly::ScreenLayout screens;
      screens.primary = i % 2;
      screens.screens = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
      screens.virtualDesktop = QRect(0, 0, 3200, 1080);
      tessaly::applyScreenLayout(screens);
      Pub_SetScreenParm(3 + i % 2, 1280, 1024, 0, 0);
      Pub_SaveCalibrateParm(3 + i % 2, CALIBRATE_POINT_NUM, cal, 0);
      std::this_thread::yield();
    }
  });
  client.start([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      const unsigned char v = static_cast<unsigned char>(i % 2);
      // Language, mouse control, rover control, board type.
      unsigned char frames[] = {0xF3, 0x05, 0x06, static_cast<unsigned char>(1 + v), 0xF4,
                                0xF3, 0x07, 0x07, 0x01, v, v, 0xF4,
                                0xF3, 0x05, 0x08, v, 0xF4,
                                0xF3, 0x04, 0x04, 0xF4};
      ProcessReceivedData(frames, static_cast<int>(sizeof frames));
      std::this_thread::yield();
    }
  });
  go = true;
  irBoard.join();
  emBoard.join();
  scan.join();
  gui.join();
  client.join();
  while (GetSendBufferCount() > 0) FreeSendBuffer();

  EXPECT_EQ(g_cPool.m_nTotalNum.load(), 0);
  EXPECT_FALSE(recorded->events().empty()) << "points reached the desktop";
  for (int seq = 0; seq < MAX_CONNECT_NUM; ++seq)
    for (int pen = 0; pen < PUB_MAX_PEN_NUM; ++pen) {
      EXPECT_EQ(g_nPenLeftBoard[seq][pen], 1) << "slot " << seq << " pen " << pen;
      EXPECT_EQ(g_nMTPenID[seq][pen], 0) << "slot " << seq << " pen " << pen;
    }
  for (int id = 1; id < PUB_MAX_PEN_NUM; ++id) EXPECT_EQ(g_nMTPenSlot[id], 0) << "multi-touch id " << id;
  EXPECT_EQ(g_nWorkPenID, 0);
  EXPECT_EQ(g_nIRDataSeq, 0);
}
