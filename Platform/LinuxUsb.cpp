#include "Platform/LinuxUsb.h"

#include "Platform/LinuxUsbBulkIn.h"

#include <pthread.h>
#include <libusb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <chrono>

#include "Base/DebugLog.h"
#include "Platform/EventLevel.h"
#include "Platform/Pause.h"

namespace tessaly::platform {
namespace linuxusb {

InterfaceMatch matchUsbInterface(const UsbMatchRule& rule, const InterfaceDescription& interface) {
  if (interface.vendorId != rule.vendorId || interface.productId != rule.productId ||
      interface.configurationValue != rule.configuration || interface.interfaceNumber != rule.interfaceNumber)
    return InterfaceMatch::NoMatch;
  if (interface.endpoints.size() != rule.endpointCount) return InterfaceMatch::WrongEndpointCount;
  return InterfaceMatch::Match;
}

int endpointIndexForPipe(const InterfaceDescription& interface, int pipe) {
  if (pipe != 1 && pipe != 2) return -1;
  const bool wantIn = pipe == 1;
  for (std::size_t i = 0; i < interface.endpoints.size(); ++i) {
    const EndpointDescription& ep = interface.endpoints[i];
    const bool isBulk = (ep.attributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK;
    const bool isIn = (ep.address & LIBUSB_ENDPOINT_IN) != 0;
    if (isBulk && isIn == wantIn) return static_cast<int>(i);
  }
  return -1;
}

void setBulkInReady(BulkInPipe& pipe, bool ready) { setEventLevel(pipe.readyFd, pipe.ready, ready); }

namespace {

// Adds fd to the epoll set for events.
void watch(int epoll, int fd, short events) {
  epoll_event e{};
  e.events = static_cast<std::uint32_t>(events);
  e.data.fd = fd;
  epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
}

// An open interface's own libusb descriptors follow it into its input
// descriptor (libusb calls these on the thread that adds or removes one: a
// device that went away has its descriptor removed before it is closed).
void LIBUSB_CALL interfaceFdAdded(int fd, short events, void* epoll) {
  watch(static_cast<int>(reinterpret_cast<std::intptr_t>(epoll)), fd, events);
}
void LIBUSB_CALL interfaceFdRemoved(int fd, void* epoll) {
  epoll_ctl(static_cast<int>(reinterpret_cast<std::intptr_t>(epoll)), EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace

int openReaderWaitSet(int readyFd, libusb_context* context) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return -1;
  watch(epoll, readyFd, POLLIN);
  // The notifiers first: a descriptor libusb adds meanwhile is not missed
  // (one added twice is refused the second time, harmlessly).
  libusb_set_pollfd_notifiers(context, &interfaceFdAdded, &interfaceFdRemoved,
                              reinterpret_cast<void*>(static_cast<std::intptr_t>(epoll)));
  if (const libusb_pollfd** fds = libusb_get_pollfds(context)) {
    for (const libusb_pollfd** fd = fds; *fd != nullptr; ++fd) watch(epoll, (*fd)->fd, (*fd)->events);
    libusb_free_pollfds(fds);
  }
  return epoll;
}

void LIBUSB_CALL bulkInCompleted(libusb_transfer* transfer) {
  BulkInPipe& pipe = *static_cast<BulkInPipe*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(*pipe.mutex);
  if (transfer->status == LIBUSB_TRANSFER_COMPLETED) {
    pipe.failures = 0;
    if (transfer->actual_length > 0) {
      pipe.pending.insert(pipe.pending.end(), transfer->buffer, transfer->buffer + transfer->actual_length);
      if (pipe.pending.size() > kMaxPendingBulkInBytes)
        pipe.pending.erase(pipe.pending.begin(), pipe.pending.begin() + static_cast<std::ptrdiff_t>(
                                                                             pipe.pending.size() - kMaxPendingBulkInBytes));
      setBulkInReady(pipe, true);
    }
  } else if (transfer->status != LIBUSB_TRANSFER_CANCELLED) {
    ++pipe.failures;
  }
  const bool again = !pipe.closing && transfer->status != LIBUSB_TRANSFER_CANCELLED &&
                     transfer->status != LIBUSB_TRANSFER_NO_DEVICE && pipe.failures < kMaxBulkInFailures;
  if (!(again && pipe.submit(transfer) == 0)) {
    if (!pipe.closing)
      LogToDebugFile(DBG_COM, "onBulkIn", 3, "[USB_MAC]bulk-in of %s ended (%s)", pipe.path.c_str(),
                     libusb_error_name(transfer->status));
    pipe.reading = false;
  }
}

}  // namespace linuxusb

namespace {

using linuxusb::EndpointDescription;
using linuxusb::InterfaceDescription;
using linuxusb::InterfaceMatch;
using linuxusb::BulkInPipe;

// The event thread sleeps in libusb's own wait (its descriptors and its
// transfers' time-outs) until an event comes; stop() interrupts it. The time
// given only stands for "no time-out of ours".
constexpr int kEventWaitSeconds = 24 * 3600;

// A descriptor that always polls readable, for the life of the process: the
// input descriptor of a closed interface holds it, so that its reader wakes
// and stays awake whatever else of the interface has gone.
int alwaysReadable() {
  static const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

using linuxusb::watch;

class LinuxUsbBackend : public UsbBackend {
 public:
  ~LinuxUsbBackend() override { stop(); }

  int start(const UsbMatchRule& rule, UsbEventSink& sink) override {
    std::lock_guard<std::mutex> guard(lifecycleMutex_);
    if (context_ != nullptr) return 0;
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result < 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]no USB access (%s)", libusb_error_name(result));
      return result;
    }
    context_ = context;
    rule_ = rule;
    sink_ = &sink;
    stopRequested_ = false;

    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      const int registered = libusb_hotplug_register_callback(
          context_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          LIBUSB_HOTPLUG_ENUMERATE, rule.vendorId, rule.productId, LIBUSB_HOTPLUG_MATCH_ANY, &LinuxUsbBackend::onHotplug,
          this, &hotplugHandle_);
      if (registered == LIBUSB_SUCCESS) {
        hotplug_ = true;
      } else {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]hotplug registration failed (%s)",
                       libusb_error_name(registered));
      }
    }
    if (!hotplug_) {
      // No hotplug: the boards present now are all this run will see.
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]no USB hotplug, devices are looked up once");
      libusb_device** list = nullptr;
      const ssize_t count = libusb_get_device_list(context_, &list);
      for (ssize_t i = 0; i < count; ++i) deviceArrived(list[i]);
      if (list) libusb_free_device_list(list, 1);
    }
    // Hotplug only: each open interface's transfers complete in a context
    // of its own (see open()).
    eventThread_ = std::thread([this] { eventLoop(); });
    return 0;
  }

