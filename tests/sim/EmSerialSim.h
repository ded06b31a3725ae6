#pragma once
// A simulated EM pen board on the master side of a pseudo-terminal; the
// service opens the slave side (slavePath()). Written from the board's side of
// the protocol, in three forms:
//
// Em (115200): frames 7E, L, b2, 7A (host) / FA (board), command, data, CE.
//   7E 07 00 7A FF 03 03 0A CE -> 7E 09 00 FA FF 03 00 V0 H 0C CE   (H hardware type)
//   7E 07 00 7A FF 03 02 0A CE -> 7E 09 00 FA FF 03 02 V0 V1 0C CE
//   7E 0A 00 7A 10 R w0^R..w4^R CE (new query, hardware type > 20h)
//     -> 7E 0B 00 FA 10 T^R H^R K^R V0^R V1^R X^R sum CE   (T board type or NFC code)
//   7E 09 00 7A 51 R w0^R..w3^R CE (old query) -> 7E 09 00 FA 51 name^R x5 CE
//   heartbeat 7E 04 S FA 52 CE; pen 7E 0B 00 FA 11 X Y count 00 CE.
// Early (19200): FF R id^R x4 00 -> the model name XORed with R; reports of 5
//   bytes XORed with R ("IDLE " the heartbeat).
// HL (19200/57600): 32-byte requests "ATRFH\r\n" -> identification word, 'V' ->
//   '0' 01, 'M' -> 'B' 'Q'; 'C' the host's heartbeat; packets F1 state XL XH YL YH.
//
// Identification words and model names are those the family documents
// (docs/em-boards.md). Modes: silent, garbage answers, a spoilt checksum.
// Every request received is recorded.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/SerialBoardSim.h"

namespace tessaly::sim {

// The points a pen passes between two reports that lie further apart than a
// pen moves between reports (the end points left out); empty for near ones.
std::vector<std::pair<std::uint16_t, std::uint16_t>> penPath(int x0, int y0, int x1, int y1);

class EmSerialSim : public SerialBoardSim {
 public:
  enum class Form { Em, Early, Hl };
  enum class Mode { Normal, Silent, Garbage, BadChecksum };

  struct Identity {
    int hardwareType = 35;    // > 20h: the new query; <= 20h: the old one
    int boardType = 1;        // or 2, or an NFC code 30h / 31h
    int layoutCode = 1;       // hotkey layout code of the new answer
    std::uint8_t version[2] = {0x12, 0x34};
    std::string modelName = "EMB-D";  // old query and early form
  };

  explicit EmSerialSim(Form form = Form::Em);
  ~EmSerialSim() override;

  void setIdentity(const Identity& identity);
  void setMode(Mode mode);

  // Board-side traffic. The early form's reports are XORed with the byte of
  // the last handshake.
  bool sendEarlyReport(const Bytes& plain);
  // A pen frame of the form at raw coordinates (Em: count 22000 tip down,
  // 24000 in range, hardware type 35's bands).
  bool pen(std::uint16_t x, std::uint16_t y, bool down) override;
  // One heartbeat of the form; setHeartbeat() sends it every period.
  bool heartbeatFrame(std::uint8_t echo = 0x5A);

  std::vector<Bytes> received() const;
  void clearReceived();
  std::uint8_t lastRandom() const { return rand_.load(); }

  // The identification words of the family's firmware.
  static const std::uint8_t kNewIdWord[5];
  static const std::uint8_t kOldIdWord[4];
  static const std::uint8_t kEarlyIdWord[4];
  static const std::uint8_t kHlIdWord[5];
  static const char* const kEarlyModels[6];

 private:
  bool penReport(std::uint16_t x, std::uint16_t y, bool down);
  std::uint16_t lastX_ = 0, lastY_ = 0;
  bool lastDown_ = false;
  void onBytes(const std::uint8_t* data, std::size_t n) override;
  void beat() override { heartbeatFrame(); }
  Bytes replyEm(const Bytes& frame);

  Form form_;
  Bytes pending_;  // the board thread's bytes not yet a whole request
  mutable std::mutex mutex_;
  Identity identity_;
  Mode mode_ = Mode::Normal;
  std::vector<Bytes> received_;
  std::atomic<std::uint8_t> rand_{0};
};

}  // namespace tessaly::sim
