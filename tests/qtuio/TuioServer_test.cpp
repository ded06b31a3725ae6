#include "qtuio/QTuioServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Com/DeviceGlobals.h"
#include "Com/TuioControl.h"
#include "qtuio/OscTestReceiver.h"
#include "support/EndingThread.h"
#include "support/TempAppRoot.h"

namespace {

// Session time in microseconds, driven by the tests.
std::atomic<long long> g_nowMicros{0};
TUIO::TuioTime fakeSessionTime() {
  const long long us = g_nowMicros.load();
  return TUIO::TuioTime(static_cast<long>(us / 1000000), static_cast<long>(us % 1000000));
}
void setNow(double seconds) { g_nowMicros = static_cast<long long>(seconds * 1e6 + 0.5); }

constexpr const char* kCur = "/tuio/2Dcur";
constexpr const char* kObj = "/tuio/2Dobj";
// Long enough for a datagram on loopback to arrive; used to see that nothing came.
constexpr int kQuietMs = 150;

struct Touch {
  int id;
  float x;
  float y;
};

// One frame of a board (registry slot 0 unless given).
void frame(QTuioServer& server, const std::vector<Touch>& touches, int n = -2, int board = 0) {
  std::vector<tagTouchPoint> points;
  for (const Touch& t : touches) points.push_back(tagTouchPoint{t.id, 1, 0, 0, t.x, t.y});
  if (points.empty()) points.push_back(tagTouchPoint{});
  server.ProcessTouchCursors(board, points.data(), n == -2 ? static_cast<int>(touches.size()) : n);
}

class TuioServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TUIO::setSessionClockForTesting(fakeSessionTime);
    setNow(1000.1);
    ASSERT_TRUE(rx.isBound());
    server = std::make_unique<QTuioServer>();
  }
  void TearDown() override {
    server.reset();
    TUIO::setSessionClockForTesting(nullptr);
  }
  // Starts towards the receiver and consumes the new target's empty bundles.
  void start() {
    server->startServer("127.0.0.1", rx.port());
    ASSERT_TRUE(server->isStarted());
    OscDatagram d;
    ASSERT_TRUE(rx.receive(d));
    ASSERT_TRUE(d.isEmptyBundle(kCur));
    ASSERT_TRUE(rx.receive(d));
    ASSERT_TRUE(d.isEmptyBundle(kObj));
  }
  OscDatagram next() {
    OscDatagram d;
    EXPECT_TRUE(rx.receive(d)) << "no datagram";
    return d;
  }

  OscTestReceiver rx;
  std::unique_ptr<QTuioServer> server;
};

TEST_F(TuioServerTest, ANewTargetGetsTheEmptyBundlesAtOnce) {
  server->startServer("127.0.0.1", rx.port());
  OscDatagram cur = next();
  EXPECT_TRUE(cur.isBundle);
  EXPECT_EQ(cur.timeTag, 1u);  // immediately
  EXPECT_TRUE(cur.isEmptyBundle(kCur));
  OscDatagram obj = next();
  EXPECT_TRUE(obj.isEmptyBundle(kObj));
  EXPECT_EQ(obj.sourcePort, cur.sourcePort);
}

