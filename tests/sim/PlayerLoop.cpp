/*
 * Runs a scripted board player from its command line to its exit code. ParsePlayerArgs yields the
 * socket path, PlayerServe must have brought up the bridge before PlayerAttach plugs the board in,
 * and RunPlayerCommands then works through the script. Failures travel as text, with an empty
 * string meaning success, and PenHold keeps a report repeating on its own thread while the script
 * goes on.
 */
#include "sim/PlayerLoop.h"

#include <chrono>
#include <iostream>
#include <istream>
#include <ostream>
#include <thread>

#include "sim/BridgeClient.h"
#include "sim/PlayerArgs.h"

namespace tessaly::sim {

// The condition is tested before the deadline, so it is evaluated at least once even with ms = 0,
// and once more after the last sleep.
bool waitFor(const std::function<bool()>& done, long ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int ParsePlayerArgs(int argc, char** argv, const char* usage, std::string& path,
                    const std::function<bool(const std::string& arg, int& i)>& option) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    }
    // option gets i by reference: when it reads a value and moves i on, the loop's ++i continues
    // after that value.
    if (option && option(arg, i)) continue;
    // A second plain word finds path already filled and ends in the usage text.
    if (path.empty() && !arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << usage;
    return 2;
  }
  return -1;
}

bool PlayerServe(BridgeServer& server, const char* program, const std::string& path) {
  if (!server.listen(path)) {
    std::cerr << program << ": cannot listen on " << path << ": " << server.lastError() << "\n";
    return false;
  }
  std::cout << "listening " << path << std::endl;
  if (!server.accept(60000)) {
    std::cerr << program << ": the service did not connect: " << server.lastError() << "\n";
    return false;
  }
  return true;
}

bool PlayerAttach(BridgeServer& server, const char* program, std::shared_ptr<HidFirmware> board) {
  if (!server.plug(1, std::move(board))) {
    std::cerr << program << ": cannot attach the board\n";
    return false;
  }
  std::cout << "attached" << std::endl;
  return true;
}

std::string ReadXY(std::istringstream& args, long& x, long& y) {
  std::string a, b;
  args >> a >> b;
  // A missing word leaves its string empty, which parseInt rejects, so "120" alone fails just as
  // "120 70000" does.
  if (!parseInt(a, 0, 65535, x) || !parseInt(b, 0, 65535, y)) return "expects X Y in 0..65535";
  return {};
}

void PenHold::start(std::function<bool(int i)> report, int periodMs) {
  // Joining the old thread first makes it safe to reset stopping_ without the lock. Neither start
  // nor stop may be called from report, as the thread would then join itself.
  stop();
  stopping_ = false;
  thread_ = std::thread([this, report = std::move(report), periodMs] {
    std::unique_lock<std::mutex> lock(mutex_);
    for (int i = 0; !stopping_; ++i) {
      // The lock is released during report so that stop() can set the flag meanwhile; the
      // predicate below then sees it and ends the wait at once.
      lock.unlock();
      report(i);
      lock.lock();
      wake_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stopping_; });
    }
  });
}

void PenHold::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

int RunPlayerCommands(std::istream& in, std::ostream& out, const PlayerReady& ready,
                      const std::vector<PlayerCommand>& commands) {
  bool failed = false;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream args(text);
    std::string command;
    args >> command;
    if (command.empty() || command[0] == '#') continue;
    std::string error, reply = "ok " + command;
    long ms = 0;
    if (command == "quit") {
      out << "ok quit" << std::endl;
      break;
    } else if (command == "wait") {
      std::string a;
      args >> a;
      if (!parseInt(a, 0, 3600000, ms)) {
        error = "expects MS";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
    } else if (command == "ready") {
      std::string a;
      args >> a;
      ms = 10000;
      if (!a.empty() && !parseInt(a, 0, 3600000, ms)) {
        error = "expects [MS]";
      } else if (!waitFor(ready.inService, ms)) {
        error = ready.notYet;
      }
    } else {
      // Stands unless a table entry matches; that entry's result, empty on success, then replaces
      // it.
      error = "unknown command";
      for (const PlayerCommand& c : commands) {
        if (c.name != command) continue;
        error = c.run(args, reply);
        break;
      }
    }
    if (error.empty()) {
      // endl flushes each reply, so a script waiting on a pipe sees it before sending its next
      // line.
      out << reply << std::endl;
    } else {
      failed = true;
      out << "fail " << command << ": " << error << std::endl;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace tessaly::sim
