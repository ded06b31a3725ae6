#pragma once
// The service on a desktop with a tray host: the fixture the tray tests and
// the desktop journey share, and how the uncalibrated frame sees the screen.

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>
#include <vector>

#include "ServiceFixture.h"

namespace tessaly::test::service {

// The tray the service's icon docks into: trayer, a freedesktop system tray.
// With no StatusNotifier host on a session bus Qt docks its icon by XEmbed.
class TrayHost {
 public:
  explicit TrayHost(QProcessEnvironment env) {
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::MergedChannels);
    proc_.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"});
    proc_.waitForStarted(5000);
  }
  ~TrayHost() {
    endProcess(proc_, [this] { proc_.terminate(); });
  }
  bool running() const { return proc_.state() == QProcess::Running; }
  qint64 pid() const { return proc_.processId(); }

 private:
  QProcess proc_;
};

// How the uncalibrated frame sees the calibrated area: an offset and a scale
// per axis, so that a touch misses by tens of pixels before calibration.
struct FrameModel {
  int width, height;
  int rawX(int px) const { return 2500 + static_cast<int>(static_cast<long long>(px) * 60000 / width); }
  int rawY(int py) const { return 1800 + static_cast<int>(static_cast<long long>(py) * 61000 / height); }
};

// The centres of the page's nine targets of a normal calibration, in the
// order it asks for them, for an area of width x height (20-pixel targets).
inline std::vector<QPoint> normalTargetCentres(int width, int height) {
  const int w = 20;
  auto at = [w](int c) { return static_cast<int>(c - w / 2.0); };
  const int cx = (width - w) / 2, cy = (height - w) / 2;
  const int l = at(width / 32), r = at(width * 31 / 32), t = at(height / 32), b = at(height * 31 / 32);
  const int xs[9] = {cx, l, cx, r, r, r, cx, l, l};
  const int ys[9] = {cy, t, t, t, cy, b, b, b, cy};
  std::vector<QPoint> out;
  for (int i = 0; i < 9; ++i) out.emplace_back(xs[i] + w / 2, ys[i] + w / 2);
  return out;
}

// The service on a desktop with a tray host, started with the simulated
// whiteboard behind the bridge or with a bridge nobody serves: what the tray
// tests and the journey share. The folder, the tray host, the board and the
// service live as long as the test (the service ends first).
class TrayDeskTest : public ServiceTest {
 protected:
  // The tray host (once), then the service on app_ with the bridge at
  // socketPath; the debug notice answered.
  void startService(const QString& socketPath) {
    if (!tray_) {
      tray_ = std::make_unique<TrayHost>(xEnv());
      ASSERT_TRUE(tray_->running()) << "no tray host (trayer)";
    }
    std::map<QString, QString> env = serviceEnv_;
    env["TESSALY_VHID"] = socketPath;
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
    service_ = std::make_unique<Service>(app_, *x_, *runtime_, env);
    if (!firstOnPath_.isEmpty()) service_->putFirstOnPath(firstOnPath_);
    service_->start();
    ASSERT_TRUE(typeInto(service_->pid(), "Tessaly", {"Return"})) << "no debug notice";
  }

  // The whiteboard (with those options) at the folder's socket, the service
  // started with it, the board attached and connected.
  void startWithBoard(const QStringList& boardOptions = {"--calibrated"}) {
    const QString socketPath = app_.home() + "/whiteboard.sock";
    board_ = std::make_unique<Whiteboard>(socketPath, boardOptions);
    ASSERT_EQ(board_->line(), "listening " + socketPath);
    startService(socketPath);
    if (HasFatalFailure()) return;
    ASSERT_EQ(board_->line(), "attached");
    waitForBoard();
  }

  // The attached board answers and the service has connected it.
  void waitForBoard() {
    ASSERT_EQ(board_->command(QString("ready %1").arg(kBoardReadyMs), kBoardReadyMs + 1000), "ok ready");
    ASSERT_TRUE(waitUntil([&] { return countLines(app_, "BoardConnected", "BoardConnected(601)") > 0; }, kWaitMs, 20));
  }

  QString xdotoolOutput(const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(xEnv());
    p.start("xdotool", args);
    if (!p.waitForFinished(kWaitMs)) {
      p.kill();
      p.waitForFinished();
      return {};
    }
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
  }

