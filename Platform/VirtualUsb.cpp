/*
 * Keeps a map of simulated USB devices under one mutex and carries bulk data to and from them.
 * attach() and remove() change the map at once but only queue an event; a thread started by
 * start() takes the events in order and calls the sink with the mutex released. Bulk-in packets go
 * from pushBulkIn() through a queue per endpoint to bulkRead(), while an eventfd per device lets
 * callers poll instead. bulkWrite() hands its data straight to the device. open() accepts a device
 * only once it is marked as reported, and reads and writes need it open.
 */
#include "Platform/VirtualUsb.h"

#include <pthread.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "Base/DebugLog.h"
#include "Platform/EventLevel.h"

namespace tessaly::platform {

VirtualUsbBackend::VirtualUsbBackend() = default;

VirtualUsbBackend::~VirtualUsbBackend() {
  stop();
  for (auto& entry : devices_)
    if (entry.second.readyFd >= 0) ::close(entry.second.readyFd);
}

void VirtualUsbBackend::setReady(Device& device, bool ready) { setEventLevel(device.readyFd, device.ready, ready); }

void VirtualUsbBackend::clearReady(Device& device) {
  std::uint64_t count = 0;
  // One read takes the whole count back to zero: after three raises it returns 3 and the
  // descriptor is quiet. On a zero count it returns at once, because the eventfd is non-blocking.
  if (device.readyFd >= 0) (void)!::read(device.readyFd, &count, sizeof count);
  device.ready = false;
}

int VirtualUsbBackend::inputDescriptor(UsbDeviceId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !it->second.open || it->second.readyFd < 0) return -1;
  // The caller owns the duplicate and has to close it. It shares the counter with readyFd, so it
  // shows the same level and stays valid after remove() has closed the original.
  return fcntl(it->second.readyFd, F_DUPFD_CLOEXEC, 0);
}

// All five values have to be equal; none in the rule stands for "any".
bool VirtualUsbBackend::matches(const SimulatedUsbDescriptor& d) const {
  return d.info.vendorId == rule_.vendorId && d.info.productId == rule_.productId &&
         d.configuration == rule_.configuration && d.interfaceNumber == rule_.interfaceNumber &&
         d.endpointCount == rule_.endpointCount;
}

int VirtualUsbBackend::start(const UsbMatchRule& rule, UsbEventSink& sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  // running_ falls at the end of threadBody(), not in stop(), so a start() made from a sink
  // callback, even right after stop(), gets -EBUSY and never reaches the join below.
  if (running_) {
    LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]already started");
    return -EBUSY;
  }
  // A thread that stop() only asked to end (it was called from a callback).
  if (thread_.joinable()) {
    lock.unlock();
    thread_.join();
    lock.lock();
  }
  rule_ = rule;
  running_ = true;
  events_.clear();
  // stop() leaves the flag set; a new thread would otherwise leave its loop at the first check.
  stopRequested_.store(false);
  // The devices present are taken under the same lock that starts queueing
  // events, so none is reported twice or missed.
  std::vector<std::pair<UsbDeviceId, UsbDeviceInfo>> present;
  for (auto& [id, device] : devices_) {
    if (matches(device.descriptor)) {
      device.reported = true;
      present.emplace_back(id, device.descriptor.info);
    }
  }
  thread_ = std::thread(&VirtualUsbBackend::threadBody, this, &sink, std::move(present));
  return 0;
}

