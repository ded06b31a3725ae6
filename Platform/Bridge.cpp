/*
 * Connects the HID and USB backends to a device simulator over a Unix stream socket. Each message
 * is a 16-bit length followed by a type, a device id, the fields its table row names and optional
 * data; the encoders and BridgeDecoder both work from that table, so the two directions agree.
 * BridgeLink moves the bytes and keeps messages from different threads whole. On the way in, a
 * backend's loop calls serveBridge, which reads the link, feeds the decoder and lets handle
 * attach, feed or remove devices. On the way out, each bridged device encodes its writes and sends
 * them through the link it shares with its backend.
 */
#include "Platform/Bridge.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "Base/DebugLog.h"
#include "Platform/HidBackend.h"
#include "Platform/Pause.h"
#include "Platform/UsbBackend.h"
#include "Platform/VirtualHid.h"
#include "Platform/VirtualUsb.h"

namespace tessaly::platform {

// ---------------------------------------------------------------- encoding

namespace {

// Low byte first, whatever the machine's own order: 0x1234 goes out as 0x34, 0x12.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t getU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The order of the fields on the wire. Encoder and decoder both walk this array, so changing it
// changes the format for both ends.
constexpr BridgeField kFieldOrder[] = {kBridgeVendorId, kBridgeProductId, kBridgeUsagePage,
                                       kBridgeUsage,    kBridgeEndpoint,  kBridgeReportId};

std::size_t fieldSize(BridgeField field) { return field == kBridgeEndpoint || field == kBridgeReportId ? 1 : 2; }

// Bytes of a row's message before its data: type, id and fields.
std::size_t fixedSize(const BridgeMessageType& row) {
  // Starts with the type and id bytes. A row with the four 16-bit fields comes to 2 + 4 * 2 = 10,
  // one with just a report id to 3.
  std::size_t size = 2;
  for (BridgeField field : kFieldOrder)
    if (row.fields & field) size += fieldSize(field);
  return size;
}

// One-byte fields are widened here so that encodeRow can treat all alike; it narrows them again by
// fieldSize.
std::uint16_t fieldOf(const BridgeMessage& m, BridgeField field) {
  switch (field) {
    case kBridgeVendorId: return m.vendorId;
    case kBridgeProductId: return m.productId;
    case kBridgeUsagePage: return m.usagePage;
    case kBridgeUsage: return m.usage;
    case kBridgeEndpoint: return m.endpoint;
    case kBridgeReportId: return m.reportId;
  }
  return 0;
}

// Reads one or two bytes at p without a length check; finishMessage makes sure beforehand that all
// the row's fields are there.
void setField(BridgeMessage& m, BridgeField field, const std::uint8_t* p) {
  switch (field) {
    case kBridgeVendorId: m.vendorId = getU16(p); break;
    case kBridgeProductId: m.productId = getU16(p); break;
    case kBridgeUsagePage: m.usagePage = getU16(p); break;
    case kBridgeUsage: m.usage = getU16(p); break;
    case kBridgeEndpoint: m.endpoint = p[0]; break;
    case kBridgeReportId: m.reportId = p[0]; break;
  }
}

// header, type, id, the row's fields of m, then length bytes of data; empty
// when the data breaks the row's rule or the message does not fit.
std::vector<std::uint8_t> encodeRow(const BridgeMessageType& row, const BridgeMessage& m, const std::uint8_t* data,
                                    std::size_t length) {
  // A null pointer counts as no data whatever the length says, so a row that needs data then
  // refuses the message.
  if (data == nullptr) length = 0;
  if ((row.data == BridgeData::None && length > 0) || (row.data == BridgeData::AtLeastOne && length == 0)) return {};
  // The declared length leaves out its own two bytes. With one report id and 64 data bytes the
  // body is 3 + 64 = 67 and the whole message 69 bytes.
  const std::size_t body = fixedSize(row) + length;
  if (body > kBridgeMaxLength) return {};
  std::vector<std::uint8_t> out;
  out.reserve(2 + body);
  putU16(out, static_cast<std::uint16_t>(body));
  out.push_back(static_cast<std::uint8_t>(row.type));
  out.push_back(m.id);
  for (BridgeField field : kFieldOrder) {
    if ((row.fields & field) == 0) continue;
    const std::uint16_t value = fieldOf(m, field);
    if (fieldSize(field) == 1)
      out.push_back(static_cast<std::uint8_t>(value));
    else
      putU16(out, value);
  }
  if (length > 0) out.insert(out.end(), data, data + length);
  return out;
}

// A type with no row for this kind gives an empty vector, the same answer as for data that breaks
// the row's rule. BridgeLink refuses to send an empty message, so callers may pass the result
// straight on.
std::vector<std::uint8_t> encodeAs(char type, BridgeKind kind, const BridgeMessage& fields, const std::uint8_t* data,
                                   std::size_t length) {
  const BridgeMessageType* row = bridgeMessageType(kind, type);
  return row == nullptr ? std::vector<std::uint8_t>{} : encodeRow(*row, fields, data, length);
}

BridgeMessage withId(std::uint8_t id) {
  BridgeMessage m;
  m.id = id;
  return m;
}

}  // namespace

// The kind is part of the key because the same letter serves both: 'I' is an input report for HID
// and bulk-in data for USB. The first match wins, so a letter can have one usable row per kind.
// The direction is not looked at here; the decoder checks it.
const BridgeMessageType* bridgeMessageType(BridgeKind kind, char type) {
  for (const BridgeMessageType& row : kBridgeMessageTypes)
    if (row.kind == kind && row.type == type) return &row;
  return nullptr;
}

// Encodes a message by its own type, taking the fields and data it holds; fields the row does not
// name are left out silently.
std::vector<std::uint8_t> bridgeEncode(const BridgeMessage& message, BridgeKind kind) {
  return encodeAs(message.type, kind, message, message.data.data(), message.data.size());
}

std::vector<std::uint8_t> bridgeEncodeAttach(std::uint8_t id, std::uint16_t vendorId, std::uint16_t productId,
                                             std::uint16_t usagePage, std::uint16_t usage) {
  BridgeMessage m = withId(id);
  m.vendorId = vendorId;
  m.productId = productId;
  m.usagePage = usagePage;
  m.usage = usage;
  return encodeAs('A', BridgeKind::Hid, m, nullptr, 0);
}

std::vector<std::uint8_t> bridgeEncodeHidInput(std::uint8_t id, const std::uint8_t* data, std::size_t length) {
  return encodeAs('I', BridgeKind::Hid, withId(id), data, length);
}

// Shares the letter 'I' with the HID input report; the USB kind selects the row.
std::vector<std::uint8_t> bridgeEncodeBulkIn(std::uint8_t id, std::uint8_t endpoint, const std::uint8_t* data,
                                             std::size_t length) {
  BridgeMessage m = withId(id);
  m.endpoint = endpoint;
  return encodeAs('I', BridgeKind::Usb, m, data, length);
}

std::vector<std::uint8_t> bridgeEncodeRemoval(std::uint8_t id) {
  return encodeAs('R', BridgeKind::Hid, withId(id), nullptr, 0);
}

std::vector<std::uint8_t> bridgeEncodeOutputReport(std::uint8_t id, std::uint8_t reportId, const std::uint8_t* data,
                                                   std::size_t length) {
  BridgeMessage m = withId(id);
  m.reportId = reportId;
  return encodeAs('O', BridgeKind::Hid, m, data, length);
}

std::vector<std::uint8_t> bridgeEncodeBulkOut(std::uint8_t id, std::uint8_t endpoint, const std::uint8_t* data,
                                              std::size_t length) {
  BridgeMessage m = withId(id);
  m.endpoint = endpoint;
  return encodeAs('W', BridgeKind::Usb, m, data, length);
}

// Carries no descriptor itself: the result is meant for sendWithDescriptor, which attaches the
// descriptor to its first byte.
std::vector<std::uint8_t> bridgeEncodeInputChannel(std::uint8_t id) {
  return encodeAs('D', BridgeKind::Hid, withId(id), nullptr, 0);
}

// ---------------------------------------------------------------- decoding

BridgeDecoder::BridgeDecoder(BridgeKind kind, BridgeDirection direction) : kind_(kind), direction_(direction) {}

// Forgets a half-received message and any skip in progress, so the next byte is read as the start
// of a length. The count of dropped messages stays.
void BridgeDecoder::reset() {
  buffer_.clear();
  skip_ = 0;
}

void BridgeDecoder::drop(const char* why, unsigned type, std::size_t length) {
  ++dropped_;
  LogToDebugFile(DBG_COM, "BridgeDecoder::feed", 3, "[Bridge]dropped a malformed message: %s (type 0x%02x, length %zu)",
                 why, type & 0xFFu, length);
}

// Accepts the stream cut at any point and keeps the unfinished part for the next call. For a
// 3-byte body arriving as 1 and then 4 bytes, the first call stores half of the length; the second
// completes it, finds 3 bytes wanted, takes them and finishes the message. Complete messages are
// appended to out, which is not cleared.
void BridgeDecoder::feed(const std::uint8_t* bytes, std::size_t length, std::vector<BridgeMessage>& out) {
  if (bytes == nullptr) return;
  std::size_t pos = 0;
  while (pos < length) {
    // The rest of an oversized message may span several calls, so the count left to skip is kept
    // in the decoder.
    if (skip_ > 0) {
      const std::size_t n = std::min(skip_, length - pos);
      skip_ -= n;
      pos += n;
      continue;
    }
    if (buffer_.size() < 2) {
      buffer_.push_back(bytes[pos++]);
      if (buffer_.size() < 2) continue;
      const std::size_t declared = getU16(buffer_.data());
      // Nothing follows a zero length, so there is nothing to skip and the next two bytes are a
      // new length.
      if (declared == 0) {
        buffer_.clear();
        drop("length 0", 0, 0);
      } else if (declared > kBridgeMaxLength) {
        // Skipped whole, without holding it, so the next message is found.
        buffer_.clear();
        skip_ = declared;
        drop("length over the limit", 0, declared);
      }
      continue;
    }
    // What the message still lacks: with 5 declared and 4 bytes held, 2 of them the length, it is
    // 2 + 5 - 4 = 3. It is at least 1 here, since a finished message has been cleared, so the loop
    // always advances.
    const std::size_t want = 2 + getU16(buffer_.data()) - buffer_.size();
    const std::size_t n = std::min(want, length - pos);
    buffer_.insert(buffer_.end(), bytes + pos, bytes + pos + n);
    pos += n;
    if (n == want) {
      finishMessage(out);
      buffer_.clear();
    }
  }
}

// Checks the body against its row before reading any field. A refused message costs only itself:
// its length was already consumed, so the stream stays in step.
void BridgeDecoder::finishMessage(std::vector<BridgeMessage>& out) {
  const std::uint8_t* body = buffer_.data() + 2;
  const std::size_t length = buffer_.size() - 2;  // at least 1: length 0 never gets here
  const std::uint8_t type = body[0];
  const BridgeMessageType* row = bridgeMessageType(kind_, static_cast<char>(type));
  // A known type meant for the other end is refused as well, so a backend never sees a message
  // that it should be sending.
  if (row == nullptr || row->reader != direction_) {
    drop("unknown type", type, length);
    return;
  }
  const std::size_t fixed = fixedSize(*row);
  // With 3 fixed bytes, a row that needs data must have a body of at least 4. This also guarantees
  // that the id byte exists before it is read below.
  if (length < fixed + (row->data == BridgeData::AtLeastOne ? 1 : 0)) {
    drop("too short", type, length);
    return;
  }
  // Other rows take whatever follows the fields as data, so no upper check applies to them.
  if (row->data == BridgeData::None && length != fixed) {
    drop("wrong length for its type", type, length);
    return;
  }
  BridgeMessage m;
  m.type = static_cast<char>(type);
  m.id = body[1];
  // Type and id are already taken; the fields start right after them.
  std::size_t pos = 2;
  for (BridgeField field : kFieldOrder) {
    if ((row->fields & field) == 0) continue;
    setField(m, field, body + pos);
    pos += fieldSize(field);
  }
  m.data.assign(body + fixed, body + length);
  out.push_back(std::move(m));
}

// ---------------------------------------------------------------- link

BridgeLink::BridgeLink(int fd) : fd_(fd) {}

BridgeLink::~BridgeLink() { close(); }

// Returns a connected descriptor that the caller owns, or -1 with the reason in error.
int BridgeLink::connectTo(const std::string& path, std::string& error) {
  sockaddr_un address{};
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "socket path empty or too long";
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = strerror(errno);
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Read before the close, which could overwrite errno.
    error = strerror(errno);
    ::close(fd);
    return -1;
  }
  // A peer that stops reading holds a writer at most this long.
  timeval timeout{1, 0};
  // Bounds the blocking sends in sendWithDescriptor directly; send does not block in the call
  // itself and reads this value back for its own wait.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

namespace {

// The socket's send time-out in milliseconds; -1 for none.
int sendTimeoutMs(int fd) {
  timeval limit{};
  socklen_t size = sizeof limit;
  // A time-out of zero is the socket's way of saying it has none, so it must not be taken as a
  // wait of 0 ms. The limit set by connectTo comes back as 1000.
  if (getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &size) != 0 || (limit.tv_sec == 0 && limit.tv_usec == 0))
    return -1;
  return static_cast<int>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
}

}  // namespace

