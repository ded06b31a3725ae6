#pragma once
// A private X server for tests: starts Xvfb on a free display number (from :90
// upward), waits until it accepts connections and stops it on destruction.
// Several test processes may start one each at the same time.

#include <sys/types.h>

#include <QProcessEnvironment>
#include <string>
#include <vector>

namespace tessaly::test {

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  // Several screens ("WxHxD" each, screen 0 first). With xinerama they form
  // one desktop whose heads Qt lists as separate screens: the server runs
  // with +xinerama and without RandR (through RandR it would report the
  // combined desktop as one screen). Xvfb places every head at (0, 0).
  Xvfb(const std::vector<std::string>& screens, bool xinerama);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // True once the server accepts connections.
  bool ok() const { return pid_ > 0; }
  // ":N", for XOpenDisplay and the DISPLAY variable.
  const std::string& display() const { return display_; }
  int number() const { return number_; }
  // The server's process id; -1 when not running.
  pid_t pid() const { return pid_; }
  // Why the server could not be started (empty when ok()).
  const std::string& error() const { return error_; }
  // The system environment with DISPLAY set to this server, for QProcess.
  QProcessEnvironment environment() const;
  // Stops the server now (the destructor does it otherwise).
  void stop();

  static constexpr int kFirstDisplay = 90;
  static constexpr int kLastDisplay = 189;

 private:
  // 1: started; 0: that display is taken, try the next; -1: give up.
  int tryStart(int number);
  void startOnFreeDisplay();

  std::vector<std::string> screens_;
  bool xinerama_ = false;

  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace tessaly::test
