// What a user does from the tray icon's menu: calibrating a board, the test
// page, the dongle's dialogs and the remote diagnosis.

#include <QVector>

#include "Gui/Diagnose/RemoteDiagnose.h"
#include "ServiceTrayDesk.h"
#include "XWindowPixels.h"
#include "support/ArchiveRead.h"
#include "support/LangFiles.h"

namespace {

using namespace tessaly::test::service;

// ---- Calibrating a board from the tray ----

class TrayCalibrationTest : public TrayDeskTest {
 protected:
  // The main road: a new user calibrates the simulated whiteboard (flash
  // without a calibration) from the tray on the screen of that combo entry
  // (keys after the combo's focus), whose area is `area`; the calibration is
  // in effect, in the settings and the flash, and survives a restart.
  void calibrateFromTheTray(const QStringList& screenKeys, const QRect& area, int position) {
    AppFolder& app = app_;
    prepare(app);
    // The frame's hotkeys off: the page asks for the nine screen targets
    // only, not for touches on the frame's hotkey bars beyond the screen.
    app.set("HOTKEYSET/hotkeyflag", 0);
    startWithBoard({});
    if (HasFatalFailure()) return;
    Whiteboard& board = *board_;
    const TrayHost& tray = *tray_;
    std::unique_ptr<Service>& service = service_;
    // The board's flash holds no calibration: the new user is warned.
    ASSERT_TRUE(typeInto(service->pid(), "Tessaly", {"Return"})) << "no not-calibrated warning";
    ASSERT_TRUE(waitUntil([&] { return topWindows(service->pid(), "Tessaly").isEmpty(); }, kWaitMs, 50));

    // The tray's first entry, the screen dialog; from the dialog's first
    // button back to the row's combo, its screen, then the row's calibrate
    // button (the last of the dialog's tab chain).
    ASSERT_TRUE(trayMenu(tray, service->pid(), {"Down", "Return"}));
    ASSERT_TRUE(typeInto(service->pid(), "Screen assignment and calibration",
                         QStringList{"shift+Tab", "shift+Tab"} + screenKeys + QStringList{"Tab", "space"}));
    QString page;
    QRect pageRect;
    ASSERT_TRUE(waitForPage(service->pid(), page, pageRect)) << "no calibration page";
    EXPECT_EQ(pageRect, area);

    int startX = 0, startY = 0;
    ASSERT_TRUE(pointer(startX, startY));
    const FrameModel model{area.width(), area.height()};
    const std::vector<QPoint> targets = normalTargetCentres(area.width(), area.height());
    touchEveryTarget(app, board, model, targets);
    if (HasFatalFailure()) return;
    // The page stays for the flash write and ends after it.
    if (!waitUntil([&] { return topWindows(service->pid(), "Tessaly").isEmpty(); }, 20000, 50)) {
      QString steps;
      for (const LogLine& l : app.log()) {
        if (l.function == "GotoNextPoint" || l.function.contains("Save") || l.function.contains("Flash")) steps += l.function + ": " + l.text + "\n";
      }
      FAIL() << "the page did not close\n" << steps.toStdString();
    }
    int x = 0, y = 0;
    ASSERT_TRUE(pointer(x, y));
    EXPECT_EQ(x, startX) << "the pointer moved while the page took the points";
    EXPECT_EQ(y, startY) << "the pointer moved while the page took the points";

    // The settings hold the points the model gives (the jitter averages
    // out), the board's serial and screen; the flash the same 17 points.
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_NEAR(app.get(QString("PointInfo0/px%1").arg(i)).toInt(), model.rawX(targets[i].x()), 2) << i;
      EXPECT_NEAR(app.get(QString("PointInfo0/py%1").arg(i)).toInt(), model.rawY(targets[i].y()), 2) << i;
    }
    EXPECT_EQ(app.get("BoardScreen1/SN").toString(), "3175-SN12345");
    EXPECT_EQ(app.get("BoardScreen1/position").toInt(), position);
    const std::vector<int> flash = flashCalibration(board);
    ASSERT_EQ(flash.size(), 35u) << "no calibration in the flash";
    for (int i = 0; i < 17; ++i) {
      EXPECT_EQ(flash[1 + 2 * i], app.get(QString("PointInfo0/px%1").arg(i)).toInt()) << i;
      EXPECT_EQ(flash[2 + 2 * i], app.get(QString("PointInfo0/py%1").arg(i)).toInt()) << i;
    }
    expectTouchesLandWhereExpected(board, model, area.topLeft());
    if (HasFatalFailure()) return;