TEST_F(TuioServerTest, AddUpdateAndRemoveCursors) {
  start();
  // Two contacts arrive: two new cursors, session ids 0 and 1, frame 0.
  setNow(1000.2);
  frame(*server, {{1, 0.25f, 0.5f}, {2, 0.75f, 0.125f}});
  OscDatagram d = next();
  ASSERT_EQ(d.messages.size(), 4u);
  EXPECT_EQ(d.messages[0].command(), "alive");
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]->intArg(1), 0);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), 0.25f);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(3), 0.5f);
  EXPECT_EQ(sets[1]->intArg(1), 1);
  EXPECT_FLOAT_EQ(sets[1]->floatArg(2), 0.75f);
  EXPECT_FLOAT_EQ(sets[1]->floatArg(3), 0.125f);
  EXPECT_EQ(d.messages[3].command(), "fseq");
  EXPECT_EQ(d.fseq(), 0);
  for (const OscMessage& m : d.messages) EXPECT_EQ(m.address, kCur);

  // Contact 1 moves 0.05 in x within 100 ms; contact 2 stays.
  setNow(1000.3);
  frame(*server, {{1, 0.30f, 0.5f}, {2, 0.75f, 0.125f}});
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  sets = d.all("set");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0]->args.size(), 7u);
  EXPECT_EQ(sets[0]->intArg(1), 0);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), 0.30f);
  EXPECT_NEAR(sets[0]->floatArg(4), 0.5f, 1e-3);  // x velocity per second
  EXPECT_NEAR(sets[0]->floatArg(5), 0.0f, 1e-3);
  EXPECT_NEAR(sets[0]->floatArg(6), 5.0f, 1e-2);  // from rest to 0.5/s in 0.1 s
  EXPECT_EQ(d.fseq(), 1);

  // Contact 1 lifts: its cursor is removed, nothing is set.
  setNow(1000.4);
  frame(*server, {{2, 0.75f, 0.125f}});
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(d.all("set").empty());
  EXPECT_EQ(d.fseq(), 2);

  // n of 0 ends every cursor.
  setNow(1000.5);
  frame(*server, {}, 0);
  d = next();
  EXPECT_TRUE(d.alive().empty());
  EXPECT_TRUE(d.all("set").empty());
  EXPECT_EQ(d.fseq(), 3);

  // A returning id is a new cursor with the next session id.
  setNow(1000.6);
  frame(*server, {{1, 0.1f, 0.1f}});
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{2}));
  EXPECT_EQ(d.fseq(), 4);
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
}

// Two boards (registry slots 0 and 1) both touched with contact id 1: each
// board's frames keep the other's cursor, session ids never repeat, and an
// empty frame of one board ends only that board's cursors.
TEST_F(TuioServerTest, TwoBoardsFramesKeepEachOthersCursors) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.25f, 0.5f}, {2, 0.3f, 0.3f}}, -2, 0);
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  frame(*server, {{1, 0.75f, 0.5f}}, -2, 1);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1, 2}));
  auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]->intArg(1), 2);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), 0.75f);

  // Board 0 moves its contact 1: only its own cursor moves.
  setNow(1000.3);
  frame(*server, {{1, 0.30f, 0.5f}, {2, 0.3f, 0.3f}}, -2, 0);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1, 2}));
  sets = d.all("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]->intArg(1), 0);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), 0.30f);

  // Board 1 unchanged within the second: no change, nothing sent.
  frame(*server, {{1, 0.75f, 0.5f}}, -2, 1);
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());

  // Board 1 lifts: its cursor ends, board 0's stay.
  setNow(1000.4);
  frame(*server, {}, 0, 1);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(d.all("set").empty());
  // Board 1 touches again: a new cursor with a fresh session id.
  frame(*server, {{1, 0.6f, 0.6f}}, -2, 1);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1, 3}));
}

// endBoard ends exactly that board's cursors with a frame whose alive set no
// longer holds them; a board without cursors, a second call and a stopped
// server send nothing.
TEST_F(TuioServerTest, EndBoardEndsOnlyThatBoardsCursors) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.1f, 0.1f}, {2, 0.2f, 0.2f}}, -2, 3);
  next();
  frame(*server, {{1, 0.5f, 0.5f}}, -2, 4);
  next();
  frame(*server, {{1, 0.9f, 0.9f}}, -2, 5);
  EXPECT_EQ(next().alive(), (std::vector<int32_t>{0, 1, 2, 3}));

  server->endBoard(4);
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_TRUE(d.all("set").empty());
  const int32_t fseq = d.fseq();

  server->endBoard(4);
  server->endBoard(7);
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty()) << "a board without cursors sends nothing";

  server->endBoard(3);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{3}));
  EXPECT_EQ(d.fseq(), fseq + 1);

  // The ended board's next frame starts afresh; the other board is untouched.
  frame(*server, {{1, 0.1f, 0.1f}}, -2, 3);
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{3, 4}));
  ASSERT_EQ(d.all("set").size(), 1u);
  EXPECT_EQ(d.all("set")[0]->intArg(1), 4);

  server->stopServer();
  rx.receiveAll(kQuietMs);
  server->endBoard(3);
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty()) << "stopped: nothing";
}

