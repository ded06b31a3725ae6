// tessaly-bridge: plays HID or USB-bulk devices for a Tessaly service in
// another process, from a line script on stdin. See usage() below.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/BridgeClient.h"
#include "sim/PlayerLoop.h"

using tessaly::platform::BridgeKind;
using tessaly::platform::BridgeMessage;
using tessaly::sim::BridgeServer;
using tessaly::sim::Bytes;

namespace {

// Runs a small command interpreter between stdin and a BridgeServer. Once the socket listens, main
// reads a line at a time, Player::run passes it to execute, and the answer goes out as one flushed
// line. execute reports through an error text and a reply, and run turns these into "fail" or "ok"
// and remembers a failure for the exit status. The commands share one connection and one time-out,
// so accept has to succeed before the sending commands can.
const char kUsage[] =
    "usage: tessaly-bridge [--hid | --usb] SOCKET\n"
    "\n"
    "Serves the Unix socket SOCKET (start the service with TESSALY_VHID=SOCKET, or\n"
    "TESSALY_VUSB=SOCKET with --usb) and plays devices from commands on stdin,\n"
    "one per line. Prints \"listening SOCKET\" once the socket is ready, then one\n"
    "line per command: \"ok ...\" or \"fail ...\". Exits at end of input or quit;\n"
    "status 0 when every command succeeded, 1 otherwise, 2 for a usage error.\n"
    "\n"
    "Numbers are in C notation (0x1cbe, 255); HEX is hex digits, spaces allowed.\n"
    "  accept [MS]                    wait for the service to connect (10000 ms)\n"
    "  attach ID VID PID [PAGE USAGE] plug device ID (USB: PAGE and USAGE are 0)\n"
    "  input ID HEX                   HID input report of device ID\n"
    "  bulkin ID EP HEX               USB bulk-in packet of device ID on EP\n"
    "  remove ID                      unplug device ID\n"
    "  raw HEX                        send bytes as they are (malformed messages)\n"
    "  expect-output ID HEX           HID: the next output report must be device\n"
    "                                 ID's with these bytes; a trailing * accepts\n"
    "                                 more bytes after them. Replies\n"
    "                                 \"ok output ID report-id N\"\n"
    "  expect-bulkout ID EP HEX       USB: the same for the next bulk-out\n"
    "  next-output                    print the next output: \"ok O ID REPORTID HEX\"\n"
    "                                 or \"ok W ID EP HEX\"\n"
    "  timeout MS                     how long expect and next-output wait (5000)\n"
    "  sleep MS\n"
    "  close                          close the connection: the service removes\n"
    "                                 every device of this simulator\n"
    "  wait-close                     wait until the service closes its end\n"
    "  echo TEXT                      print TEXT (a marker for the driving script)\n"
    "  quit\n"
    "Lines starting with # and blank lines are ignored.\n";

// Base 0 lets strtoul pick the base from the prefix: 0x1cbe is hex, 255 decimal, and 010 is octal,
// so 8. The whole text must be used up, so "12x" is refused. value may be overwritten even when
// the result is false, so it counts only after true.
bool parseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoul signals overflow through errno but leaves it alone on success, so an old error would
  // make a good number look bad.
  errno = 0;
  value = std::strtoul(text.c_str(), &end, 0);
  // The sign is checked separately because strtoul accepts a minus and negates in unsigned
  // arithmetic: with a 64-bit long, -18446744073709551615 would come out as 1 and pass the range
  // check.
  return errno == 0 && *end == '\0' && value <= max && text[0] != '-';
}

