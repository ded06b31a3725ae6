/*
 * Adds an EM pen layer to the simulated IR whiteboard. The pen calls go through counted(), which
 * builds a position frame whose count tells tip, hover, eraser and side button apart, and frame(),
 * which pads it to the report length and sends it. A thread sends heartbeats while they are
 * switched on, and the host's answers to them are kept apart from the reports the base class
 * handles.
 */
#include "sim/EmHidSim.h"

#include <chrono>
#include <cstring>

#include "sim/EmSerialSim.h"

namespace tessaly::sim {

namespace {
constexpr int kDoubleMode = 6;
}  // namespace

EmHidSim::EmHidSim(int boardType, std::uint8_t hardwareType) {
  Identity id;
  id.boardType = boardType;
  id.emHardwareType = hardwareType;
  setIdentity(id);
  // The combined boards' EM-to-IR position rates (eight little-endian
  // floats): X' = X, Y' = Y, so the pen and the frame share their units.
  const float rates[8] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  Bytes p(SimulatedFlash::kPackageSize, 0);
  // The rates fill the first 32 bytes of the package and the rest stays zero. They are copied in
  // the host's byte order, so this relies on a little-endian machine.
  std::memcpy(p.data(), rates, sizeof rates);
  flash().setPackage(51, p);
  thread_ = std::thread([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_.load()));
      if (heartbeat_) heartbeatFrame();
    }
  });
}

EmHidSim::~EmHidSim() {
  stop_ = true;
  // Joined here because the thread sends through the base class, which is destroyed after this
  // body.
  if (thread_.joinable()) thread_.join();
}

bool EmHidSim::frame(const Bytes& bytes) {
  Bytes r(static_cast<std::size_t>(reportLength()), 0);
  // Bytes beyond the report length are cut off.
  for (std::size_t i = 0; i < bytes.size() && i < r.size(); ++i) r[i] = bytes[i];
  return sendInput(r);
}

bool EmHidSim::counted(std::uint16_t x, std::uint16_t y, int count) {
  return frame({0x80, 0x0B, 0x00, 0xFA, 0x11, static_cast<std::uint8_t>(x & 0xFF), static_cast<std::uint8_t>(x >> 8),
                static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8),
                static_cast<std::uint8_t>(count & 0xFF), static_cast<std::uint8_t>(count >> 8), 0x00, 0xCE});
}

bool EmHidSim::pen(std::uint16_t x, std::uint16_t y, bool down) {
  // A pen draws: while it stays down it passes the points between.
  if (down && lastDown_)
    for (const auto& p : penPath(lastX_, lastY_, x, y)) counted(p.first, p.second, 22000);
  lastX_ = x;
  lastY_ = y;
  lastDown_ = down;
  return counted(x, y, down ? 22000 : 24000);
}
bool EmHidSim::eraser(std::uint16_t x, std::uint16_t y) { return counted(x, y, 19000); }
bool EmHidSim::sideButton(std::uint16_t x, std::uint16_t y) { return counted(x, y, 26000); }
void EmHidSim::onOutputReport(std::uint8_t reportId, const Bytes& report) {
  if (report.size() >= 2 && report[0] == 0x02 && report[1] == 0x03) {
    std::lock_guard<std::mutex> lock(answersMutex_);
    heartbeatAnswers_.push_back(report);
    return;
  }
  IrHidWhiteboardSim::onOutputReport(reportId, report);
}

std::vector<Bytes> EmHidSim::heartbeatAnswers() const {
  std::lock_guard<std::mutex> lock(answersMutex_);
  return heartbeatAnswers_;
}

bool EmHidSim::heartbeatFrame() { return frame({0x80, 0x04, 0x00, 0xFA, 0x52, 0xCE}); }

void EmHidSim::setEmHeartbeat(bool on, int periodMs) {
  // Stored before the switch, so a heartbeat newly turned on already finds its period.
  period_ = periodMs;
  heartbeat_ = on;
}

void EmHidSim::setLayerRelation(LayerRelation relation) {
  std::lock_guard<std::mutex> lock(relationMutex_);
  relation_ = std::move(relation);
}

bool EmHidSim::doubleTouch(std::uint16_t x, std::uint16_t y, bool down) {
  if (!pen(x, y, down)) return false;
  if (workMode() != kDoubleMode) return true;
  std::pair<std::uint16_t, std::uint16_t> ir{x, y};
  {
    std::lock_guard<std::mutex> lock(relationMutex_);
    // Runs under relationMutex_, so the relation must not call setLayerRelation(). Without one,
    // the frame sees the pen's own point.
    if (relation_) ir = relation_(x, y);
  }
  return touch(ir.first, ir.second, down);
}

}  // namespace tessaly::sim
