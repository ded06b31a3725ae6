#pragma once
// The master side of a pseudo-terminal that a simulated serial device speaks
// on; the service opens the slave side (slavePath()) as the device's port.
// The slave side is also held open here, raw from the start, so the device
// never sees a hang-up between the service's opens and the replies are never
// echoed back.
//
// A byte written to one side of a pseudo-terminal reaches the other side's
// input queue a moment later, when the kernel's worker gets to it; on a busy
// machine that can take milliseconds. The readiness checks here ask the
// kernel to hand over such bytes first, so a byte written is never "not on
// the line yet".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::sim {

class PtyLine {
 public:
  using Bytes = std::vector<std::uint8_t>;

  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool ok() const { return master_.load() >= 0 && !slavePath_.empty(); }
  const std::string& slavePath() const { return slavePath_; }

  // Writes every byte to the service (whole writes never interleave) unless
  // `stop` is set or the line is hung up meanwhile.
  void write(const Bytes& bytes, const std::atomic<bool>& stop);
  // Waits up to 10 ms for bytes from the service and hands what one read
  // gives to `take`. The line holds a request from before the read until
  // `take` returns. False when nothing was read.
  bool takeIn(const std::function<void(const std::uint8_t* data, std::size_t n)>& take);
  // The line towards the device fills up (nobody's bytes written from the
  // service's side until it takes no more): while the device takes nothing
  // in, a write of the service waits for room.
  // False when the line could not be filled and held.
  bool fillTowardsDevice();
  // The device hangs up: the service's side sees the line go dead.
  void hangUp();
  bool hungUp() const { return hungUp_.load(); }

  // True while bytes the service wrote wait for the device: on the line or
  // being taken in (inside takeIn).
  bool holdsRequest() const;
  // Bytes the service wrote that wait on the line for the device's read
  // (those still on their way to the queue included): every one of them
  // was written before this call, whenever the device's thread reads it.
  std::size_t unreadFromService() const;
  // True while bytes the device wrote wait for the service to read them.
  bool serviceHasUnread() const;

  // True when fd has input, bytes still on their way to its queue included.
  static bool readable(int fd);

 private:
  std::atomic<int> master_{-1};
  int keepOpen_ = -1;
  std::string slavePath_;
  std::mutex writeMutex_;
  std::atomic<bool> taking_{false};
  std::atomic<bool> hungUp_{false};
};

}  // namespace tessaly::sim
