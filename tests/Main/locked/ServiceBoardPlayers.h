#pragma once
// Simulated boards played from their own programs (in the build's bin
// folder), driven line by line, and what a board's test reads back of the
// pointer and sets of the calibration.

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "ServiceProcess.h"

namespace tessaly::test::service {

// Until a board is in driver mode: on a busy machine a scan pass may miss it
// (a simulated board answers its handshake after the answer pause), and the
// next pass comes after the scan's pause (8 s) and runs every step again,
// the serial step's time-outs included (a dongle's probe and the handshake
// of the board behind it take seconds), before the board's own turn.
inline constexpr int kBoardReadyMs = 60000;

// A simulated board played from its own program (in the build's bin
// folder) behind the HID bridge at socketPath, driven line by line.
class BoardPlayer {
 public:
  BoardPlayer(const QString& program, const QString& socketPath, const QStringList& options = {}) {
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    proc_.start(QStringLiteral(TESSALY_BIN_DIR) + "/" + program, QStringList{socketPath} + options);
  }
  ~BoardPlayer() {
    endProcess(proc_, [this] { proc_.closeWriteChannel(); });
  }
  // The next line it prints, within ms; empty on time-out.
  QString line(int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!proc_.canReadLine()) {
      const int left = ms - static_cast<int>(t.elapsed());
      if (left <= 0 || !proc_.waitForReadyRead(left)) return {};
    }
    return QString::fromLatin1(proc_.readLine()).trimmed();
  }
  QString command(const QString& text, int ms = kWaitMs) {
    send(text);
    return line(ms);
  }
  // A command whose answer comes later (read it with line()).
  void send(const QString& text) {
    proc_.write((text + "\n").toLatin1());
    proc_.waitForBytesWritten(1000);
  }

 private:
  QProcess proc_;
};

// The simulated IR whiteboard.
class Whiteboard : public BoardPlayer {
 public:
  explicit Whiteboard(const QString& socketPath, const QStringList& options = {"--calibrated"})
      : BoardPlayer("tessaly-whiteboard", socketPath, options) {}
};

// The pixel of the service's last pointer operation, from its log; false when it
// logged none.
inline bool lastLoggedPixel(const AppFolder& app, int& x, int& y) {
  bool found = false;
  for (const LogLine& l : app.log()) {
    // Every mouse operation logs the pixel it puts the pointer on: a stroke
    // that a busy machine delivers late may reach X as a press and a release
    // with no move between them.
    if (!l.function.startsWith("SimulateMouse")) continue;
    const QRegularExpressionMatch m = QRegularExpression(R"(pixel\((\d+), (\d+)\))").match(l.text);
    if (m.hasMatch()) {
      x = m.captured(1).toInt();
      y = m.captured(2).toInt();
      found = true;
    }
  }
  return found;
}

// The standard points of calibration set `group` (e.g. "PointInfo0") on 2048
// and 63488 (the corners and the edge midpoints pushed to the screen's
// edges), so that a board's raw and calibrated units agree.
inline void setEdgeCalibration(const AppFolder& app, const QString& group) {
  const int lo = 2048, mid = 32768, hi = 63488;
  const int points[9][2] = {{mid, mid}, {lo, lo}, {mid, lo}, {hi, lo}, {hi, mid}, {hi, hi}, {mid, hi}, {lo, hi}, {lo, mid}};
  for (int j = 0; j < 17; ++j) {
    app.set(QString("%1/px%2").arg(group).arg(j), j < 9 ? points[j][0] : 0);
    app.set(QString("%1/py%2").arg(group).arg(j), j < 9 ? points[j][1] : 0);
  }
}

}  // namespace tessaly::test::service
