// Boards played from another process (behind the HID and USB bridges, on
// serial lines, by their own scans): each is found, and its touches and pen
// strokes reach the X pointer, or TUIO, as an independent client sees them.

#include "ServiceFixture.h"

namespace {

using namespace tessaly::test::service;

TEST_F(ServiceTest, AWhiteboardIsIdentifiedAndItsTouchesMoveThePointer) {
  AppFolder app;
  prepare(app);
  const QString socketPath = app.home() + "/whiteboard.sock";
  Whiteboard board(socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service);
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "HID_Scan", "HID_GetFlashInfo OK"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "comNo:601"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "subType:3175"), nullptr);

  // Each touch moves the X pointer, as an independent client sees it, to
  // the pixel the service computed for it, which is where the calibration
  // puts the touch.
  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  int lastX = 5, lastY = 5;
  // The simulated board's stored calibration sits 300 units right of and 200
  // units above an exact fit, so a touch lands there on the 1280x1024 screen.
  struct Touch {
    const char* command;
    int rawX, rawY;
  };
  for (const Touch& t : {Touch{"touch 16384 16384", 16384, 16384}, Touch{"touch 5000 5000", 5000, 5000}}) {
    const char* touch = t.command;
    const int expectedX = static_cast<int>((t.rawX - 300) / 65535.0 * 1280);
    const int expectedY = static_cast<int>((t.rawY + 200) / 65535.0 * 1024);
    ASSERT_EQ(board.command(touch), "ok touch");
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y)) << touch << " did not move the pointer";
    EXPECT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 1024) << x << ", " << y;
    int loggedX = -1, loggedY = -1;
    lastLoggedPixel(app, loggedX, loggedY);
    EXPECT_EQ(x, loggedX) << touch;
    EXPECT_EQ(y, loggedY) << touch;
    EXPECT_NEAR(x, expectedX, 3) << touch;
    EXPECT_NEAR(y, expectedY, 3) << touch;
    ASSERT_EQ(board.command("up"), "ok up");
    lastX = x;
    lastY = y;
  }
  // A pen held down at the quit: the left button is down for every X client
  // until the quit releases what the service pressed. The quit ends with
  // exit 0 after pointer events, not in an abort from static destructors.
  quitWithPenHeld(board, service, SIGTERM);
}

// A multi-touch frame behind the bridge with TUIO on towards the test's
// receiver on loopback: in every frame the alive set is exactly the touching
// fingers, each finger keeps one session id from down to lift, positions are
// the calibrated ones / 65535 (the simulated frame's stored calibration sits
// a few hundred units off an exact fit), and the X pointer stays put.