    // A restart on the same folder and board: no warning, the same mapping.
    service->signal(SIGTERM);
    ASSERT_EQ(service->waitForExit(), 0);
    board.send("reattach 30000");
    startService(app.home() + "/whiteboard.sock");
    ASSERT_EQ(board.line(31000), "ok reattach");
    waitForBoard();
    if (HasFatalFailure()) return;
    expectTouchesLandWhereExpected(board, model, area.topLeft());
    EXPECT_TRUE(topWindows(service->pid(), "Tessaly").isEmpty()) << "a box after the restart";
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service->signal(SIGKILL);
    service->waitForExit(5000);
  }
};

TEST_F(TrayCalibrationTest, AUserCalibratesABoardFromTheTrayOnOneScreen) {
  calibrateFromTheTray({}, QRect(0, 0, 1280, 1024), 1);
}

// Two heads, the board on the sub screen (the combo's last entry). Xvfb puts
// both heads at (0, 0): the sub screen is the one of its own size.
TEST_F(TrayCalibrationTest, AUserCalibratesABoardForTheSubScreenOnTwoHeads) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1280x1024x24", "1024x768x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  calibrateFromTheTray({"End"}, QRect(0, 0, 1024, 768), 2);
}

// A real wheel on two heads over the screen dialog's closed screen choice:
// three notches at every point of a column through the dialog's rows move no
// board (the service logs no screen choice while the dialog is open). Opened
// again and the choice tabbed to, the same notches move the board to the sub
// screen, and the quit saves it there.
TEST_F(TrayCalibrationTest, TheWheelMovesABoardToTheSubScreenOnlyOnceTheUserChoseTheScreenChoice) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1280x1024x24", "1024x768x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  prepare(app_);
  app_.set("BoardScreen1/SN", "3175-SN12345");
  app_.set("BoardScreen1/position", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  const qint64 pid = service_->pid();
  const QString title = "Screen assignment and calibration";
  // Three notches down at every 6th pixel of two columns through the
  // dialog's left half, where each row's screen choice starts.
  auto wheelOverTheRows = [&] {
    QStringList window = topWindows(pid, title);
    QRect r;
    if (window.isEmpty() || !geometry(window.first(), r)) return false;
    QStringList args;
    for (int x : {r.x() + 30, r.x() + 90}) {
      for (int y = r.y() + 8; y < r.bottom() - 8; y += 6) {
        args << "mousemove" << "--sync" << QString::number(x) << QString::number(y) << "click" << "--repeat" << "3"
             << "--delay" << "1" << "5";
      }
    }
    return xdotool(args);
  };
  auto choices = [&] { return countLines(app_, "SetScreenParam", "Set CalibrateInfo"); };

  ASSERT_TRUE(trayMenu(*tray_, pid, {"Down", "Return"}));
  ASSERT_TRUE(typeInto(pid, title, {"shift+Tab", "Tab"})) << "no screen dialog";
  ASSERT_TRUE(wheelOverTheRows());
  ASSERT_TRUE(typeInto(pid, title, {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, title).isEmpty(); }, kWaitMs, 50));

  // The dialog's first button, back to the row's screen choice (as the
  // calibration from the tray does), then the same notches.
  ASSERT_TRUE(trayMenu(*tray_, pid, {"Down", "Return"}));
  ASSERT_TRUE(typeInto(pid, title, {"shift+Tab", "shift+Tab"})) << "no screen dialog";
  ASSERT_TRUE(wheelOverTheRows());
  ASSERT_TRUE(waitUntil([&] { return choices() > 0; }, kWaitMs, 50)) << "the wheel never came over the screen choice";
  ASSERT_TRUE(typeInto(pid, title, {"Escape"}));
  service_->signal(SIGTERM);
  ASSERT_EQ(service_->waitForExit(), 0);

  // In the log's order: no choice while the first dialog was open, the
  // sub screen chosen in the second.
  std::vector<LogLine> gui;
  for (const LogLine& l : app_.log())
    if (l.file == "debug_gui.txt") gui.push_back(l);
  int openings = 0;
  QStringList chosen[3];
  for (const LogLine& l : gui) {
    if (l.function == "OnInitDialog" && l.text.startsWith("SetScreen::OnInitDialog")) ++openings;
    if (l.function == "SetScreenParam" && l.text.contains("Set CalibrateInfo")) chosen[std::min(openings, 2)] << l.text;
  }
  EXPECT_EQ(openings, 2);
  EXPECT_TRUE(chosen[1].isEmpty()) << "the first dialog, unfocused: " << chosen[1].join(" | ").toStdString();
  ASSERT_FALSE(chosen[2].isEmpty());
  EXPECT_TRUE(chosen[2].first().startsWith("SubScreen")) << chosen[2].first().toStdString();
  EXPECT_EQ(app_.get("BoardScreen1/position").toInt(), 2);
}