void VirtualUsbBackend::stop() {
  // Set before the signal, so that the thread finds the flag when it wakes.
  stopRequested_.store(true);
  wakeup_.signal();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void VirtualUsbBackend::threadBody(UsbEventSink* sink, std::vector<std::pair<UsbDeviceId, UsbDeviceInfo>> present) {
  std::set<UsbDeviceId> reported;  // devices the sink has heard of; this thread only
  pthread_setname_np(pthread_self(), "usb-events");  // its name in the process's thread list
  onThreadStarted();
  // A device removed before its turn here is still announced; its removal was queued, as running_
  // was already true, and follows from the loop below.
  for (const auto& [id, info] : present) {
    reported.insert(id);
    sink->usbAttached(id, info);
  }

  while (!stopRequested_.load()) {
    for (;;) {
      Event event;
      bool deliver = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.empty() || stopRequested_.load()) break;
        event = std::move(events_.front());
        events_.pop_front();
        if (event.attach) {
          auto it = devices_.find(event.id);
          if (it != devices_.end() && matches(it->second.descriptor)) {
            // Marked before the sink is called, so that usbAttached() can already open() the
            // device. For the same reason the mutex is released first: open() takes it too.
            it->second.reported = true;
            deliver = true;
          }
        } else {
          // The map entry is gone by now, so the thread's own set decides. A device attached and
          // removed before the thread looked is found in neither place, and the sink hears of
          // neither event.
          deliver = reported.count(event.id) != 0;
        }
      }
      if (!deliver) continue;
      if (event.attach) {
        reported.insert(event.id);
        sink->usbAttached(event.id, event.info);
      } else {
        reported.erase(event.id);
        sink->usbRemoved(event.id);
      }
    }
    if (stopRequested_.load()) break;

    bool extraReady = false;
    // The wake-up is cleared before the queue is looked at again, so an event queued after the
    // last look ends this wait at once.
    if (!wakeup_.wait(extraPollFd(), extraReady)) {
      LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]poll failed: %s", strerror(errno));
      break;
    }
    if (extraReady) onExtraPollFdReady();
  }

  onThreadStopping();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
  events_.clear();
  // Until the next start() reports them again, open() answers -ENODEV; devices already open stay
  // open.
  for (auto& entry : devices_) entry.second.reported = false;
}

int VirtualUsbBackend::open(UsbDeviceId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end() || !it->second.reported) return -ENODEV;
  it->second.open = true;
  // pushBulkIn() raises the level only for an open device, so packets queued earlier are announced
  // here. With nothing queued, the level left by close() is taken back.
  setReady(it->second, it->second.queuedBytes > 0);
  return 0;
}

void VirtualUsbBackend::close(UsbDeviceId id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    it->second.open = false;
    setReady(it->second, true);  // a reader asleep on it looks and finds it closed
  }
  changed_.notify_all();
}

int VirtualUsbBackend::bulkRead(UsbDeviceId id, int endpoint, std::uint8_t* buffer, std::size_t length,
                                int timeoutMs) {
  if (buffer == nullptr || length == 0 || endpoint < 0 || endpoint > 255) return -1;
  const auto ep = static_cast<std::uint8_t>(endpoint);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Looked up afresh after every wait: a removal erases the entry.
    auto it = devices_.find(id);
    if (it == devices_.end() || !it->second.open) return -1;
    Device& device = it->second;
    auto queue = device.bulkIn.find(ep);
    if (queue != device.bulkIn.end() && !queue->second.empty()) {
      std::vector<std::uint8_t>& packet = queue->second.front();
      // With a 64-byte packet and a length of 16, 16 bytes are copied, queuedBytes falls by 16 and
      // the other 48 stay at the front.
      const std::size_t n = std::min(length, packet.size());
      std::memcpy(buffer, packet.data(), n);
      device.queuedBytes -= n;
      if (n == packet.size()) {
        queue->second.pop_front();
      } else {
        packet.erase(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (device.queuedBytes == 0) clearReady(device);
      return static_cast<int>(n);
    }
    // Nothing queued: a raise that came after the last packet was taken
    // (see pushBulkIn) is taken back here, so it costs one look, not a spin.
    if (device.queuedBytes == 0) clearReady(device);
    if (timeoutMs <= 0) return 0;
    // changed_ serves all devices and endpoints, so a wake-up may concern another one. The
    // deadline is fixed at entry, so such wake-ups don't lengthen the wait.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: data may have come with the time-out.
      auto again = devices_.find(id);
      if (again == devices_.end() || !again->second.open) return -1;
      auto q = again->second.bulkIn.find(ep);
      if (q == again->second.bulkIn.end() || q->second.empty()) return 0;
    }
  }
}