TEST_F(SharedNetworkServiceTest, AMultiTouchFrameHandsItsTouchingFingersToTuio) {
  AppFolder app;
  prepare(app);
  OscTestReceiver rx;
  ASSERT_TRUE(rx.isBound());
  // The service shares the test's loopback: nothing that could send beyond it.
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 1);
  app.set("TUIO/IP", "127.0.0.1");
  app.set("TUIO/port", rx.port());
  const QString socketPath = app.home() + "/multitouch.sock";
  BoardPlayer board("tessaly-multitouch", socketPath);
  ASSERT_EQ(board.line(), "listening " + socketPath);

  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  service.shareNetwork();
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  ASSERT_EQ(board.command(QString("ready %1").arg(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  rx.receiveAll(200);

  // The report's own cursor frame: object bundles, and whatever of an earlier
  // frame reaches the receiver late on a busy machine, are passed over.
  int lastFseq = -1;
  auto frame = [&](const QString& fingers) {
    EXPECT_EQ(board.command("report " + fingers), "ok report");
    OscDatagram d;
    do {
      if (!rx.receive(d, kWaitMs)) {
        ADD_FAILURE() << fingers.toStdString() << ": no TUIO frame";
        return OscDatagram();
      }
    } while (d.profile() != "/tuio/2Dcur" || d.fseq() <= lastFseq);
    lastFseq = d.fseq();
    return d;
  };
  OscDatagram d = frame("d:0:16384:16384 d:1:49152:32768");
  ASSERT_EQ(d.alive().size(), 2u);
  const int a = d.alive()[0], b = d.alive()[1];
  ASSERT_EQ(d.all("set").size(), 2u);
  EXPECT_NEAR(d.all("set")[0]->floatArg(2), 0.25f, 0.01f);
  EXPECT_NEAR(d.all("set")[1]->floatArg(3), 0.5f, 0.01f);
  const int fseq = d.fseq();
  d = frame("d:0:16384:16384 u:1:49152:32768");
  EXPECT_EQ(d.alive(), (std::vector<int32_t>{a}));
  EXPECT_GT(d.fseq(), fseq);
  d = frame("d:0:20000:16384 d:1:49152:32768");
  ASSERT_EQ(d.alive().size(), 2u);
  EXPECT_EQ(d.alive()[0], a);
  EXPECT_GT(d.alive()[1], b) << "a finger coming back is a new session";
  d = frame("u:0:20000:16384 u:1:49152:32768");
  EXPECT_TRUE(d.alive().empty());
  int x = 0, y = 0;
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// With TUIO off the default TUIO port hears nothing from the service over its
// start and its quit (a TUIO client there keeps its cursors). Other processes
// may use the port: datagrams are attributed by the service's UDP sockets.
TEST_F(SharedNetworkServiceTest, WithTuioOffTheDefaultTuioPortHearsNothingOverStartAndQuit) {
  AppFolder app;
  prepare(app);
  OscTestReceiver defaultPort(3333);
  ASSERT_TRUE(defaultPort.isBound()) << "127.0.0.1:3333 is taken";
  app.set("LAN/enableLan", 0);
  app.set("TUIO/enabletuio", 0);
  app.set("TUIO/IP", "127.0.0.1");
  app.set("TUIO/port", 3333);
  RuntimeDir runtime;
  Service service(app, *x_, runtime);
  service.shareNetwork();
  defaultPort.drain();
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20)) << "start-up did not reach the event loop";
  const std::set<uint16_t> servicePorts = udpPortsOfProcess(static_cast<pid_t>(service.pid()));
  EXPECT_TRUE(servicePorts.empty()) << "the service holds a UDP socket with TUIO off";
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
  for (const OscDatagram& d : defaultPort.receiveAll(300)) {
    EXPECT_EQ(servicePorts.count(d.sourcePort), 0u) << "a datagram of the service on 3333";
  }
}

// The OEM frame: the scan's OEM step finds it on the node where the other
// HID boards' handshake got no answer, and its fingers move the X pointer to
// the pixel the service computed.
TEST_F(ServiceTest, AnOemFrameIsFoundByItsOwnScanAndMovesThePointer) {
  AppFolder app;
  prepare(app);
  app.set("LAN/enableLan", 0);
  const QString socketPath = app.home() + "/oem.sock";
  BoardPlayer board("tessaly-oem", socketPath);
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
  startWithPlayer(socketPath, board, service, 30000);
  const std::vector<LogLine> log = app.log();
  EXPECT_NE(find(log, "OEM_Scan", "get flash info OK"), nullptr);
  EXPECT_NE(find(log, "Pub_BoardConnected", "subType:3175"), nullptr);

  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  int x = 0, y = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        board.command("report d:0:33000:32000");
        return pointer(x, y) && (x != 5 || y != 5);
      },
      kWaitMs, 20))
      << "the finger did not move the pointer";
  int loggedX = -1, loggedY = -1;
  lastLoggedPixel(app, loggedX, loggedY);
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, loggedX);
  EXPECT_EQ(y, loggedY);
  // The board's stored standard points put its centre point on the screen's centre.
  EXPECT_NEAR(x, 640, 3);
  EXPECT_NEAR(y, 512, 3);
  EXPECT_EQ(board.command("report u:0:33000:32000"), "ok report");
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// Touch-protocol boards of both generations (tessaly-touchboard): each is
// taken in by its own generation's connection from its own flash, and its
// finger moves the X pointer, as an independent client sees it, to the pixel
// the service computed. The simulated boards' stored calibration is an exact
// fit, so a touch lands at its own share of the 1280x1024 screen.
TEST_F(ServiceTest, TouchBoardsOfBothGenerationsConnectAndMoveThePointer) {
  struct Row {
    const char* generation;
    const char* connect;    // the function that took the board in
    const char* connected;  // its line once the board's flash was read
  };
  for (const Row& row : {Row{"2", "HID_ConnectTouchNew", "FU_GetCommCfgInfoFromFlash OK"},
                         Row{"1", "HID_ConnectTouch", "FW_GetFlashInfo OK"}}) {
    SCOPED_TRACE(std::string("generation ") + row.generation);
    AppFolder app;
    prepare(app);
    app.set("LAN/enableLan", 0);
    const QString socketPath = app.home() + "/touchboard.sock";
    BoardPlayer board("tessaly-touchboard", socketPath, {"--generation", row.generation});
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    const std::vector<LogLine> log = app.log();
    EXPECT_NE(find(log, row.connect, row.connected), nullptr);
    EXPECT_NE(find(log, "Pub_BoardConnected", "comNo:601"), nullptr);

    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    int lastX = 5, lastY = 5;
    for (const QPoint raw : {QPoint(16384, 16384), QPoint(49152, 40000)}) {
      const QString touch = QString("touch %1 %2").arg(raw.x()).arg(raw.y());
      ASSERT_EQ(board.command(touch), "ok touch");
      int x = 0, y = 0;
      ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y)) << touch.toStdString() << " did not move the pointer";
      int loggedX = -1, loggedY = -1;
      lastLoggedPixel(app, loggedX, loggedY);
      EXPECT_EQ(x, loggedX) << touch.toStdString();
      EXPECT_EQ(y, loggedY) << touch.toStdString();
      EXPECT_NEAR(x, raw.x() / 65535.0 * 1280, 3) << touch.toStdString();
      EXPECT_NEAR(y, raw.y() / 65535.0 * 1024, 3) << touch.toStdString();
      ASSERT_EQ(board.command("up"), "ok up");
      lastX = x;
      lastY = y;
    }
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// EM pen boards played from another process: a serial board on a
// pseudo-terminal named by TESSALY_SERIAL_PORTS, and HID boards behind the
// bridge (an EM pen board, the combined board of one interface, and the newer
// combined board as two interfaces of one device). A pen stroke reaches the X
// pointer as an independent client sees it: tip down presses and drags to
// where the service put it, the second up report releases, and hovering
// afterwards moves the pointer with no button held.
class EmBoardServiceTest : public ServiceTest {
 protected:
  // Raw pen positions of a stroke's three reports and of a hover after it,
  // right of and below the stroke's end on the screen.
  struct Stroke {
    int x[3], y[3];
    int hoverX, hoverY;
  };
  static constexpr Stroke kStroke{{20000, 24000, 30000}, {20000, 22000, 26000}, 40000, 36000};

