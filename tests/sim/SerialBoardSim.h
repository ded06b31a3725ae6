#pragma once
// What every simulated board on a serial line shares: the master side of a
// pseudo-terminal whose slave side the service opens (slavePath()), a thread
// that hands the bytes the service writes to the board, whole writes back,
// and the board's own periodic report. A board form says how it answers, how
// a pen reaches the line, and what it sends while nothing happens; so the
// generic suites and the command-line players drive any serial board alike.
//
// A board form calls start() at the end of its constructor and finish() at
// the start of its destructor, so that the threads never call into a half
// built or half destroyed object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/PtyLine.h"

namespace tessaly::sim {

class SerialBoardSim {
 public:
  using Bytes = std::vector<std::uint8_t>;

  virtual ~SerialBoardSim();
  SerialBoardSim(const SerialBoardSim&) = delete;
  SerialBoardSim& operator=(const SerialBoardSim&) = delete;

  bool ok() const { return line_.ok(); }
  const std::string& slavePath() const { return line_.slavePath(); }

  // Raw bytes from the board as they are.
  bool sendRaw(const Bytes& bytes);
  // A pen (or finger) at raw coordinates 0..65535: down or moving, or lifted.
  virtual bool pen(std::uint16_t x, std::uint16_t y, bool down) = 0;
  // The board's own periodic report every periodMs of real time.
  void setHeartbeat(bool on, int periodMs = 40);
  // Rounds of the heartbeat thread that ran beat(): what a test waits for
  // before it looks at what the periodic report did.
  int beats() const { return beats_; }

  // True while bytes the service wrote wait for the board's thread: unread
  // on the line, or read and not yet answered. A test's pause for a board's
  // answer ends only once this is false: the board's thread may be
  // scheduled late on a busy machine.
  bool holdsRequest() const;
  // holdsRequest() of any board alive in the process.
  static bool anyHoldsRequest();
  // For a test's pauses: waits until no board holds a request, for at most
  // timeoutMs of real time; false when one still does.
  static bool awaitAnswers(int timeoutMs);
  // The board takes nothing in from now on, and the line towards it fills:
  // the service's writes wait for room that never comes (its reports still
  // go out). Returns once the line is held full, its reader out of its
  // last read (which could make room again); false when it could not be
  // filled and held.
  bool stopTakingIn();
  // Every byte the service wrote to the board, in order.
  Bytes received() const;
  // Bytes the service wrote that the board's thread has not read yet.
  std::size_t bytesOnTheLine() const { return line_.unreadFromService(); }

 protected:
  SerialBoardSim();
  void start();
  void finish();
  void write(const Bytes& bytes);
  // Bytes the service wrote, in order, on the board's thread.
  virtual void onBytes(const std::uint8_t* data, std::size_t n) = 0;
  // One periodic report, on the heartbeat thread.
  virtual void beat() = 0;

 private:
  PtyLine line_;
  mutable std::mutex receivedMutex_;
  Bytes received_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> deaf_{false};
  std::atomic<bool> deafHeard_{false};  // the reader takes nothing more
  std::atomic<bool> heartbeat_{false};
  std::atomic<int> heartbeatPeriod_{40};
  std::atomic<int> beats_{0};
  std::thread thread_;
  std::thread heartbeatThread_;
};

}  // namespace tessaly::sim