// The test entry of the tray (COMMON/hotkeytestpage 1): the page covers the
// screen and the boards go into test state, so a touch leaves the X pointer
// alone; Escape typed into the page ends test state and the next touch moves
// the pointer again.
TEST_F(TrayCalibrationTest, ATechnicianOpensTheTestPageFromTheTrayAndLeavesItWithEscape) {
  const AppFolder& app = app_;
  prepare(app);
  app.set("COMMON/hotkeytestpage", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  Whiteboard& board = *board_;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  ASSERT_TRUE(waitUntil([&] { return topWindows(service.pid(), "Tessaly").isEmpty(); }, kWaitMs, 50));

  // The screen entry, then the test entry.
  ASSERT_TRUE(trayMenu(tray, service.pid(), {"Down", "Down", "Return"}));
  QString page;
  QRect pageRect;
  ASSERT_TRUE(waitForPage(service.pid(), page, pageRect)) << "no test page";
  EXPECT_EQ(pageRect, QRect(0, 0, 1280, 1024));
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "Pub_StartTestMode", "ComNo=601") > 0; }, kWaitMs, 20));

  ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
  ASSERT_EQ(board.command("touch 16384 16384"), "ok touch");
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "drawAdjustPointImage", "OrgX=16384") > 0; }, kWaitMs, 20))
      << "the page never drew the touch";
  int x = -1, y = -1;
  ASSERT_TRUE(pointer(x, y));
  EXPECT_EQ(x, 5) << "the touch moved the pointer in test state";
  EXPECT_EQ(y, 5) << "the touch moved the pointer in test state";
  ASSERT_EQ(board.command("up"), "ok up");

  ASSERT_TRUE(xdotool({"windowfocus", "--sync", page}) && xdotool({"key", "Escape"}));
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "keyPressEvent", "quit hotkeytest page") > 0; }, kWaitMs, 20));
  ASSERT_TRUE(waitUntil([&] { return topWindows(service.pid(), "Tessaly").isEmpty(); }, kWaitMs, 50))
      << "the page is still shown";
  int lastX = 5, lastY = 5;
  ASSERT_TRUE(waitUntil(
      [&] {
        board.command("touch 16384 16384");
        return pointer(x, y) && (x != lastX || y != lastY);
      },
      kWaitMs, 20))
      << "after Escape the touch did not move the pointer";
  ASSERT_EQ(board.command("up"), "ok up");
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// ---- The dongle's dialogs from the tray ----

// A user with the simulated whiteboard and an RF dongle (its port named by
// the serial port table) opens the wireless binding from the tray, leaves it
// with Escape while it still reads the dongle, asks at once for the
// packet-loss test (refused: the binding's phase lasts until its set-up has
// ended), opens it once the binding's phase is over, and closes it: the board
// connects again, as the connect limit is back.
class TrayDongleTest : public TrayDeskTest {};

