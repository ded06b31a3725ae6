// Every wait of a board, scan or accessory exchange ends on the stop: the
// service's quit (stopExchangesForQuit) and a thread's own exchange stop (an
// ExchangeStopScope, as the scan's) alike. Each exchange is played on the
// test's clock, which only its pauses move: stopped, it plays no further
// millisecond and gives up; not stopped, it lasts exactly its specified time.
// The peers: a serial line where nobody answers (a pseudo-terminal), and a
// HID board that answers on the writing thread (its flash and work modes)
// with, for the held pen, a pen report every 10 ms of played time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/BoardTraits.h"
#include "Base/DebugLog.h"
#include "Base/Runtime.h"
#include "Com/Accessory/NfcLink.h"
#include "Com/Family/EarlyEm/EarlyEm.h"
#include "Com/Family/EmSerial/EmSerial.h"
#include "Com/Family/HlEm/HlEm.h"
#include "Com/Family/IrSerial/IrSerial.h"
#include "Com/Family/Touch/FirstGenFlash.h"
#include "Com/Hid/FlashPackages.h"
#include "Com/Hid/HidReports.h"
#include "Com/Scan/DeviceScan.h"
#include "Com/Transport/COMDevice.h"
#include "Com/Transport/TSLWireless.h"
#include "FlashTestSupport.h"
#include "Platform/Pause.h"
#include "Platform/SerialPorts.h"
#include "Settings/SettingsGlobals.h"
#include "sim/PtyLine.h"
#include "support/EndingThread.h"
#include "support/LogLines.h"
#include "support/SettingsSnapshot.h"
#include "support/StallWatch.h"

namespace {

using flashtest::Bytes;
namespace p = tessaly::platform;

// The played clock: flashtest's virtual clock, moved by the pauses of the
// exchange; the stop is asked at the given pause (after it has been played),
// and a held pen reports every 10 ms of played time.
struct Played {
  static std::atomic<int> pauses;
  static std::atomic<int> stopAtPause;  // 0: none
  static std::atomic<int> stoppedAt;    // the played clock when the stop was asked; -1 before
  static std::function<void()> stop;
  static std::function<void()> penReport;  // empty: no pen held

  static void sleep(int ms) {
    const int from = flashtest::virtualNow();
    flashtest::virtualSleep(ms);
    if (penReport)
      for (int t = from / 10 + 1; t <= (from + ms) / 10; ++t) penReport();
    if (++pauses == stopAtPause.load()) {
      stoppedAt.store(flashtest::virtualNow());
      stop();
    }
  }
};
std::atomic<int> Played::pauses{0};
std::atomic<int> Played::stopAtPause{0};
std::atomic<int> Played::stoppedAt{-1};
std::function<void()> Played::stop;
std::function<void()> Played::penReport;

// The two stops an exchange hears.
enum class Stop { Quit, Scope };
const char* nameOf(Stop s) { return s == Stop::Quit ? "the quit" : "the thread's exchange stop"; }

class StopEndsEveryWait : public flashtest::FlashRig {
 protected:
  void SetUp() override {
    FlashRig::SetUp();
    tessaly::setSleepForTesting(&Played::sleep);
    g_nTotalConnectNum = 1;  // the IR serial handshake goes on while a board may still come
    g_nIsAPNFC = 0;
    ASSERT_TRUE(line_.ok());
    p::setSerialPortsForTesting({line_.slavePath()});
  }
  void TearDown() override {
    p::allowExchangesAfterQuitForTesting();
    Played::stop = nullptr;
    Played::penReport = nullptr;
    Played::stopAtPause.store(0);
    if (serial_.IsOpenCom()) serial_.CloseCom();
    p::resetSerialPortsForTesting();
    FlashRig::TearDown();
  }

  // The line where nobody answers, opened as the families open theirs (a
  // pseudo-terminal takes any speed).
  COMDevice& silentLine() {
    if (!serial_.IsOpenCom()) {
      EXPECT_GE(serial_.OpenCom(line_.slavePath().c_str(), 115200, 8, '1', 'N'), 0);
    }
    return serial_;
  }

