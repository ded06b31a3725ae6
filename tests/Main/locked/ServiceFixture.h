#pragma once
// What every whole-binary test of the service shares: the fixture that runs
// the service on a private X server, closes its boxes from outside with
// xdotool as a user would, and plays its boards. Its parts: the application
// folder and the debug logs (ServiceApplicationFolder.h), the service's
// process (ServiceProcess.h), the board players (ServiceBoardPlayers.h).
// Where the machine allows it, the service runs in a network namespace with
// only loopback; otherwise every family that could send beyond the machine
// is switched off in its settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpSocket>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <iostream>
#include <vector>

#include "ServiceApplicationFolder.h"
#include "ServiceBoardPlayers.h"
#include "ServiceProcess.h"
#include "Platform/ScreenResolution.h"
#include "Settings/DefaultSettings.h"
#include "XPointerState.h"
#include "sim/DongleSim.h"
#include "sim/EmSerialSim.h"
#include "sim/PtyLine.h"
#include "qtuio/OscTestReceiver.h"
#include "support/CiSkip.h"
#include "support/FixedPortsLock.h"
#include "support/ReadOnlyMount.h"
#include "support/ScriptedProcess.h"
#include "support/SmallDisk.h"
#include "support/SocketFile.h"
#include "support/StallWatch.h"
#include "support/Wait.h"
#include "support/XObserver.h"
#include "support/XScreen.h"
#include "support/Xvfb.h"