// Only a dotted IPv4 address is a target: a name is refused with a log line
// and nothing is sent (it would be looked up on the GUI thread).
TEST_F(TuioServerTest, AHostNameIsRefusedWithALogLine) {
  tessaly::test::TempAppRoot root(3);
  for (const char* host : {"localhost", "tuio.example", "127.0.0", "127.0.0.1.1", "256.0.0.1", ""}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(server->startServer(host, rx.port()));
    EXPECT_FALSE(server->isStarted());
    EXPECT_EQ(UseTuioServer_Start(host, rx.port()), -1);
    EXPECT_FALSE(g_com_clsTuioServer.isStarted());
    const QByteArray line = QByteArray("TUIO target ") + host + " is not a dotted IPv4 address, not started";
    EXPECT_TRUE(root.readFile("log/debug_com.txt").contains(line));
  }
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
  EXPECT_TRUE(server->startServer("127.0.0.1", rx.port()));
  EXPECT_TRUE(next().isEmptyBundle(kCur));
}

TEST_F(TuioServerTest, NegativeCountEndsEveryCursor) {
  start();
  setNow(1000.2);
  frame(*server, {{3, 0.5f, 0.5f}});
  next();
  frame(*server, {{3, 0.5f, 0.5f}}, -1);
  OscDatagram d = next();
  EXPECT_TRUE(d.alive().empty());
  EXPECT_TRUE(d.all("set").empty());
}

TEST_F(TuioServerTest, SmallMovesAddUpFromTheLastSentPosition) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}});
  next();
  // 0.002 away: 4e-6 is not above 1e-5, so the frame has no change and,
  // within the same second, sends nothing.
  setNow(1000.3);
  frame(*server, {{1, 0.502f, 0.5f}});
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
  // Another 0.002 the same way: 0.004 from the last sent position.
  setNow(1000.4);
  frame(*server, {{1, 0.504f, 0.5f}});
  OscDatagram d = next();
  auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_FLOAT_EQ(sets[0]->floatArg(2), 0.504f);
}

TEST_F(TuioServerTest, UnchangedFramesAndObjectsAreSentOncePerSecond) {
  start();  // the target's server was built at second 1000
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}});
  EXPECT_EQ(next().all("set").size(), 1u);
  setNow(1000.9);
  frame(*server, {{1, 0.5f, 0.5f}});
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty()) << "same second: nothing";

  setNow(1001.1);
  frame(*server, {{1, 0.5f, 0.5f}});
  OscDatagram cur = next();
  EXPECT_EQ(cur.profile(), kCur);
  EXPECT_EQ(cur.alive(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(cur.all("set").empty());
  EXPECT_EQ(cur.fseq(), 2);
  OscDatagram obj = next();
  EXPECT_EQ(obj.profile(), kObj);
  ASSERT_EQ(obj.messages.size(), 2u);
  EXPECT_EQ(obj.messages[0].command(), "alive");
  EXPECT_EQ(obj.messages[0].args.size(), 1u);
  EXPECT_EQ(obj.fseq(), 2);

  setNow(1001.6);
  frame(*server, {{1, 0.5f, 0.5f}});
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty()) << "both already sent in second 1001";

  // A changed frame in a new second: the cursor bundle, then the object bundle.
  setNow(1002.0);
  frame(*server, {{1, 0.6f, 0.5f}});
  cur = next();
  EXPECT_EQ(cur.profile(), kCur);
  EXPECT_EQ(cur.all("set").size(), 1u);
  obj = next();
  EXPECT_EQ(obj.profile(), kObj);
  EXPECT_EQ(obj.fseq(), cur.fseq());
  // Only an unchanged-frame bundle counts as the cursors' once-a-second
  // resend, so the first unchanged frame of 1002 still repeats the cursors;
  // the objects were already sent in 1002.
  setNow(1002.5);
  frame(*server, {{1, 0.6f, 0.5f}});
  auto rest = rx.receiveAll(kQuietMs);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].profile(), kCur);
  EXPECT_TRUE(rest[0].all("set").empty());
}

