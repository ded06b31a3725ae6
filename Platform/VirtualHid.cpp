/*
 * Plays HID devices inside the process. attach() and remove() change the registry under mutex_ and
 * queue events, which run() hands to the sink on the monitor thread with the lock released. Input
 * reports skip that queue: sendInput() writes into a socket pair made by open(), and the opener
 * reads a duplicate of the other end. Output reports run on the writer's thread, one at a time per
 * device under outputMutex, which is taken before mutex_. A device can be opened only once run()
 * has marked it reported.
 */
#include "Platform/VirtualHid.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "Base/DebugLog.h"

namespace tessaly::platform {

// Non-blocking, so drain() returns at once when no wake-up is pending.
WakeupFd::WakeupFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) {
    LogToDebugFile(DBG_COM, __func__, 3, "[VHID]eventfd failed: %s", strerror(errno));
  }
}

WakeupFd::~WakeupFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeupFd::signal() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter still reads as ready, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeupFd::drain() {
  if (fd_ < 0) return;
  std::uint64_t value;
  [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

bool WakeupFd::wait(int extraFd, bool& extraReady) {
  extraReady = false;
  pollfd fds[2];
  nfds_t count = 0;
  // poll() ignores a negative descriptor, so without an eventfd this slot stays silent and the 50
  // ms time-out drives the loop.
  fds[count++] = {fd_, POLLIN, 0};
  if (extraFd >= 0) fds[count++] = {extraFd, POLLIN, 0};
  const int ready = ::poll(fds, count, fd_ >= 0 ? -1 : 50);
  // An interrupted poll counts as a normal return; the caller then checks its stop flag and queue
  // again.
  if (ready < 0) return errno == EINTR;
  if (ready > 0 && (fds[0].revents & POLLIN)) drain();
  // Tests for more than POLLIN, so a hang-up or error on the extra descriptor also reaches its
  // handler.
  extraReady = ready > 0 && count > 1 && fds[1].revents != 0;
  return true;
}

VirtualHidBackend::VirtualHidBackend() = default;

VirtualHidBackend::~VirtualHidBackend() {
  stopAndWait();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : devices_) endInput(entry.second);
}

void VirtualHidBackend::stopAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returning here leaves no stop flag behind when nothing is running.
  if (!running_) return;
  stopRequested_.store(true);
  wakeup_.signal();
  // The wait releases mutex_, which run() needs in order to clear running_. After two seconds the
  // caller goes on regardless.
  runEnded_.wait_for(lock, std::chrono::seconds(2), [this] { return !running_; });
}

bool VirtualHidBackend::matches(const HidDeviceInfo& info) const {
  for (const HidMatchRule& rule : rules_) {
    if (rule.vendorId == info.vendorId && rule.productId == info.productId && rule.usagePage == info.usagePage &&
        rule.usage == info.usage) {
      return true;
    }
  }
  return false;
}

bool VirtualHidBackend::queueEvent(Event event) {
  if (!running_) return false;  // run() reports what is present when it starts
  events_.push_back(std::move(event));
  return true;
}

void VirtualHidBackend::endInput(Device& device) {
  // The reader still takes what was written, then reads the end.
  if (device.inputWrite >= 0) ::close(device.inputWrite);
  if (device.inputRead >= 0) ::close(device.inputRead);
  device.inputWrite = device.inputRead = -1;
}

void VirtualHidBackend::run(const std::vector<HidMatchRule>& rules, HidEventSink& sink) {
  // Devices the sink has heard of; only this thread touches the set.
  std::set<HidDeviceId> reported;
  std::vector<std::pair<HidDeviceId, HidDeviceInfo>> present;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = rules;
    // Set under the same lock as the snapshot below: a device attached earlier is in the snapshot,
    // one attached later is queued, and none is reported twice.
    running_ = true;
    events_.clear();
    for (auto& [id, device] : devices_) {
      if (matches(device.info)) {
        // Marked before the sink hears of it, so the sink can already open the device from inside
        // hidAttached.
        device.reported = true;
        present.emplace_back(id, device.info);
      }
    }
  }
  onRunStarted();
  for (const auto& [id, info] : present) {
    reported.insert(id);
    sink.hidAttached(id, info);
  }

  while (!stopRequested_.load()) {
    // Deliver everything queued, one event at a time without the lock, so the
    // sink may call back into open/close/write.
    for (;;) {
      Event event;
      bool deliver = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.empty() || stopRequested_.load()) break;
        event = std::move(events_.front());
        events_.pop_front();
        if (event.type == EventType::Attach) {
          auto it = devices_.find(event.id);
          // The device may have been removed while its attach was queued. The attach is then
          // skipped, and so is the removal behind it, because the id never enters the reported
          // set.
          if (it != devices_.end() && matches(it->second.info)) {
            it->second.reported = true;
            deliver = true;
          }
        } else {
          deliver = reported.count(event.id) != 0;
        }
      }
      if (!deliver) continue;
      if (event.type == EventType::Attach) {
        reported.insert(event.id);
        sink.hidAttached(event.id, event.info);
      } else {
        reported.erase(event.id);
        sink.hidRemoved(event.id);
      }
    }
    if (stopRequested_.load()) break;

    bool extraReady = false;
    if (!wakeup_.wait(extraPollFd(), extraReady)) {
      LogToDebugFile(DBG_COM, __func__, 3, "[VHID]poll failed: %s", strerror(errno));
      break;
    }
    if (extraReady) onExtraPollFdReady();
  }

  onRunStopping();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    events_.clear();
    // From here open() answers -ENODEV until another run() reports the device again.
    for (auto& entry : devices_) entry.second.reported = false;
    // Cleared at the end and not at the start, so a stop() that comes before run() has begun still
    // ends it.
    stopRequested_.store(false);
  }
  runEnded_.notify_all();
}