bool BridgeLink::isOpen() const { return fd_.load() >= 0; }

int BridgeLink::fd() const { return fd_.load(); }

// True means the socket took the whole message, not that the simulator has read it. The lock is
// held through partial writes and waits, so messages from several threads never mix, and close()
// cannot free the descriptor in the middle.
bool BridgeLink::send(const std::vector<std::uint8_t>& message, const char* what) {
  if (message.empty()) return false;
  std::lock_guard<std::mutex> lock(sendMutex_);
  const int fd = fd_.load();
  if (fd < 0) return false;
  std::size_t sent = 0;
  while (sent < message.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT leaves the waiting to waitWritable, which also heeds the quit.
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A peer that stops reading holds a writer at most the socket's send
      // time-out (none: until it reads); under the quit only a last word
      // waits, and never past its due time.
      const WriteWait waited = waitWritable(fd, sendTimeoutMs(fd));
      if (waited == WriteWait::Writable) continue;
      // The one line of the drop: the layers above (the USB layer) leave it here.
      if (waited == WriteWait::Due || waited == WriteWait::QuitBegun)
        logWriteDroppedAtQuit(waited, __func__, what, message.data(), message.size(), message.size());
    }
    // Half a message would put every later one out of step: end the
    // connection instead, so the owner sees it close and cleans up.
    if (sent > 0) ::shutdown(fd, SHUT_RDWR);
    // If nothing had been sent, the stream is still in step and the connection stays up; just this
    // message is lost.
    return false;
  }
  return true;
}

