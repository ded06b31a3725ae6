// tessaly-irboard: plays one IR single-touch board for a Tessaly service in
// another process: on a pseudo-terminal (the service takes its path from
// TESSALY_SERIAL_PORTS) or on USB bulk behind the bridge (TESSALY_VUSB), and a
// touch script from stdin. See kUsage below.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/BridgeClient.h"
#include "sim/IrSerialSim.h"
#include "sim/PlayerArgs.h"
#include "sim/PlayerLoop.h"
#include "sim/UsbIrBoardSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::IrSerialSim;
using tessaly::sim::PlayerCommand;
using tessaly::sim::UsbIrBoardSim;

namespace {

// Plays a touch board either as a serial simulator on a pseudo-terminal or as a USB one behind the
// bridge. Each branch of main fills the same few variables: touch, ready, taken and the start
// command. The shared commands are then written against these alone, so they work unchanged on
// both. A held finger is the one thing that goes on between commands; touch, hold and up therefore
// stop it before they send their own report, and main stops it before the connection is closed.
const char kUsage[] =
    "usage: tessaly-irboard serial [--report 8|16] [--beams X Y] [--hold-start-reply]\n"
    "       tessaly-irboard usb SOCKET [--hold-start-reply]\n"
    "\n"
    "serial: opens a pseudo-terminal and plays the board on its master side;\n"
    "prints \"listening PATH\" with the path the service opens (give it in\n"
    "TESSALY_SERIAL_PORTS). It answers at 57600 as subtype 4201h with 16-byte\n"
    "reports (default) or 4203h with 8-byte reports, with X and Y beams\n"
    "(default 120 90).\n"
    "usb: serves the Unix socket SOCKET (start the service with\n"
    "TESSALY_VUSB=SOCKET), prints \"listening SOCKET\", waits for the service and\n"
    "attaches the board (subtype 2202h), then prints \"attached\".\n"
    "--hold-start-reply: the board takes the start command and never answers\n"
    "it, as a board whose answer is still to come.\n"
    "\n"
    "Then one line per command: \"ok ...\" or \"fail ...\". Exits at end of input or\n"
    "quit: 0 when every command succeeded, 1 otherwise, 2 for a usage error or\n"
    "when the service never connected.\n"
    "\n"
    "Commands, one per line (raw coordinates 0..65535, hundredths of a beam;\n"
    "8-byte and USB reports carry whole beams):\n"
    "  touch X Y        a finger down or moving at X Y\n"
    "  hold X1 Y1 X2 Y2 a finger down at X1 Y1, then held by the player itself\n"
    "                   at X2 Y2, trembling two beams either side of it with\n"
    "                   every report, a report every 10 ms until the next\n"
    "                   touch, hold or up\n"
    "  up               \"nothing touches\"\n"
    "  heartbeat on|off [MS] (serial) \"nothing touches\" every MS ms (default 40),\n"
    "                   as an idle board\n"
    "                   reports; a serial board silent for 16 reads is dropped\n"
    "  deaf             (serial) the board takes nothing in from now on and the\n"
    "                   line towards it fills: the service's writes wait for room\n"
    "  start-received [MS] wait until the board took a start command\n"
    "                   (default 10000 ms)\n"
    "  received         \"ok received\" and every command the board took, in\n"
    "                   order, each as \" MS:HEX\": when it was whole (the\n"
    "                   monotonic clock, CLOCK_MONOTONIC, in ms) and its bytes\n"
    "  wait MS          pause\n"
    "  ready [MS]       wait until the service has started the board's reports\n"
    "                   (default 10000 ms)\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

using tessaly::sim::parseInt;
using Bytes = std::vector<std::uint8_t>;

// A command the board took whole, and when (ms of the monotonic clock,
// which every process of the machine shares).
struct Taken {
  // Milliseconds since the clock's epoch, comparable with a reading of the same clock in another
  // process.
  long long ms;
  Bytes bytes;
};

// Whole milliseconds, cut rather than rounded: 5000.9 ms becomes 5000.
long long monotonicMs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Gives the complete answer line, with the leading "ok". A command FF 16 00 00 taken at 5000 ms
// adds " 5000:FF160000"; with nothing taken the line is just "ok received".
std::string takenLine(const std::vector<Taken>& taken) {
  std::string line = "ok received";
  for (const Taken& t : taken) {
    line += " " + std::to_string(t.ms) + ":";
    // Room for two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (std::uint8_t b : t.bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      line += hex;
    }
  }
  return line;
}

