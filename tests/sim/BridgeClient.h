#pragma once
// The simulator's end of the bridge: serves a Unix stream socket, accepts the
// service's connection (TESSALY_VHID / TESSALY_VUSB name the path), plays
// devices on it, and receives the service's output reports or bulk-out data.
//
// Output for a device with a firmware plugged goes to the firmware; all other
// output goes to the output callback when one is set, else into a queue read
// with waitForOutput(). Both run on the server's reader thread. A HID
// device's input reports go into the input channel the service passed for its
// current open, else over the connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Bridge.h"
#include "sim/SimulatedDevice.h"

namespace tessaly::sim {

class BridgeServer {
 public:
  explicit BridgeServer(platform::BridgeKind kind);
  ~BridgeServer();  // closes the connection and the listening socket, removes the socket file
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  platform::BridgeKind kind() const { return kind_; }

  // Binds and listens on path; a stale socket file there is replaced.
  // False with the reason in lastError().
  bool listen(const std::string& path);
  // Waits up to timeoutMs for the service to connect, then starts reading.
  bool accept(int timeoutMs);
  bool connected() const;
  // Reads nothing the service sends from now on (a board that takes no
  // transfer): once the link is full the service's writes wait for room.
  void stopReading();
  // Closes the connection: the service removes every device of this simulator.
  void closeConnection();
  // Waits up to timeoutMs until the service has closed its end.
  bool waitForDisconnect(int timeoutMs);
  std::string lastError() const;

  // Messages to the service; false when not connected or when the message
  // does not fit a bridge message.
  bool attach(std::uint8_t id, std::uint16_t vendorId, std::uint16_t productId, std::uint16_t usagePage = 0,
              std::uint16_t usage = 0);
  bool sendInput(std::uint8_t id, const Bytes& report);                            // HID
  bool sendBulkIn(std::uint8_t id, std::uint8_t endpoint, const Bytes& data);      // USB
  bool remove(std::uint8_t id);
  bool sendRaw(const Bytes& bytes);  // as they are, e.g. a malformed message

  // Attaches a firmware as device id and routes that id's output to it.
  bool plug(std::uint8_t id, std::shared_ptr<HidFirmware> firmware);
  bool plug(std::uint8_t id, std::shared_ptr<UsbFirmware> firmware);
  // Removes device id and unplugs its firmware.
  bool unplug(std::uint8_t id);

  // The next output ('O' or 'W') of a device without firmware, in order of
  // arrival; nothing after timeoutMs.
  std::optional<platform::BridgeMessage> waitForOutput(int timeoutMs);
  void setOutputCallback(std::function<void(const platform::BridgeMessage&)> callback);
  // Malformed messages from the service that were dropped.
  std::size_t droppedCount() const;

 private:
  void readerBody();
  void dispatch(const platform::BridgeMessage& message);
  void stopReader();

  const platform::BridgeKind kind_;
  std::string path_;
  int listenFd_ = -1;
  std::shared_ptr<platform::BridgeLink> link_;
  std::thread reader_;
  platform::BridgeDecoder decoder_;  // reader thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  std::atomic<bool> deaf_{false};
  std::atomic<bool> deafHeard_{false};  // the reader has stopped reading
  std::size_t dropped_ = 0;
  std::string lastError_;
  std::deque<platform::BridgeMessage> outputs_;
  std::function<void(const platform::BridgeMessage&)> callback_;
  std::map<std::uint8_t, std::shared_ptr<HidFirmware>> hidFirmwares_;
  std::map<std::uint8_t, std::shared_ptr<UsbFirmware>> usbFirmwares_;
  // The input channel the service passed for each open HID device ('D').
  std::map<std::uint8_t, int> inputChannels_;
  void closeInputChannel(std::uint8_t id);  // under mutex_
  // True from the reader's read until what it read is filed (under mutex_).
  bool reading_ = false;
  // Until the reader has filed what the service sent so far (a channel among
  // it), at most a second; under mutex_, not on the reader thread.
  void catchUpWithTheService(std::unique_lock<std::mutex>& lock);
};

}  // namespace tessaly::sim