  // The stroke, then the hover. The board keeps reporting while the test
  // waits: a pen that falls silent is lifted by the service after 80 ms.
  // With expectRawUnits the board's raw and calibrated units agree: the
  // stroke's end lands on its own pixel.
  void strokeMovesThePointer(tessaly::test::ScriptedProcess& board, const AppFolder& app,
                             bool expectRawUnits = false, const Stroke& stroke = kStroke) {
    auto at = [](const char* what, int x, int y) { return std::string(what) + " " + std::to_string(x) + " " + std::to_string(y); };
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    bool down = false;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(board.command(at("pen", stroke.x[i], stroke.y[i])), "ok pen");
    ASSERT_TRUE(waitUntil(
        [&] {
          board.command(at("pen", stroke.x[2], stroke.y[2]));
          return tessaly::test::leftButtonDown(x_->display(), down) && down;
        },
        kWaitMs, 20))
        << "the tip did not press the left button";
    // Two up reports release. They follow the last tip report at once: a pen
    // that falls silent for 80 ms is lifted by the service instead, and a
    // combined board's pen lifted that way moves the pointer again only after
    // its next contact, so slow checks in between would test another path.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(board.command(at("hover", stroke.x[2], stroke.y[2])), "ok hover");
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && !down; }, kWaitMs, 20))
        << "the up reports did not release";
    int penX = 0, penY = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, penX, penY)) << "the stroke did not move the pointer";
    int loggedX = -1, loggedY = -1;
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(penX, loggedX);
    EXPECT_EQ(penY, loggedY);
    EXPECT_TRUE(penX > 0 && penX < 1279 && penY > 0 && penY < 1023) << penX << ", " << penY;
    if (expectRawUnits) {
      EXPECT_NEAR(penX, stroke.x[2] * 1280.0 / 65535, 2);
      EXPECT_NEAR(penY, stroke.y[2] * 1024.0 / 65535, 2);
    }

    // A hover after the stroke moves the pointer with no button held. When
    // a slow machine let the pen fall silent for 80 ms (before the up reports
    // came, or between them and the hover), the service lifted every pen
    // itself, and then a combined board's pen follows again only from its
    // next contact: that path is not this check's.
    const auto liftedBySilence = [&] {
      for (const LogLine& l : app.log()) {
        if (l.function == "Pub_PenLeftBoard" && l.text.contains("Pub_PenLeftBoard(penID=0, comNo=")) return true;
      }
      return false;
    };
    int hoverX = 0, hoverY = 0;
    bool silenceLift = false;
    ASSERT_TRUE(waitUntil(
        [&] {
          board.command(at("hover", stroke.hoverX, stroke.hoverY));
          if (pointer(hoverX, hoverY) && hoverX != penX && hoverY != penY) return true;
          silenceLift = liftedBySilence();
          return silenceLift;
        },
        kWaitMs, 20))
        << "hovering after the stroke did not move the pointer";
    if (silenceLift) {
      std::cout << "the service lifted the pen after 80 ms of silence; the hover check is left out\n";
      return;
    }
    ASSERT_TRUE(pointerMovedFrom(penX, penY, hoverX, hoverY));
    EXPECT_GT(hoverX, penX) << "the hover is right of the stroke's end";
    EXPECT_GT(hoverY, penY) << "the hover is below the stroke's end";
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(hoverX, loggedX);
    EXPECT_EQ(hoverY, loggedY);
    ASSERT_TRUE(tessaly::test::leftButtonDown(x_->display(), down));
    EXPECT_FALSE(down);
  }
};