TEST_F(TrayDongleTest, EscapeOnTheBindingThenThePacketLossTestAndTheBoardConnectsAgain) {
  const AppFolder& app = app_;
  prepare(app);
  // The dongle's port is reached by the serial step's wireless probe; room
  // for the board and the dongle's probe in one pass.
  app.set("SCANSET/wireless", 1);
  app.set("SCANSET/specialcom", -1);
  app.set("COMMON/totalconnect", 2);
  app.set("COMMON/hotkeytestpage", 1);  // the packet-loss entry
  app.set("COMMON/remotediagnose", 0);
  tessaly::sim::DongleSim dongle(tessaly::sim::DongleSim::Generation::New);
  ASSERT_TRUE(dongle.ok());
  tessaly::sim::DongleSim::Node node;
  node.ieee = {1, 2, 3, 4, 5, 6, 7, 8};
  node.slot = 3;
  node.name = "Room 1";
  dongle.setNodes({node});
  serviceEnv_["TESSALY_SERIAL_PORTS"] = QString::fromStdString(dongle.slavePath());
  startWithBoard();
  if (HasFatalFailure()) return;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  const qint64 pid = service.pid();
  // The menu is rebuilt for the dongle once it is known.
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "RefreshMenu", "Receive RefreshMenu SIGNAL") > 0; }, kWaitMs, 50))
      << "the dongle was not found";
  ASSERT_GT(countLines(app, "CheckIfSupportRF", "Found New RF-Module"), 0);
  // The menu from the bottom, the same with a board connected or not: Quit,
  // About, Settings, the packet-loss test, the wireless binding.
  const QStringList packetLoss = {"Up", "Up", "Up", "Up", "Return"};
  const QStringList wireless = {"Up", "Up", "Up", "Up", "Up", "Return"};
  ASSERT_TRUE(trayMenu(tray, pid, wireless));
  ASSERT_TRUE(waitUntil([&] { return !topWindows(pid, "Wireless binding").isEmpty(); }, kWaitMs, 50))
      << "no wireless binding from the tray";
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "StartSet", "In StartSet, disconnected all!") > 0; }, kWaitMs, 20))
      << "the set-up did not begin";
  ASSERT_TRUE(typeInto(pid, "Wireless binding", {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, "Wireless binding").isEmpty(); }, kWaitMs, 50));
  EXPECT_EQ(countLines(app, "EndSetupPhase", "begin to scan and connect board"), 0)
      << "the set-up ended before the test could ask for the packet-loss test";

  // At once, while the dongle is still read.
  ASSERT_TRUE(trayMenu(tray, pid, packetLoss));
  ASSERT_TRUE(waitUntil(
      [&] {
        return countLines(app, "openToolDialog", "request 3 refused") > 0 || !topWindows(pid, "Packet-loss test").isEmpty();
      },
      kWaitMs, 50));
  ASSERT_TRUE(topWindows(pid, "Packet-loss test").isEmpty()) << "the packet-loss test opened beside the binding's set-up";

  ASSERT_TRUE(waitUntil([&] { return countLines(app, "EndSetupPhase", "begin to scan and connect board") > 0; }, kWaitMs,
                        50))
      << "the binding's set-up did not end";
  ASSERT_TRUE(trayMenu(tray, pid, packetLoss));
  ASSERT_TRUE(waitUntil([&] { return !topWindows(pid, "Packet-loss test").isEmpty(); }, kWaitMs, 50))
      << "no packet-loss test from the tray";
  ASSERT_TRUE(waitUntil([&] { return countLines(app, "DealWithDisconnect", "Disconnect all board ok!!") > 0; }, kWaitMs, 20));
  const int connections = countLines(app, "BoardConnected", "BoardConnected(601)");
  ASSERT_TRUE(typeInto(pid, "Packet-loss test", {"Escape"}));
  ASSERT_TRUE(waitUntil([&] { return topWindows(pid, "Packet-loss test").isEmpty(); }, kWaitMs, 50));
  EXPECT_TRUE(waitUntil([&] { return countLines(app, "BoardConnected", "BoardConnected(601)") > connections; }, kWaitMs,
                        50))
      << "the board did not connect again after the packet-loss test";
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// ---- The remote diagnosis from the tray ----

