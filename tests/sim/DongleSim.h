#pragma once
// A simulated RF dongle on the master side of a pseudo-terminal. The service
// opens the slave side (slavePath()) as the dongle's serial port.
//
// It speaks the dongle's frames, 7E, L, node byte, code, data, CE:
//   new module: identification query 7E 03 00 01 CE
//                 -> 7E 0B 00 02 <own IEEE x8> CE                        (13 bytes)
//               node list 7E 04 00 03 k CE (k 0 all, 1 bound, 2 unbound)
//                 -> per node 7E 1E 00 06 00 <IEEE x8> <slot> <name x16> <attr> CE   (32 bytes)
//   old module: identification query 7E 04 00 00 00 CE
//                 -> 7E 2A 00 06 <own IEEE x8> 0... CE                   (44 bytes)
//               node list 7E 04 00 00 01 CE
//                 -> per node 7E 2A <slot> 06 <IEEE x8> <bound-to IEEE x8> <attr>
//                    <bound flag> 00 00 <name x16> 00 00 00 CE             (44 bytes)
// A frame meant for the other generation gets no answer; a silent dongle
// answers nothing. Tests may put bytes (unsolicited frames, garbage) in front
// of each reply, or spoil the last byte of the identification.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/PtyLine.h"

namespace tessaly::sim {

class SerialBoardSim;

class DongleSim {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Ieee = std::array<std::uint8_t, 8>;

  enum class Generation { New, Old, Silent };

  struct Node {
    Ieee ieee{};
    std::int8_t slot = 0;     // new module: 0 not bound; old module: the node byte
    std::string name;         // up to 16 bytes are sent
    std::uint8_t attr = 0;
    bool bound = false;       // old module: the bound flag
    Ieee boundTo{};           // old module: the dongle it is bound to
  };

  explicit DongleSim(Generation generation, Ieee ownIeee = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87});
  ~DongleSim();
  DongleSim(const DongleSim&) = delete;
  DongleSim& operator=(const DongleSim&) = delete;

  bool ok() const { return line_.ok(); }
  const std::string& slavePath() const { return line_.slavePath(); }
  Ieee ownIeee() const;

  void setGeneration(Generation generation);
  void setNodes(const std::vector<Node>& nodes);
  // Bytes written in front of every reply.
  void setPrefix(const Bytes& prefix);
  // The identification's closing byte becomes 0x00.
  void setSpoilIdentification(bool spoil);
  // Bytes written right behind the identification, in the same write (a
  // board's frame relayed just after it).
  void setIdentificationTrailer(const Bytes& trailer);

  // The answer to a packet-loss test request (7E 04 00 21 N CE): these
  // chunks, written one after the other a few milliseconds apart (so that a
  // packet can arrive split in two). Empty: the dongle stays silent.
  void setTestPlay(const std::vector<Bytes>& chunks);
  // A test packet: 7E 0D 00 FA, eight bytes, sequence s, count n, CE.
  static Bytes testPacket(int s, int n);
  // Signal detection: between signal-on (7E 03 00 23 CE) and signal-off
  // (answered 7E 03 00 F4 CE) the dongle sends 22-byte reports 7E 14 00 FC,
  // the channel, 16 values, CE, every 20 ms.
  void setSignalReport(int channel, const std::vector<std::uint8_t>& values);
  bool signalOn() const { return signalOn_.load(); }
  // The radio falls quiet: no further report goes out (until the next
  // setSignalReport). True once the service has read every byte sent, false
  // when it has not within timeoutMs. A signal-off answered while reports
  // still stream may follow a report on the line, and an exchange that
  // awaits the 5-byte answer then takes the report instead.
  bool quietSignalReports(int timeoutMs);
  // Every complete frame received, in order.
  std::vector<Bytes> received() const;
  void clearReceived();
  // The bytes taken in behind the last whole frame: the head of a frame
  // that never ended (cut short) once the service has stopped writing.
  Bytes unfinished() const;
  // Every reply goes out this long after its frame came in, as a dongle
  // busy with its radio answers late.
  void setReplyDelay(int ms);
  // While held, each frame is taken in and recorded but its answer waits
  // until the hold is let go: the request stays in hand, so a FastClock it
  // paces stands still and the service's exchange waits where it is.
  void holdAnswers(bool hold);
  // Ends the hold, and a frame waiting on it goes unanswered (a radio that
  // lost it): an answer after the service has closed the port would wait on
  // the line for the next opening.
  void dropHeldAnswer();