  struct Run {
    int result;
    int played;       // the exchange's whole played time
    int playedAfter;  // played after the stop was asked
  };
  // Plays exchange with the stop asked at pause stopAtPause (0: before it
  // begins, -1: never).
  Run play(const std::function<int()>& exchange, Stop stop, int stopAtPause) {
    std::atomic<bool> scopeStop{false};
    Played::pauses.store(0);
    Played::stoppedAt.store(-1);
    Played::stop = [stop, &scopeStop] {
      if (stop == Stop::Quit) {
        p::stopExchangesForQuit();
      } else {
        scopeStop.store(true);
        p::wakePauses();
      }
    };
    const int start = flashtest::virtualNow();
    if (stopAtPause == 0) {
      Played::stoppedAt.store(start);
      Played::stop();
    }
    Played::stopAtPause.store(stopAtPause > 0 ? stopAtPause : 0);
    int result = 0;
    {
      p::ExchangeStopScope scope([&scopeStop] { return scopeStop.load(); });
      result = exchange();
    }
    Played::stopAtPause.store(0);
    p::allowExchangesAfterQuitForTesting();
    const int end = flashtest::virtualNow();
    const int stoppedAt = Played::stoppedAt.load();
    return {result, end - start, stoppedAt < 0 ? -1 : end - stoppedAt};
  }