// A user opens the remote diagnosis from the tray, types its three fields
// and starts it; once the capture has run its length, the logs are packed
// and the mail program of the application folder is run. The status line is
// read from the X server: the waiting text and the sent text are green, the
// text of a mail without its logs and every failure are red. After the
// capture the service logs nothing more, so the window is looked at.
class TrayDiagnoseTest : public TrayDeskTest {
 protected:
  // The dialog's pixels of the colour of a status text: green (sent, wait)
  // or red (without logs, failures); the rest of the dialog is black, grey
  // and the progress bar's blue.
  struct StatusColours {
    QVector<QPoint> green;
    int red = 0;
  };
  // Read from the X server itself, as any client could.
  bool statusColours(const QString& window, StatusColours& colours) {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    if (!tessaly::test::windowPixels(x_->display(), window.toULong(), width, height, rgb)) return false;
    colours = {};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned pixel = rgb[static_cast<size_t>(y) * width + x];
        const unsigned r = pixel >> 16 & 0xff, g = pixel >> 8 & 0xff, b = pixel & 0xff;
        if (g > 100 && r < 60 && b < 60) colours.green << QPoint(x, y);
        if (r > 180 && g < 60 && b < 60) ++colours.red;
      }
    }
    return true;
  }

  // English texts, the remote diagnosis offered, and a mail program in the
  // application folder that keeps its subject, the attachment's name and
  // the archive it is handed (when there is one); it marks its end last.
  void prepareDiagnosis() {
    prepare(app_);
    app_.set("LANGUAGE/Langtype", 2);  // ENG
    app_.set("COMMON/remotediagnose", 1);
    app_.set("COMMON/config", 1);
    const QString mail = app_.root() + "/mailto";
    QFile script(mail);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/usr/bin/env sh\n"
                 "dir=$(dirname \"$0\")\n"
                 "printf '%s' \"$4\" > \"$dir/mail.subject\"\n"
                 "printf '%s' \"$6\" > \"$dir/mail.attachment\"\n"
                 "if [ -e \"$6\" ]; then cp \"$6\" \"$dir/attached.tar.gz\"; fi\n"
                 ": > \"$dir/mail.done\"\n");
    script.close();
    ASSERT_EQ(::chmod(QFile::encodeName(mail).constData(), 0700), 0);
  }

  // Tray menu, the remote diagnosis, its three fields and Start: the
  // dialog's window and its waiting text, read until two looks agree (a
  // text half painted is not taken for it).
  void startDiagnosis(QString& dialog, StatusColours& waiting) {
    const qint64 pid = service_->pid();
    ASSERT_TRUE(waitUntil([&] { return inEventLoop(app_); }, kWaitMs, 20));
    const QString title = tessaly::test::shippedColumns().value(593).value("ENG");
    ASSERT_FALSE(title.isEmpty());
    // From the bottom: Quit, About, Settings, the remote diagnosis.
    ASSERT_TRUE(trayMenu(*tray_, pid, {"Up", "Up", "Up", "Up", "Return"}));
    ASSERT_TRUE(typeInto(pid, title, {"r", "o", "o", "m", "1", "Tab", "s", "i", "t", "e", "Tab", "h", "i", "Tab",
                                      "space"}))
        << "no remote diagnosis from the tray";
    ASSERT_TRUE(waitUntil([&] {
      const QStringList w = topWindows(pid, title);
      if (!w.isEmpty()) dialog = w.first();
      return !dialog.isEmpty();
    }, kWaitMs, 50));
    StatusColours again;
    ASSERT_TRUE(waitUntil(
        [&] {
          const bool same = statusColours(dialog, again) && !again.green.isEmpty() && again.green == waiting.green;
          waiting = again;
          return same;
        },
        kWaitMs, 100))
        << "no waiting text after Start";
    EXPECT_EQ(waiting.red, 0) << "a red status line after Start (a field not taken?)";
  }

  // The capture's whole length, then the pack and the mail program's run;
  // then the status line that took the waiting text's place.
  void waitForMailAndStatus(const QString& dialog, const StatusColours& waiting, StatusColours& shown) {
    const int mailedMs = DiagnoseTimings{}.captureMs + kWaitMs;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app_.root() + "/mail.done"); }, mailedMs, 100))
        << "the mail program did not run within the capture and " << kWaitMs << " ms";
    EXPECT_TRUE(waitUntil([&] { return statusColours(dialog, shown) && shown.green != waiting.green; }, kWaitMs, 100))
        << "the status line still shows the waiting text";
  }
};

