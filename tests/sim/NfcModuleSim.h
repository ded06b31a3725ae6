#pragma once
// A simulated NFC tag module on the master side of a pseudo-terminal; the
// service opens the slave side (slavePath()). From the module's side:
//   identification as an EM board answers (see EmSerialSim):
//     7E 07 00 7A FF 03 03 0A CE -> 7E 09 00 FA FF 03 00 V0 H 0C CE  (H > 20h)
//     7E 07 00 7A FF 03 02 0A CE -> 7E 09 00 FA 00 03 02 V0 V1 0C CE
//     7E 0A 00 7A 10 R w^R x5 CE -> 7E 0B 00 FA 10 K^R H^R 1^R V0^R V1^R 0^R sum CE
//       K: 30h Wi-Fi tag module, 31h projector tag module
//   command 7E L L>>8 7A cmd data[L-4] CE -> echo 7E 05 00 FA cmd 00 CE
//   reports: device type 7E 05 00 FA 60 t CE; card 7E 24 00 FA 61 id[32] CE
// Modes: Silent (no echo), WrongEcho (echo cmd+1), SecondTry (the first frame
// of each command goes unanswered, its repetition is echoed), Refusing (from
// the first frame of command refuseFrom on, the module hangs up the line:
// that frame and every later one are cut off). Every command frame is recorded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/PtyLine.h"

namespace tessaly::sim {

class NfcModuleSim {
 public:
  using Bytes = std::vector<std::uint8_t>;
  enum class Mode { Normal, Silent, WrongEcho, SecondTry, Refusing };
  static constexpr int kWifiTagKind = 0x30;
  static constexpr int kProjectorTagKind = 0x31;

  explicit NfcModuleSim(int kind = kWifiTagKind);
  ~NfcModuleSim();
  NfcModuleSim(const NfcModuleSim&) = delete;
  NfcModuleSim& operator=(const NfcModuleSim&) = delete;

  bool ok() const { return line_.ok(); }
  const std::string& slavePath() const { return line_.slavePath(); }
  void setMode(Mode mode, int refuseFrom = 0);

  bool sendRaw(const Bytes& bytes);
  bool sendDeviceType(std::uint8_t type);
  bool sendCardId(const std::string& id);  // padded with zeros to 32 bytes

  // Command frames (7Ah at offset 3) in arrival order, and identification
  // queries seen.
  std::vector<Bytes> frames() const;
  void clearFrames();
  int identifications() const { return identifications_.load(); }
  bool hungUp() const { return line_.hungUp(); }
  // True while a frame from the host is unread or being answered, or the
  // answer has not been read by the host yet: a test clock stands still then,
  // so the host's echo window never ends before a late-scheduled module speaks.
  bool holdsRequest() const;
  // Called with each whole frame on the module's thread before it answers
  // (the host is then waiting for the echo).
  void setOnFrame(std::function<void(const Bytes& frame)> onFrame);

 private:
  void run();
  void write(const Bytes& bytes);
  Bytes reply(const Bytes& frame);

  int kind_;
  PtyLine line_;
  mutable std::mutex mutex_;
  Mode mode_ = Mode::Normal;
  int refuseFrom_ = 0;
  int lastUnanswered_ = -1;
  std::vector<Bytes> frames_;
  std::function<void(const Bytes&)> onFrame_;
  std::atomic<int> identifications_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaly::sim
