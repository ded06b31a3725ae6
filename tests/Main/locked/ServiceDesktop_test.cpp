// The service on the user's desktop: the language it follows from start to
// start, the screens' sizes and heads its touches follow, and what a user
// sees of its windows on the way through the tray.

#include "ServiceTrayDesk.h"

namespace {

using namespace tessaly::test::service;

// With the shipped language setting (0), the desktop's locale chooses the
// language at every start: the quit keeps the 0, so that a later start under
// another locale speaks that locale's language.
TEST_F(ServiceTest, TheLanguageFollowsTheDesktopFromStartToStart) {
  AppFolder app;
  prepare(app);
  ASSERT_EQ(app.get("LANGUAGE/Langtype").toInt(), 0);
  const auto localeEnv = [](const QString& locale) {
    return std::map<QString, QString>{{"LANG", locale}, {"LC_ALL", locale}, {"LC_MESSAGES", locale}};
  };
  const auto languageLine = [&app](const QString& code) {
    return find(app.log(), "GetLangInfo", "current language:[" + code + "]") != nullptr;
  };
  RuntimeDir runtime;
  {
    Service german(app, *x_, runtime, localeEnv("de_DE.UTF-8"));
    ASSERT_TRUE(startToTheEventLoop(german, app));
    EXPECT_TRUE(languageLine("GER"));
    german.signal(SIGTERM);
    ASSERT_EQ(german.waitForExit(), 0);
  }
  EXPECT_EQ(app.get("LANGUAGE/Langtype").toInt(), 0) << "the quit pinned the language the system chose";
  ASSERT_FALSE(languageLine("RUS"));
  Service russian(app, *x_, runtime, localeEnv("ru_RU.UTF-8"));
  russian.start();
  ASSERT_TRUE(closeBox(russian.pid())) << "no debug notice";
  EXPECT_TRUE(waitUntil([&] { return languageLine("RUS"); }, kWaitMs, 20));
  russian.signal(SIGKILL);
}

// The desktop switched through XRandR while the service runs (as the
// desktop's display settings do; the count of screens stays one) to sizes
// larger and smaller than the one it started on, back, and to one whose width
// and height are swapped: every kind of board keeps landing where a fresh
// start at that size puts its touches (its calibration's pixel, within 3 px),
// the far corner inside the screen rather than held at an earlier size's
// edge. Xvfb cannot grow its framebuffer past the size it started with: it
// starts at the largest size and is switched to the start size before the
// service starts.
TEST_F(ServiceTest, TouchesFollowTheDesktopThroughEverySizeItTakes) {
  struct Size {
    int width, height;
  };
  // The start, grown, shrunk, back, turned.
  const Size sizes[] = {{1280, 1024}, {1920, 1200}, {1024, 768}, {1280, 1024}, {1024, 1280}};
  enum class Kind { FlashWhiteboard, FlashFrame, SettingsSerialIr };
  struct Row {
    const char* name;
    Kind kind;
    int offsetX, offsetY;  // where the board's calibration puts a touch, from its raw units
  };
  // The simulated boards' stored calibration sits 300 units right of and 200
  // units above an exact fit; the serial board's set in the settings fits.
  const Row rows[] = {{"IR whiteboard calibrated in its flash", Kind::FlashWhiteboard, -300, 200},
                      {"capacitive multi-touch frame calibrated in its flash", Kind::FlashFrame, -300, 200},
                      {"serial IR board calibrated in the settings", Kind::SettingsSerialIr, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    x_ = std::make_unique<Xvfb>("1920x1280x24");
    ASSERT_TRUE(x_->ok()) << x_->error();
    observer_.reset();
    // The server offers the size it started with; the others are added.
    for (const Size& s : {sizes[0], sizes[1], sizes[2], sizes[4]})
      ASSERT_TRUE(tessaly::test::addOutputMode(x_->display(), s.width, s.height));
    const auto desktop = tessaly::platform::createXRandrScreenResolution(x_->display());
    ASSERT_EQ(desktop->change(sizes[0].width, sizes[0].height), tessaly::platform::ResolutionChange::Changed);

    AppFolder app;
    prepare(app);
    RuntimeDir runtime;
    const QString socketPath = app.home() + "/board.sock";
    std::unique_ptr<BoardPlayer> hid;
    std::unique_ptr<tessaly::test::ScriptedProcess> serial;
    std::unique_ptr<Service> service;
    std::function<bool(int, int)> report;  // one report of a finger at (x, y)
    std::function<void()> lift;
    if (row.kind == Kind::SettingsSerialIr) {
      setEdgeCalibration(app, "PointInfo0");
      ASSERT_NO_FATAL_FAILURE(startWithSerialIrBoard(app, runtime, serial, service));
      report = [&](int x, int y) {
        return serial->command("touch " + std::to_string(x) + " " + std::to_string(y)) == "ok touch";
      };
      lift = [&] { ASSERT_EQ(serial->command("up"), "ok up"); };
    } else {
      const bool frame = row.kind == Kind::FlashFrame;
      hid = frame ? std::make_unique<BoardPlayer>("tessaly-multitouch", socketPath, QStringList{"--type", "15"})
                  : std::make_unique<Whiteboard>(socketPath);
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_VHID", socketPath}});
      startWithPlayer(socketPath, *hid, *service);
      report = [&, frame](int x, int y) {
        if (frame) return hid->command(QString("report d:0:%1:%2").arg(x).arg(y)) == "ok report";
        return hid->command(QString("touch %1 %2").arg(x).arg(y)) == "ok touch";
      };
      lift = [&, frame] {
        ASSERT_EQ(hid->command(frame ? QString("report u:0:0:0") : QString("up")), frame ? "ok report" : "ok up");
      };
    }
    ASSERT_TRUE(waitUntil([&] { return find(app.log(), "BoardConnected", "BoardConnected(") != nullptr; }, kWaitMs, 20))
        << "the GUI never heard of the board";

    for (const Size& screen : sizes) {
      const QString size = QString("%1x%2").arg(screen.width).arg(screen.height);
      SCOPED_TRACE(size.toStdString());
      if (&screen != &sizes[0]) {
        const QString layout = QString("Screen(%1, %2)").arg(screen.width).arg(screen.height);
        const auto reads = [&] {
          int n = 0;
          for (const LogLine& l : app.log()) n += l.function == "applyScreenLayout" && l.text.startsWith(layout);
          return n;
        };
        const int before = reads();
        ASSERT_EQ(desktop->change(screen.width, screen.height), tessaly::platform::ResolutionChange::Changed);
        ASSERT_TRUE(waitUntil([&] { return reads() > before; }, kWaitMs, 20))
            << "the service did not re-read the screens";
      }
      // The board's centre and its far corner, each from a known place (a
      // smaller screen has moved the pointer into it).
      for (const std::pair<int, int>& raw : {std::make_pair(32768, 32768), std::make_pair(63788, 63288)}) {
        ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
        const int expectedX = static_cast<int>((raw.first + row.offsetX) / 65535.0 * screen.width);
        const int expectedY = static_cast<int>((raw.second + row.offsetY) / 65535.0 * screen.height);
        // The finger stays until the pointer is where this touch puts it: the
        // IR pipeline moves it once a stroke's reports have passed its
        // filters, a report that comes while the screens are applied is
        // dropped, and the lift of the touch before may reach the desktop
        // after the move to the start (its tap at its own place), so a pointer
        // that merely left the start says nothing of this touch.
        int x = 0, y = 0;
        const bool landed = waitUntil(
            [&] {
              return report(raw.first, raw.second) && pointer(x, y) && std::abs(x - expectedX) <= 3 &&
                     std::abs(y - expectedY) <= 3;
            },
            kWaitMs, 10);
        EXPECT_TRUE(landed) << "the touch at (" << raw.first << ", " << raw.second << ") left the pointer at (" << x
                            << ", " << y << "), not within 3 px of (" << expectedX << ", " << expectedY << ")";
        lift();
      }
    }
    service->signal(SIGKILL);
    service->waitForExit(5000);
    observer_.reset();
  }
}

// Two screens: the main screen is the window system's primary head, the sub
// screen the other one, and a board remembered for the sub screen (by its
// serial number's beginning in BoardScreen1) has its touches mapped into the
// sub screen's rectangle. Xvfb puts both heads at (0, 0), so the heads differ
// in size only: a touch lands at its own pixel on each.
TEST_F(ServiceTest, ABoardRememberedForTheSubScreenTouchesTheOtherHead) {
  x_ = std::make_unique<Xvfb>(std::vector<std::string>{"1024x768x24", "800x600x24"}, true);
  if (!x_->ok()) TESSALY_SKIP_OUTSIDE_CI("no X server of two heads: " << x_->error());
  struct Row {
    const char* name;
    int position;  // 1: the main screen; otherwise the sub screen
    int width, height, startX, startY;
  };
  for (const Row& row : {Row{"sub", 2, 800, 600, 0, 0}, Row{"main", 1, 1024, 768, 0, 0}}) {
    SCOPED_TRACE(row.name);
    AppFolder app;
    prepare(app);
    // The simulated whiteboard's serial number as the service reads it: its
    // subtype, then the one in its flash.
    app.set("BoardScreen1/SN", "3175-SN12345");
    app.set("BoardScreen1/position", row.position);
    const QString socketPath = app.home() + "/whiteboard.sock";
    Whiteboard board(socketPath);
    RuntimeDir runtime;
    Service service(app, *x_, runtime, {{"TESSALY_VHID", socketPath}});
    startWithPlayer(socketPath, board, service);
    const std::vector<LogLine> log = app.log();
    // The service saw both heads, the first one primary.
    ASSERT_NE(find(log, "applyScreenLayout", "screen sum[2], primary[0]"), nullptr);
    EXPECT_NE(find(log, "applyScreenLayout", "Screen(1024, 768) (800, 600 -- 0, 0)"), nullptr);
    // The board's last rectangle is the assigned head's.
    QString rect;
    for (const LogLine& l : log) {
      if (l.function == "Pub_SetScreenParm" && l.text.contains("comNo=601")) rect = l.text.section(')', 1);
    }
    EXPECT_EQ(rect.toStdString(),
              QString("(%1, %2)(%3, %4)").arg(row.width).arg(row.height).arg(row.startX).arg(row.startY).toStdString());

    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    // The stored calibration sits 300 units right of and 200 units above an
    // exact fit.
    const int rawX = 40000, rawY = 40000;
    const int expectedX = row.startX + static_cast<int>((rawX - 300) / 65535.0 * row.width);
    const int expectedY = row.startY + static_cast<int>((rawY + 200) / 65535.0 * row.height);
    ASSERT_EQ(board.command(QString("touch %1 %2").arg(rawX).arg(rawY)), "ok touch");
    int x = 0, y = 0;
    ASSERT_TRUE(pointerMovedFrom(5, 5, x, y)) << "the touch did not move the pointer";
    EXPECT_NEAR(x, expectedX, 3);
    EXPECT_NEAR(y, expectedY, 3);
    EXPECT_TRUE(x >= row.startX && x < row.startX + row.width && y >= row.startY && y < row.startY + row.height)
        << x << ", " << y;
    ASSERT_EQ(board.command("up"), "ok up");
    // Quitting is covered elsewhere; each quit waits out the scan's pause.
    service.signal(SIGKILL);
    service.waitForExit(5000);
    observer_.reset();
  }
}

// ---- What a user sees of the service on the desktop ----

// After each step of a user's way through the tray, an outside client lists
// the windows of the service's process by _NET_WM_PID (whatever their
// titles): the tray icon's window is shown in the tray at its size, and of the
// service's own windows exactly the expected ones are shown. The listings go
// to the test's output.
class DesktopJourneyTest : public TrayDeskTest {
 protected:
  struct Expected {
    QString title;
    int minWidth = 0;  // a page: wider than any dialog
  };

  static QString describe(const std::vector<tessaly::test::XWindowSeen>& windows) {
    QString out;
    for (const auto& w : windows) {
      if (!w.viewable) continue;
      out += QString("    0x%1 \"%2\" %3x%4+%5+%6%7\n")
                 .arg(w.id, 0, 16)
                 .arg(QString::fromStdString(w.title))
                 .arg(w.width)
                 .arg(w.height)
                 .arg(w.x)
                 .arg(w.y)
                 .arg(w.embedded ? " (in the tray)" : "");
    }
    return out;
  }

  // Waits until the service shows the tray icon and exactly `expected`.
  void expectOnScreen(qint64 pid, const char* step, const std::vector<Expected>& expected) {
    if (!observer_) observer_ = std::make_unique<XObserver>(x_->display(), XObserver::None);
    std::vector<tessaly::test::XWindowSeen> windows;
    QString problem;
    const bool ok = waitUntil(
        [&] {
          windows = observer_->windowsOfProcess(pid);
          int icons = 0;
          std::vector<bool> found(expected.size(), false);
          problem.clear();
          for (const auto& w : windows) {
            if (!w.viewable) continue;
            if (w.embedded) {
              if (w.width > 1 && w.height > 1) ++icons;
              continue;
            }
            bool matched = false;
            for (size_t i = 0; i < expected.size() && !matched; ++i) {
              if (!found[i] && QString::fromStdString(w.title) == expected[i].title && w.width >= expected[i].minWidth) {
                found[i] = matched = true;
              }
            }
            if (!matched) problem += QString("an unexpected window \"%1\"; ").arg(QString::fromStdString(w.title));
          }
          if (icons != 1) problem += QString("%1 tray icons shown; ").arg(icons);
          for (size_t i = 0; i < expected.size(); ++i) {
            if (!found[i]) problem += QString("no \"%1\"; ").arg(expected[i].title);
          }
          return problem.isEmpty();
        },
        kWaitMs, 50);
    std::cout << "[ windows  ] " << step << ":\n" << describe(windows).toStdString() << std::flush;
    EXPECT_TRUE(ok) << step << ": " << problem.toStdString() << "\n" << describe(windows).toStdString();
  }

  // Chooses a menu entry counted from the bottom (Quit is 1, About 2, ...).
  bool chooseFromBottom(int n) {
    QStringList keys;
    for (int i = 0; i < n; ++i) keys << "Up";
    return xdotool(QStringList{"key"} + keys + QStringList{"Return"});
  }
};

// start -> tray menu -> screen dialog -> every target calibrated -> the page
// ends -> tray menu -> About -> Settings -> Escape -> tray menu -> test page
// -> Escape -> tray menu; then the quit on SIGTERM.
TEST_F(DesktopJourneyTest, TheTrayIconStaysAndOnlyTheWindowOpenedIsShownAtEveryStep) {
  const AppFolder& app = app_;
  prepare(app);
  app.set("HOTKEYSET/hotkeyflag", 0);
  app.set("COMMON/hotkeytestpage", 1);
  startWithBoard();
  if (HasFatalFailure()) return;
  Whiteboard& board = *board_;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  const qint64 pid = service.pid();
  expectOnScreen(pid, "start-up with a board", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  const QString screenTitle = "Screen assignment and calibration";
  expectOnScreen(pid, "screen dialog", {{screenTitle}});

  ASSERT_TRUE(typeInto(pid, screenTitle, {"shift+Tab", "shift+Tab", "Tab", "space"}));
  expectOnScreen(pid, "calibration page over the screen dialog", {{screenTitle}, {"Tessaly", 1000}});
  const FrameModel model{1280, 1024};
  touchEveryTarget(app, board, model, normalTargetCentres(1280, 1024));
  if (HasFatalFailure()) return;
  expectOnScreen(pid, "the page has ended", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu again", {{"Tessaly"}});
  ASSERT_TRUE(chooseFromBottom(2));
  expectOnScreen(pid, "About", {{"About"}});
  ASSERT_TRUE(typeInto(pid, "About", {"Return"}));
  expectOnScreen(pid, "About closed", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  ASSERT_TRUE(chooseFromBottom(3));
  const QString settingsTitle = "Settings";
  expectOnScreen(pid, "settings window", {{settingsTitle}});
  ASSERT_TRUE(typeInto(pid, settingsTitle, {"Escape"}));
  expectOnScreen(pid, "settings window left with Escape", {});

  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu after the settings", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Down", "Down", "Return"}));
  expectOnScreen(pid, "test page", {{"Tessaly", 1000}});
  ASSERT_TRUE(typeInto(pid, "Tessaly", {"Escape"}));
  expectOnScreen(pid, "test page left with Escape", {});
  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu after the test page", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  expectOnScreen(pid, "tray menu closed", {});

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0);
}

// Started without a board: the icon is in the tray, nothing else is shown,
// and its menu opens.
TEST_F(DesktopJourneyTest, StartedWithoutABoardOnlyTheTrayIconIsShownAndItsMenuOpens) {
  const AppFolder& app = app_;
  prepare(app);
  // A bridge nobody serves: no board is ever found.
  startService(app.home() + "/nobody.sock");
  if (HasFatalFailure()) return;
  const TrayHost& tray = *tray_;
  Service& service = *service_;
  ASSERT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
  const qint64 pid = service.pid();
  expectOnScreen(pid, "start-up without a board", {});
  ASSERT_TRUE(openTrayMenu(tray, pid));
  expectOnScreen(pid, "tray menu without a board", {{"Tessaly"}});
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  expectOnScreen(pid, "tray menu closed", {});
  service.signal(SIGKILL);
  service.waitForExit(5000);
}

// The user opens the settings window from the tray, takes the defaults
// (Default) and applies them (Apply), every group of the window's pages
// changed from what the file held ("Double click" and "Log" on the Other
// page among them); then quits. Once with the settings file in place, once
// with it removed before the window opened: the box says the settings could
// not be saved, and the quit writes every value the window applied, as the
// run with the file in place left it.
TEST_F(DesktopJourneyTest, WhatTheSettingsWindowAppliesWithTheFileRemovedIsWrittenByTheQuit) {
  const AppFolder& app = app_;
  prepare(app);
  // Each differs from the value Default gives.
  const std::vector<std::pair<QString, int>> held = {
      {"COMMON/doubleclick", 0}, {"EMPARAM/LMD", 3},          {"MT/mtpenpressure", 12000}, {"MT/mtpenwidth", 30},
      {"PSPARAM/threshold", 500}, {"CAPPARAM/sensivity", 1}, {"Projector/showmenu", 1},   {"MT/configduplicate", 1},
  };
  for (const auto& kv : held) app.set(kv.first, kv.second);
  const QByteArray start = app.bytes("Config/serverconfig.dat");
  QStringList keys{"COMMON/debuglevel"};
  for (const auto& kv : held) keys << kv.first;
  const auto applyTheDefaults = [&](bool removed) -> std::map<QString, QString> {
    startService(app.home() + "/nobody.sock");
    if (HasFatalFailure()) return {};
    Service& service = *service_;
    const qint64 pid = service.pid();
    EXPECT_TRUE(waitUntil([&] { return inEventLoop(app); }, kWaitMs, 20));
    if (removed) {
      EXPECT_TRUE(QFile::remove(app.settingsPath()));
    }
    EXPECT_TRUE(openTrayMenu(*tray_, pid));
    EXPECT_TRUE(chooseFromBottom(3));
    expectOnScreen(pid, "settings window", {{"Settings"}});
    // From the page list back to Default, then forward to Apply.
    EXPECT_TRUE(typeInto(pid, "Settings", {"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}));
    EXPECT_TRUE(typeInto(pid, "Settings", {"Tab", "Tab", "Tab", "space"}));
    if (removed) {
      expectOnScreen(pid, "the box that the settings could not be saved", {{"Settings"}, {"Tessaly"}});
      EXPECT_TRUE(typeInto(pid, "Tessaly", {"Return"}));
    }
    expectOnScreen(pid, "applied", {{"Settings"}});
    EXPECT_TRUE(typeInto(pid, "Settings", {"Escape"}));
    expectOnScreen(pid, "settings window closed", {});
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
    std::map<QString, QString> values;
    for (const QString& key : keys) values[key] = app.get(key).toString();
    return values;
  };
  const std::map<QString, QString> saved = applyTheDefaults(false);
  if (HasFatalFailure()) return;
  for (const auto& kv : held) EXPECT_NE(saved.at(kv.first), QString::number(kv.second)) << kv.first.toStdString();
  EXPECT_EQ(saved.at("COMMON/debuglevel"), "0");
  QFile::remove(app.settingsPath());
  QFile file(app.settingsPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(start) == start.size());
  file.close();
  const std::map<QString, QString> afterRemoval = applyTheDefaults(true);
  for (const QString& key : keys)
    EXPECT_EQ(afterRemoval.count(key) ? afterRemoval.at(key).toStdString() : "", saved.at(key).toStdString())
        << key.toStdString();
}

}  // namespace
