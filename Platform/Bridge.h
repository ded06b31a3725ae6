#pragma once
// The bridge that lets another process play HID and USB-bulk boards: message
// codec, and the Unix-socket link shared by the bridged backends and the
// simulator side in tests/sim.
//
// Message: u16 length (little-endian, counting what follows), u8 type, payload.
//   simulator -> service  'A' attach      u8 id, u16 vendor, u16 product, u16 usagePage, u16 usage
//                         'I' input       u8 id, [u8 endpoint: USB only], bytes (at least one)
//                         'R' removal     u8 id
//   service -> simulator  'O' output      u8 id, u8 reportId, bytes   (HID only)
//                         'W' bulk-out    u8 id, u8 endpoint, bytes   (USB only)
//                         'D' input channel  u8 id, with one descriptor passed beside
//                                         it (SCM_RIGHTS): the write end of the
//                                         device's input descriptor for its
//                                         current open (HID only)
//
// A simulator that holds a device's input channel writes that device's input
// reports into it (one report per send), straight to the thread that opened
// the device, as a board writes to its hidraw node; 'I' stays for a device
// without one.
//
// kBridgeMessageTypes below is that table as the code reads it: the decoders
// take only its rows, the encoders write them, and the fuzz target of the
// decoder walks every row.
//
// Framing is by the length field alone, so a malformed message never puts the
// stream out of step: a length of 0 drops the two length bytes; a length over
// kBridgeMaxLength drops the whole declared message without buffering it; a
// message of a type this end does not read, or of the wrong size for its type,
// is dropped whole. Every drop is logged (debug_com.txt, level 3).

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tessaly::platform {

enum class BridgeKind { Hid, Usb };
// The end whose messages a decoder reads.
enum class BridgeDirection { ToService, ToSimulator };

// Largest accepted value of the length field.
constexpr std::size_t kBridgeMaxLength = 4096;

// The fields a message type carries between its id and its data, as bits of
// BridgeMessageType::fields; on the wire in this order.
enum BridgeField : unsigned {
  kBridgeVendorId = 1u << 0,   // u16
  kBridgeProductId = 1u << 1,  // u16
  kBridgeUsagePage = 1u << 2,  // u16
  kBridgeUsage = 1u << 3,      // u16
  kBridgeEndpoint = 1u << 4,   // u8
  kBridgeReportId = 1u << 5,   // u8
};

// The data bytes after a type's fields.
enum class BridgeData { None, Any, AtLeastOne };

struct BridgeMessageType {
  char type;
  BridgeKind kind;
  BridgeDirection reader;  // the end that reads it
  unsigned fields;         // BridgeField bits
  BridgeData data;
};

// Every message of the bridge, one row per type and kind of bridge. A type
// letter names one row per kind.
inline constexpr BridgeMessageType kBridgeMessageTypes[] = {
    {'A', BridgeKind::Hid, BridgeDirection::ToService,
     kBridgeVendorId | kBridgeProductId | kBridgeUsagePage | kBridgeUsage, BridgeData::None},
    {'A', BridgeKind::Usb, BridgeDirection::ToService,
     kBridgeVendorId | kBridgeProductId | kBridgeUsagePage | kBridgeUsage, BridgeData::None},
    {'I', BridgeKind::Hid, BridgeDirection::ToService, 0, BridgeData::AtLeastOne},
    {'I', BridgeKind::Usb, BridgeDirection::ToService, kBridgeEndpoint, BridgeData::AtLeastOne},
    {'R', BridgeKind::Hid, BridgeDirection::ToService, 0, BridgeData::None},
    {'R', BridgeKind::Usb, BridgeDirection::ToService, 0, BridgeData::None},
    {'O', BridgeKind::Hid, BridgeDirection::ToSimulator, kBridgeReportId, BridgeData::Any},
    {'W', BridgeKind::Usb, BridgeDirection::ToSimulator, kBridgeEndpoint, BridgeData::Any},
    {'D', BridgeKind::Hid, BridgeDirection::ToSimulator, 0, BridgeData::None},
};

// The row of a type on a bridge of kind; null when that kind has no such type.
const BridgeMessageType* bridgeMessageType(BridgeKind kind, char type);

struct BridgeMessage {
  char type = 0;  // a type of kBridgeMessageTypes
  std::uint8_t id = 0;
  std::uint16_t vendorId = 0;   // 'A'
  std::uint16_t productId = 0;  // 'A'
  std::uint16_t usagePage = 0;  // 'A' (0 for USB)
  std::uint16_t usage = 0;      // 'A' (0 for USB)
  std::uint8_t endpoint = 0;    // USB 'I' and 'W'
  std::uint8_t reportId = 0;    // 'O'
  std::vector<std::uint8_t> data;  // 'I', 'O', 'W'
};

// Encoders. Each returns the whole message, or an empty vector when the
// payload does not fit under kBridgeMaxLength.
//
// Any message, as its row on a bridge of kind says: also empty when that kind
// has no such type or the data breaks the row's rule.
std::vector<std::uint8_t> bridgeEncode(const BridgeMessage& message, BridgeKind kind);
std::vector<std::uint8_t> bridgeEncodeAttach(std::uint8_t id, std::uint16_t vendorId, std::uint16_t productId,
                                             std::uint16_t usagePage, std::uint16_t usage);
std::vector<std::uint8_t> bridgeEncodeHidInput(std::uint8_t id, const std::uint8_t* data, std::size_t length);
std::vector<std::uint8_t> bridgeEncodeBulkIn(std::uint8_t id, std::uint8_t endpoint, const std::uint8_t* data,
                                             std::size_t length);
std::vector<std::uint8_t> bridgeEncodeRemoval(std::uint8_t id);
std::vector<std::uint8_t> bridgeEncodeOutputReport(std::uint8_t id, std::uint8_t reportId, const std::uint8_t* data,
                                                   std::size_t length);
std::vector<std::uint8_t> bridgeEncodeBulkOut(std::uint8_t id, std::uint8_t endpoint, const std::uint8_t* data,
                                              std::size_t length);
// Sent with its descriptor through BridgeLink::sendWithDescriptor.
std::vector<std::uint8_t> bridgeEncodeInputChannel(std::uint8_t id);

// Incremental decoder for one direction of one kind of bridge. Bytes may come
// in any chunking; whole valid messages come out in order.
class BridgeDecoder {
 public:
  BridgeDecoder(BridgeKind kind, BridgeDirection direction);

  // Appends the complete valid messages found so far to out.
  void feed(const std::uint8_t* bytes, std::size_t length, std::vector<BridgeMessage>& out);
  // Forgets a partly received message (the connection ended).
  void reset();

  std::size_t droppedCount() const { return dropped_; }
  // Bytes of an incomplete message held for the next feed.
  std::size_t pendingBytes() const { return buffer_.size(); }

 private:
  void finishMessage(std::vector<BridgeMessage>& out);
  void drop(const char* why, unsigned type, std::size_t length);

  BridgeKind kind_;
  BridgeDirection direction_;
  std::vector<std::uint8_t> buffer_;  // header and body of the message being received
  std::size_t skip_ = 0;              // bytes of an oversized message still to discard
  std::size_t dropped_ = 0;
};

// One connected Unix stream socket, shared by the threads that send on it.
// Sends are whole messages under a lock with a bounded wait, so a stuck peer
// cannot freeze a writer for long. One thread owns the connection: it alone
// reads (readSome, without the lock, so a slow send never holds up reading)
// and closes it.
class BridgeLink {
 public:
  explicit BridgeLink(int fd = -1);
  ~BridgeLink();
  BridgeLink(const BridgeLink&) = delete;
  BridgeLink& operator=(const BridgeLink&) = delete;

  // Connects as a client: the connected descriptor, or -1 with the reason in error.
  static int connectTo(const std::string& path, std::string& error);

  bool isOpen() const;
  int fd() const;
  // Sends one encoded message; false when the link is closed or the send
  // fails: the peer took nothing more of it within the socket's send
  // time-out, or the quit dropped it (waitWritable, Platform/Pause.h: logged
  // here as what was dropped, the one line of that drop). A message cut off
  // half-way shuts the connection down.
  bool send(const std::vector<std::uint8_t>& message, const char* what = "[BRIDGE]message to the simulator");
  // The same, with fd passed beside the message's first byte.
  bool sendWithDescriptor(const std::vector<std::uint8_t>& message, int fd);
  // Non-blocking read: byte count, 0 when nothing is waiting, -1 when the
  // peer closed the connection or it failed. Descriptors passed beside the
  // bytes are appended to fds when given (else closed), in order.
  int readSome(std::uint8_t* buffer, std::size_t length, std::vector<int>* fds = nullptr);
  void close();

 private:
  std::mutex sendMutex_;
  std::atomic<int> fd_;
};

}  // namespace tessaly::platform