// The receiver gets its own duplicate of the descriptor; the caller's stays open and remains the
// caller's to close.
bool BridgeLink::sendWithDescriptor(const std::vector<std::uint8_t>& message, int passed) {
  if (message.empty() || passed < 0) return false;
  std::lock_guard<std::mutex> lock(sendMutex_);
  const int fd = fd_.load();
  if (fd < 0) return false;
  // The descriptor rides with the first byte; the rest follows as plain bytes.
  iovec first{const_cast<std::uint8_t*>(message.data()), 1};
  // A plain char array has no alignment of its own, and the control header is accessed in it as a
  // cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &first;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // No byte went out, so the connection can stay open for later messages.
  if (n != 1) return false;
  std::size_t sent = 1;
  while (sent < message.size()) {
    // Sends without MSG_DONTWAIT, so a full socket blocks up to the send time-out; running into it
    // counts as a failure and ends the connection.
    const ssize_t k = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      ::shutdown(fd, SHUT_RDWR);  // half a message: end the connection (see send)
      return false;
    }
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

// Never blocks. Returns the number of bytes read, 0 when nothing is waiting, and -1 when the link
// is closed, the peer has gone or the read failed.
int BridgeLink::readSome(std::uint8_t* buffer, std::size_t length, std::vector<int>* fds) {
  const int fd = fd_.load();
  if (fd < 0) return -1;
  for (;;) {
    iovec bytes{buffer, length};
    // Room for four descriptors in one read; the kernel discards those that do not fit.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    // The control data is looked at only after a successful read, since header holds no valid
    // result otherwise.
    for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&header) : nullptr; c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // One control message may carry several descriptors: the length without its header, divided
      // by the size of an int, gives their number.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        // Received descriptors are already open in this process. With a list they pass to the
        // caller; without one they are closed, or they would leak.
        if (fds != nullptr)
          fds->push_back(passed);
        else
          ::close(passed);
      }
    }
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// May be called repeatedly: the exchange lets just one call see the real descriptor. Taking the
// send lock waits for a running send, which could otherwise write to an unrelated file that got
// the same number.
void BridgeLink::close() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// ---------------------------------------------------------------- bridged backends