// Another user's gzip, tar, sh and env come first on the service's PATH
// (each leaves a mark when run, then runs the real one): the logs are
// packed and mailed without any of them running. The mail program finds its
// interpreter through env on the PATH it is given, and keeps the archive it
// was handed: a gzip-compressed tar of the three logs as they stand. The
// status line ends in the sent text's green, with nothing in red.
TEST_F(TrayDiagnoseTest, TheLogPackRunsNoProgramAnotherUserPutFirstOnPathAndTheMailGetsTheLogs) {
  if (geteuid() != 0) TESSALY_SKIP_OUTSIDE_CI("another user's folder on PATH needs root");
  constexpr uid_t kOther = 4453;
  const AppFolder& app = app_;
  ASSERT_NO_FATAL_FAILURE(prepareDiagnosis());
  const QString marks = app.home() + "/marks";
  const QString fakes = app.home() + "/others-programs";
  ASSERT_TRUE(QDir().mkpath(marks));
  ASSERT_TRUE(QDir().mkpath(fakes));
  for (const char* program : {"gzip", "tar", "sh", "env"}) {
    const QString name = QString::fromLatin1(program);
    const QString real = QStandardPaths::findExecutable(name);
    ASSERT_FALSE(real.isEmpty()) << name.toStdString();
    const QString fake = fakes + "/" + name;
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QString("#!/bin/sh\necho \"$*\" >> '%1/%2'\nexec '%3' \"$@\"\n").arg(marks, name, real).toLocal8Bit());
    script.close();
    ASSERT_EQ(::chown(QFile::encodeName(fake).constData(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fake).constData(), 0755), 0);
  }
  ASSERT_EQ(::chown(QFile::encodeName(fakes).constData(), kOther, kOther), 0);

  // A bridge nobody serves: no board is needed for the capture.
  firstOnPath_ = fakes;
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  QString dialog;
  StatusColours waiting, shown;
  ASSERT_NO_FATAL_FAILURE(startDiagnosis(dialog, waiting));
  ASSERT_NO_FATAL_FAILURE(waitForMailAndStatus(dialog, waiting, shown));
  EXPECT_FALSE(shown.green.isEmpty()) << "the status line is not the sent text";
  EXPECT_EQ(shown.red, 0) << "the status line is red: the mail went without its logs, or failed";

  EXPECT_TRUE(app.bytes("mail.subject").startsWith("room1_site_3.")) << app.bytes("mail.subject").toStdString();
  const tessaly::test::ArchiveContents archive = tessaly::test::readArchive(app.root() + "/attached.tar.gz");
  ASSERT_TRUE(archive.ok) << archive.error.toStdString();
  EXPECT_EQ(archive.filter, "gzip");
  EXPECT_EQ(archive.names(), QStringList({"debug_pub.txt", "debug_com.txt", "debug_gui.txt"}));
  // Nothing is logged after the capture: the logs stand as they were packed.
  for (const QString& name : archive.names()) {
    EXPECT_FALSE(archive.member(name).isEmpty()) << name.toStdString();
    EXPECT_EQ(archive.member(name), app.bytes("log/" + name)) << name.toStdString();
  }
  const QStringList ran = QDir(marks).entryList(QDir::Files);
  EXPECT_TRUE(ran.isEmpty()) << "another user's program ran as the service's user: " << ran.join(", ").toStdString();
  service_->signal(SIGKILL);
  service_->waitForExit(5000);
}

// The service's runtime folder, where the package's private folder is made,
// is on a small disk that fills up after the start, before Start: the
// archive cannot be written. The mail still goes, without the logs (no
// archive, or one named that does not exist), and the status line says so
// in red, never the sent text's green.
TEST_F(TrayDiagnoseTest, OnAFullRuntimeFolderTheMailGoesWithoutTheLogsAndTheStatusLineSaysSoInRed) {
  tessaly::test::SmallDisk disk(1 << 20);
  if (!disk.ok()) TESSALY_SKIP_OUTSIDE_CI("no small file system of our own here: " << disk.error().toStdString());
  const AppFolder& app = app_;
  ASSERT_NO_FATAL_FAILURE(prepareDiagnosis());
  runtime_ = std::make_unique<RuntimeDir>(disk);
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([&] { return runtime_->lockHeld(); }, kWaitMs, 20)) << "no instance lock in the runtime folder";
  ASSERT_TRUE(disk.fill(0));
  QString dialog;
  StatusColours waiting, shown;
  ASSERT_NO_FATAL_FAILURE(startDiagnosis(dialog, waiting));
  ASSERT_NO_FATAL_FAILURE(waitForMailAndStatus(dialog, waiting, shown));
  EXPECT_TRUE(shown.green.isEmpty()) << "the status line is green: the sent text for a mail without its logs";
  EXPECT_GT(shown.red, 0) << "the status line is not the red text of a mail without its logs";

  EXPECT_TRUE(app.bytes("mail.subject").startsWith("room1_site_3.")) << app.bytes("mail.subject").toStdString();
  const QString attachment = QString::fromLocal8Bit(app.bytes("mail.attachment"));
  EXPECT_FALSE(QFileInfo::exists(app.root() + "/attached.tar.gz"))
      << "the mail program was handed an archive: " << attachment.toStdString();
  EXPECT_TRUE(attachment.isEmpty() || attachment.startsWith(disk.path() + "/")) << attachment.toStdString();
  service_->signal(SIGKILL);
  service_->waitForExit(5000);
}

}  // namespace