TEST_F(TuioServerTest, StopSendsTheEmptyBundlesAndNothingAfter) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}});
  next();
  server->stopServer();
  EXPECT_FALSE(server->isStarted());
  OscDatagram d = next();
  EXPECT_TRUE(d.isEmptyBundle(kCur));
  d = next();
  EXPECT_TRUE(d.isEmptyBundle(kObj));
  setNow(1002.0);
  frame(*server, {{1, 0.7f, 0.5f}});
  frame(*server, {}, 0);
  server->stopServer();  // stopped stays stopped, no bundles
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
}

// NaN or infinity never reaches a client: a new contact with one is not
// added, a known one stays where it was, and the other contacts go out as
// usual.
TEST_F(TuioServerTest, NonFinitePositionsAreRefusedBeforeSending) {
  start();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  setNow(1000.2);
  frame(*server, {{1, 0.25f, 0.5f}, {2, nan, 0.5f}, {3, 0.5f, -inf}});
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0}));
  ASSERT_EQ(d.all("set").size(), 1u);
  setNow(1000.3);
  frame(*server, {{1, inf, 0.75f}, {4, 0.5f, 0.5f}});
  d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  const auto sets = d.all("set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]->intArg(1), 1);
  for (const OscMessage& m : d.messages) {
    for (const OscArg& a : m.args) EXPECT_TRUE(std::isfinite(a.f));
  }
}

// The quit's shutdown: stopped with its empty bundles, and no later start
// (a settings reload, a late thread) makes it send again.
TEST_F(TuioServerTest, AfterTheShutdownNothingStartsOrSendsAgain) {
  start();
  server->shutdown();
  EXPECT_FALSE(server->isStarted());
  EXPECT_TRUE(next().isEmptyBundle(kCur));
  EXPECT_TRUE(next().isEmptyBundle(kObj));
  server->startServer("127.0.0.1", rx.port());
  EXPECT_FALSE(server->isStarted());
  frame(*server, {{1, 0.5f, 0.5f}});
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
}

TEST_F(TuioServerTest, RestartAddsAStayingContactAsANewCursor) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}, {2, 0.2f, 0.2f}});
  next();
  server->stopServer();
  rx.receiveAll(kQuietMs);
  start();
  frame(*server, {{2, 0.2f, 0.2f}});
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0}));  // session ids from 0 again
  ASSERT_EQ(d.all("set").size(), 1u);
  EXPECT_EQ(d.fseq(), 0);
}

TEST_F(TuioServerTest, AStartedServerKeepsItsTarget) {
  start();
  OscTestReceiver other;
  ASSERT_TRUE(other.isBound());
  server->startServer("127.0.0.1", other.port());
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}});
  EXPECT_EQ(next().all("set").size(), 1u);
  EXPECT_TRUE(other.receiveAll(kQuietMs).empty());
}

TEST_F(TuioServerTest, TenCursorsFitInOneBundle) {
  start();
  std::vector<Touch> touches;
  for (int id = 1; id <= 10; ++id) touches.push_back({id, id / 20.0f, 0.5f});
  setNow(1000.2);
  frame(*server, touches);
  auto all = rx.receiveAll(kQuietMs);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].alive().size(), 10u);
  EXPECT_EQ(all[0].all("set").size(), 10u);
}

TEST_F(TuioServerTest, AFullBundleIsClosedAndContinuedWithTheSameAlive) {
  start();
  std::vector<Touch> touches;
  for (int id = 1; id <= 30; ++id) touches.push_back({id, id / 40.0f, 0.5f});
  setNow(1000.2);
  frame(*server, touches);
  auto all = rx.receiveAll(kQuietMs);
  ASSERT_GE(all.size(), 2u);
  size_t sets = 0;
  for (const OscDatagram& d : all) {
    EXPECT_LE(d.size, 1500u);
    EXPECT_EQ(d.alive(), all[0].alive());
    EXPECT_EQ(d.alive().size(), 30u);
    EXPECT_EQ(d.fseq(), 0);
    sets += d.all("set").size();
  }
  EXPECT_EQ(sets, 30u);
}

