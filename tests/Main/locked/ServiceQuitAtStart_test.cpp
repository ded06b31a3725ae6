// A termination signal that meets an IR board whose scan put it into its
// reporting mode itself (a serial line, the USB bulk pipe) just after the
// board took its start command, its answer still awaited, before the board
// is registered: the whole service, the board played from another process.
// The board holds the start's answer, so the moment is the board's, not a
// guess of the test's: the signal goes once the board says it took the
// start.

#include <time.h>

#include <sstream>

#include "ServiceFixture.h"
#include "support/ScriptedProcess.h"

namespace {

using namespace tessaly::test::service;

// A quit ends within a second.
constexpr int kQuitBoundMs = 1000;

// A command the board took: when it was whole (ms of the monotonic clock
// every process of the machine shares) and its bytes in hex.
struct Taken {
  long long ms = 0;
  std::string hex;
};

// The commands of the player's "ok received T:HEX ..." line, in order.
std::vector<Taken> parseReceived(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word >> word;  // "ok received"
  std::vector<Taken> taken;
  while (words >> word) {
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos) return {};
    taken.push_back({std::stoll(word.substr(0, colon)), word.substr(colon + 1)});
  }
  return taken;
}

long long monotonicNowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class ServiceQuitAtStartTest : public ServiceTest {};

// From the start command on, the board is owed its end, whatever step the
// quit meets: the board's last commands are its end (the serial board's
// stop twice, 200 ms apart; the USB board's stop), no start reaches it after
// the signal, and the service exits with 0 within the quit's second from
// the signal, widened by the stall the machine imposed on the service or
// its X server meanwhile.
TEST_F(ServiceQuitAtStartTest, ASignalWhileTheStartIsAnsweredEndsTheBoardAndSendsNoStartAgain) {
  struct Case {
    const char* name;
    bool usb;
    std::string start;             // the start command's bytes
    std::vector<std::string> end;  // the board's end, command by command
  };
  const Case cases[] = {
      {"the IR board on a serial line", false, "FF160000", {"15", "15"}},
      {"the IR board on USB bulk", true, "16FFFF14", {"15FFFF13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder app;
    prepare(app);
    const QString socketPath = app.home() + "/ir.sock";
    std::vector<std::string> args = {c.usb ? "usb" : "serial"};
    if (c.usb) args.push_back(socketPath.toStdString());
    args.push_back("--hold-start-reply");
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
      const QString pty = QString::fromStdString(listening.substr(std::string("listening ").size()));
      service = std::make_unique<Service>(app, *x_, runtime, std::map<QString, QString>{{"TESSALY_SERIAL_PORTS", pty}});
    }
    service->start();
    ASSERT_TRUE(closeBox(service->pid())) << "no debug notice";
    if (c.usb) {
      ASSERT_EQ(board.readLine(), "attached");
    }
    ASSERT_EQ(board.command("start-received " + std::to_string(kBoardReadyMs), kBoardReadyMs + 1000),
              "ok start-received");

    tessaly::test::StallWatch watch(quitWatched(*service));
    const long long signalMs = monotonicNowMs();
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    service->signal(SIGTERM);
    const int code = service->waitForExit(kQuitMs);
    const qint64 quitMs = sinceSignal.elapsed();
    const int boundMs = watch.boundMs(kQuitBoundMs);
    EXPECT_EQ(code, 0) << "ended by the signal, or not at all";
    std::printf("the quit took %d ms (bound with the machine's stall: %d ms)\n", static_cast<int>(quitMs), boundMs);
    // What the service recorded of a late quit, on its own clock: when its
    // loop read the signal and when it wrote its last line. A short span
    // there with a long wait here is a signal read late, not a slow quit.
    const std::vector<LogLine> log = app.log();
    const LogLine* read = find(log, "main", "termination signal: quitting");
    int lastMs = 0;
    for (const LogLine& l : log) lastMs = std::max(lastMs, l.clock);
    EXPECT_LT(quitMs, boundMs) << "the quit came late; the service read the signal "
                               << (read == nullptr ? std::string("never")
                                                   : "at " + std::to_string(read->clock) + " ms, its last line at " +
                                                         std::to_string(lastMs) + " ms");

    const std::string line = board.command("received");
    const std::vector<Taken> taken = parseReceived(line);
    ASSERT_FALSE(taken.empty()) << line;
    std::string all;
    for (const Taken& t : taken) all += t.hex + " ";
    SCOPED_TRACE("the board took " + all);
    // The start was taken before the signal, and none after it.
    const auto firstStart =
        std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.hex == c.start; });
    ASSERT_NE(firstStart, taken.end());
    std::printf("the signal came %lld ms after the board took the start\n", signalMs - firstStart->ms);
    for (const Taken& t : taken) {
      EXPECT_FALSE(t.hex == c.start && t.ms > signalMs)
          << "a start reached the board " << t.ms - signalMs << " ms after the signal";
    }
    // Its last commands are its end.
    ASSERT_GE(taken.size(), c.end.size());
    std::vector<std::string> last;
    for (auto t = taken.end() - static_cast<std::ptrdiff_t>(c.end.size()); t != taken.end(); ++t) last.push_back(t->hex);
    EXPECT_EQ(last, c.end) << "the started board's last commands are not its end";
    // The quit met the board before its registration.
    EXPECT_EQ(find(app.log(), "BoardConnected", "BoardConnected("), nullptr) << "the board was registered";
    observer_.reset();
  }
}

}  // namespace