  // A test's hook on every whole frame the dongle takes in, run on the
  // dongle's thread once the frame is recorded: before, ahead of its answer
  // or relay (false: it goes unanswered, as a frame the radio lost); after,
  // once it was answered or relayed.
  struct FrameHook {
    std::function<bool(const Bytes&)> before;
    std::function<void(const Bytes&)> after;
  };
  void setFrameHook(FrameHook hook);

  // The reply to one frame (empty: none). Pure, for tests.
  Bytes replyTo(const Bytes& frame) const;

  // Boards behind the dongle: frames for a node (code 7Ah, the EM board's,
  // or 7Bh, the IR board's) go, as they are, to the simulated board, and
  // what that board sends comes back to the service, as over the radio link.
  // The board lives as long as holdsRequest() is asked. False when its line
  // cannot be opened.
  bool relayTo(const SerialBoardSim& board);

  // True while bytes the service wrote wait for the dongle's thread: unread
  // on the line or read and not yet answered, or relayed and held by the
  // board behind, or that board's answer on its way back (a board that
  // takes a frame and answers nothing, as a board may, holds nothing).
  bool holdsRequest() const;

 private:
  void run();
  void handle(const Bytes& frame);
  void answer(const Bytes& frame);
  void writeAll(const Bytes& bytes);

  PtyLine line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> relayFd_{-1};
  const SerialBoardSim* relayBoard_ = nullptr;  // set before the relay thread starts
  std::thread relayThread_;
  std::atomic<bool> relaying_{false};  // an answer from the board behind read, not yet passed on

  mutable std::mutex mutex_;
  Generation generation_;
  Ieee ownIeee_;
  std::vector<Node> nodes_;
  Bytes prefix_;
  bool spoil_ = false;
  Bytes trailer_;
  std::vector<Bytes> testPlay_;
  Bytes signalReport_;
  std::atomic<bool> signalOn_{false};
  std::mutex signalMutex_;     // a report is written whole before the radio falls quiet
  bool signalQuiet_ = false;  // under signalMutex_
  std::thread signalThread_;
  std::vector<Bytes> received_;
  FrameHook hook_;
  Bytes unfinished_;
  int replyDelayMs_ = 0;
  std::mutex holdMutex_;
  std::condition_variable holdReleased_;
  bool holdAnswers_ = false;  // under holdMutex_
  bool heldFrame_ = false;    // a frame waits on the hold (under holdMutex_)
  bool dropHeld_ = false;     // it goes unanswered (under holdMutex_)
};

// A clock that runs `factor` times faster than real time, for the dongle's
// 1000 to 8000 ms reply windows. Installed for the object's lifetime.
//
// Paced by a dongle, it stands still while that dongle holds a request it has
// not answered yet: a window then measures the dongle's silence, not how soon
// a loaded machine schedules the simulator's thread (at ten times real time a
// 100 ms window is 10 ms of real time).
class FastClock {
 public:
  explicit FastClock(int factor, const DongleSim* pacedBy = nullptr);
  // From now on `factor` times real time, going on from the present reading
  // (a jump would end every window at once).
  void setFactor(int factor);
  // From now on it also stands still while any dongle alive holds a
  // request: for tests whose dongles come and go within the test.
  void paceByEveryDongle();
  // From the first reading at which `boardRuns` holds on, real time: a board
  // thread measures its silence on this clock, and at ten times real time a
  // thread (or the board's simulator) left unscheduled for a tenth of that
  // silence would end. Checked on every reading, so it must be cheap and take
  // no lock a thread may hold while reading the clock.
  void realOnceABoardRuns(std::function<bool()> boardRuns);
  ~FastClock();
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;
};

}  // namespace tessaly::sim