TEST_F(TuioServerTest, ARepeatedIdIsTakenOnce) {
  start();
  setNow(1000.2);
  // Unfilled records of a decoder all hold id 0.
  std::vector<tagTouchPoint> points = {{0, 0, 0, 0, 0.f, 0.f}, {0, 0, 0, 0, 0.f, 0.f}, {5, 1, 0, 0, 0.3f, 0.3f}};
  server->ProcessTouchCursors(0, points.data(), 3);
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(d.all("set").size(), 2u);
}

TEST_F(TuioServerTest, AFrameTooLargeToEncodeIsDroppedWithoutEscaping) {
  start();
  // 400 cursors make an "alive" message larger than a 1500-byte packet.
  std::vector<Touch> touches;
  for (int id = 1; id <= 400; ++id) touches.push_back({id, 0.5f, 0.5f});
  setNow(1000.2);
  EXPECT_NO_THROW(frame(*server, touches));
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
  // The next frame removes 399 of them and fits again.
  frame(*server, {{7, 0.5f, 0.5f}});
  OscDatagram d = next();
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{6}));
}

TEST_F(TuioServerTest, PortsOutsideTheUdpRangeAreRefused) {
  for (int port : {0, -1, 65536, 70000}) {
    server->startServer("127.0.0.1", port);
    EXPECT_FALSE(server->isStarted()) << port;
  }
  server->startServer(nullptr, rx.port());
  EXPECT_FALSE(server->isStarted());
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
}

TEST_F(TuioServerTest, StopWhileReceiveThreadsSendIsSafe) {
  std::atomic<bool> done{false};
  std::vector<std::unique_ptr<tessaly::test::EndingThread>> threads;
  for (int t = 0; t < 3; ++t) {
    threads.push_back(std::make_unique<tessaly::test::EndingThread>("receive thread " + std::to_string(t),
                                                                    [&] { done = true; }));
    threads.back()->start([&, t] {
      int k = 0;
      while (!done.load()) {
        std::vector<tagTouchPoint> points = {{1 + t, 1, 0, 0, (k % 100) / 100.0f, 0.5f}};
        server->ProcessTouchCursors(t, points.data(), (k % 7 == 0) ? 0 : 1);
        ++k;
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    server->startServer("127.0.0.1", rx.port());
    std::this_thread::yield();
    server->stopServer();
    rx.drain();
  }
  done = true;
  for (auto& t : threads) t->join();
  EXPECT_FALSE(server->isStarted());
}

TEST_F(TuioServerTest, DestroyingAStartedServerStopsItFirst) {
  start();
  setNow(1000.2);
  frame(*server, {{1, 0.5f, 0.5f}});
  next();
  server.reset();
  OscDatagram d = next();
  EXPECT_TRUE(d.isEmptyBundle(kCur));
  d = next();
  EXPECT_TRUE(d.isEmptyBundle(kObj));
}

// The functions for the settings code act on the global server.
TEST_F(TuioServerTest, UseTuioServerStartAndStop) {
  EXPECT_EQ(UseTuioServer_Start(nullptr, rx.port()), -1);
  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", 0), -1);
  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", -1), -1);
  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", 65536), -1);
  EXPECT_FALSE(g_com_clsTuioServer.isStarted());
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());

  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", rx.port()), 0);
  EXPECT_TRUE(g_com_clsTuioServer.isStarted());
  EXPECT_TRUE(next().isEmptyBundle(kCur));
  EXPECT_TRUE(next().isEmptyBundle(kObj));

  OscTestReceiver other;
  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", other.port()), 0);  // keeps the old target
  EXPECT_EQ(UseTuioServer_Start("127.0.0.1", 70000), -1);
  EXPECT_TRUE(g_com_clsTuioServer.isStarted()) << "a refused start leaves a running server";

  EXPECT_EQ(UseTuioServer_Stop(), 0);
  EXPECT_FALSE(g_com_clsTuioServer.isStarted());
  EXPECT_TRUE(next().isEmptyBundle(kCur));
  EXPECT_TRUE(next().isEmptyBundle(kObj));
  EXPECT_EQ(UseTuioServer_Stop(), 0);
  EXPECT_TRUE(rx.receiveAll(kQuietMs).empty());
  EXPECT_TRUE(other.receiveAll(0).empty());
}

}  // namespace