TEST_F(EmBoardServiceTest, AnEmSerialBoardNamedByThePortTableDrawsOnX) {
  AppFolder app;
  prepare(app);
  tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-emboard", {"serial"});
  ASSERT_TRUE(board.started());
  const std::string listening = board.readLine();
  ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
  const QString pty = QString::fromStdString(listening.substr(std::string("listening ").size()));

  // A serial board keeps no calibration: the EM boards' set in the settings
  // has raw and calibrated units agree.
  setEdgeCalibration(app, "PointInfo1");
  RuntimeDir runtime;
  Service service(app, *x_, runtime, {{"TESSALY_SERIAL_PORTS", pty}});
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  // The first scan pass probes the port table at once.
  ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
  // The named-port step (base 205) finds it at index 0.
  ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(206)") != nullptr; }, kWaitMs, 20))
      << "the GUI never heard of the board";
  EXPECT_NE(find(app.log(), "EMCOM_Scan", "Open COM"), nullptr);
  strokeMovesThePointer(board, app, true);
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

TEST_F(EmBoardServiceTest, EmHidBoardsBehindTheBridgeDrawOnX) {
  for (const char* type : {"1", "7", "11"}) {
    SCOPED_TRACE(std::string("board type ") + type);
    AppFolder app;
    prepare(app);
    const QString socketPath = app.home() + "/em.sock";
    tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-emboard",
                                         {"hid", socketPath.toStdString(), "--type", type});
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.readLine(), "listening " + socketPath.toStdString());
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    service.start();
    ASSERT_TRUE(closeBox(service.pid()));
    ASSERT_EQ(board.readLine(), "attached");
    // The scan's first pass runs before the HID monitor starts; the board
    // is found by the next pass, after the 8 s pause. The newer board is
    // ready when its IR interface is in driver mode and its EM interface,
    // found as the same device's other one, in work mode 0.
    ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(601)") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";
    strokeMovesThePointer(board, app);
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// IR single-touch boards played from another process: on a pseudo-terminal
// named by TESSALY_SERIAL_PORTS (16- and 8-byte reports), and on USB bulk
// behind the bridge (TESSALY_VUSB). A stroke reaches the X pointer as an
// independent client sees it: the finger drags with the left button to the
// pixel the stored calibration gives, and the service lifts it 40 ms after
// the last report.
class IrBoardServiceTest : public EmBoardServiceTest {};

TEST_F(IrBoardServiceTest, IrBoardsOnSerialLinesAndUsbBulkTouchX) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the mode
    bool usb;
  };
  const Case cases[] = {{"serial, 16-byte reports", {"--report", "16"}, false},
                        {"serial, 8-byte reports", {"--report", "8"}, false},
                        {"USB bulk", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder app;
    prepare(app);
    // The IR boards' calibration set, with raw and calibrated units agreeing.
    setEdgeCalibration(app, "PointInfo0");
    const QString socketPath = app.home() + "/ir.sock";
    std::vector<std::string> args = {c.usb ? "usb" : "serial"};
    if (c.usb) args.push_back(socketPath.toStdString());
    args.insert(args.end(), c.args.begin(), c.args.end());
    tessaly::test::ScriptedProcess board(std::string(TESSALY_BIN_DIR) + "/tessaly-irboard", args);
    ASSERT_TRUE(board.started());
    const std::string listening = board.readLine();
    RuntimeDir runtime;
    std::unique_ptr<Service> service;
    if (c.usb) {
      ASSERT_EQ(listening, "listening " + socketPath.toStdString());
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_VUSB", socketPath}});
    } else {
      ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
      // An idle board reports "nothing touches"; a silent one is dropped.
      ASSERT_EQ(board.command("heartbeat on"), "ok heartbeat");
      const QString pty = QString::fromStdString(listening.substr(std::string("listening ").size()));
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_SERIAL_PORTS", pty}});
    }
    service->start();
    ASSERT_TRUE(closeBox(service->pid()));
    if (c.usb) {
      ASSERT_EQ(board.readLine(), "attached");
    }
    ASSERT_EQ(board.command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";

    // A stroke: the finger lands, then moves on and rests, held by the
    // player. A finger held still is not yet a press (holding may become a
    // right click); moving drags.
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    const int rawX = 20000, rawY = 30000;  // whole beams 200 and 300
    const double pixelX = rawX * 1280.0 / 65535, pixelY = rawY * 1024.0 / 65535;
    ASSERT_EQ(board.command("hold 16000 24000 " + std::to_string(rawX) + " " + std::to_string(rawY)), "ok hold");
    bool down = false;
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 10))
        << "the stroke did not press the left button";
    // The finger rests where the stroke went: the pointer follows it there
    // with the button down.
    ASSERT_TRUE(waitUntil(
        [&] {
          int px = 0, py = 0;
          return pointer(px, py) && std::abs(px - pixelX) <= 8 &&
                 std::abs(py - pixelY) <= 8 && tessaly::test::leftButtonDown(x_->display(), down) && down;
        },
        kWaitMs, 10))
        << "the dragged pointer did not reach the finger";
    ASSERT_EQ(board.command("up"), "ok up");
    ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && !down; }, kWaitMs, 20))
        << "the finger was not lifted";
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, x, y)) << "the touch did not move the pointer";
    int loggedX = -1, loggedY = -1;
    ASSERT_TRUE(lastLoggedPixel(app, loggedX, loggedY));
    EXPECT_EQ(x, loggedX);
    EXPECT_EQ(y, loggedY);
    // The finger trembles two beams (4 and 3 pixels) either side of its rest.
    EXPECT_NEAR(x, pixelX, 8);
    EXPECT_NEAR(y, pixelY, 8);
    service->signal(SIGKILL);
    service->waitForExit(5000);
    observer_.reset();
  }
}