// The USB board as played: each transfer recorded with its time, and the
// start's reply left unsent while the player holds it.
class PlayedUsbBoard : public UsbIrBoardSim {
 public:
  bool holdStartReply = false;  // set before it is plugged

  // Records first and then lets the base class act, so a transfer is already in the record when
  // the board's reaction to it goes out.
  void onBulkOut(std::uint8_t endpoint, const Bytes& data) override {
    {
      // The inner block ends the lock before the base class is called, so taken() is not held up
      // while the board handles the transfer, and a call back into taken() from there cannot
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      taken_.push_back({monotonicMs(std::chrono::steady_clock::now()), data});
    }
    // Only the exact start command on the write pipe is held back; other transfers are answered as
    // usual.
    if (holdStartReply && endpoint == kWritePipe && data == kStart) {
      // The base class still gets the start, so the board acts on it, but in Silent mode. Normal
      // mode must be restored right after the call, or the replies to later commands would be lost
      // as well.
      setReplyMode(ReplyMode::Silent);
      UsbIrBoardSim::onBulkOut(endpoint, data);
      setReplyMode(ReplyMode::Normal);
      return;
    }
    UsbIrBoardSim::onBulkOut(endpoint, data);
  }
  // Returns a copy made under the lock, so the caller can walk through it while further transfers
  // come in.
  std::vector<Taken> taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
  }

  // Shared by the hold test above and the start-received command, so both look for the same bytes.
  static inline const Bytes kStart = {0x16, 0xFF, 0xFF, 0x14};

 private:
  mutable std::mutex mutex_;
  std::vector<Taken> taken_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2 || (std::string(argv[1]) != "serial" && std::string(argv[1]) != "usb")) {
    std::cerr << kUsage;
    return 2;
  }
  const bool serial = std::string(argv[1]) == "serial";
  std::string socketPath;
  long reportLength = 16, beamsX = 120, beamsY = 90;
  bool holdStartReply = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // The range lets 8 to 16 through and the second test narrows it to the two lengths that exist,
    // so 12 is a usage error. An option for the wrong mode ends there too.
    if (serial && arg == "--report" && i + 1 < argc && parseInt(argv[i + 1], 8, 16, reportLength) &&
        (reportLength == 8 || reportLength == 16)) {
      ++i;
    } else if (serial && arg == "--beams" && i + 2 < argc && parseInt(argv[i + 1], 1, 511, beamsX) &&
               parseInt(argv[i + 2], 1, 511, beamsY)) {
      // Skips both values. They were parsed in the condition, which needs two more arguments, so
      // "--beams 120" on its own is refused.
      i += 2;
    } else if (arg == "--hold-start-reply") {
      // Valid in both modes, but carried out differently: by a command hook on the serial board,
      // by PlayedUsbBoard on the USB one.
      holdStartReply = true;
    } else if (!serial && socketPath.empty() && !arg.empty() && arg[0] != '-') {
      socketPath = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  std::unique_ptr<IrSerialSim> line;
  std::unique_ptr<BridgeServer> server;
  std::shared_ptr<PlayedUsbBoard> usb;
  // What the board took, and its start command.
  std::function<std::vector<Taken>()> taken;
  // The two boards start on different bytes, so each branch sets its own before the commands that
  // use it can run.
  Bytes startCommand;
  std::function<bool(std::uint16_t, std::uint16_t, bool)> touch;
  tessaly::sim::PlayerReady ready;
  std::vector<PlayerCommand> commands;
  if (serial) {
    line = std::make_unique<IrSerialSim>();
    if (!line->ok()) {
      std::cerr << "tessaly-irboard: cannot open a pseudo-terminal\n";
      return 2;
    }
    IrSerialSim::Identity id;
    // The subtype follows from the report length, so the two can't contradict each other: 8 bytes
    // gives 4203, 16 gives 4201.
    id.digits = reportLength == 8 ? "4203" : "4201";
    id.reportLength = static_cast<int>(reportLength);
    id.xCount = static_cast<int>(beamsX);
    id.yCount = static_cast<int>(beamsY);
    line->setIdentity(id);
    // A plain pointer for the handlers; line owns the board until main returns.
    IrSerialSim* s = line.get();
    touch = [s](std::uint16_t x, std::uint16_t y, bool down) { return s->pen(x, y, down); };
    // In service: the handshake's start command came.
    ready = {[s] {
               // Any start command in the record is enough, so ready stays true once the service
               // has started the board.
               for (const IrSerialSim::Command& c : s->commands())
                 if (c.bytes == IrSerialSim::Bytes{0xFF, 0x16, 0x00, 0x00}) return true;
               return false;
             },
             "the service has not started the board"};
    // The serial branch adds a working heartbeat; the USB branch registers the same name just to
    // explain why it has none. deaf is registered for serial only.
    commands.push_back({"heartbeat", [s](std::istringstream& args, std::string&) -> std::string {
                          bool on = false;
                          int periodMs = 0;
                          const std::string bad = tessaly::sim::parseHeartbeat(args, 40, on, periodMs);
                          if (bad.empty()) s->setHeartbeat(on, periodMs);
                          return bad;
                        }});
    commands.push_back({"deaf", [s](std::istringstream&, std::string&) -> std::string {
                          return s->stopTakingIn() ? "" : "the line towards the board could not be held full";
                        }});
    // The same four bytes that ready looks for above; the two places have to be changed together.
    startCommand = {0xFF, 0x16, 0x00, 0x00};
    taken = [s] {
      std::vector<Taken> all;
      // Translates the simulator's own record into Taken, so that received and start-received need
      // not know which board is played.
      for (const IrSerialSim::Command& c : s->commands()) all.push_back({monotonicMs(c.at), c.bytes});
      return all;
    };
    // The hook answers false for the start command alone and true for the rest. It is set before
    // the path is printed, so the service can't send its start before the hook is in place. The
    // command is copied into the lambda, which doesn't depend on the local variable.
    if (holdStartReply) s->setCommandHook({[start = startCommand](const Bytes& c) { return c != start; }, {}});
    std::cout << "listening " << s->slavePath() << std::endl;
  } else {
    if (socketPath.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    server = std::make_unique<BridgeServer>(BridgeKind::Usb);
    if (!server->listen(socketPath)) {
      std::cerr << "tessaly-irboard: cannot listen on " << socketPath << ": " << server->lastError() << "\n";
      return 2;
    }
    std::cout << "listening " << socketPath << std::endl;
    // The service gets a minute to connect; without it no command is read, and the status is 2.
    if (!server->accept(60000)) {
      std::cerr << "tessaly-irboard: the service did not connect: " << server->lastError() << "\n";
      return 2;
    }
    usb = std::make_shared<PlayedUsbBoard>();
    // Must come before plug, since from then on the service can send its start command at any
    // moment.
    usb->holdStartReply = holdStartReply;
    if (!server->plug(1, usb)) {
      std::cerr << "tessaly-irboard: cannot attach the board\n";
      return 2;
    }
    std::cout << "attached" << std::endl;
    // The shared pointer in main keeps the board alive for the handlers, whatever the server does
    // with its own.
    PlayedUsbBoard* u = usb.get();
    touch = [u](std::uint16_t x, std::uint16_t y, bool down) { return u->touch(x, y, down); };
    ready = {[u] { return u->reporting(); }, "the service has not started the board"};
    commands.push_back({"heartbeat", [](std::istringstream&, std::string&) -> std::string {
                          return "a USB board stays connected while silent: it has no heartbeat";
                        }});
    startCommand = PlayedUsbBoard::kStart;
    taken = [u] { return u->taken(); };

  }
  // Looks through the whole record, so a start command that came before this line was read also
  // counts and the command returns at once. taken is asked afresh at each check, because it hands
  // out a copy.
  commands.push_back({"start-received", [&taken, &startCommand](std::istringstream& args, std::string&) -> std::string {
                        std::string a;
                        args >> a;
                        long ms = 10000;
                        // MS is optional, and the default of 10000 stays when it is missing.
                        // Something that is no number is an error, not a reason to use the
                        // default.
                        if (!a.empty() && !parseInt(a, 0, 3600000, ms)) return "expects [MS]";
                        const bool took = tessaly::sim::waitFor(
                            [&] {
                              for (const Taken& t : taken())
                                if (t.bytes == startCommand) return true;
                              return false;
                            },
                            ms);
                        return took ? "" : "the board took no start command";
                      }});
  // Doesn't clear the record, so a second call repeats the earlier commands and adds the new ones.
  commands.push_back({"received", [&taken](std::istringstream&, std::string& reply) -> std::string {
                        reply = takenLine(taken());
                        return "";
                      }});
  // Declared after touch and before the handlers that share it. One object serves them all, so at
  // most one finger is being held.
  tessaly::sim::PenHold hold;
  commands.push_back({"touch", [&touch, &hold](std::istringstream& args, std::string&) -> std::string {
                        long x = 0, y = 0;
                        const std::string bad = tessaly::sim::ReadXY(args, x, y);
                        // Checked before the hold is stopped, so a mistyped line leaves a held
                        // finger as it was.
                        if (!bad.empty()) return bad;
                        // The hold sends a report every 10 ms by itself. Unless it is stopped
                        // first, its next report would pull the finger back to the held point.
                        hold.stop();
                        return touch(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), true)
                                   ? ""
                                   : "not connected";
                      }});
  commands.push_back({"hold", [&touch, &hold](std::istringstream& args, std::string&) -> std::string {
                        long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                        std::string bad = tessaly::sim::ReadXY(args, x1, y1);
                        // Reads the second pair from the same stream, where the first call
                        // stopped; a bad first pair keeps its own message.
                        if (bad.empty()) bad = tessaly::sim::ReadXY(args, x2, y2);
                        if (!bad.empty()) return bad;
                        hold.stop();
                        // The finger lands at X1 Y1 before the hold begins, so the service sees a
                        // drag to the second point. If even this report can't be sent, no hold is
                        // started.
                        if (!touch(static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1), true))
                          return "not connected";
                        // Every report moves out of the hold window (three
                        // pixels) of the one before, so a finger the service
                        // lifted after a silence (the player not scheduled in
                        // time) lands and drags again instead of holding still
                        // for a right click; on average it rests on X2 Y2.
                        const auto near = [](long v, int side) {
                          // Coordinates are hundredths of a beam, so 200 is two beams. Clamping
                          // matters near the edges: from 100, one side would be -100, which the
                          // cast would turn into 65436 at the far end of the board; it becomes 0
                          // instead, and the other side is 300.
                          return static_cast<std::uint16_t>(std::clamp(v + side * 200L, 0L, 65535L));
                        };
                        // x2, y2 and near are copied because the callback outlives this handler;
                        // touch can be a reference since it belongs to main and the hold is
                        // stopped before main returns.
                        hold.start([&touch, x2, y2, near](int i) {
                          // Even reports lie below the point and odd ones above it, in X and Y
                          // alike, so two reports in a row are 400 apart away from the edges.
                          const int side = i % 2 == 0 ? -1 : 1;
                          return touch(near(x2, side), near(y2, side), true);
                        }, 10);
                        return "";
                      }});
  commands.push_back({"up", [&touch, &hold](std::istringstream&, std::string&) -> std::string {
                        // Stopped first here as well, or the held finger's next report would put
                        // it down again right after the lift.
                        hold.stop();
                        return touch(0, 0, false) ? "" : "not connected";
                      }});
  const int result = tessaly::sim::RunPlayerCommands(std::cin, std::cout, ready, commands);
  // A finger may still be held when the input ends. Its reports go through touch to the board and
  // the connection, so they have to cease before the server is closed and the objects are
  // destroyed.
  hold.stop();
  if (server) server->closeConnection();
  return result;
}