namespace {

// Reads what the socket holds, at most a few chunks per call so the loop's
// own events keep flowing; false when the simulator went away.
bool readBridge(BridgeLink& link, BridgeDecoder& decoder, std::vector<BridgeMessage>& messages) {
  std::uint8_t chunk[4096];
  // At most 16 * 4096 = 65536 bytes per turn; the rest stays in the socket for the next one.
  for (int i = 0; i < 16; ++i) {
    const int n = link.readSome(chunk, sizeof chunk);
    // Messages decoded by earlier rounds stay in the list, so the caller can still handle them.
    if (n < 0) return false;
    if (n == 0) break;
    decoder.feed(chunk, static_cast<std::size_t>(n), messages);
  }
  return true;
}

// One turn of a bridged backend's loop: hands each message from the simulator
// to `handle`; once the simulator has gone, closes the link and removes every
// device it attached through `remove`.
template <class DeviceId, class Handle, class Remove>
void serveBridge(BridgeLink& link, BridgeDecoder& decoder, std::map<std::uint8_t, DeviceId>& bridged,
                 const char* tag, Handle handle, Remove remove) {
  std::vector<BridgeMessage> messages;
  const bool alive = readBridge(link, decoder, messages);
  // Handled even when the simulator has gone, so what it sent just before leaving still takes
  // effect. Devices attached here are then among those removed below.
  for (const BridgeMessage& m : messages) handle(m);
  if (alive) return;
  LogToDebugFile(DBG_COM, "onExtraPollFdReady", 3, "[%s]bridge closed, %zu device(s) removed", tag, bridged.size());
  link.close();
  // Half a message from the lost connection must not linger in the decoder.
  decoder.reset();
  for (const auto& entry : bridged) remove(entry.second);
  bridged.clear();
}

// Always returns a link. After a failed connect it holds -1, so its sends fail and the backend
// simply has no devices.
std::shared_ptr<BridgeLink> connectBridge(const std::string& socketPath, const char* tag) {
  std::string error;
  const int fd = BridgeLink::connectTo(socketPath, error);
  if (fd < 0) {
    LogToDebugFile(DBG_COM, __func__, 3, "[%s]bridge connect to %s failed: %s; no devices", tag, socketPath.c_str(),
                   error.c_str());
  } else {
    LogToDebugFile(DBG_COM, __func__, 3, "[%s]bridge connected to %s", tag, socketPath.c_str());
  }
  return std::make_shared<BridgeLink>(fd);
}

// Forwards what the service writes to the simulator, under the simulator's id and not the
// backend's. It shares ownership of the link, which therefore stays valid however long the device
// is held.
class BridgedHidDevice : public SimulatedHidDevice {
 public:
  BridgedHidDevice(std::shared_ptr<BridgeLink> link, std::uint8_t simId, HidDeviceInfo info)
      : link_(std::move(link)), simId_(simId), info_(std::move(info)) {}
  HidDeviceInfo info() const override { return info_; }
  int onOutputReport(std::uint8_t reportId, const std::vector<std::uint8_t>& report) override {
    const auto message = bridgeEncodeOutputReport(simId_, reportId, report.data(), report.size());
    // An empty message means the report could not be encoded, such as one over the size limit. A
    // failed send is told apart from it as -EIO.
    if (message.empty()) return -EMSGSIZE;
    return link_->send(message, "[VHID]output report to the simulator") ? 0 : -EIO;
  }
  // The simulator writes this device's reports straight into the opener's
  // descriptor, with no thread of this process between.
  void onOpened(int inputWrite) override {
    if (!link_->sendWithDescriptor(bridgeEncodeInputChannel(simId_), inputWrite))
      LogToDebugFile(DBG_COM, __func__, 3, "[VHID]input channel of bridge device %u not passed", simId_);
  }