// A capacitive board behind the HID bridge and an IR board on a serial line
// attached together. COMMON/totalconnect is how many boards the service takes
// at once: with 2 both are taken into service, with the default 1 the serial
// step, which runs before the HID step in every scan pass, takes the only
// place and the capacitive board is left out: the later passes neither put it
// into driver mode nor register it.
TEST_F(IrBoardServiceTest, TotalConnectDecidesWhetherACapacitiveAndASerialIrBoardAreBothServed) {
  struct Row {
    const char* name;
    int totalConnect;  // 0: the default
    bool bothServed;
  };
  for (const Row& row : {Row{"totalconnect 2", 2, true}, Row{"default totalconnect", 0, false}}) {
    SCOPED_TRACE(row.name);
    AppFolder app;
    prepare(app);
    if (row.totalConnect > 0) app.set("COMMON/totalconnect", row.totalConnect);
    // The IR boards' calibration set, with raw and calibrated units agreeing.
    setEdgeCalibration(app, "PointInfo0");
    ASSERT_EQ(app.get("COMMON/totalconnect").toInt(), row.totalConnect > 0 ? row.totalConnect : 1);
    const QString socketPath = app.home() + "/multitouch.sock";
    BoardPlayer capacitive("tessaly-multitouch", socketPath, {"--type", "15"});
    ASSERT_EQ(capacitive.line(), "listening " + socketPath);
    std::unique_ptr<tessaly::test::ScriptedProcess> ir;
    QString pty;
    ASSERT_NO_FATAL_FAILURE(startSerialIrBoard(ir, pty));

    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}, {"TESSALY_SERIAL_PORTS", pty}});
    service.start();
    ASSERT_TRUE(closeBox(service.pid()));
    // The first scan pass probes the port table at once: the IR board is
    // served whatever the number allowed, at index 0 of the named-port step.
    ASSERT_EQ(ir->command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(206)") != nullptr; },
                          kWaitMs, 20))
        << "the GUI never heard of the IR board";
    ASSERT_EQ(capacitive.line(), "attached");
    const auto count = [&](const QString& function, const QString& text) {
      int n = 0;
      for (const LogLine& l : app.log()) n += l.function == function && l.text.contains(text);
      return n;
    };
    if (row.bothServed) {
      // A later pass's HID step, after the scan's 8 s pauses, puts the
      // capacitive board into driver mode and registers it beside the IR one.
      ASSERT_EQ(capacitive.command("ready 45000", 46000), "ok ready");
      ASSERT_TRUE(waitUntil([&] { return count("BoardConnected", "BoardConnected(601)") > 0; }, kWaitMs, 20))
          << "the GUI never heard of the capacitive board";
    } else {
      // With the only place taken the later passes leave the capacitive board
      // alone: after three more passes it is neither in driver mode nor
      // registered.
      const int passes = count("DeviceScan", "DeviceScan Again");
      ASSERT_TRUE(waitUntil([&] { return count("DeviceScan", "DeviceScan Again") >= passes + 3; }, 3 * kWaitMs, 50))
          << "the scan made no further passes";
      EXPECT_NE(capacitive.command("ready 1000", 11000), "ok ready");
      EXPECT_EQ(count("BoardConnected", "BoardConnected(601)"), 0);
      EXPECT_EQ(count("HID_Scan", "HID_GetFlashInfo OK"), 0);
    }
    EXPECT_EQ(count("BoardConnected", "BoardConnected("), row.bothServed ? 2 : 1);
    // The IR board is still in service: a finger on it reaches the pointer
    // layer under its registry number.
    const int before = count("Pub_ProcessCursorData", "comNo=206");
    ASSERT_EQ(ir->command("hold 16000 24000 20000 30000"), "ok hold");
    ASSERT_TRUE(waitUntil([&] { return count("Pub_ProcessCursorData", "comNo=206") > before; }, kWaitMs, 20))
        << "the IR board's touch did not reach the pointer layer";
    ASSERT_EQ(ir->command("up"), "ok up");
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

}  // namespace
