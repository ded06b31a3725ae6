#pragma once
// A simulated IR single-touch board on a serial line: the master side of a
// pseudo-terminal, the service opens the slave side (slavePath()). Written
// from the board's side of the protocol:
//
//   15h stop              -> FF 15 20, zero-filled to the reply length
//   10h detect            -> FF 10 20 XH XL YH YL (the beam counts)
//   FF 16 00 00 start     -> FF 16 20
//   FF 17 00 00 version   -> FF 17 d d d d (older form, four ASCII digits) or
//                            FF D7 b2..b7 (newer form)
//   18h V 00 S / 19h V 00 S rates -> FF D8 V / FF D9 V
//
// Replies are `replyLength` bytes (8 on a direct line, 16 behind the dongle).
// Reports are 8 bytes (FF, type and high beam bits, X, a, b, Y, c, d) or 16
// bytes (FF, type, weights and positions, checksum). Modes: silent (never
// answers), refusing (answers every command with FF 97 ...), late (answers
// after a delay). Behind the dongle every frame is wrapped for its node.
// Every command is recorded (unwrapped) with the time it was complete; the
// wrapped frames as they came in framesIn().
//
// A pen at raw coordinates (0..65535, hundredths of a beam) leaves as a touch
// report of the board's report length (identity.reportLength): 16-byte reports
// carry the fraction between two beams in their weights, 8-byte ones the beam
// only; a lifted pen, and the periodic report, is "nothing touches". Like the
// board, it reports only between a start command and the next stop, and its
// periodic report waits while a pen() touches: a touched board reports the
// touch, never "nothing touches" between two of its reports.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SerialBoardSim.h"

namespace tessaly::sim {

class IrSerialSim : public SerialBoardSim {
 public:
  enum class Mode { Normal, Silent, Refusing, Late };

  struct Identity {
    bool newerVersion = false;
    std::string digits = "4201";                      // older form
    std::uint8_t newer[6] = {0x52, 0x01, 1, 2, 3, 4};  // newer form, bytes 2..7
    int xCount = 120;
    int yCount = 90;
    int reportLength = 16;  // the reports of its subtype: 16 (4201h) or 8 (4203h)
  };

  struct Command {
    Bytes bytes;
    std::chrono::steady_clock::time_point at;
  };

  IrSerialSim();
  ~IrSerialSim() override;

  void setIdentity(const Identity& identity);
  void setMode(Mode mode, int lateMs = 0);
  void setReplyLength(int n);
  // The next n detect commands go unanswered.
  void failDetects(int n);
  // Behind the dongle at node n (-1: a direct line): commands arrive as
  // 7E L N 7B command CE, and replies and reports leave wrapped the same way
  // (replies of 16 bytes).
  void setNode(int node);
  // A board block as it leaves the board: wrapped behind the dongle.
  Bytes wrap(const Bytes& bytes) const;

  // A touch report at raw coordinates, or "nothing touches"; wrapped behind
  // the dongle.
  bool pen(std::uint16_t x, std::uint16_t y, bool down) override;
  // 8-byte report of type t (0..15) at beams x, y with intensities a, b, c, d.
  static Bytes report8(int t, int x, int y, int a = 0, int b = 0, int c = 0, int d = 0);
  // 16-byte report of kind k (7Fh touch, 7Ah hover, 80h nothing, 9Fh keys):
  // X weights A, B on positions P1, P2, Y the same; the checksum filled in.
  static Bytes report16(int kind, int ax, int p1x, int bx, int p2x, int ay, int p1y, int by, int p2y);
  // Key report of either length with key bits and pen-tray bits.
  static Bytes keys8(int keyBits, int trayBits);
  static Bytes keys16(int keyBits, int trayBits);

  // A test's hook on every command the board takes whole, on the board's
  // thread (it takes nothing more meanwhile): before its reply (false: this
  // one goes unanswered), and once the reply went out. Set before the host
  // writes; empty parts are left out.
  struct CommandHook {
    std::function<bool(const Bytes&)> before;
    std::function<void(const Bytes&)> after;
  };
  void setCommandHook(CommandHook hook);

  std::vector<Command> commands() const;
  std::vector<Bytes> framesIn() const;
  // The recorded commands whose first byte is b (15h, 10h, FFh, 18h, 19h).
  int countOf(std::uint8_t first) const;
  void clearCommands();

 private:
  void onBytes(const std::uint8_t* data, std::size_t n) override;
  void beat() override;
  Bytes reply(const Bytes& cmd);
  // "Nothing touches" in the board's report length.
  Bytes released() const;

  Bytes raw_;  // the board thread's bytes not yet a whole frame or command
  mutable std::mutex mutex_;
  Identity identity_;
  Mode mode_ = Mode::Normal;
  int lateMs_ = 0;
  int replyLength_ = 8;
  int failDetects_ = 0;
  int node_ = -1;
  std::vector<Command> commands_;
  CommandHook hook_;
  std::vector<Bytes> framesIn_;
  Bytes unwrapped_;  // commands taken out of their frames, for the parser
  std::atomic<bool> started_{false};
  // Orders a pen's reports and the periodic one: no "nothing touches" slips
  // in behind a touch that was decided before it.
  std::mutex penMutex_;
  bool touching_ = false;  // pen() down and not yet lifted
};

}  // namespace tessaly::sim