 private:
  std::shared_ptr<BridgeLink> link_;
  std::uint8_t simId_;
  HidDeviceInfo info_;
};

// A virtual HID backend whose devices come and go by the simulator's messages. The base class runs
// the loop and calls the two hooks below; this class translates between the simulator's ids and
// its own.
class BridgedHidBackend : public VirtualHidBackend {
 public:
  explicit BridgedHidBackend(const std::string& socketPath)
      : link_(connectBridge(socketPath, "VHID")), decoder_(BridgeKind::Hid, BridgeDirection::ToService) {}
  ~BridgedHidBackend() override {
    // Has to come first: the monitor thread uses the link, the decoder and the map, which are
    // destroyed once this body ends.
    stopAndWait();
    link_->close();
  }

 protected:
  // Gives -1 when the connect failed or serveBridge has closed the link.
  int extraPollFd() override { return link_->fd(); }

  void onExtraPollFdReady() override {
    serveBridge(
        *link_, decoder_, bridged_, "VHID", [this](const BridgeMessage& m) { handle(m); },
        [this](auto id) { remove(id); });
  }

 private:
  // Looks the simulator's id up once for all types; an id that does not fit the message's type is
  // logged and changes nothing.
  void handle(const BridgeMessage& m) {
    auto it = bridged_.find(m.id);
    switch (m.type) {
      case 'A': {
        // The first device keeps the id. Overwriting the entry would lose its backend id, and it
        // could then no longer be removed.
        if (it != bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VHID]bridge attach of device %u refused: already attached", m.id);
          return;
        }
        HidDeviceInfo info;
        info.vendorId = m.vendorId;
        info.productId = m.productId;
        info.usagePage = m.usagePage;
        info.usage = m.usage;
        // Unique among attached devices because the simulator's id is: device 7 gets "vhid:7".
        info.path = "vhid:" + std::to_string(m.id);
        bridged_[m.id] = attach(std::make_shared<BridgedHidDevice>(link_, m.id, info));
        LogToDebugFile(DBG_COM, __func__, 6, "[VHID]bridge device %u attached (%04x:%04x %04x/%04x)", m.id,
                       m.vendorId, m.productId, m.usagePage, m.usage);
        return;
      }
      case 'I':
        if (it == bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VHID]bridge input for unknown device %u dropped", m.id);
        } else if (!sendInput(it->second, m.data)) {
          LogToDebugFile(DBG_COM, __func__, 6, "[VHID]bridge input of device %u dropped: not open", m.id);
        }
        return;
      case 'R':
        if (it == bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VHID]bridge removal of unknown device %u ignored", m.id);
          return;
        }
        // The backend id is read from the entry, so the erase comes after. From then on the
        // simulator may attach a new device under the same id.
        remove(it->second);
        bridged_.erase(it);
        return;
      default:
        return;  // the decoder passes no other type
    }
  }

  std::shared_ptr<BridgeLink> link_;
  BridgeDecoder decoder_;
  std::map<std::uint8_t, HidDeviceId> bridged_;  // simulator id -> backend id; monitor thread only
};