  bool geometry(const QString& window, QRect& rect) {
    const QString out = xdotoolOutput({"getwindowgeometry", "--shell", window});
    std::map<QString, int> v;
    for (const QString& line : out.split('\n')) v[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    if (!v.count("WIDTH")) return false;
    rect = QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
    return true;
  }

  // The process's shown top-level windows (the docked icon is not one) with
  // that title.
  QStringList topWindows(qint64 pid, const QString& title) {
    QStringList out;
    for (const QString& w : xdotoolOutput({"search", "--maxdepth", "1", "--onlyvisible", "--pid", QString::number(pid)})
                                .split('\n', Qt::SkipEmptyParts)) {
      if (xdotoolOutput({"getwindowname", w}) == title) out << w;
    }
    return out;
  }

  // Waits for a shown page of the process (a "Tessaly" window wider than any
  // dialog): its window and rectangle.
  bool waitForPage(qint64 pid, QString& page, QRect& pageRect) {
    return waitUntil(
        [&] {
          for (const QString& w : topWindows(pid, "Tessaly")) {
            if (geometry(w, pageRect) && pageRect.width() > 400) {
              page = w;
              return true;
            }
          }
          return false;
        },
        kWaitMs, 50);
  }

  // Waits for a shown top-level window of that title, focuses it and types
  // the keys.
  bool typeInto(qint64 pid, const QString& title, const QStringList& keys) {
    QString window;
    if (!waitUntil(
            [&] {
              const QStringList w = topWindows(pid, title);
              if (w.isEmpty()) return false;
              window = w.first();
              return true;
            },
            kWaitMs, 50)) {
      return false;
    }
    return xdotool({"windowfocus", "--sync", window}) && xdotool(QStringList{"key"} + keys);
  }

  // Right-clicks the docked icon, waits for its menu and chooses by keys.
  bool trayMenu(const TrayHost& tray, qint64 pid, const QStringList& keys) {
    return openTrayMenu(tray, pid) && xdotool(QStringList{"key"} + keys);
  }

  // Right-clicks the docked icon and waits for its menu.
  bool openTrayMenu(const TrayHost& tray, qint64 pid) {
    QString panel;
    QRect r;
    // The panel grows from nothing to the width of the icon it holds.
    if (!waitUntil(
            [&] {
              // trayer's panel: its 32-pixel strip on the bottom edge.
              for (const QString& w : xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(tray.pid())})
                                          .split('\n', Qt::SkipEmptyParts)) {
                if (geometry(w, r) && r.height() == 32 && r.y() > 0) {
                  panel = w;
                  return r.width() >= 16;
                }
              }
              return false;
            },
            kWaitMs, 50)) {
      ADD_FAILURE() << "no icon docked in the tray host: panel " << panel.toStdString() << " width " << r.width();
      return false;
    }
    // The menu is the one shown top-level window of the service then. A
    // click that reaches the icon while the tray host is still placing it is
    // lost, as a user's would be; the user clicks again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      if (!xdotool({"mousemove", QString::number(r.center().x()), QString::number(r.center().y()), "click", "3"}))
        return false;
      shown = waitUntil([&] { return !topWindows(pid, "Tessaly").isEmpty(); }, kWaitMs / 2, 50);
    }
    if (!shown) {
      ADD_FAILURE() << "no tray menu";
      return false;
    }
    return true;
  }

  static int countLines(const AppFolder& app, const QString& function, const QString& text) {
    int n = 0;
    for (const LogLine& l : app.log()) n += l.function == function && l.text.contains(text) ? 1 : 0;
    return n;
  }

  // The calibration the board's flash holds: its save count, then 17 points.
  static std::vector<int> flashCalibration(Whiteboard& board) {
    const QStringList words = board.command("calibration").split(' ', Qt::SkipEmptyParts);
    std::vector<int> out;
    for (int i = 1; i < words.size(); ++i) out.push_back(words[i].toInt());
    return out;
  }

  // Touches at screen points of the calibrated area (offset by its origin)
  // put the X pointer within 3 px of each.
  void expectTouchesLandWhereExpected(Whiteboard& board, const FrameModel& model, const QPoint& origin) {
    const int w = model.width, h = model.height;
    std::vector<QPoint> table = {{w / 2, h / 2},      {w / 2, 0},          {w - 1, h / 2}, {w / 2, h - 1},
                                 {0, h / 2},          {20, 20},            {w - 21, 20},   {w - 21, h - 21},
                                 {20, h - 21}};
    std::mt19937 random(20261214);
    for (int i = 0; i < 3; ++i) {
      table.emplace_back(std::uniform_int_distribution<int>(40, w - 40)(random),
                         std::uniform_int_distribution<int>(40, h - 40)(random));
    }
    int lastX = -1, lastY = -1;
    ASSERT_TRUE(pointer(lastX, lastY));
    for (const QPoint& p : table) {
      SCOPED_TRACE(QString("(%1, %2)").arg(p.x()).arg(p.y()).toStdString());
      const QString touch = QString("touch %1 %2").arg(model.rawX(p.x())).arg(model.rawY(p.y()));
      int x = 0, y = 0;
      // A board just out of calibration takes a moment before it moves the
      // pointer again: the pen stays down on the point until it does.
      ASSERT_TRUE(waitUntil(
          [&] {
            board.command(touch);
            return pointer(x, y) && (x != lastX || y != lastY);
          },
          kWaitMs, 20))
          << "the touch did not move the pointer";
      ASSERT_TRUE(pointerMovedFrom(lastX, lastY, x, y));
      EXPECT_NEAR(x, origin.x() + p.x(), 3);
      EXPECT_NEAR(y, origin.y() + p.y(), 3);
      // Answers of touches still on their way come before the lift's.
      QString answer = board.command("up");
      while (answer == "ok touch") answer = board.line();
      ASSERT_EQ(answer, "ok up");
      lastX = x;
      lastY = y;
    }
  }

  // What the calibration page has had of the board, from the GUI's log (one
  // thread, in order): the samples, and whether the pen's leave came after
  // the last of them.
  struct TouchSeen {
    int samples = 0;
    bool leftAfterLastSample = false;
  };
  static TouchSeen touchSeen(const AppFolder& app) {
    TouchSeen seen;
    for (const LogLine& l : app.log()) {
      if (l.file != "debug_gui.txt") continue;
      if (l.function == "GetCalibratePoint") {
        ++seen.samples;
        seen.leftAfterLastSample = false;
      } else if (l.function == "PenLeftBoard" && l.text.contains("Calibrate Page")) {
        seen.leftAfterLastSample = true;
      }
    }
    return seen;
  }

  // Touches each target of the open page, as a steady hand would, until the
  // page takes it.
  void touchEveryTarget(const AppFolder& app, Whiteboard& board, const FrameModel& model,
                        const std::vector<QPoint>& targets) {
    int samples = 0;  // the page's CalibratePoints + 1, read from its log
    for (size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(i);
      const int rawX = model.rawX(targets[i].x()), rawY = model.rawY(targets[i].y());
      const int before = countLines(app, "GotoNextPoint", "m_nAdjustCount=");
      bool advanced = false;
      for (int attempt = 0; attempt < 4 && !advanced; ++attempt) {
        const int seenBefore = touchSeen(app).samples;
        int sent = 0;
        if (samples == 0) {
          // The first touch tells how many samples the page takes.
          ASSERT_EQ(board.command(QString("touch %1 %2").arg(rawX).arg(rawY)), "ok touch");
          ++sent;
          QString points;
          ASSERT_TRUE(waitUntil(
              [&] {
                for (const LogLine& l : app.log()) {
                  const QRegularExpressionMatch m = QRegularExpression(R"(CalibratePoints=(\d+))").match(l.text);
                  if (l.function == "OnWBClicked" && m.hasMatch()) points = m.captured(1);
                }
                return !points.isEmpty();
              },
              kWaitMs, 20))
              << "the page took no sample";
          samples = points.toInt() + 1;
        }
        // The rest of the touch, played by the player at once: a touch sent
        // report by report, each a round trip to the player, is split by
        // the board's pen-left time whenever a busy machine keeps the player
        // from being scheduled between two of them.
        if (sent < samples) {
          ASSERT_EQ(board.command(QString("steady %1 %2 %3").arg(samples - sent).arg(rawX).arg(rawY)), "ok steady");
          sent = samples;
        }
        ASSERT_EQ(board.command("up"), "ok up");
        // The page decides on a touch once it has had every sample and then
        // the pen's leave: only then is a touch it did not take given again,
        // never one it takes late on a busy machine (the retouch would be
        // taken for the next target). A target taken needs no leave seen:
        // after the last one the page ends with its flash save, and a leave
        // still on its way then reaches no page.
        ASSERT_TRUE(waitUntil(
            [&] {
              if (countLines(app, "GotoNextPoint", "m_nAdjustCount=") > before) return true;
              const TouchSeen seen = touchSeen(app);
              return seen.samples >= seenBefore + sent && seen.leftAfterLastSample;
            },
            kWaitMs, 20))
            << "the page neither took the target nor saw the whole touch and the pen's leave";
        advanced = countLines(app, "GotoNextPoint", "m_nAdjustCount=") > before;
      }
      ASSERT_TRUE(advanced) << "the page did not take the target";
    }
  }

  AppFolder app_;
  // A test may give its own before the start.
  std::unique_ptr<RuntimeDir> runtime_ = std::make_unique<RuntimeDir>();
  // More of the service's environment (a serial port table).
  std::map<QString, QString> serviceEnv_;
  // A folder first on the service's PATH (none when empty).
  QString firstOnPath_;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<Whiteboard> board_;
  std::unique_ptr<Service> service_;
};

}  // namespace tessaly::test::service