// Hex digits with optional spaces; a trailing '*' sets prefix.
bool parseHex(const std::string& text, Bytes& out, bool* prefix = nullptr) {
  // Starts from an empty result, so a caller may reuse a buffer; after a false return its content
  // is not meaningful.
  out.clear();
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Blanks vanish before the digits are paired, so "1 2" is the single byte 0x12, not two bytes.
    // The cast keeps a negative char out of isspace, where it would be undefined.
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // A star counts only when the caller asked for it and nothing but blanks follows. Otherwise it
    // falls through to the digit test and is refused, as in "01*02" or in a raw command.
    if (c == '*' && prefix != nullptr && text.find_first_not_of(" \t", i + 1) == std::string::npos) {
      *prefix = true;
      break;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Two digits make a byte, so an odd count means one was lost: "0af" fails rather than being
  // padded. No digits at all is a success with empty output, and callers that need data check for
  // that themselves.
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

std::string toHex(const Bytes& bytes) {
  std::string text;
  char b[3];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    text += b;
  }
  return text;
}

// Takes what the >> reads before it left over, including the blank after the last word, which
// parseHex skips and echo trims. With nothing left the result is empty.
std::string restOfLine(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  return rest;
}

class Player {
 public:
  explicit Player(BridgeServer& server) : server_(server) {}

  // The reply line for one command; sets failed_ on "fail".
  std::string run(const std::string& line, bool& quit) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    // An empty reply makes main print nothing, so blank lines and # lines get no answer line and
    // don't count as commands.
    if (command.empty() || command[0] == '#') return {};
    std::string error;
    std::string reply = execute(command, in, quit, error);
    // The error text alone decides between success and failure; whatever execute returned as a
    // reply is dropped when it is set. failed_ is never cleared, so one failure fixes the exit
    // status at 1 while later commands still run.
    if (!error.empty()) {
      failed_ = true;
      return "fail " + command + ": " + error;
    }
    return reply.empty() ? "ok " + command : "ok " + reply;
  }

  bool failed() const { return failed_; }

 private:
  std::string execute(const std::string& command, std::istringstream& in, bool& quit, std::string& error) {
    std::string a, b, c, d, e;
    unsigned long id = 0, n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    const bool usb = server_.kind() == BridgeKind::Usb;
    if (command == "accept") {
      in >> a;
      unsigned long ms = 10000;
      // The default stands only when no argument was given. The limit is one hour, which also
      // keeps the value within the int that accept takes.
      if (!a.empty() && !parseNumber(a, 3600000, ms)) return fail(error, "bad time-out");
      if (!server_.accept(static_cast<int>(ms))) error = server_.lastError();
      return {};
    }
    if (command == "attach") {
      in >> a >> b >> c >> d >> e;
      // PAGE and USAGE may be left out, and n3 and n4 then keep their initial 0. The limits match
      // the casts below, so no accepted number is cut short: 0x10000 as a VID is an error instead
      // of turning into 0.
      if (!parseNumber(a, 255, id) || !parseNumber(b, 0xFFFF, n1) || !parseNumber(c, 0xFFFF, n2) ||
          (!d.empty() && !parseNumber(d, 0xFFFF, n3)) || (!e.empty() && !parseNumber(e, 0xFFFF, n4))) {
        return fail(error, "expects ID VID PID [PAGE USAGE]");
      }
      if (!server_.attach(static_cast<std::uint8_t>(id), static_cast<std::uint16_t>(n1),
                          static_cast<std::uint16_t>(n2), static_cast<std::uint16_t>(n3),
                          static_cast<std::uint16_t>(n4))) {
        error = "not connected";
      }
      return {};
    }
    if (command == "input" || command == "bulkin") {
      const bool bulk = command == "bulkin";
      // The kind is fixed when the server is created, so a command for the other kind is refused
      // before its arguments are read.
      if (bulk != usb) return fail(error, bulk ? "needs --usb" : "not on a USB bridge");
      in >> a;
      if (bulk) in >> b;
      Bytes data;
      // The order matters: the ID, and EP for bulk, are taken off the stream first, and parseHex
      // then gets the rest of the line. Empty data is refused here, while the expect commands
      // allow it.
      if (!parseNumber(a, 255, id) || (bulk && !parseNumber(b, 255, n1)) || !parseHex(restOfLine(in), data) ||
          data.empty()) {
        return fail(error, bulk ? "expects ID EP HEX" : "expects ID HEX");
      }
      const bool sent = bulk ? server_.sendBulkIn(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(n1), data)
                             : server_.sendInput(static_cast<std::uint8_t>(id), data);
      if (!sent) error = "not connected or too long";
      return {};
    }
    if (command == "remove") {
      in >> a;
      if (!parseNumber(a, 255, id)) return fail(error, "expects ID");
      if (!server_.remove(static_cast<std::uint8_t>(id))) error = "not connected";
      return {};
    }
    if (command == "raw") {
      Bytes data;
      if (!parseHex(restOfLine(in), data) || data.empty()) return fail(error, "expects HEX");
      if (!server_.sendRaw(data)) error = "not connected";
      return {};
    }
    if (command == "expect-output" || command == "expect-bulkout") {
      const bool bulk = command == "expect-bulkout";
      if (bulk != usb) return fail(error, bulk ? "needs --usb" : "not on a USB bridge");
      in >> a;
      if (bulk) in >> b;
      Bytes want;
      bool prefix = false;
      if (!parseNumber(a, 255, id) || (bulk && !parseNumber(b, 255, n1)) || !parseHex(restOfLine(in), want, &prefix)) {
        return fail(error, bulk ? "expects ID EP HEX" : "expects ID HEX");
      }
      // One message is fetched and judged once; after a mismatch the command does not go on
      // looking for a later one that fits.
      const auto got = server_.waitForOutput(waitMs());
      if (!got) return fail(error, "nothing came");
      // The size test must come first, because std::equal reads as many bytes from the received
      // data as want holds. With "01 02*" the data 01 02 03 matches and 01 alone does not; a lone
      // star accepts anything.
      const bool dataOk = prefix ? got->data.size() >= want.size() && std::equal(want.begin(), want.end(), got->data.begin())
                                 : got->data == want;
      if (got->id != id || (bulk && got->endpoint != n1) || !dataOk) {
        return fail(error, "got " + describe(*got));
      }
      // The HID report ID is only told to the script, not compared, whereas a wrong bulk endpoint
      // has already failed above.
      return bulk ? "bulkout " + std::to_string(id) + " endpoint " + std::to_string(got->endpoint)
                  : "output " + std::to_string(id) + " report-id " + std::to_string(got->reportId);
    }
    if (command == "next-output") {
      const auto got = server_.waitForOutput(waitMs());
      if (!got) return fail(error, "nothing came");
      return describe(*got);
    }
    if (command == "timeout" || command == "sleep") {
      in >> a;
      if (!parseNumber(a, 3600000, n1)) return fail(error, "expects MS");
      if (command == "timeout") {
        timeoutMs_ = static_cast<int>(n1);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(n1));
      }
      return {};
    }
    if (command == "close") {
      server_.closeConnection();
      return {};
    }
    if (command == "wait-close") {
      // Uses the set time-out itself rather than waitMs(), since here the disconnect is the
      // awaited event.
      if (!server_.waitForDisconnect(timeoutMs_)) error = "still connected";
      return {};
    }
    if (command == "echo") {
      std::string text = restOfLine(in);
      const std::size_t start = text.find_first_not_of(" \t");
      return start == std::string::npos ? "echo" : "echo " + text.substr(start);
    }
    if (command == "quit") {
      quit = true;
      return {};
    }
    error = "unknown command";
    return {};
  }

  // Output already received is still read after the service went away;
  // nothing more can come then, so there is no point in waiting.
  int waitMs() const { return server_.connected() ? timeoutMs_ : 0; }

  // Sets the error and returns the empty reply in one step, so execute can leave with a single
  // return statement.
  static std::string fail(std::string& error, std::string why) {
    error = std::move(why);
    return {};
  }

  static std::string describe(const BridgeMessage& m) {
    // The third field depends on the type: an 'O' message from device 1 with report ID 3 and data
    // 0a ff reads "O 1 3 0aff", while other types show the endpoint there.
    const unsigned third = m.type == 'O' ? m.reportId : m.endpoint;
    return std::string(1, m.type) + " " + std::to_string(m.id) + " " + std::to_string(third) + " " + toHex(m.data);
  }

  BridgeServer& server_;
  int timeoutMs_ = 5000;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  BridgeKind kind = BridgeKind::Hid;
  std::string path;
  // A result of 0 or more is an exit status and ends the program at once; a negative one means to
  // go on. The lambda returns true for an argument it has taken, and when both options are given
  // the last one wins.
  const int parsed = tessaly::sim::ParsePlayerArgs(argc, argv, kUsage, path, [&kind](const std::string& arg, int&) {
    if (arg != "--usb" && arg != "--hid") return false;
    kind = arg == "--usb" ? BridgeKind::Usb : BridgeKind::Hid;
    return true;
  });
  if (parsed >= 0) return parsed;

  BridgeServer server(kind);
  if (!server.listen(path)) {
    std::cerr << "tessaly-bridge: cannot listen on " << path << ": " << server.lastError() << "\n";
    return 2;
  }
  // std::endl flushes, which a driving script on a pipe needs: it waits for this line before
  // starting the service.
  std::cout << "listening " << path << std::endl;

  Player player(server);
  std::string line;
  bool quit = false;
  // quit is tested before the next read, so the "ok quit" line is still printed but no further
  // input is awaited.
  while (!quit && std::getline(std::cin, line)) {
    const std::string reply = player.run(line, quit);
    if (!reply.empty()) std::cout << reply << std::endl;
  }
  server.closeConnection();
  return player.failed() ? 1 : 0;
}