int VirtualUsbBackend::bulkWrite(UsbDeviceId id, int endpoint, const std::uint8_t* data, std::size_t length,
                                 int /*timeoutMs*/) {
  if ((data == nullptr && length > 0) || endpoint < 0 || endpoint > 255 ||
      length > static_cast<std::size_t>(INT32_MAX)) {
    return -1;
  }
  std::shared_ptr<SimulatedUsbDevice> sim;
  std::shared_ptr<std::mutex> outMutex;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end() || !it->second.open) return -1;
    // The shared pointers keep the device and its write lock alive if remove() erases the entry
    // during the transfer.
    sim = it->second.sim;
    outMutex = it->second.outMutex;
  }
  std::lock_guard<std::mutex> outLock(*outMutex);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again, since the device may have been closed or removed while this writer waited for
    // its turn.
    auto it = devices_.find(id);
    if (it == devices_.end() || !it->second.open) return -1;
  }
  // Called without mutex_, so the device may answer with pushBulkIn() from here. A bulkWrite() to
  // itself would deadlock on outMutex.
  const int taken = sim->onBulkOut(static_cast<std::uint8_t>(endpoint), std::vector<std::uint8_t>(data, data + length));
  return taken < 0 ? -1 : std::min(taken, static_cast<int>(length));
}

UsbDeviceId VirtualUsbBackend::attach(std::shared_ptr<SimulatedUsbDevice> device) {
  if (!device) return 0;
  const SimulatedUsbDescriptor descriptor = device->descriptor();
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and aren't reused after a removal, so 0 can mean failure and a late event can't
  // hit a newer device.
  const UsbDeviceId id = nextId_++;
  // mutex_ is held and the entry doesn't exist yet: the device may note its id, but a call into
  // the backend would deadlock.
  device->onAttached(id);
  Device entry;
  entry.sim = std::move(device);
  entry.descriptor = descriptor;
  entry.readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  devices_.emplace(id, std::move(entry));
  if (running_) {
    events_.push_back(Event{true, id, descriptor.info});
    wakeup_.signal();
  }
  return id;
}

bool VirtualUsbBackend::pushBulkIn(UsbDeviceId id, std::uint8_t endpoint, const std::uint8_t* data,
                                   std::size_t length) {
  if (data == nullptr || length == 0 || length > kMaxQueuedBytes) return false;
  // The reader is woken once the lock is given up: woken while it is held,
  // it would go back to sleep on it at once (a second sleep for every packet
  // on a busy machine). A copy of the descriptor, since a removal may close
  // the device's own meanwhile.
  int raise = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return false;
    Device& device = it->second;
    auto& queue = device.bulkIn[endpoint];
    // Only this endpoint's packets are dropped. With 1,048,000 bytes queued, a push of 1,000
    // exceeds the bound of 1,048,576; dropping a 600-byte packet makes it fit.
    while (device.queuedBytes + length > kMaxQueuedBytes && !queue.empty()) {
      LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bulk-in queue of device %llu full, oldest packet dropped",
                     static_cast<unsigned long long>(id));
      device.queuedBytes -= queue.front().size();
      queue.pop_front();
    }
    if (device.queuedBytes + length > kMaxQueuedBytes) {
      // The bytes are held on other endpoints; refuse rather than exceed the bound.
      LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bulk-in queue of device %llu full, packet dropped",
                     static_cast<unsigned long long>(id));
      return false;
    }
    queue.emplace_back(data, data + length);
    device.queuedBytes += length;
    if (device.open && !device.ready && device.readyFd >= 0) {
      // Marked under the lock though written later, so further pushes skip the write until the
      // level is cleared.
      device.ready = true;
      raise = fcntl(device.readyFd, F_DUPFD_CLOEXEC, 0);
    }
  }
  if (raise >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(raise, &one, sizeof one);
    ::close(raise);
  }
  changed_.notify_all();
  return true;
}

bool VirtualUsbBackend::remove(UsbDeviceId id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return false;
    // A reader asleep on the descriptor looks and finds the device gone.
    setReady(it->second, true);
    if (it->second.readyFd >= 0) ::close(it->second.readyFd);
    // If this was the last reference, the simulated device is destroyed here under mutex_, so its
    // destructor must not call the backend.
    devices_.erase(it);
    if (running_) {
      events_.push_back(Event{false, id, {}});
      wakeup_.signal();
    }
  }
  changed_.notify_all();
  return true;
}

bool VirtualUsbBackend::isOpen(UsbDeviceId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = devices_.find(id);
  return it != devices_.end() && it->second.open;
}

std::size_t VirtualUsbBackend::deviceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every attached device, whether or not it matches the rule.
  return devices_.size();
}

}  // namespace tessaly::platform