void VirtualHidBackend::stop() {
  // The flag goes first, so the loop finds it set when the wake-up arrives.
  stopRequested_.store(true);
  wakeup_.signal();
}

int VirtualHidBackend::open(HidDeviceId id) {
  std::shared_ptr<SimulatedHidDevice> sim;
  int inputWrite = -1;
  const int result = openLocked(id, sim, inputWrite);
  if (result != 0) return result;
  // mutex_ is free again here, so the device may call sendInput() from onOpened. The duplicate
  // stays valid even if another thread closes or removes the device meanwhile.
  if (inputWrite >= 0) {
    sim->onOpened(inputWrite);
    ::close(inputWrite);
  }
  return 0;
}

int VirtualHidBackend::openLocked(HidDeviceId id, std::shared_ptr<SimulatedHidDevice>& sim, int& inputWrite) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !it->second.reported) return -ENODEV;
  Device& device = it->second;
  // Like a hidraw node opened again: a new open starts with no reports of the last one.
  endInput(device);
  device.open = false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
    const int error = errno;
    LogToDebugFile(DBG_COM, __func__, 3, "[VHID]no input descriptor for device %llu: %s",
                   static_cast<unsigned long long>(id), strerror(error));
    return -error;
  }
  // As much unread input as the kernel allows up to the bound.
  const int bytes = kInputBufferBytes;
  // Unread data on a Unix socket is charged to the sender, so the limit belongs on the write end.
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  device.inputRead = ends[0];
  device.inputWrite = ends[1];
  device.open = true;
  sim = device.sim;
  inputWrite = fcntl(ends[1], F_DUPFD_CLOEXEC, 0);
  return 0;
}

void VirtualHidBackend::close(HidDeviceId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return;
  it->second.open = false;
  endInput(it->second);
}

int VirtualHidBackend::inputDescriptor(HidDeviceId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !it->second.open || it->second.inputRead < 0) return -1;
  // The caller owns this duplicate; the backend closing its own end does not invalidate it.
  return fcntl(it->second.inputRead, F_DUPFD_CLOEXEC, 0);
}

int VirtualHidBackend::writeOutputReport(HidDeviceId id, std::uint8_t reportId, const std::uint8_t* data,
                                         std::size_t length) {
  // A null pointer with length 0 passes and reaches the device as an empty report.
  if ((data == nullptr && length > 0) || length > kVirtualHidMaxReport) return -EINVAL;
  std::shared_ptr<SimulatedHidDevice> sim;
  std::shared_ptr<std::mutex> outputMutex;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return -ENODEV;
    if (!it->second.open) return -EBADF;
    // Shared copies keep the device and its output mutex alive if remove() erases the entry while
    // this thread waits.
    sim = it->second.sim;
    outputMutex = it->second.outputMutex;
  }
  // Held across onOutputReport, while mutex_ is not: the device may answer through sendInput()
  // from there, but a nested write to the same device would deadlock.
  std::lock_guard<std::mutex> outputLock(*outputMutex);
  {
    // A removal or close that came in while another write held the device.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return -ENODEV;
    if (!it->second.open) return -EBADF;
  }
  // The device's answer goes into the input descriptor on this thread.
  return sim->onOutputReport(reportId, std::vector<std::uint8_t>(data, data + length));
}

// The producers below wake the monitor thread only after releasing mutex_:
// woken while the lock is still held, the monitor would block on it at once
// and need a second wake-up.

HidDeviceId VirtualHidBackend::attach(std::shared_ptr<SimulatedHidDevice> device) {
  if (!device) return 0;
  const HidDeviceInfo info = device->info();
  HidDeviceId id = 0;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    // Comes before the event is queued, and the lock keeps run() from seeing the device until its
    // id is stored.
    device->onAttached(id);
    Device entry;
    entry.sim = std::move(device);
    entry.info = info;
    devices_.emplace(id, std::move(entry));
    queued = queueEvent(Event{EventType::Attach, id, info});
  }
  if (queued) wakeup_.signal();
  return id;
}

bool VirtualHidBackend::sendInput(HidDeviceId id, const std::uint8_t* report, std::size_t length) {
  if (report == nullptr || length == 0 || length > kVirtualHidMaxReport) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !it->second.open || it->second.inputWrite < 0) return false;
  ssize_t n;
  do {
    // Never blocks, since mutex_ is held: a full buffer fails the send and the report is dropped.
    n = ::send(it->second.inputWrite, report, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(length)) return true;
  LogToDebugFile(DBG_COM, __func__, 3, "[VHID]input of device %llu not taken (%s), report dropped",
                 static_cast<unsigned long long>(id), n < 0 ? strerror(errno) : "cut short");
  return false;
}

bool VirtualHidBackend::remove(HidDeviceId id) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return false;
    // Must come before the erase, because destroying the entry does not close its descriptors.
    endInput(it->second);
    devices_.erase(it);
    // The entry is already gone, so run() decides from its own set of reported ids whether the
    // sink hears of this.
    queued = queueEvent(Event{EventType::Removal, id, {}});
  }
  if (queued) wakeup_.signal();
  return true;
}

bool VirtualHidBackend::isOpen(HidDeviceId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  return it != devices_.end() && it->second.open;
}

std::size_t VirtualHidBackend::deviceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_.size();
}

}  // namespace tessaly::platform
