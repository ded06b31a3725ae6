// tessaly-emboard: plays one EM pen board for a Tessaly service in another
// process: on a pseudo-terminal (the service takes its path from
// TESSALY_SERIAL_PORTS) or on HID behind the bridge (TESSALY_VHID), and a pen
// script from stdin. See kUsage below.

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Base/BoardTraits.h"
#include "sim/PlayerArgs.h"
#include "sim/PlayerLoop.h"
#include "sim/BridgeClient.h"
#include "sim/EmHidSim.h"
#include "sim/EmSerialSim.h"

using tessaly::platform::BridgeKind;
using tessaly::sim::BridgeServer;
using tessaly::sim::EmHidSim;
using tessaly::sim::EmSerialSim;

namespace {

// Plays a pen board by reducing two quite different simulators, a pseudo-terminal and HID behind
// the bridge, to one set of callbacks in Board. main parses the options, builds the simulator and
// fills in the callbacks that the chosen board supports. It then builds a command table that calls
// nothing but these callbacks and hands it to RunPlayerCommands, which reads stdin. An empty
// callback means the board lacks that feature, and the commands for optional features test for it
// before calling. The simulators are owned by main and must outlive the table.
const char kUsage[] =
    "usage: tessaly-emboard serial [--form em|early|hl] [--board-type N]\n"
    "       tessaly-emboard hid SOCKET [--type 1|3|7|10|11] [--hardware-type N]\n"
    "\n"
    "serial: opens a pseudo-terminal and plays the board on its master side;\n"
    "prints \"listening PATH\" with the path the service opens (give it in\n"
    "TESSALY_SERIAL_PORTS). The EM form answers at 115200 (board type 1, or 2\n"
    "for the board with the proximity sensor), the early form at 19200, the HL\n"
    "form its 32-byte requests.\n"
    "hid: serves the Unix socket SOCKET (start the service with\n"
    "TESSALY_VHID=SOCKET), prints \"listening SOCKET\", waits for the service and\n"
    "attaches the board, then prints \"attached\". Type 1 (default), 3 and 10 are\n"
    "EM pen boards, 7 the combined EM and IR board on one interface, 11 the\n"
    "newer combined board as two interfaces of one device (IR type 11, EM type\n"
    "12). The flash holds the simulated whiteboard's stored calibration.\n"
    "\n"
    "Then one line per command: \"ok ...\" or \"fail ...\". Exits at end of input or\n"
    "quit: 0 when every command succeeded, 1 otherwise, 2 for a usage error or\n"
    "when the service never connected.\n"
    "\n"
    "Commands, one per line (raw coordinates 0..65535):\n"
    "  pen X Y          pen tip down at X Y (a stroke passes the points between)\n"
    "  hover X Y        pen in range, tip up\n"
    "  eraser X Y       eraser end down\n"
    "  side X Y         side button held\n"
    "  ir X Y           (types 7, 11) a finger on the IR frame, down or moving\n"
    "  ir-up            (types 7, 11) the finger lifted where it last was\n"
    "  heartbeat on|off [MS]  the board's own heartbeat every MS ms (default 40)\n"
    "  wait MS          pause\n"
    "  ready [MS]       wait until the service has identified the board and\n"
    "                   put it into its serving mode (default 10000 ms)\n"
    "  calibration      (hid) the calibration the flash holds:\n"
    "                   \"calibration COUNT X0 Y0 ... X16 Y16\"\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

using tessaly::sim::parseInt;

// Looks at the newest entry of the recorded work modes. -1 stands for "none set yet" and equals
// neither 0 nor 3, the modes that ready compares with, so a board without any mode is not ready.
int lastMode(const EmHidSim& board) {
  const std::vector<int> modes = board.workModes();
  return modes.empty() ? -1 : modes.back();
}

// What a command does to the board; the text of a failure, empty on success.
struct Board {
  std::function<bool(std::uint16_t, std::uint16_t, int)> counted;  // an EM report with its count
  // The flag is true for tip down and false for hovering.
  std::function<bool(std::uint16_t, std::uint16_t, bool)> pen;
  std::function<bool(std::uint16_t, std::uint16_t, bool)> ir;         // empty: no IR frame
  // Set together with ir, so either both are filled or neither is.
  std::function<bool()> irUp;
  std::function<void(bool, int)> heartbeat;  // on, period in ms
  // Polled by the ready command, so it must answer at once from recorded state and not wait
  // itself.
  std::function<bool()> ready;
  std::function<std::string()> calibration;                         // empty: no flash
};

// Counts of hardware type 35's bands, as the simulated boards report them.
constexpr int kEraserCount = 19000, kSideCount = 26000;

}  // namespace

