#pragma once
// A simulated EM pen board on HID, from the firmware's side: the HID
// handshake, work modes and flash of the IR whiteboard simulator (with the
// board type and EM hardware type it is given), and EM pen frames inside its
// input reports: 80 0B 00 FA 11 XL XH YL YH CL CH 00 CE (count 22000 tip down,
// 24000 in range: hardware type 35's bands), heartbeats 80 04 00 FA 52 CE
// when switched on. Every report is as long as the board type's reports.
// Its flash holds EM-to-IR position rates that leave positions as they are.

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "sim/IrHidWhiteboardSim.h"

namespace tessaly::sim {

class EmHidSim : public IrHidWhiteboardSim {
 public:
  explicit EmHidSim(int boardType = 1, std::uint8_t hardwareType = 35);
  ~EmHidSim() override;

  // One EM frame (bytes from the head on), padded to the report length.
  bool frame(const Bytes& bytes);
  bool pen(std::uint16_t x, std::uint16_t y, bool down);
  bool eraser(std::uint16_t x, std::uint16_t y);
  bool sideButton(std::uint16_t x, std::uint16_t y);
  bool heartbeatFrame();
  // The host's 02 03 reports are answers to the board's heartbeats here: kept
  // apart and never answered (the IR whiteboard would answer them).
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override;
  std::vector<Bytes> heartbeatAnswers() const;
  void setEmHeartbeat(bool on, int periodMs = 40);

  // The combined boards' double mode (work mode 6): one touch is seen by the
  // pen layer and by the IR frame, the frame's point being the pen's through
  // the board's own relation. Outside double mode only the pen layer reports.
  using LayerRelation = std::function<std::pair<std::uint16_t, std::uint16_t>(std::uint16_t, std::uint16_t)>;
  void setLayerRelation(LayerRelation relation);
  bool doubleTouch(std::uint16_t x, std::uint16_t y, bool down);

 private:
  bool counted(std::uint16_t x, std::uint16_t y, int count);
  mutable std::mutex answersMutex_;
  std::vector<Bytes> heartbeatAnswers_;
  std::uint16_t lastX_ = 0, lastY_ = 0;
  bool lastDown_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> heartbeat_{false};
  std::atomic<int> period_{40};
  std::mutex relationMutex_;
  LayerRelation relation_;
  std::thread thread_;
};

}  // namespace tessaly::sim
