/*
 * Plays the device side of a bridge over a Unix stream socket, one connection at a time. listen()
 * must succeed before accept(), which starts a reader thread; that thread decodes what the service
 * sends and hands it to a plugged firmware, the output callback or the output queue. Sends run on
 * the caller's thread and go over the link, except HID reports for which the service has passed a
 * descriptor. mutex_ guards the state both threads share, and changed_ wakes the waiting methods
 * when it changes.
 */
#include "sim/BridgeClient.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessaly::sim {

using platform::BridgeDirection;
using platform::BridgeKind;
using platform::BridgeMessage;

BridgeServer::BridgeServer(BridgeKind kind) : kind_(kind), decoder_(kind, BridgeDirection::ToSimulator) {}

// The reader has to be joined before the members go: destroying a std::thread that is still
// joinable ends the program.
BridgeServer::~BridgeServer() {
  closeConnection();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
  }
}

bool BridgeServer::listen(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockaddr_un address{};
  if (listenFd_ >= 0) {
    lastError_ = "already listening";
    return false;
  }
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // pass and 108 are refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    lastError_ = "socket path empty or too long";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = strerror(errno);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
    lastError_ = strerror(errno);
    ::close(fd);
    return false;
  }
  // Set only once bind and listen have both succeeded, so after a failure listen() can be called
  // again and the destructor removes no file.
  listenFd_ = fd;
  path_ = path;
  return true;
}

bool BridgeServer::accept(int timeoutMs) {
  bool stale;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A link without connected_ means the reader ended by itself; its thread is still unjoined and
    // the firmwares are still plugged.
    stale = link_ && !connected_;
  }
  // Called without the lock, which closeConnection() takes itself. It also joins the old thread;
  // assigning a new one to reader_ before that would end the program.
  if (stale) closeConnection();  // the service went away; take the next one
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listenFd_ < 0 || connected_ || link_) {
      lastError_ = listenFd_ < 0 ? "not listening" : "already connected";
      return false;
    }
  }
  pollfd pfd{listenFd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = ready == 0 ? "nobody connected in time" : strerror(errno);
    return false;
  }
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = strerror(errno);
    return false;
  }
  // A blocking write that finds no room gives up after one second instead of holding the sender
  // for ever.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // A message cut off at the end of the last connection must not run into the first bytes of this
  // one. No reader is running here, so the decoder can be touched.
  decoder_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = std::make_shared<platform::BridgeLink>(fd);
    connected_ = true;
  }
  reader_ = std::thread(&BridgeServer::readerBody, this);
  return true;
}

bool BridgeServer::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

std::string BridgeServer::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void BridgeServer::readerBody() {
  std::shared_ptr<platform::BridgeLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = link_;
  }
  std::uint8_t chunk[4096];
  std::vector<int> passed;  // descriptors not yet matched to their message
  for (;;) {
    pollfd pfd{link->fd(), POLLIN, 0};
    if (pfd.fd < 0) break;
    if (deaf_) {
      // Nothing is read, but the end of the connection is still seen.
      deafHeard_ = true;
      // With no events asked for, poll still reports hang-up and errors, while unread data no
      // longer wakes it.
      pfd.events = 0;
      if (::poll(&pfd, 1, 50) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
      continue;
    }
    // Not for ever: a stopReading() is heard within a turn.
    const int ready = ::poll(&pfd, 1, 50);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Raised before the bytes leave the socket, so catchUpWithTheService() finds either unread
      // bytes or this flag until the channels are filed.
      reading_ = true;
    }
    const int n = link->readSome(chunk, sizeof chunk, &passed);
    // Nothing was read, so there is nothing to file and the flag is lowered here. A negative
    // result then ends the loop, zero goes round again.
    if (n <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      reading_ = false;
      changed_.notify_all();
    }
    if (n < 0) break;
    if (n == 0) continue;
    std::vector<BridgeMessage> messages;
    decoder_.feed(chunk, static_cast<std::size_t>(n), messages);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped_ = decoder_.droppedCount();
      // Each input channel message came with its descriptor, in order.
      for (const BridgeMessage& m : messages) {
        // Descriptors and 'D' messages pair up first to first: with 10 and 11 in passed, messages
        // for ids 3 and 5 give 3 the 10 and 5 the 11.
        if (m.type != 'D' || passed.empty()) continue;
        // A device opened again replaces its channel; without this the old descriptor would stay
        // open with nobody holding its number.
        closeInputChannel(m.id);
        inputChannels_[m.id] = passed.front();
        passed.erase(passed.begin());
      }
      reading_ = false;
    }
    changed_.notify_all();
    // Dispatched after the lock is released, because dispatch() takes it again, and after every
    // channel of this chunk is filed, so a firmware that answers at once finds its channel.
    for (const BridgeMessage& m : messages)
      if (m.type != 'D') dispatch(m);
  }
  for (int fd : passed) ::close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // link_ stays set: that is how accept() recognises a connection whose cleanup is still due.
    connected_ = false;
  }
  changed_.notify_all();
}