// The USB counterpart of BridgedHidDevice, with bulk writes in place of output reports.
class BridgedUsbDevice : public SimulatedUsbDevice {
 public:
  BridgedUsbDevice(std::shared_ptr<BridgeLink> link, std::uint8_t simId, SimulatedUsbDescriptor descriptor)
      : link_(std::move(link)), simId_(simId), descriptor_(std::move(descriptor)) {}
  SimulatedUsbDescriptor descriptor() const override { return descriptor_; }
  int onBulkOut(std::uint8_t endpoint, const std::vector<std::uint8_t>& data) override {
    const auto message = bridgeEncodeBulkOut(simId_, endpoint, data.data(), data.size());
    // Success is reported as the full byte count and failure as -1; a partial write is never
    // reported.
    if (message.empty()) return -1;
    return link_->send(message, "[VUSB]bulk write to the simulator") ? static_cast<int>(data.size()) : -1;
  }

 private:
  std::shared_ptr<BridgeLink> link_;
  std::uint8_t simId_;
  SimulatedUsbDescriptor descriptor_;
};

// Mirrors BridgedHidBackend for USB: the same serveBridge turn and id map, with bulk-in data going
// to an endpoint.
class BridgedUsbBackend : public VirtualUsbBackend {
 public:
  explicit BridgedUsbBackend(const std::string& socketPath)
      : link_(connectBridge(socketPath, "VUSB")), decoder_(BridgeKind::Usb, BridgeDirection::ToService) {}
  ~BridgedUsbBackend() override {
    stop();  // the thread calls the hooks below; end it while they exist
    link_->close();
  }

