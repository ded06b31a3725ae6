// Fuzz bytes as the bridge stream between the service and a simulator
// process, through the incremental decoder of each kind (HID, USB bulk) and
// direction.
//
// The decoder promises that framing is by the length field alone, whatever
// the chunking. So the input is fed twice, whole and in chunks the input
// chooses, and both must give the same messages and the same drops; every
// message that comes out must encode back into a message the decoder reads
// again unchanged, and what is held between feeds stays under one message.
// In its second mode the input is a list of messages of every type the
// bridge's table gives that end, made with the encoder, which must all come
// out, in order, with nothing dropped.
//
// Input: byte 0 kind (bit 0), direction (bit 1), mode (bit 2); byte 1 the
// seed of the chunk lengths; the rest the stream (mode 0) or the messages
// (mode 1: a byte picking the type, an id, a byte the fields are made from,
// a length byte, the data; repeated).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Settings/SettingsGlobals.h"
#include "Platform/Bridge.h"

namespace p = tessaly::platform;

namespace {

bool same(const p::BridgeMessage& a, const p::BridgeMessage& b) {
  return a.type == b.type && a.id == b.id && a.vendorId == b.vendorId && a.productId == b.productId &&
         a.usagePage == b.usagePage && a.usage == b.usage && a.endpoint == b.endpoint && a.reportId == b.reportId &&
         a.data == b.data;
}

bool same(const std::vector<p::BridgeMessage>& a, const std::vector<p::BridgeMessage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

// Feeds stream in chunks of 1..64 bytes drawn from seed (0: all at once).
std::vector<p::BridgeMessage> decode(p::BridgeDecoder& decoder, const std::vector<std::uint8_t>& stream,
                                     std::uint8_t seed) {
  std::vector<p::BridgeMessage> out;
  std::uint32_t state = seed;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::size_t n = stream.size() - pos;
    if (seed != 0) {
      state = state * 1103515245u + 12345u;
      n = std::min<std::size_t>(n, 1 + (state >> 16) % 64);
    }
    // An exact-size copy, so that a read past the chunk is seen.
    const std::vector<std::uint8_t> chunk(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                                          stream.begin() + static_cast<std::ptrdiff_t>(pos + n));
    decoder.feed(chunk.data(), chunk.size(), out);
    pos += n;
    if (decoder.pendingBytes() > 2 + p::kBridgeMaxLength) __builtin_trap();
  }
  return out;
}

// Messages of every type the end reads, made with the encoder from the
// bridge's own table of types.
std::vector<std::uint8_t> encodedList(const std::uint8_t* data, std::size_t size, p::BridgeKind kind,
                                      p::BridgeDirection direction, std::vector<p::BridgeMessage>& made) {
  std::vector<const p::BridgeMessageType*> rows;
  for (const p::BridgeMessageType& row : p::kBridgeMessageTypes)
    if (row.kind == kind && row.reader == direction) rows.push_back(&row);
  if (rows.empty()) __builtin_trap();
  std::vector<std::uint8_t> stream;
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    const p::BridgeMessageType& row = *rows[data[pos] % rows.size()];
    p::BridgeMessage m;
    m.type = row.type;
    m.id = data[pos + 1];
    const std::uint8_t extra = data[pos + 2];
    std::size_t len = data[pos + 3];
    pos += 4;
    len = std::min(len, size - pos);
    if (row.data != p::BridgeData::None) m.data.assign(data + pos, data + pos + len);
    pos += len;
    if (row.data == p::BridgeData::AtLeastOne && m.data.empty()) m.data.push_back(extra);
    // Each field the row carries, with a value of its own.
    if (row.fields & p::kBridgeVendorId) m.vendorId = static_cast<std::uint16_t>(extra * 257);
    if (row.fields & p::kBridgeProductId) m.productId = static_cast<std::uint16_t>(len * 3);
    if (row.fields & p::kBridgeUsagePage) m.usagePage = static_cast<std::uint16_t>(0xFF00 | extra);
    if (row.fields & p::kBridgeUsage) m.usage = static_cast<std::uint16_t>(extra ^ 0x5A5A);
    if (row.fields & p::kBridgeEndpoint) m.endpoint = extra;
    if (row.fields & p::kBridgeReportId) m.reportId = static_cast<std::uint8_t>(~extra);
    const std::vector<std::uint8_t> bytes = p::bridgeEncode(m, kind);
    if (bytes.empty()) __builtin_trap();
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    made.push_back(std::move(m));
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_nDebugLevel = 0;
  if (size < 2) return 0;
  const p::BridgeKind kind = (data[0] & 1) ? p::BridgeKind::Usb : p::BridgeKind::Hid;
  const p::BridgeDirection direction = (data[0] & 2) ? p::BridgeDirection::ToSimulator : p::BridgeDirection::ToService;
  const std::uint8_t seed = data[1];

  if ((data[0] & 4) != 0) {
    std::vector<p::BridgeMessage> made;
    const std::vector<std::uint8_t> stream = encodedList(data + 2, size - 2, kind, direction, made);
    p::BridgeDecoder decoder(kind, direction);
    const std::vector<p::BridgeMessage> got = decode(decoder, stream, seed);
    if (!same(got, made) || decoder.droppedCount() != 0 || decoder.pendingBytes() != 0) __builtin_trap();
    return 0;
  }

  const std::vector<std::uint8_t> stream(data + 2, data + size);
  p::BridgeDecoder whole(kind, direction);
  p::BridgeDecoder chunked(kind, direction);
  const std::vector<p::BridgeMessage> a = decode(whole, stream, 0);
  const std::vector<p::BridgeMessage> b = decode(chunked, stream, seed | 1);
  if (!same(a, b) || whole.droppedCount() != chunked.droppedCount() || whole.pendingBytes() != chunked.pendingBytes())
    __builtin_trap();
  std::size_t taken = 0;
  for (const p::BridgeMessage& m : a) {
    const std::vector<std::uint8_t> bytes = p::bridgeEncode(m, kind);
    if (bytes.empty()) __builtin_trap();
    taken += bytes.size();
    p::BridgeDecoder again(kind, direction);
    std::vector<p::BridgeMessage> back;
    again.feed(bytes.data(), bytes.size(), back);
    if (back.size() != 1 || !same(back[0], m) || again.droppedCount() != 0) __builtin_trap();
  }
  // Each message came from its own bytes of the stream.
  if (taken + whole.pendingBytes() > stream.size()) __builtin_trap();
  // A reset forgets the partial message.
  whole.reset();
  if (whole.pendingBytes() != 0) __builtin_trap();
  return 0;
}