// The receiver is picked under the lock but called without it, so a firmware or callback may send
// from inside the call. The shared_ptr copy keeps a firmware alive even if unplug() drops it
// meanwhile.
void BridgeServer::dispatch(const BridgeMessage& message) {
  std::shared_ptr<HidFirmware> hid;
  std::shared_ptr<UsbFirmware> usb;
  std::function<void(const BridgeMessage&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = hidFirmwares_.find(message.id); it != hidFirmwares_.end()) hid = it->second;
    if (auto it = usbFirmwares_.find(message.id); it != usbFirmwares_.end()) usb = it->second;
    if (!hid && !usb) {
      if (callback_) {
        callback = callback_;
      } else {
        outputs_.push_back(message);
      }
    }
  }
  if (hid) {
    hid->onOutputReport(message.reportId, message.data);
  } else if (usb) {
    usb->onBulkOut(message.endpoint, message.data);
  } else if (callback) {
    callback(message);
  } else {
    changed_.notify_all();
  }
}

// The reader takes at most what its poll already saw, then reads no more.
// Returns once the reader has taken its last chunk: from then on nothing
// the service sends is read, so a link found full stays full.
void BridgeServer::stopReading() {
  deaf_ = true;
  // The limit ends the wait if the reader left its loop without seeing deaf_. With no reader
  // started the loop is not entered at all.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reader_.joinable() && !deafHeard_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void BridgeServer::stopReader() {
  std::shared_ptr<platform::BridgeLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = link_;
  }
  if (link && link->fd() >= 0) ::shutdown(link->fd(), SHUT_RDWR);  // wakes the reader's poll
  if (reader_.joinable()) reader_.join();
}

void BridgeServer::closeConnection() {
  // Joins the reader, so closeConnection() must not be called from a firmware or output callback,
  // which run on that very thread.
  stopReader();
  std::shared_ptr<platform::BridgeLink> link;
  std::map<std::uint8_t, std::shared_ptr<HidFirmware>> hid;
  std::map<std::uint8_t, std::shared_ptr<UsbFirmware>> usb;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = std::move(link_);
    connected_ = false;
    // Swapped out under the lock and unplugged after it, leaving a firmware free to call back into
    // this server meanwhile.
    hid.swap(hidFirmwares_);
    usb.swap(usbFirmwares_);
    for (auto& entry : inputChannels_) ::close(entry.second);
    inputChannels_.clear();
  }
  if (link) link->close();
  for (auto& entry : hid) entry.second->unplug();
  for (auto& entry : usb) entry.second->unplug();
  changed_.notify_all();
}

bool BridgeServer::waitForDisconnect(int timeoutMs) {
  // Returns true at once when nothing is connected. A reader that has gone deaf still notices the
  // hang-up and ends this wait.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !connected_; });
}

bool BridgeServer::sendRaw(const Bytes& bytes) {
  std::shared_ptr<platform::BridgeLink> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_) return false;
    // Copied so that the send, which may block, does not hold the mutex the reader needs.
    link = link_;
  }
  return link && link->send(bytes);
}

bool BridgeServer::attach(std::uint8_t id, std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage,
                          std::uint16_t usage) {
  return sendRaw(platform::bridgeEncodeAttach(id, vendorId, productId, usagePage, usage));
}

void BridgeServer::closeInputChannel(std::uint8_t id) {
  auto it = inputChannels_.find(id);
  if (it == inputChannels_.end()) return;
  ::close(it->second);
  inputChannels_.erase(it);
}