namespace tessaly::test::service {

using tessaly::test::fixedPortsHeld;
using tessaly::test::waitUntil;
using tessaly::test::XObserver;
using tessaly::test::Xvfb;


class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a network namespace the service binds its fixed ports in the
    // machine's network.
    if (!networkNamespaceAvailable() && !fixedPortsHeld())
      TESSALY_SKIP_OUTSIDE_CI("no network namespace for the service, and no fixed-port lock held");
    x_ = std::make_unique<Xvfb>();
    if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server for the service: " << x_->error());
  }

  // Switches on the debug log, and where the service cannot get a network of
  // its own, every family that could send beyond loopback off.
  void prepare(const AppFolder& app) {
    ASSERT_TRUE(app.ok()) << "cannot make the application folder from " << TESSALY_BIN_DIR;
    app.set("COMMON/debuglevel", 8);
    if (!networkNamespaceAvailable()) {
      app.set("LAN/enableLan", 0);
      app.set("TUIO/enabletuio", 0);
    }
  }

  // A service that shares the test's network: every family that could send
  // beyond loopback off. It starts in language, and its quit saves the
  // language a client chooses.
  void prepareSharingTheNetwork(const AppFolder& app, int language) {
    prepare(app);
    app.set("LAN/enableLan", 0);
    app.set("TUIO/enabletuio", 0);
    app.set("COMMON/savelangtype", 1);
    app.set("LANGUAGE/Langtype", language);
  }

  QProcessEnvironment xEnv() const { return x_->environment(); }

  bool xdotool(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(xEnv());
    p.start("xdotool", args);
    if (!p.waitForFinished(kWaitMs)) {
      p.kill();
      p.waitForFinished();
      return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  // The independent client that looks at the X server for the test (it has
  // no window: the service's windows keep the screen and the focus).
  XObserver& observer() {
    if (!observer_) observer_ = std::make_unique<XObserver>(x_->display(), XObserver::None);
    return *observer_;
  }

  // The process's windows as the X server has them. One look reads the whole
  // tree with the server held, a window gone meanwhile passed over, so that
  // no window made or destroyed meanwhile (a box that closes) spoils it.
  std::vector<tessaly::test::XWindowSeen> windowsOf(qint64 pid) { return observer().windowsOfProcess(pid); }

  // The process's shown box (a window titled "Tessaly"), 0 for none.
  unsigned long shownBox(qint64 pid) {
    for (const tessaly::test::XWindowSeen& w : windowsOf(pid)) {
      if (w.viewable && w.title == "Tessaly") return w.id;
    }
    return 0;
  }

  // Waits until the process shows a box; box: its window.
  bool waitForBox(qint64 pid, unsigned long* box = nullptr) {
    unsigned long shown = 0;
    const bool found = waitUntil([&] { return (shown = shownBox(pid)) != 0; }, kWaitMs, 20);
    if (box != nullptr) *box = shown;
    return found;
  }

  // Starts the service on app, and once its start shows a box, ends it by a
  // termination signal while the box is up: the orderly quit, exit code 0.
  void quitWhileTheStartsBoxIsUp(const AppFolder& app) {
    RuntimeDir runtime;
    Service service(app, *x_, runtime);
    service.start();
    ASSERT_TRUE(waitForBox(service.pid())) << "no box";
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
  }

  // Waits for a box of that process, gives it the focus and presses Return,
  // as a user closing the box would. The key goes through XTest in the same
  // call, press and release together: a box that closes (and a process that
  // ends) on the press cannot leave the key held down. Returns once that box
  // is no longer shown: a box answered stays on screen a moment, and a look
  // for the next box must not find it again.
  bool closeBox(qint64 pid) {
    unsigned long box = 0;
    if (!waitForBox(pid, &box) || !xdotool({"windowfocus", "--sync", QString::number(box), "key", "Return"})) return false;
    return waitUntil(
        [&] {
          const std::vector<tessaly::test::XWindowSeen> windows = windowsOf(pid);
          return std::none_of(windows.begin(), windows.end(),
                              [box](const tessaly::test::XWindowSeen& w) { return w.id == box && w.viewable; });
        },
        kWaitMs, 20);
  }

  // Waits until the process has its main window (never shown; titled as the
  // main window is, never as a box): from then on a termination signal takes
  // the orderly quit, which saves. A box's window, still there a moment
  // after the box was answered, is not taken for it.
  bool waitForMainWindow(qint64 pid) {
    return waitUntil(
        [&] {
          for (const tessaly::test::XWindowSeen& w : windowsOf(pid)) {
            if (w.title == "TSL-Marrowin" || w.title == "Orvenna") return true;
          }
          return false;
        },
        kWaitMs, 20);
  }

  // The process's visible windows.
  int visibleWindows(qint64 pid) {
    const std::vector<tessaly::test::XWindowSeen> windows = windowsOf(pid);
    return static_cast<int>(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w.viewable; }));
  }

  // The service shows one box, answered as a user would, and then nothing
  // but its hidden main window.
  bool answerTheOneBox(qint64 pid) {
    return closeBox(pid) && waitForMainWindow(pid) && waitUntil([&] { return visibleWindows(pid) == 0; }, kWaitMs, 20);
  }

  // The X pointer as an independent client sees it. The observer has no
  // window: the service's windows keep the screen and the focus.
  bool pointer(int& x, int& y) { return observer().pointer(x, y); }

  // Waits until the pointer leaves (fromX, fromY) and stays put for a moment.
  bool pointerMovedFrom(int fromX, int fromY, int& x, int& y) {
    if (!waitUntil([&] { return pointer(x, y) && (x != fromX || y != fromY); }, kWaitMs, 20)) return false;
    int lastX = x, lastY = y;
    for (int i = 0; i < 50; ++i) {
      QThread::msleep(40);
      if (!pointer(x, y)) return false;
      if (x == lastX && y == lastY) return true;
      lastX = x;
      lastY = y;
    }
    return true;
  }

  void startWithPlayer(const QString& socketPath, BoardPlayer& board, Service& service, int readyMs = kBoardReadyMs);
  void startSerialIrBoard(std::unique_ptr<tessaly::test::ScriptedProcess>& board, QString& pty);
  void startWithSerialIrBoard(AppFolder& app, RuntimeDir& runtime, std::unique_ptr<tessaly::test::ScriptedProcess>& board,
                              std::unique_ptr<Service>& service);
  void holdPenDown(BoardPlayer& board);
  void quitWithPenHeld(BoardPlayer& board, Service& service, int sig);

  static bool inEventLoop(const AppFolder& app) {
    return find(app.log(), "main", "entering the event loop") != nullptr;
  }
  // Starts service and waits until its start-up has reached the event loop,
  // the debug notice closed on the way.
  ::testing::AssertionResult startToTheEventLoop(Service& service, const AppFolder& app) {
    service.start();
    if (!closeBox(service.pid())) return ::testing::AssertionFailure() << "no debug notice";
    if (!waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20))
      return ::testing::AssertionFailure() << "start-up did not reach the event loop";
    return ::testing::AssertionSuccess();
  }

  // What a watch of one service's quit looks at: the service and the X
  // server it talks to. One watch a quit, begun as it begins and read as it
  // ends: a watch over other services' quits would forgive this one their
  // stall.
  std::vector<pid_t> quitWatched(const Service& service) const {
    return {static_cast<pid_t>(service.pid()), x_->pid()};
  }

  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<XObserver> observer_;
};

// Puts the application folder's configuration folder on disk: its files
// copied there, and the folder's name a link to the disk's folder, so that
// filling the disk fills the configuration folder.
inline ::testing::AssertionResult putConfigFolderOnDisk(const AppFolder& app, const tessaly::test::SmallDisk& disk) {
  const QString config = app.root() + "/Config";
  for (const QString& name : QDir(config).entryList(QDir::Files)) {
    if (!QFile::copy(config + "/" + name, disk.path() + "/" + name))
      return ::testing::AssertionFailure() << "cannot copy " << name.toStdString() << " onto the disk";
  }
  if (!QDir(config).removeRecursively() || !QFile::link(disk.path(), config))
    return ::testing::AssertionFailure() << "cannot put the disk's folder in the configuration folder's place";
  return ::testing::AssertionSuccess();
}

// The text of the box function last said (in its log) it showed.
inline QString lastBoxTold(const AppFolder& app, const QString& function) {
  QString text;
  for (const LogLine& l : app.log()) {
    if (l.function == function && l.text.startsWith("the box says: ")) text = l.text.mid(14);
  }
  return text;
}