  void stop() override {
    std::lock_guard<std::mutex> guard(lifecycleMutex_);
    if (context_ == nullptr) return;
    stopRequested_ = true;
    if (hotplug_) {
      libusb_hotplug_deregister_callback(context_, hotplugHandle_);
      hotplug_ = false;
    }
    libusb_interrupt_event_handler(context_);
    if (eventThread_.joinable()) eventThread_.join();
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      for (const auto& event : queue_) libusb_unref_device(event.first);
      queue_.clear();
    }
    std::vector<std::unique_ptr<Device>> devices;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (auto& entry : devices_) {
        Device& d = *entry.second;
        idle_.wait(lock, [&d] { return d.io == 0; });
        closeHandle(lock, d);
        devices.push_back(std::move(entry.second));
      }
      devices_.clear();
    }
    for (auto& d : devices) libusb_unref_device(d->device);
    libusb_exit(context_);
    context_ = nullptr;
    sink_ = nullptr;
  }

  int open(UsbDeviceId id) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Device* d = find(id);
    if (d == nullptr || d->gone) return LIBUSB_ERROR_NO_DEVICE;
    if (d->handle != nullptr) return 0;
    // The interface gets a libusb context of its own, whose events only its
    // callers handle: its reader, asleep on the input descriptor, wakes once
    // per transfer and completes it itself, and the event thread (hotplug,
    // on the backend's context) never wakes for it.
    libusb_context* own = nullptr;
    int result = libusb_init(&own);
    libusb_device_handle* handle = nullptr;
    if (result == LIBUSB_SUCCESS) result = openIn(own, d->device, &handle);
    if (result < 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]open %s: %s", d->path.c_str(), libusb_error_name(result));
      if (own != nullptr) libusb_exit(own);
      return result;
    }
    const int number = d->description.interfaceNumber;
    bool detached = false;
    if (libusb_kernel_driver_active(handle, number) == 1) {
      result = libusb_detach_kernel_driver(handle, number);
      if (result < 0) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]detach kernel driver %s: %s", d->path.c_str(),
                       libusb_error_name(result));
        libusb_close(handle);
        libusb_exit(own);
        return result;
      }
      detached = true;
    }
    result = libusb_claim_interface(handle, number);
    if (result < 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]claim interface %s: %s", d->path.c_str(),
                     libusb_error_name(result));
      if (detached) libusb_attach_kernel_driver(handle, number);
      libusb_close(handle);
      libusb_exit(own);
      return result;
    }
    d->context = own;
    d->handle = handle;
    d->detachedKernelDriver = detached;
    d->in.pending.clear();
    result = startReading(*d);
    if (result < 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]bulk-in of %s: %s", d->path.c_str(), libusb_error_name(result));
      closeHandle(lock, *d);
      return result;
    }
    return 0;
  }

  int inputDescriptor(UsbDeviceId id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = find(id);
    if (d == nullptr || d->handle == nullptr || d->inputEpoll < 0) return -1;
    return fcntl(d->inputEpoll, F_DUPFD_CLOEXEC, 0);
  }

  void close(UsbDeviceId id) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Device* d = find(id);
    if (d == nullptr) return;
    idle_.wait(lock, [d] { return d->io == 0; });
    closeHandle(lock, *d);
  }

  int bulkRead(UsbDeviceId id, int endpoint, std::uint8_t* buffer, std::size_t length, int timeoutMs) override {
    if (buffer == nullptr || length == 0) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    Device* d = find(id);
    if (d == nullptr || d->handle == nullptr) return -1;
    const int index = linuxusb::endpointIndexForPipe(d->description, endpoint);
    if (index < 0) return -1;
    BulkInPipe& in = d->in;
    if (d->inTransfer != nullptr && endpoint == kReadPipe) {
      // The transfer under way brings the data, completed by the interface's
      // own event handling, here: a caller that only takes what has come
      // handles what is waiting and never sleeps; the others wait for data
      // up to their time-out.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
      ++d->io;  // a close waits until the handling below is over
      do {
        if (!in.pending.empty() || !in.reading) break;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        timeval tv{0, 0};
        if (left.count() > 0) {
          tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
          tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        }
        libusb_context* context = d->context;
        lock.unlock();
        libusb_handle_events_timeout_completed(context, &tv, nullptr);
        lock.lock();
      } while (std::chrono::steady_clock::now() < deadline);
      --d->io;
      idle_.notify_all();
      if (in.pending.empty()) return in.reading ? 0 : -1;
      const std::size_t n = std::min(length, in.pending.size());
      std::copy_n(in.pending.begin(), n, buffer);
      in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<std::ptrdiff_t>(n));
      if (in.pending.empty()) linuxusb::setBulkInReady(in, false);
      return static_cast<int>(n);
    }
    if (!in.pending.empty()) {
      const std::size_t n = std::min(length, in.pending.size());
      std::copy_n(in.pending.begin(), n, buffer);
      in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    }
    const EndpointDescription ep = d->description.endpoints[static_cast<std::size_t>(index)];
    libusb_device_handle* handle = d->handle;
    ++d->io;
    lock.unlock();

    // A device sends whole packets: asking for less than a packet would end in
    // an overflow error and lose the data, so whole packets are asked for and
    // what the caller has no room for is kept for the next read.
    const std::size_t packet = ep.maxPacketSize & 0x07FF;
    const std::size_t request = packet > 0 ? (length + packet - 1) / packet * packet : length;
    std::vector<std::uint8_t> scratch(request);
    int transferred = 0;
    const int result = libusb_bulk_transfer(handle, ep.address, scratch.data(), static_cast<int>(request),
                                            &transferred, static_cast<unsigned>(std::max(timeoutMs, 1)));
    transferred = std::clamp(transferred, 0, static_cast<int>(request));
    const std::size_t delivered = std::min(static_cast<std::size_t>(transferred), length);
    std::copy_n(scratch.begin(), delivered, buffer);

    lock.lock();
    if (static_cast<std::size_t>(transferred) > delivered)
      in.pending.assign(scratch.begin() + static_cast<std::ptrdiff_t>(delivered), scratch.begin() + transferred);
    --d->io;
    idle_.notify_all();
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT || delivered > 0) return static_cast<int>(delivered);
    return -1;
  }

  int bulkWrite(UsbDeviceId id, int endpoint, const std::uint8_t* data, std::size_t length, int timeoutMs) override {
    if (data == nullptr || length == 0) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    Device* d = find(id);
    if (d == nullptr || d->handle == nullptr) return -1;
    const int index = linuxusb::endpointIndexForPipe(d->description, endpoint);
    if (index < 0) return -1;
    const std::uint8_t address = d->description.endpoints[static_cast<std::size_t>(index)].address;
    libusb_device_handle* handle = d->handle;
    ++d->io;
    lock.unlock();

    std::vector<std::uint8_t> copy(data, data + length);  // libusb takes a non-const buffer
    int transferred = 0;
    const int result = libusb_bulk_transfer(handle, address, copy.data(), static_cast<int>(length), &transferred,
                                            static_cast<unsigned>(std::max(timeoutMs, 1)));

    lock.lock();
    --d->io;
    idle_.notify_all();
    lock.unlock();
    transferred = std::clamp(transferred, 0, static_cast<int>(length));
    // The USB layer gave the transfer no more than the time to the quit's
    // last words: one cut by them is dropped, and told here, once.
    if (result == LIBUSB_ERROR_TIMEOUT && static_cast<std::size_t>(transferred) < length && lastWordsMsLeft() == 0) {
      char target[48];
      std::snprintf(target, sizeof target, "[USB]device %llu", static_cast<unsigned long long>(id));
      logWriteDroppedAtQuit(WriteWait::Due, __func__, target, data + transferred, length - transferred,
                            length - transferred);
    }
    if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT || transferred > 0) return transferred;
    return -1;
  }

 private:
  // The boards' read pipe: its bulk-in transfer runs while the interface is open.
  static constexpr int kReadPipe = 1;

  struct Device {
    libusb_device* device = nullptr;  // one reference held while in the table
    InterfaceDescription description;
    std::string path;
    // While open: the interface's own context and its handle there.
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    bool detachedKernelDriver = false;
    bool gone = false;
    int io = 0;  // transfers and event handling in progress outside the lock
    // The bulk-in transfer under way while open, its buffer, and its pipe
    // (under mutex_).
    libusb_transfer* inTransfer = nullptr;
    std::vector<std::uint8_t> inBuffer;
    BulkInPipe in;
    // The input descriptor while open: an epoll set of the pipe's eventfd and
    // the context's own descriptors, so one poll of it wakes for a finished
    // transfer as for bytes waiting.
    int inputEpoll = -1;
  };

  // Opens in context the device that `device` (of the backend's context) is:
  // the same bus and address.
  static int openIn(libusb_context* context, libusb_device* device, libusb_device_handle** handle) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    int result = count < 0 ? static_cast<int>(count) : LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
      if (libusb_get_bus_number(list[i]) == libusb_get_bus_number(device) &&
          libusb_get_device_address(list[i]) == libusb_get_device_address(device)) {
        result = libusb_open(list[i], handle);
        break;
      }
    }
    if (list) libusb_free_device_list(list, 1);
    return result;
  }

  // Under mutex_ (held by the caller, as open() holds it): submits the read
  // pipe's transfer. 0 or a libusb error.
  int startReading(Device& d) {
    const int index = linuxusb::endpointIndexForPipe(d.description, kReadPipe);
    if (index < 0) return LIBUSB_ERROR_NOT_FOUND;
    const EndpointDescription ep = d.description.endpoints[static_cast<std::size_t>(index)];
    const std::size_t packet = ep.maxPacketSize & 0x07FF;
    d.inBuffer.assign(std::max<std::size_t>(packet, 64), 0);
    BulkInPipe& in = d.in;
    in.readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (in.readyFd < 0) return LIBUSB_ERROR_NO_MEM;
    d.inputEpoll = linuxusb::openReaderWaitSet(in.readyFd, d.context);
    d.inTransfer = libusb_alloc_transfer(0);
    if (d.inputEpoll < 0 || d.inTransfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    in.mutex = &mutex_;
    in.path = d.path;
    libusb_fill_bulk_transfer(d.inTransfer, d.handle, ep.address, d.inBuffer.data(),
                              static_cast<int>(d.inBuffer.size()), &linuxusb::bulkInCompleted, &in, 0);
    in.closing = false;
    in.failures = 0;
    const int result = in.submit(d.inTransfer);
    in.reading = result == 0;
    return result;
  }

  static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* self) {
    // Only queue here: the event thread looks at the device outside libusb's
    // callback, where opening descriptors and calling the sink are safe.
    auto* backend = static_cast<LinuxUsbBackend*>(self);
    std::lock_guard<std::mutex> lock(backend->queueMutex_);
    backend->queue_.emplace_back(libusb_ref_device(device), event);
    return 0;
  }

  void eventLoop() {
    pthread_setname_np(pthread_self(), "usb-events");  // its name in the process's thread list
    while (!stopRequested_) {
      timeval tv{kEventWaitSeconds, 0};
      libusb_handle_events_timeout_completed(context_, &tv, nullptr);
      std::deque<std::pair<libusb_device*, libusb_hotplug_event>> events;
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        events.swap(queue_);
      }
      for (const auto& event : events) {
        if (!stopRequested_) {
          if (event.second == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
            deviceArrived(event.first);
          else
            deviceLeft(event.first);
        }
        libusb_unref_device(event.first);
      }
    }
  }

  void deviceArrived(libusb_device* device) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : devices_)
        if (entry.second->device == device) return;  // announced twice
    }
    libusb_device_descriptor dd;
    if (libusb_get_device_descriptor(device, &dd) != LIBUSB_SUCCESS) return;
    if (dd.idVendor != rule_.vendorId || dd.idProduct != rule_.productId) return;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) return;
    InterfaceDescription found;
    bool matched = false;
    for (int i = 0; i < config->bNumInterfaces && !matched; ++i) {
      const libusb_interface& itf = config->interface[i];
      if (itf.num_altsetting < 1) continue;
      const libusb_interface_descriptor& alt = itf.altsetting[0];
      InterfaceDescription description;
      description.vendorId = dd.idVendor;
      description.productId = dd.idProduct;
      description.configurationValue = config->bConfigurationValue;
      description.interfaceNumber = alt.bInterfaceNumber;
      for (int e = 0; e < alt.bNumEndpoints; ++e)
        description.endpoints.push_back(
            {alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes, alt.endpoint[e].wMaxPacketSize});
      switch (linuxusb::matchUsbInterface(rule_, description)) {
        case InterfaceMatch::Match:
          found = description;
          matched = true;
          break;
        case InterfaceMatch::WrongEndpointCount:
          LogToDebugFile(DBG_COM, __FUNCTION__, 3, "[USB_MAC]Invalid number of endpoint of USB device");
          break;
        case InterfaceMatch::NoMatch:
          break;
      }
    }
    libusb_free_config_descriptor(config);
    if (!matched) return;

    char path[32];
    snprintf(path, sizeof path, "usb:%03u:%03u", libusb_get_bus_number(device), libusb_get_device_address(device));
    UsbDeviceId id;
    UsbDeviceInfo info;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      id = nextId_++;
      auto d = std::make_unique<Device>();
      d->device = libusb_ref_device(device);
      d->description = found;
      d->path = path;
      devices_[id] = std::move(d);
      info.vendorId = found.vendorId;
      info.productId = found.productId;
      info.path = path;
    }
    if (sink_) sink_->usbAttached(id, info);
  }

  void deviceLeft(libusb_device* device) {
    UsbDeviceId id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& entry : devices_)
        if (entry.second->device == device) {
          id = entry.first;
          entry.second->gone = true;
        }
    }
    if (id == 0) return;  // a removal of a device never announced
    if (sink_) sink_->usbRemoved(id);
    std::unique_ptr<Device> d;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto it = devices_.find(id);
      if (it == devices_.end()) return;
      Device& dev = *it->second;
      idle_.wait(lock, [&dev] { return dev.io == 0; });
      closeHandle(lock, dev);
      d = std::move(it->second);
      devices_.erase(it);
    }
    libusb_unref_device(d->device);
  }

  // Under mutex_ (lock), with no read, write or event handling of the
  // interface in progress: ends the bulk-in transfer (its cancellation
  // completes through the interface's own context, handled here), wakes a
  // reader asleep on the input descriptor for good and closes the interface
  // and its context.
  void closeHandle(std::unique_lock<std::mutex>& lock, Device& d) {
    if (d.handle == nullptr) return;
    if (d.inTransfer != nullptr) {
      d.in.closing = true;
      if (d.in.reading) libusb_cancel_transfer(d.inTransfer);
      while (d.in.reading) {
        lock.unlock();
        timeval tv{0, 100 * 1000};
        libusb_handle_events_timeout_completed(d.context, &tv, nullptr);
        lock.lock();
      }
      libusb_free_transfer(d.inTransfer);
      d.inTransfer = nullptr;
    }
    if (d.inputEpoll >= 0) {
      // Added before anything of the set goes: the reader's copy of the set
      // outlives the descriptors closed below.
      watch(d.inputEpoll, alwaysReadable(), POLLIN);
      libusb_set_pollfd_notifiers(d.context, nullptr, nullptr, nullptr);
      ::close(d.inputEpoll);
      d.inputEpoll = -1;
    }
    if (d.in.readyFd >= 0) ::close(d.in.readyFd);
    d.in.readyFd = -1;
    d.in.ready = false;
    const int number = d.description.interfaceNumber;
    libusb_release_interface(d.handle, number);
    if (d.detachedKernelDriver) libusb_attach_kernel_driver(d.handle, number);
    libusb_close(d.handle);
    libusb_exit(d.context);
    d.context = nullptr;
    d.handle = nullptr;
    d.detachedKernelDriver = false;
    d.in.pending.clear();
  }

  Device* find(UsbDeviceId id) {
    auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second.get();
  }

  std::mutex lifecycleMutex_;  // start / stop
  libusb_context* context_ = nullptr;
  UsbMatchRule rule_{};
  UsbEventSink* sink_ = nullptr;
  bool hotplug_ = false;
  libusb_hotplug_callback_handle hotplugHandle_ = 0;
  std::thread eventThread_;
  std::atomic<bool> stopRequested_{false};

  std::mutex queueMutex_;
  std::deque<std::pair<libusb_device*, libusb_hotplug_event>> queue_;

  std::mutex mutex_;  // devices_, nextId_ and every Device
  std::condition_variable idle_;
  std::map<UsbDeviceId, std::unique_ptr<Device>> devices_;
  UsbDeviceId nextId_ = 1;
};

}  // namespace

std::unique_ptr<UsbBackend> createLinuxUsbBackend() {
  return std::make_unique<LinuxUsbBackend>();
}

}  // namespace tessaly::platform