int main(int argc, char** argv) {
  // Help that was asked for goes to stdout with status 0; the same text after a wrong call goes to
  // stderr with status 2, so it cannot be mistaken for a "listening" line.
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc < 2 || (std::string(argv[1]) != "serial" && std::string(argv[1]) != "hid")) {
    std::cerr << kUsage;
    return 2;
  }
  const bool serial = std::string(argv[1]) == "serial";
  std::string socketPath, form = "em";
  // The default depends on the mode, because the two number their boards separately: 1 for serial,
  // BOARD_EM for HID. Both options share this variable, and each is accepted in its own mode only.
  long boardType = serial ? 1 : BOARD_EM, hardwareType = 35;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Guards the reads of argv[i + 1]. An option at the end of the line without its value fails
    // its branch and ends in the usage error.
    const bool hasValue = i + 1 < argc;
    if (serial && arg == "--form" && hasValue) {
      form = argv[++i];
      if (form != "em" && form != "early" && form != "hl") {
        std::cerr << kUsage;
        return 2;
      }
    } else if (serial && arg == "--board-type" && hasValue && parseInt(argv[i + 1], 0, 255, boardType)) {
      // Steps over the value that parseInt has already read. A value out of range makes the whole
      // condition false, and since the option starts with '-' it can't pass for a socket path
      // either, so it is a usage error.
      ++i;
    } else if (!serial && arg == "--type" && hasValue && parseInt(argv[i + 1], 0, 255, boardType)) {
      ++i;
    } else if (!serial && arg == "--hardware-type" && hasValue && parseInt(argv[i + 1], 0, 255, hardwareType)) {
      ++i;
    } else if (!serial && socketPath.empty() && !arg.empty() && arg[0] != '-') {
      // Only the first plain argument becomes the path; a second one finds socketPath filled and
      // is a usage error.
      socketPath = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }

  Board board;
  std::unique_ptr<EmSerialSim> line;
  std::unique_ptr<BridgeServer> server;
  std::shared_ptr<EmHidSim> em, ir;
  if (serial) {
    const EmSerialSim::Form f =
        form == "early" ? EmSerialSim::Form::Early : form == "hl" ? EmSerialSim::Form::Hl : EmSerialSim::Form::Em;
    line = std::make_unique<EmSerialSim>(f);
    if (!line->ok()) {
      std::cerr << "tessaly-emboard: cannot open a pseudo-terminal\n";
      return 2;
    }
    EmSerialSim::Identity id;
    id.boardType = static_cast<int>(boardType);
    // Set before the path is printed, so the service cannot open the terminal and meet the default
    // identity.
    line->setIdentity(id);
    // The callbacks keep a plain pointer; line holds the object until main returns, after the last
    // command has run.
    EmSerialSim* s = line.get();
    board.counted = [s](std::uint16_t x, std::uint16_t y, int count) {
      // Coordinates and count go low byte first. X 1000 (0x03E8) is sent as E8 03, and the
      // eraser's count 19000 (0x4A38) as 38 4A.
      return s->sendRaw({0x7E, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF),
                         static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                         static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(count & 0xFF),
                         static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE});
    };
    // Emptying the callback makes eraser and side answer with a failure text on the other forms
    // instead of sending a frame.
    if (f != EmSerialSim::Form::Em) board.counted = nullptr;  // the count bands are the EM form's
    board.pen = [s](std::uint16_t x, std::uint16_t y, bool down) { return s->pen(x, y, down); };
    board.heartbeat = [s](bool on, int periodMs) { s->setHeartbeat(on, periodMs); };
    // Identified: the last request of the form's handshake came.
    board.ready = [s, f] {
      // Searches the whole record of received requests, so once the decisive request has come the
      // answer stays true, however many follow. The length tests keep short requests from being
      // read past their end.
      for (const auto& r : s->received()) {
        if (f == EmSerialSim::Form::Em && r.size() > 4 && (r[4] == 0x10 || r[4] == 0x51)) return true;
        if (f == EmSerialSim::Form::Early && !r.empty() && r[0] == 0xFF) return true;
        if (f == EmSerialSim::Form::Hl && !r.empty() && r[0] == 'M') return true;
      }
      return false;
    };
    std::cout << "listening " << s->slavePath() << std::endl;
  } else {
    // Checked here and not in the option loop, because the serial mode takes no path.
    if (socketPath.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    server = std::make_unique<BridgeServer>(BridgeKind::Hid);
    if (!server->listen(socketPath)) {
      std::cerr << "tessaly-emboard: cannot listen on " << socketPath << ": " << server->lastError() << "\n";
      return 2;
    }
    std::cout << "listening " << socketPath << std::endl;
    // Waits up to a minute for the service. Failing here gives status 2, which keeps "never
    // connected" apart from a failed command's 1.
    if (!server->accept(60000)) {
      std::cerr << "tessaly-emboard: the service did not connect: " << server->lastError() << "\n";
      return 2;
    }
    // Type 11 needs two simulators: em then plays the EM interface under its own type,
    // BOARD_NEW_EMIR_EM, and ir plays the IR one. For other types em alone carries the type given,
    // and ir stays null.
    const bool newer = boardType == BOARD_NEW_EMIR;
    em = std::make_shared<EmHidSim>(newer ? BOARD_NEW_EMIR_EM : static_cast<int>(boardType),
                                    static_cast<std::uint8_t>(hardwareType));
    if (newer) {
      ir = std::make_shared<EmHidSim>(BOARD_NEW_EMIR, static_cast<std::uint8_t>(hardwareType));
    }
    // The newer board's IR interface comes first: the scan meets it first and
    // finds the EM interface as the same device's other one.
    if ((ir && !server->plug(1, ir)) || !server->plug(ir ? 2 : 1, em)) {
      std::cerr << "tessaly-emboard: cannot attach the board\n";
      return 2;
    }
    std::cout << "attached" << std::endl;
    EmHidSim* e = em.get();
    // Picks the simulator that has the IR frame: the separate one on the newer board, em itself on
    // the combined type 7, none otherwise. With none, board.ir and board.irUp stay empty and the
    // commands say so.
    EmHidSim* i = ir ? ir.get() : (boardType == BOARD_EMIR ? em.get() : nullptr);
    board.counted = [e](std::uint16_t x, std::uint16_t y, int count) {
      // The same layout as the serial report apart from the first byte, again low byte first: the
      // side button's count 26000 (0x6590) goes out as 90 65.
      return e->frame({0x80, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF),
                       static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(y & 0xFF),
                       static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(count & 0xFF),
                       static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE});
    };
    // Pen input goes to the EM interface in each case, while touches go to i, which on type 11 is
    // a different device ID.
    board.pen = [e](std::uint16_t x, std::uint16_t y, bool down) { return e->pen(x, y, down); };
    if (i != nullptr) {
      board.ir = [i](std::uint16_t x, std::uint16_t y, bool down) { return i->touch(x, y, down); };
      board.irUp = [i] { return i->release(); };
    }
    // The heartbeat belongs to the EM interface; the IR interface of type 11 is not touched by the
    // command.
    board.heartbeat = [e](bool on, int periodMs) { e->setEmHeartbeat(on, periodMs); };
    // The serving modes: work mode 0 for the EM interfaces, 3 (driver mode)
    // for the newer board's IR interface.
    board.ready = [e, ir] { return lastMode(*e) == 0 && (!ir || lastMode(*ir) == 3); };
    EmHidSim* saver = ir ? ir.get() : e;  // the newer board saves on its IR side
    board.calibration = [saver] {
      // Reads the flash at the moment of the command, so a script sees what the service has stored
      // by then: the save count first, then each point as X and Y.
      std::ostringstream out;
      out << "calibration " << saver->flash().storedSaveCount();
      for (const auto& p : saver->flash().storedCalibration()) out << " " << p.first << " " << p.second;
      return out.str();
    };
  }

  // A board call that reports failure means the service has gone.
  auto at = [](auto call) {
    // Wraps a call taking two coordinates into a command handler. Handlers return the failure
    // text, empty for success. Arguments are checked first, so a bad line sends nothing to the
    // board.
    return [call](std::istringstream& args, std::string&) -> std::string {
      long x = 0, y = 0;
      const std::string bad = tessaly::sim::ReadXY(args, x, y);
      if (!bad.empty()) return bad;
      return call(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)) ? "" : "not connected";
    };
  };
  const auto counted = [&board, at](int count) {
    // board is held by reference but count by value, because count is a parameter that is gone
    // once the handler has been returned. at is copied in as well and reused for the reading of X
    // and Y.
    return [&board, at, count](std::istringstream& args, std::string& reply) -> std::string {
      // The test is made when the command runs; calling an empty std::function would throw
      // std::bad_function_call.
      if (!board.counted) return "only the EM form has an eraser and a side button";
      return at([&board, count](std::uint16_t x, std::uint16_t y) { return board.counted(x, y, count); })(args,
                                                                                                          reply);
    };
  };
  // The handlers refer to board, a local of main, so the table may be used only while main is
  // running.
  const std::vector<tessaly::sim::PlayerCommand> commands = {
      {"pen", at([&board](std::uint16_t x, std::uint16_t y) { return board.pen(x, y, true); })},
      {"hover", at([&board](std::uint16_t x, std::uint16_t y) { return board.pen(x, y, false); })},
      {"eraser", counted(kEraserCount)},
      {"side", counted(kSideCount)},
      {"ir",
       [&board, at](std::istringstream& args, std::string& reply) -> std::string {
         if (!board.ir) return "this board has no IR frame";
         return at([&board](std::uint16_t x, std::uint16_t y) { return board.ir(x, y, true); })(args, reply);
       }},
      {"ir-up",
       [&board](std::istringstream&, std::string&) -> std::string {
         if (!board.irUp) return "this board has no IR frame";
         return board.irUp() ? "" : "not connected";
       }},
      {"heartbeat",
       [&board](std::istringstream& args, std::string&) -> std::string {
         bool on = false;
         int periodMs = 0;
         // 40 is the period used when MS is left out. The heartbeat is changed only after the
         // whole line was accepted.
         const std::string bad = tessaly::sim::parseHeartbeat(args, 40, on, periodMs);
         if (bad.empty()) board.heartbeat(on, periodMs);
         return bad;
       }},
      {"calibration",
       [&board](std::istringstream&, std::string& reply) -> std::string {
         if (!board.calibration) return "a serial board keeps no calibration";
         reply = board.calibration();
         return "";
       }},
  };
  // ready is passed apart from the table, as a condition with the text to report when it does not
  // come true in time.
  const int result = tessaly::sim::RunPlayerCommands(
      std::cin, std::cout, {board.ready, "the service has not taken the board into service"}, commands);
  // server is null in serial mode; there the pseudo-terminal goes when line is destroyed.
  if (server) server->closeConnection();
  return result;
}