// A client of the service's local TCP service (its fixed port) chooses
// language (a number of the LANGUAGE group); returns once the service has
// logged it. The service shares the test's network.
inline ::testing::AssertionResult chooseLanguageThroughTheClientPort(const AppFolder& app, int language) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, 9000);
  if (!client.waitForConnected(kWaitMs)) return ::testing::AssertionFailure() << "no local TCP service";
  const char setLanguage[] = {'\xF3', 0x05, 0x06, static_cast<char>(language), '\xF4'};
  client.write(setLanguage, sizeof setLanguage);
  if (!client.waitForBytesWritten(kWaitMs)) return ::testing::AssertionFailure() << "the command was not sent";
  const QString told = QString("set language to %1").arg(language);
  if (!waitUntil([&] { return find(app.log(), "ProcessReceivedData", told) != nullptr; }, kWaitMs, 20))
    return ::testing::AssertionFailure() << "the client's language did not arrive";
  client.disconnectFromHost();
  return ::testing::AssertionSuccess();
}

// The service in the machine's network, where it binds its fixed ports: these
// run only under the fixed-port lock.
class SharedNetworkServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    if (!fixedPortsHeld())
      TESSALY_SKIP_OUTSIDE_CI("shares the machine's network: runs under the fixed-port lock only");
    ServiceTest::SetUp();
  }
};

// Starts service with board (listening at socketPath) behind the HID bridge,
// closes the debug notice and waits until the GUI has heard of the board.
// The scan's first pass runs before the HID monitor starts; the board is
// found by the next pass, after the 8 s pause: it is ready within readyMs.
inline void ServiceTest::startWithPlayer(const QString& socketPath, BoardPlayer& board, Service& service, int readyMs) {
  ASSERT_EQ(board.line(), "listening " + socketPath);
  service.start();
  ASSERT_TRUE(closeBox(service.pid()));
  ASSERT_EQ(board.line(), "attached");
  ASSERT_EQ(board.command(QString("ready %1").arg(readyMs), readyMs + 1000), "ok ready");
  ASSERT_TRUE(waitUntil(
      [&] { return find(service.app().log(), "BoardConnected", "BoardConnected(601)") != nullptr; }, kWaitMs, 20))
      << "the GUI never heard of the board";
}

// Starts an IR board player on a serial line of its own, its idle reports
// on; pty gets the line's name for the service.
inline void ServiceTest::startSerialIrBoard(std::unique_ptr<tessaly::test::ScriptedProcess>& board, QString& pty) {
  board = std::make_unique<tessaly::test::ScriptedProcess>(std::string(TESSALY_BIN_DIR) + "/tessaly-irboard",
                                                           std::vector<std::string>{"serial"});
  ASSERT_TRUE(board->started());
  const std::string listening = board->readLine();
  ASSERT_EQ(listening.rfind("listening /dev/", 0), 0u) << listening;
  // An idle board reports "nothing touches"; a silent one is dropped.
  ASSERT_EQ(board->command("heartbeat on"), "ok heartbeat");
  pty = QString::fromStdString(listening.substr(std::string("listening ").size()));
}

// Starts a service whose one serial port is an IR board player's line, closes
// the debug notice and waits until the board is ready.
inline void ServiceTest::startWithSerialIrBoard(AppFolder& app, RuntimeDir& runtime,
                                                std::unique_ptr<tessaly::test::ScriptedProcess>& board,
                                                std::unique_ptr<Service>& service) {
  QString pty;
  ASSERT_NO_FATAL_FAILURE(startSerialIrBoard(board, pty));
  service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_SERIAL_PORTS", pty}});
  service->start();
  ASSERT_TRUE(closeBox(service->pid()));
  ASSERT_EQ(board->command("ready " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
}

// Holds a pen down on board until it presses the left button.
inline void ServiceTest::holdPenDown(BoardPlayer& board) {
  ASSERT_EQ(board.command("hold 20000 20000 30000 30000"), "ok hold");
  bool down = false;
  ASSERT_TRUE(waitUntil([&] { return tessaly::test::leftButtonDown(x_->display(), down) && down; }, kWaitMs, 20))
      << "the held pen did not press the left button";
}

// Holds a pen down on board, sends sig and expects the orderly quit: exit 0,
// the left button released, the quit's last line written. The player itself
// keeps reporting the pen (else the pen-left timer would lift it) until the
// service has gone, however late this process is scheduled. A still pen
// would turn into a right-button hold: it moves with every report, a drag
// with the left button.
inline void ServiceTest::quitWithPenHeld(BoardPlayer& board, Service& service, int sig) {
  ASSERT_NO_FATAL_FAILURE(holdPenDown(board));
  bool down = false;
  service.signal(sig);
  ASSERT_TRUE(waitUntil([&] { return service.waitForExit(10) != -1000 || !service.running(); }, kQuitMs, 0));
  EXPECT_EQ(service.waitForExit(0), 0) << "not a normal exit with code 0";
  ASSERT_TRUE(tessaly::test::leftButtonDown(x_->display(), down));
  EXPECT_FALSE(down) << "the quit left the left button pressed";
  EXPECT_NE(find(service.app().log(), "main", "termination signal"), nullptr);
  EXPECT_NE(find(service.app().log(), "DealWithQuit", "Quit app OK!!!"), nullptr);
}

}  // namespace tessaly::test::service