 protected:
  int extraPollFd() override { return link_->fd(); }

  void onExtraPollFdReady() override {
    serveBridge(
        *link_, decoder_, bridged_, "VUSB", [this](const BridgeMessage& m) { handle(m); },
        [this](auto id) { remove(id); });
  }

 private:
  void handle(const BridgeMessage& m) {
    auto it = bridged_.find(m.id);
    switch (m.type) {
      case 'A': {
        if (it != bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bridge attach of device %u refused: already attached", m.id);
          return;
        }
        // Bridged devices have the shape of the boards' interface: the
        // message carries only the vendor and product ids.
        SimulatedUsbDescriptor descriptor;
        // The remaining descriptor values keep the defaults of SimulatedUsbDescriptor.
        descriptor.info.vendorId = m.vendorId;
        descriptor.info.productId = m.productId;
        descriptor.info.path = "vusb:" + std::to_string(m.id);
        // The map stores the id that attach returns, which later bulk-in and removal messages need
        // to reach this device.
        bridged_[m.id] = attach(std::make_shared<BridgedUsbDevice>(link_, m.id, descriptor));
        LogToDebugFile(DBG_COM, __func__, 6, "[VUSB]bridge device %u attached (%04x:%04x)", m.id, m.vendorId,
                       m.productId);
        return;
      }
      case 'I':
        if (it == bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bridge bulk-in for unknown device %u dropped", m.id);
        } else if (!pushBulkIn(it->second, m.endpoint, m.data)) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bridge bulk-in of device %u dropped", m.id);
        }
        return;
      case 'R':
        if (it == bridged_.end()) {
          LogToDebugFile(DBG_COM, __func__, 3, "[VUSB]bridge removal of unknown device %u ignored", m.id);
          return;
        }
        // As with HID, removed through the entry first and erased second.
        remove(it->second);
        bridged_.erase(it);
        return;
      default:
        return;
    }
  }

  std::shared_ptr<BridgeLink> link_;
  BridgeDecoder decoder_;
  std::map<std::uint8_t, UsbDeviceId> bridged_;  // simulator id -> backend id; notification thread only
};

}  // namespace

// A failed connect is logged, not returned: the caller still gets a backend, one without devices.
std::unique_ptr<HidBackend> createBridgedHidBackend(const std::string& socketPath) {
  return std::make_unique<BridgedHidBackend>(socketPath);
}

std::unique_ptr<UsbBackend> createBridgedUsbBackend(const std::string& socketPath) {
  return std::make_unique<BridgedUsbBackend>(socketPath);
}

}  // namespace tessaly::platform
