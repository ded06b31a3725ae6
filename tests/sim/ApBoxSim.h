#pragma once
// An access-point box on 127.0.0.1, from the box's side of its TCP protocol
// (port chosen by the system). Frames: 7Eh, length (bytes after it), ...
//   get  7E 03 02 idx 6F            -> 7E 27 20 idx value[36] 00
//   set  7E 27 03 idx value[36] 6F  -> 7E 03 30 idx 00 (the value is kept)
//   set of index 1 runs the named script: counted, not answered.
// Modes: Refusing (the port refuses connections), Silent (accepts and reads,
// answers nothing), WrongReply (a get reply carries 21h in byte 2),
// NoAck (gets answered, sets neither answered nor kept). Every frame
// received is recorded.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/HeldPort.h"

namespace tessaly::sim {

class ApBoxSim {
 public:
  using Bytes = std::vector<std::uint8_t>;
  enum class Mode { Normal, Refusing, Silent, WrongReply, NoAck };

  ApBoxSim();
  ~ApBoxSim();
  ApBoxSim(const ApBoxSim&) = delete;
  ApBoxSim& operator=(const ApBoxSim&) = delete;

  int port() const { return held_.port(); }
  void setMode(Mode mode);
  // The value of index 2..5 (SSID, pwd, SSID_5G, pwd_5G), sent as up to 36
  // bytes, zero-padded.
  void setValue(int index, const std::string& value);
  std::string value(int index) const;

  std::vector<Bytes> frames() const;
  void clearFrames();
  int connections() const { return accepted_.load(); }
  bool clientConnected() const { return client_.load() >= 0; }
  int scriptsRun() const { return scripts_.load(); }
  std::string lastScript() const;
  // True while a connection waits to be accepted, or a request from the
  // client waits on the connection or is being answered: a test clock stands still then, so the client's reply window
  // never ends before a late-scheduled box speaks.
  bool holdsRequest() const;

 private:
  void run();
  void listenOn(bool listening);
  Bytes answer(const Bytes& frame);

  HeldPort held_;
  int listenFd_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<int> accepted_{0};
  std::atomic<int> scripts_{0};
  std::atomic<bool> handling_{false};
  mutable std::mutex mutex_;
  Mode mode_ = Mode::Normal;
  std::array<std::string, 6> values_;
  std::string lastScript_;
  std::vector<Bytes> frames_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaly::sim