  tessaly::sim::PtyLine line_;
  COMDevice serial_;
  tessaly::test::SettingsScope settings_;
};

struct Case {
  const char* name;
  std::function<int()> exchange;
  int playedUnstopped;  // ms; -1: not played unstopped here (its wait is on the real clock)
  int unstoppedResult;
  int stoppedResult;
  std::vector<int> stopAtPauses;  // 0: the stop comes before the exchange
};

TEST_F(StopEndsEveryWait, EachExchangeGivesUpAtTheStopAndOtherwiseLastsItsTime) {
  const auto em = [this] {
    tagConnectInfo info{};
    char path[64] = "silent";
    return EMCOM_HandShake(&silentLine(), path, &info);
  };
  const auto early = [this] {
    tagConnectInfo info{};
    return EMCOM_TrelHandShake(&silentLine(), &info);
  };
  const auto hl = [this] {
    tagConnectInfo info{};
    return HLEMCOM_HandShake(&silentLine(), &info);
  };
  const auto nfc = [this] {
    const unsigned char none = 0;
    return NFCCOM_Write(&silentLine(), 0xFE, &none, 0);
  };
  const auto ir = [this] {
    tagConnectInfo info{};
    return IRCOM_HandShake(&silentLine(), &info, 8, WIRE_COM, -1);
  };
  const auto flash = [this] {
    board().flash.setRefuseWrites(true);
    const Bytes payload(60, 0x5A);
    return HID_FlashWrite(dev_.get(), 40, payload.data(), 64);
  };
  const auto burn = [this] {
    const std::uint8_t params[FW_REPORT_LEN] = {0};
    return FW_HID_DataWrite(dev_.get(), 0xE0, params, FW_REPORT_LEN);
  };
  const auto dongle = [this] {
    // The dongle opens the line itself, and waits for it on the real clock.
    silentLine().CloseCom();
    tessaly::setClockForTesting(nullptr);
    const int found = g_cWireless.CheckIfSupportRF(0);
    tessaly::setClockForTesting(&flashtest::virtualNow);
    return found;
  };
  const Case cases[] = {
      // 250 ms, then each of two tries: the answer's 1 s poll and 250 ms.
      {"EM serial handshake", em, 250 + 2 * (1000 + 250), 1, 1, {0, 1, 2, 50, 102}},
      {"early EM handshake", early, 100, 1, 1, {0}},
      {"HL EM handshake", hl, 100, 1, 1, {0}},
      // Two tries, each waiting 1 s for the module's echo.
      {"NFC module write", nfc, 2 * 1000, 2, 2, {0, 1, 100}},
      // 25 ms, then twice 25 ms apart the stop command: its one byte paced
      // 25 ms before and after, and five 25 ms looks at the reply.
      {"IR serial handshake", ir, 25 + 2 * (25 + 25 + 5 * 25) + 25, 1, 1, {0, 1, 3, 12}},
      // The acknowledgement is looked for every 60 ms for 10 s.
      {"flash package write", flash, 10020, 1, 1, {0, 1, 80}},
      // A first-generation firmware burn's command: its echo looked for
      // every 80 ms for 10 s.
      {"firmware burn command", burn, 10080, 1, 1, {0, 1, 60}},
      // The first probe's frame (5 bytes, each paced 1 ms; a frame begun
      // goes out whole) and its reply's 1 s window on the real clock.
      {"dongle probe", dongle, -1, 0, 0, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.playedUnstopped >= 0) {
      const Run unstopped = play(c.exchange, Stop::Quit, -1);
      EXPECT_EQ(unstopped.played, c.playedUnstopped) << "not stopped, the exchange lasts its time";
      EXPECT_EQ(unstopped.result, c.unstoppedResult);
    }
    for (Stop stop : {Stop::Quit, Stop::Scope}) {
      for (int at : c.stopAtPauses) {
        SCOPED_TRACE(std::string(nameOf(stop)) + " at pause " + std::to_string(at));
        tessaly::test::StallWatch watch;
        const auto begun = std::chrono::steady_clock::now();
        const Run stopped = play(c.exchange, stop, at);
        const auto realMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
        ASSERT_GE(stopped.playedAfter, 0) << "the exchange ended before the pause of the stop";
        EXPECT_EQ(stopped.playedAfter, 0) << "the exchange went on pausing after the stop";
        EXPECT_EQ(stopped.result, c.stoppedResult);
        // Below the shortest real wait a stopped exchange could sit out (the
        // dongle's 1 s reply window), widened by the machine's stall.
        EXPECT_LT(realMs, watch.boundMs(800)) << "the exchange waited in real time after the stop";
      }
    }
  }
}

// The switch back to no-driver mode in a thread's last words, while a pen
// rests on the board (a report every 10 ms): not stopped, the echo is found
// behind the 25 reports of the settling pause, one 32-byte half read every
// 60 ms; under the quit the request is still written, and nothing is waited
// for.
TEST_F(StopEndsEveryWait, TheSwitchBackToNoDriverModeIsWrittenUnderTheQuitWithoutItsWaits) {
  Bytes pen(64, 0);
  pen[0] = 0x01;
  pen[1] = 0x07;
  Played::penReport = [this, pen] { inject(pen); };
  const auto noDriver = [this] {
    p::LastWordsScope lastWords;
    return HID_WB_SetWorkMode(dev_.get(), "board", HID_MODE_NODRIVER);
  };

  const Run unstopped = play(noDriver, Stop::Quit, -1);
  EXPECT_EQ(unstopped.result, 0);
  EXPECT_EQ(unstopped.played, 250 + (2 * 25 + 1) * 60);
  EXPECT_EQ(board().modes(), std::vector<int>{HID_MODE_NODRIVER});

  for (int at : {0, 1, 2}) {
    SCOPED_TRACE(at);
    board().clear();
    const Run quit = play(noDriver, Stop::Quit, at);
    EXPECT_EQ(quit.playedAfter, 0);
    EXPECT_EQ(board().modes(), std::vector<int>{HID_MODE_NODRIVER}) << "the board was not given back its mode";
  }

  // Outside a thread's last words, any change that a stop ends before its
  // write is never made, the no-driver mode's too (a start stopped).
  for (int mode : {HID_MODE_DRIVER, HID_MODE_NODRIVER}) {
    for (Stop stop : {Stop::Quit, Stop::Scope}) {
      SCOPED_TRACE(std::string(nameOf(stop)) + ", mode " + std::to_string(mode));
      board().clear();
      const Run change =
          play([this, mode] { return HID_WB_SetWorkMode(dev_.get(), "board", static_cast<std::uint8_t>(mode)); },
               stop, 0);
      EXPECT_EQ(change.result, 1);
      EXPECT_EQ(change.played, 0);
      EXPECT_TRUE(board().modes().empty());
    }
  }
}

// "stop asked, exchange given up." tells an exchange that gave up, and
// nothing else: a thread's last words (the switch back to no-driver mode, the
// IR serial board's stop), whose pauses a stop ends, still go out and tell
// nothing. Walked over both ends, both stops, asked never, before the end or
// at its first pause, in a thread's last words or not, against the rule: one
// line exactly when a stop holds outside the last words.
TEST_F(StopEndsEveryWait, AnExchangeIsToldGivenUpOnlyWhenItGivesUp) {
  struct End {
    const char* name;
    std::function<int()> exchange;
  };
  const End ends[] = {
      {"the switch back to no-driver mode",
       [this] { return HID_WB_SetWorkMode(dev_.get(), "board", HID_MODE_NODRIVER); }},
      {"the IR serial board's stop", [this] { return IRCOM_Stop(&silentLine(), 8, WIRE_COM, -1); }},
  };
  enum class Asked { Never, BeforeTheEnd, AtItsFirstPause };
  const char* const askedNames[] = {"never", "before the end", "at its first pause"};
  for (const End& end : ends) {
    for (Stop stop : {Stop::Quit, Stop::Scope}) {
      for (Asked asked : {Asked::Never, Asked::BeforeTheEnd, Asked::AtItsFirstPause}) {
        for (bool lastWords : {false, true}) {
          SCOPED_TRACE(::testing::Message() << end.name << ", " << nameOf(stop) << " asked "
                                            << askedNames[static_cast<int>(asked)]
                                            << (lastWords ? ", in the last words" : ", no last words"));
          const bool givenUp = asked != Asked::Never && !lastWords;
          const auto told = [this] {
            FlushDebugFile();  // a repeated line is only counted until then
            return tessaly::test::timesLogged(QByteArray::fromStdString(comLog()), "stop asked, exchange given up.");
          };
          const int toldBefore = told();
          play(
              [&] {
                std::optional<p::LastWordsScope> scope;
                if (lastWords) scope.emplace();
                return end.exchange();
              },
              stop, asked == Asked::Never ? -1 : asked == Asked::BeforeTheEnd ? 0 : 1);
          EXPECT_EQ(told() - toldBefore, givenUp ? 1 : 0);
        }
      }
    }
  }
}

// A thread's last words: no stop keeps their requests from being written
// (exchangeStopped), each of their pauses still ends at once on it
// (exchangePause, exchangeWaitsStopped); the scope ends with its block.
TEST_F(StopEndsEveryWait, LastWordsAreWrittenUnderEveryStopAndWaitForNothing) {
  for (Stop stop : {Stop::Quit, Stop::Scope}) {
    SCOPED_TRACE(nameOf(stop));
    bool stoppedInside = true, waitsInside = false, pauseInside = false, stoppedAfter = false;
    const Run run = play(
        [&] {
          MySleep(10);  // the stop is asked after this pause
          {
            p::LastWordsScope lastWords;
            stoppedInside = p::exchangeStopped();
            waitsInside = p::exchangeWaitsStopped();
            pauseInside = p::exchangePause(250);
          }
          stoppedAfter = p::exchangeStopped();
          return 0;
        },
        stop, 1);
    EXPECT_FALSE(stoppedInside) << "a stop kept the last words from being written";
    EXPECT_TRUE(waitsInside);
    EXPECT_TRUE(pauseInside);
    EXPECT_EQ(run.playedAfter, 0) << "the last words waited after the stop";
    EXPECT_TRUE(stoppedAfter) << "the last words' scope outlived its block";
  }
}

// The pause itself, on the real clock: the quit ends an exchange pause of
// any thread, in a scope whose own stop does not hold or in none, at once.
TEST_F(StopEndsEveryWait, TheQuitEndsAPauseOfAThreadWithoutAScopeOnTheRealClock) {
  tessaly::setSleepForTesting(nullptr);
  tessaly::setClockForTesting(nullptr);
  for (bool inScope : {false, true}) {
    SCOPED_TRACE(inScope ? "in a scope" : "in none");
    tessaly::test::StallWatch watch;
    const auto begun = std::chrono::steady_clock::now();
    std::atomic<bool> ended{false};
    bool stopped = false;
    tessaly::test::EndingThread pauser("the pause", [] { p::stopExchangesForQuit(); });
    pauser.start([&] {
      if (inScope) {
        p::ExchangeStopScope scope([] { return false; });
        stopped = p::exchangePause(60000);
      } else {
        stopped = p::exchangePause(60000);
      }
      ended.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ended.load()) << "the pause ended without a stop";
    p::stopExchangesForQuit();
    pauser.join();
    p::allowExchangesAfterQuitForTesting();
    EXPECT_TRUE(stopped);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_LT(tookMs, watch.boundMs(1000));
  }
}

}  // namespace