void BridgeServer::catchUpWithTheService(std::unique_lock<std::mutex>& lock) {
  // On the reader thread this would wait for itself: only that thread can file a channel.
  if (std::this_thread::get_id() == reader_.get_id() || link_ == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    int unread = 0;
    // Example: 12 unread bytes keep the loop going; the reader takes them, unread falls to 0 but
    // reading_ is set; once the channel is filed both tests pass and it returns.
    if (!reading_ && (::ioctl(link_->fd(), FIONREAD, &unread) != 0 || unread == 0)) return;
    if (std::chrono::steady_clock::now() >= until) return;
    // Waiting releases the mutex, without which the reader could file nothing. The 5 ms step makes
    // the loop look at the socket again even without a notification.
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

bool BridgeServer::sendInput(std::uint8_t id, const Bytes& report) {
  if (kind_ != BridgeKind::Hid) return false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The service may have opened the device and passed its channel just
    // now: a report sent the other way, over the link, could be overtaken by
    // the next one through the channel.
    if (inputChannels_.count(id) == 0) catchUpWithTheService(lock);
    if (auto it = inputChannels_.find(id); it != inputChannels_.end() && !report.empty()) {
      ssize_t n;
      do {
        // mutex_ is held, so a full channel must not block. MSG_NOSIGNAL turns a closed far end
        // into an error instead of a SIGPIPE.
        n = ::send(it->second, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(report.size())) return true;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;  // the reader is behind: dropped
      // The same report then goes over the link below, as do later ones until the service passes a
      // new channel.
      closeInputChannel(id);  // that open has ended
    }
  }
  const Bytes message = platform::bridgeEncodeHidInput(id, report.data(), report.size());
  return !message.empty() && sendRaw(message);
}

bool BridgeServer::sendBulkIn(std::uint8_t id, std::uint8_t endpoint, const Bytes& data) {
  if (kind_ != BridgeKind::Usb) return false;
  const Bytes message = platform::bridgeEncodeBulkIn(id, endpoint, data.data(), data.size());
  return !message.empty() && sendRaw(message);
}

bool BridgeServer::remove(std::uint8_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closeInputChannel(id);
  }
  return sendRaw(platform::bridgeEncodeRemoval(id));
}

bool BridgeServer::plug(std::uint8_t id, std::shared_ptr<HidFirmware> firmware) {
  if (!firmware || kind_ != BridgeKind::Hid) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hidFirmwares_.count(id)) return false;
    // Entered before the attach message goes out: the service may send output as soon as it sees
    // the device, and that must reach the firmware, not the queue.
    hidFirmwares_[id] = firmware;
  }
  firmware->plug([this, id](const Bytes& report) { return sendInput(id, report); });
  const platform::HidDeviceInfo info = firmware->info();
  if (attach(id, info.vendorId, info.productId, info.usagePage, info.usage)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // The attach was not sent, so the id is freed for another try.
  hidFirmwares_.erase(id);
  firmware->unplug();
  return false;
}

bool BridgeServer::plug(std::uint8_t id, std::shared_ptr<UsbFirmware> firmware) {
  if (!firmware || kind_ != BridgeKind::Usb) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (usbFirmwares_.count(id)) return false;
    // Same order as for HID: the route and the sender are in place before the service learns of
    // the device.
    usbFirmwares_[id] = firmware;
  }
  firmware->plug([this, id](std::uint8_t endpoint, const Bytes& data) { return sendBulkIn(id, endpoint, data); });
  const platform::SimulatedUsbDescriptor d = firmware->descriptor();
  if (attach(id, d.info.vendorId, d.info.productId)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  usbFirmwares_.erase(id);
  firmware->unplug();
  return false;
}

bool BridgeServer::unplug(std::uint8_t id) {
  std::shared_ptr<HidFirmware> hid;
  std::shared_ptr<UsbFirmware> usb;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = hidFirmwares_.find(id); it != hidFirmwares_.end()) {
      hid = it->second;
      hidFirmwares_.erase(it);
    }
    if (auto it = usbFirmwares_.find(id); it != usbFirmwares_.end()) {
      usb = it->second;
      usbFirmwares_.erase(it);
    }
  }
  if (hid) hid->unplug();
  if (usb) usb->unplug();
  // Sent even if the id had no firmware, so a device announced with attach() alone can be removed
  // this way too.
  return remove(id);
}

// The queue outlives its connection: output that arrived before a disconnect can still be read
// here afterwards.
std::optional<BridgeMessage> BridgeServer::waitForOutput(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !outputs_.empty(); })) {
    return std::nullopt;
  }
  BridgeMessage m = std::move(outputs_.front());
  outputs_.pop_front();
  return m;
}

void BridgeServer::setOutputCallback(std::function<void(const BridgeMessage&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Messages already queued stay there for waitForOutput(); an empty function sends later output
  // to the queue again.
  callback_ = std::move(callback);
}

std::size_t BridgeServer::droppedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The reader copies the decoder's count here after each chunk, so other threads never touch
  // decoder_.
  return dropped_;
}

}  // namespace tessaly::sim
