/*
 * Checks the bridge protocol that carries simulated HID and USB devices over a socket, first as
 * plain bytes and then end to end. The codec tests compare encoders with hand-written wire bytes
 * and feed BridgeDecoder whole, split, malformed and pseudo-random streams. The later tests join a
 * bridged backend to a simulator, either a child process driven by text commands or a BridgeServer
 * inside the test, and follow attach and removal through event recorders. Where a simulator takes
 * part, it listens before the backend is created and accepts the connection before devices are
 * attached.
 */
#include "Platform/Bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ScriptedProcess.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "Base/DebugLog.h"
#include "Platform/HidBackend.h"
#include "Platform/UsbBackend.h"
#include "sim/BridgeClient.h"
#include "sim/SimulatedDevice.h"
#include "support/InputDescriptor.h"
#include "support/TempAppRoot.h"
#include "support/Wait.h"


using namespace tessaly::platform;
using tessaly::sim::BridgeServer;
using tessaly::sim::Bytes;
using tessaly::sim::HidEventRecorder;
using tessaly::sim::HidMonitorThread;
using tessaly::sim::RecordedEvent;
using tessaly::sim::UsbEventRecorder;
using tessaly::test::InputDescriptor;

namespace {

constexpr int kWaitMs = 5000;  // only reached when a test fails

// Joins byte runs, so that a case can put a header before a long body or set several messages back
// to back in one stream.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Returns only the messages completed by this one feed. Unfinished bytes and the drop count stay
// in the decoder, so a test can go on with the same one.
std::vector<BridgeMessage> decodeAll(BridgeDecoder& decoder, const Bytes& stream) {
  std::vector<BridgeMessage> out;
  decoder.feed(stream.data(), stream.size(), out);
  return out;
}

// ------------------------------------------------------------------ encoding

TEST(BridgeCodec, EncodersWriteTheWireFormat) {
  // A message is a 16-bit length, a type byte, a device id and the type's own fields, numbers low
  // byte first. The length counts what follows it: an attach has type, id and four 16-bit fields,
  // 1 + 1 + 8 = 10 = 0x0A, and vendor 0x1CBE goes out as BE 1C.
  const Bytes report = {0xA0, 0xA1};
  struct Case {
    const char* name;
    Bytes encoded;
    Bytes wire;
  } cases[] = {
      {"attach", bridgeEncodeAttach(3, 0x1CBE, 0x0117, 0xFF00, 0x0001),
       {0x0A, 0x00, 'A', 3, 0xBE, 0x1C, 0x17, 0x01, 0x00, 0xFF, 0x01, 0x00}},
      {"hid input", bridgeEncodeHidInput(3, report.data(), 2), {0x04, 0x00, 'I', 3, 0xA0, 0xA1}},
      {"bulk-in", bridgeEncodeBulkIn(4, 1, report.data(), 2), {0x05, 0x00, 'I', 4, 1, 0xA0, 0xA1}},
      {"removal", bridgeEncodeRemoval(9), {0x02, 0x00, 'R', 9}},
      {"output", bridgeEncodeOutputReport(3, 0x2A, report.data(), 2), {0x05, 0x00, 'O', 3, 0x2A, 0xA0, 0xA1}},
      {"bulk-out", bridgeEncodeBulkOut(4, 2, report.data(), 2), {0x05, 0x00, 'W', 4, 2, 0xA0, 0xA1}},
      {"input channel", bridgeEncodeInputChannel(5), {0x02, 0x00, 'D', 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.wire) << c.name;
}

TEST(BridgeCodec, EncodersRefuseWhatDoesNotFit) {
  // kBridgeMaxLength bounds the value of the length field, not the whole message, so the largest
  // encoded message is two bytes longer than it.
  const Bytes big(kBridgeMaxLength, 0x55);
  // HID input: type + id + data; the largest fitting report is max - 2 bytes.
  EXPECT_EQ(bridgeEncodeHidInput(1, big.data(), kBridgeMaxLength - 2).size(), 2 + kBridgeMaxLength);
  // One data byte more would make the length kBridgeMaxLength + 1; the encoder refuses by
  // returning nothing at all, not a shortened message.
  EXPECT_TRUE(bridgeEncodeHidInput(1, big.data(), kBridgeMaxLength - 1).empty());
  // Bulk-in and output reports carry one header byte more, the endpoint or the report id. The size
  // that just fitted a HID input is therefore one too many here: 3 + (max - 2) = max + 1.
  EXPECT_TRUE(bridgeEncodeBulkIn(1, 1, big.data(), kBridgeMaxLength - 2).empty());
  EXPECT_TRUE(bridgeEncodeOutputReport(1, 1, big.data(), kBridgeMaxLength - 2).empty());
  EXPECT_TRUE(bridgeEncodeHidInput(1, big.data(), 0).empty()) << "an input report has at least one byte";
}

// ------------------------------------------------------------------ decoding

struct DecodeCase {
  const char* name;
  BridgeKind kind;
  BridgeDirection direction;
  Bytes wire;
  // Fields that the type does not carry stay at their defaults here and are compared as well, so a
  // decoder that fills one of them by mistake fails the case.
  BridgeMessage expected;
};

// Sets only what the types have in common; the caller adds the fields its type carries and leaves
// the others at their defaults.
BridgeMessage msg(char type, std::uint8_t id) {
  BridgeMessage m;
  m.type = type;
  m.id = id;
  return m;
}

std::vector<DecodeCase> validCases() {
  std::vector<DecodeCase> cases;
  BridgeMessage attach = msg('A', 7);
  attach.vendorId = 0x1477;
  attach.productId = 0x1223;
  attach.usagePage = 0xFF01;
  attach.usage = 1;
  cases.push_back({"hid attach", BridgeKind::Hid, BridgeDirection::ToService,
                   {0x0A, 0, 'A', 7, 0x77, 0x14, 0x23, 0x12, 0x01, 0xFF, 0x01, 0x00}, attach});
  // USB has no usage page or usage, yet the attach still sends both as zeros, so its length is 10
  // on either kind.
  BridgeMessage usbAttach = msg('A', 2);
  usbAttach.vendorId = 0x04D8;
  usbAttach.productId = 2;
  cases.push_back({"usb attach", BridgeKind::Usb, BridgeDirection::ToService,
                   {0x0A, 0, 'A', 2, 0xD8, 0x04, 0x02, 0x00, 0, 0, 0, 0}, usbAttach});
  BridgeMessage input = msg('I', 7);
  input.data = {0x01, 0x02, 0x03};
  cases.push_back({"hid input", BridgeKind::Hid, BridgeDirection::ToService, {0x05, 0, 'I', 7, 1, 2, 3}, input});
  BridgeMessage bulkIn = msg('I', 2);
  bulkIn.endpoint = 1;
  bulkIn.data = {0xFF, 0x96};
  cases.push_back({"bulk-in", BridgeKind::Usb, BridgeDirection::ToService, {0x05, 0, 'I', 2, 1, 0xFF, 0x96}, bulkIn});
  cases.push_back({"hid removal", BridgeKind::Hid, BridgeDirection::ToService, {0x02, 0, 'R', 7}, msg('R', 7)});
  cases.push_back({"usb removal", BridgeKind::Usb, BridgeDirection::ToService, {0x02, 0, 'R', 2}, msg('R', 2)});
  BridgeMessage output = msg('O', 7);
  output.reportId = 0xFE;
  output.data = {0x5A, 0x00};
  cases.push_back({"output", BridgeKind::Hid, BridgeDirection::ToSimulator, {0x05, 0, 'O', 7, 0xFE, 0x5A, 0x00}, output});
  BridgeMessage bulkOut = msg('W', 2);
  bulkOut.endpoint = 2;
  bulkOut.data = {0x16, 0xFF, 0xFF, 0x14};
  cases.push_back({"bulk-out", BridgeKind::Usb, BridgeDirection::ToSimulator,
                   {0x07, 0, 'W', 2, 2, 0x16, 0xFF, 0xFF, 0x14}, bulkOut});
  cases.push_back({"input channel", BridgeKind::Hid, BridgeDirection::ToSimulator, {0x02, 0, 'D', 7}, msg('D', 7)});
  // A long report: the length field's high byte matters.
  BridgeMessage longInput = msg('I', 1);
  // 300 data bytes with type and id make 302 = 0x012E, sent as 2E 01; the low byte alone would
  // mean 46.
  longInput.data.assign(300, 0xC3);
  cases.push_back({"long input", BridgeKind::Hid, BridgeDirection::ToService,
                   cat({{0x2E, 0x01, 'I', 1}, Bytes(300, 0xC3)}), longInput});
  return cases;
}

// Uses EXPECT throughout, so one failing case lists all its differing fields at once instead of
// stopping at the first.
void expectSame(const BridgeMessage& got, const BridgeMessage& want, const char* name) {
  EXPECT_EQ(got.type, want.type) << name;
  EXPECT_EQ(got.id, want.id) << name;
  EXPECT_EQ(got.vendorId, want.vendorId) << name;
  EXPECT_EQ(got.productId, want.productId) << name;
  EXPECT_EQ(got.usagePage, want.usagePage) << name;
  EXPECT_EQ(got.usage, want.usage) << name;
  EXPECT_EQ(got.endpoint, want.endpoint) << name;
  EXPECT_EQ(got.reportId, want.reportId) << name;
  EXPECT_EQ(got.data, want.data) << name;
}

// Each way of cutting a message gets a new decoder, so bytes or state left by one run can neither
// help nor spoil the next.
TEST(BridgeCodec, DecodesEveryTypeWholeAndInAnyChunking) {
  for (const DecodeCase& c : validCases()) {
    {
      BridgeDecoder decoder(c.kind, c.direction);
      const auto out = decodeAll(decoder, c.wire);
      ASSERT_EQ(out.size(), 1u) << c.name;
      expectSame(out[0], c.expected, c.name);
      EXPECT_EQ(decoder.pendingBytes(), 0u) << c.name;
    }
    // Every split point, and byte by byte.
    for (std::size_t split = 1; split < c.wire.size(); ++split) {
      BridgeDecoder decoder(c.kind, c.direction);
      std::vector<BridgeMessage> out;
      decoder.feed(c.wire.data(), split, out);
      // Nothing may come out early, not even when the length is known and only the last byte of
      // the body is still to come.
      EXPECT_TRUE(out.empty()) << c.name << " split " << split;
      decoder.feed(c.wire.data() + split, c.wire.size() - split, out);
      ASSERT_EQ(out.size(), 1u) << c.name << " split " << split;
      expectSame(out[0], c.expected, c.name);
    }
    BridgeDecoder decoder(c.kind, c.direction);
    std::vector<BridgeMessage> out;
    for (std::uint8_t b : c.wire) decoder.feed(&b, 1, out);
    ASSERT_EQ(out.size(), 1u) << c.name << " byte by byte";
    expectSame(out[0], c.expected, c.name);
    EXPECT_EQ(decoder.droppedCount(), 0u) << c.name;
  }
}

TEST(BridgeCodec, TwoMessagesInOneChunkAndOneSplitAcrossTwo) {
  BridgeDecoder decoder(BridgeKind::Hid, BridgeDirection::ToService);
  // Each message is 5 bytes long, so the first 12 bytes hold two whole ones and 12 - 2 * 5 = 2
  // bytes of the third: its length field without any body.
  const Bytes stream = cat({{0x03, 0, 'I', 1, 0x10}, {0x03, 0, 'I', 1, 0x11}, {0x03, 0, 'I', 1, 0x12}});
  std::vector<BridgeMessage> out;
  decoder.feed(stream.data(), 12, out);  // two whole, the third's first two bytes
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].data, Bytes{0x10});
  EXPECT_EQ(out[1].data, Bytes{0x11});
  EXPECT_EQ(decoder.pendingBytes(), 2u);
  // feed appends to out and does not clear it, so the count goes from 2 to 3 and the earlier
  // messages keep their places.
  decoder.feed(stream.data() + 12, stream.size() - 12, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].data, Bytes{0x12});
}

TEST(BridgeCodec, MalformedMessagesAreDroppedAndTheStreamResynchronises) {
  struct Case {
    const char* name;
    BridgeKind kind;
    BridgeDirection direction;
    // One bad message whose length field still agrees with the bytes sent after it. That agreement
    // is what lets the decoder skip exactly the bad part and find the next message. For length
    // 0x1001, type and id are followed by 0x1001 - 2 filler bytes.
    Bytes bad;
  };
  const Case cases[] = {
      {"length 0", BridgeKind::Hid, BridgeDirection::ToService, {0x00, 0x00}},
      {"length over the limit, body sent", BridgeKind::Hid, BridgeDirection::ToService,
       cat({{0x01, 0x10, 'I', 1}, Bytes(0x1001 - 2, 0x0A)})},
      {"length 65535, body sent", BridgeKind::Usb, BridgeDirection::ToService,
       cat({{0xFF, 0xFF, 'I'}, Bytes(0xFFFF - 1, 0x02)})},
      {"unknown type", BridgeKind::Hid, BridgeDirection::ToService, {0x03, 0x00, 'Z', 1, 2}},
      {"attach too short", BridgeKind::Hid, BridgeDirection::ToService, {0x09, 0x00, 'A', 1, 2, 3, 4, 5, 6, 7, 8}},
      {"attach too long", BridgeKind::Hid, BridgeDirection::ToService,
       {0x0B, 0x00, 'A', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"removal too long", BridgeKind::Hid, BridgeDirection::ToService, {0x03, 0x00, 'R', 1, 1}},
      {"removal without id", BridgeKind::Usb, BridgeDirection::ToService, {0x01, 0x00, 'R'}},
      {"input without data", BridgeKind::Hid, BridgeDirection::ToService, {0x02, 0x00, 'I', 1}},
      {"bulk-in without data", BridgeKind::Usb, BridgeDirection::ToService, {0x03, 0x00, 'I', 1, 1}},
      {"output sent to the service", BridgeKind::Hid, BridgeDirection::ToService, {0x04, 0x00, 'O', 1, 1, 1}},
      {"attach sent to the simulator", BridgeKind::Hid, BridgeDirection::ToSimulator,
       {0x0A, 0, 'A', 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bulk-out on a HID bridge", BridgeKind::Hid, BridgeDirection::ToSimulator, {0x04, 0x00, 'W', 1, 2, 3}},
      {"output on a USB bridge", BridgeKind::Usb, BridgeDirection::ToSimulator, {0x04, 0x00, 'O', 1, 2, 3}},
      {"output without report id", BridgeKind::Hid, BridgeDirection::ToSimulator, {0x02, 0x00, 'O', 1}},
      {"input channel with a byte more", BridgeKind::Hid, BridgeDirection::ToSimulator, {0x03, 0x00, 'D', 1, 1}},
      {"input channel on a USB bridge", BridgeKind::Usb, BridgeDirection::ToSimulator, {0x02, 0x00, 'D', 1}},
      {"input channel sent to the service", BridgeKind::Hid, BridgeDirection::ToService, {0x02, 0x00, 'D', 1}},
  };
  for (const Case& c : cases) {
    // A valid message of that end, before and after the bad one.
    Bytes good;
    // The good message must be one that this end reads on this kind, or it would be dropped too: R
    // goes to the service on both kinds, O only to a HID simulator and W only to a USB one.
    if (c.direction == BridgeDirection::ToService) {
      good = {0x02, 0x00, 'R', 0x42};
    } else if (c.kind == BridgeKind::Hid) {
      good = {0x04, 0x00, 'O', 0x42, 0x01, 0xEE};
    } else {
      good = {0x04, 0x00, 'W', 0x42, 0x02, 0xEE};
    }
    const Bytes stream = cat({good, c.bad, good});
    // Whole, and in chunks of 7 so the bad message straddles feeds.
    for (std::size_t chunk : {stream.size(), std::size_t{7}}) {
      BridgeDecoder decoder(c.kind, c.direction);
      std::vector<BridgeMessage> out;
      for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        decoder.feed(stream.data() + pos, std::min(chunk, stream.size() - pos), out);
      }
      ASSERT_EQ(out.size(), 2u) << c.name << " chunk " << chunk;
      // No bad message contains 0x42, so the id tells a good neighbour from a bad message that was
      // accepted by mistake.
      EXPECT_EQ(out[0].id, 0x42) << c.name;
      EXPECT_EQ(out[1].id, 0x42) << c.name;
      // A bad message counts as one drop however many feeds it spans; the body of 65535 bytes
      // takes more than 9000 chunks of 7.
      EXPECT_EQ(decoder.droppedCount(), 1u) << c.name << " chunk " << chunk;
      EXPECT_EQ(decoder.pendingBytes(), 0u) << c.name;
    }
  }
}

// Every type byte on every kind and end: a message of that type is read
// exactly when the bridge's design lists it for that end, and each one read
// encodes back to the same bytes.
TEST(BridgeCodec, EachEndReadsExactlyTheTypesOfItsKind) {
  struct End {
    BridgeKind kind;
    BridgeDirection direction;
    std::string types;  // the design's list
  };
  const End ends[] = {
      {BridgeKind::Hid, BridgeDirection::ToService, "AIR"},
      {BridgeKind::Usb, BridgeDirection::ToService, "AIR"},
      {BridgeKind::Hid, BridgeDirection::ToSimulator, "OD"},
      {BridgeKind::Usb, BridgeDirection::ToSimulator, "W"},
  };
  for (const End& end : ends) {
    int read = 0;
    // Goes through all 256 byte values. Where char is signed, those above 127 become negative in
    // the cast, and the lookup has to cope with them too.
    for (int type = 0; type < 256; ++type) {
      const BridgeMessageType* row = bridgeMessageType(end.kind, static_cast<char>(type));
      const bool listed = type != 0 && end.types.find(static_cast<char>(type)) != std::string::npos;
      SCOPED_TRACE(type);
      // A row alone is not enough: O has one on a HID bridge, but its reader is the simulator, so
      // for the service's end it must count as not listed.
      EXPECT_EQ(row != nullptr && row->reader == end.direction, listed);
      if (!listed) continue;
      // Every field set, and a byte of data where the type carries data.
      BridgeMessage m = msg(static_cast<char>(type), 0x31);
      if (row->data != BridgeData::None) m.data = {0x01};
      m.vendorId = 0x1122;
      m.productId = 0x3344;
      m.usagePage = 0x5566;
      m.usage = 0x7788;
      m.endpoint = 0x99;
      m.reportId = 0xAA;
      const Bytes wire = bridgeEncode(m, end.kind);
      ASSERT_FALSE(wire.empty());
      BridgeDecoder decoder(end.kind, end.direction);
      const auto out = decodeAll(decoder, wire);
      ASSERT_EQ(out.size(), 1u);
      // Compares the bytes of a second encoding and not the fields, because fields the type does
      // not carry are lost on the way. A HID input, for example, does not bring back the endpoint
      // 0x99 set above.
      EXPECT_EQ(bridgeEncode(out[0], end.kind), wire);
      ++read;
      // A byte more: a type of fixed size drops it, the others read it as data.
      Bytes longer = wire;
      longer.push_back(0xEE);
      // Raising the low byte alone keeps the length right: the longest message here is the attach
      // with length 10, which becomes 11, so there is no carry into the high byte.
      longer[0] = static_cast<std::uint8_t>(longer[0] + 1);
      BridgeDecoder second(end.kind, end.direction);
      const auto more = decodeAll(second, longer);
      if (std::string("ARD").find(static_cast<char>(type)) != std::string::npos) {
        EXPECT_TRUE(more.empty());
        EXPECT_EQ(second.droppedCount(), 1u);
      } else {
        ASSERT_EQ(more.size(), 1u);
        // The added byte lands behind the one data byte already there, giving 01 EE for I, O and
        // W.
        EXPECT_EQ(more[0].data, cat({m.data, {0xEE}}));
      }
    }
    // Catches a listed type that the loop never got to: the counts must be 3 for AIR, 2 for OD and
    // 1 for W.
    EXPECT_EQ(read, static_cast<int>(end.types.size()));
  }
}

TEST(BridgeCodec, DropsAreLoggedToTheDeviceLog) {
  tessaly::test::TempAppRoot root(3);
  BridgeDecoder decoder(BridgeKind::Hid, BridgeDirection::ToService);
  // The log line expected for this gives the type as 0x5a, which is Z, and the length as 3, the
  // value of the length field and not the 5 bytes fed.
  decodeAll(decoder, {0x03, 0x00, 'Z', 1, 2});
  // Goes to the same decoder, which has to carry on after the first drop. A length of 0 leaves no
  // type byte, so the line expected for it names the length only.
  decodeAll(decoder, {0x00, 0x00});
  FlushDebugFile();
  const QByteArray log = root.readFile("log/debug_com.txt");
  EXPECT_TRUE(log.contains("[Bridge]dropped a malformed message: unknown type (type 0x5a, length 3)")) << log.constData();
  EXPECT_TRUE(log.contains("[Bridge]dropped a malformed message: length 0")) << log.constData();
}

TEST(BridgeCodec, ArbitraryBytesNeverCrashTheDecoder) {
  // Pseudo-random streams in random chunks: the decoder must survive and
  // hold no more than one bounded message.
  std::uint32_t seed = 12345;
  // The fixed seed repeats the same bytes on each run, so a failure can be reproduced. The result
  // comes from bits 16 to 23 because the low bits of a generator of this form repeat after short
  // cycles.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  for (BridgeKind kind : {BridgeKind::Hid, BridgeKind::Usb}) {
    for (BridgeDirection direction : {BridgeDirection::ToService, BridgeDirection::ToSimulator}) {
      BridgeDecoder decoder(kind, direction);
      std::vector<BridgeMessage> out;
      for (int round = 0; round < 2000; ++round) {
        // Gives 1 to 64 bytes, never an empty chunk, so chunk[0] below exists; chunk[1] needs the
        // size test.
        Bytes chunk(1 + next() % 64);
        for (auto& b : chunk) b = next();
        // Keep lengths mostly small so that messages complete.
        if (next() % 2) chunk[0] = next() % 16;
        if (chunk.size() > 1 && next() % 2) chunk[1] = 0;
        decoder.feed(chunk.data(), chunk.size(), out);
        // The bound is one length field plus the longest permitted body. A length that announces
        // more must have its bytes discarded as they arrive, or a random 0xFFFF would make the
        // buffer grow past this.
        ASSERT_LE(decoder.pendingBytes(), 2 + kBridgeMaxLength);
      }
      for (const BridgeMessage& m : out) {
        const BridgeMessageType* row = bridgeMessageType(kind, m.type);
        EXPECT_TRUE(row != nullptr && row->reader == direction) << m.type;
        EXPECT_LE(m.data.size(), kBridgeMaxLength);
      }
    }
  }
}

// ------------------------------------------------------------------ across processes

// The command-line simulator, run as a child process and driven line by line.
class BridgeProcess : public tessaly::test::ScriptedProcess {
 public:
  // The flag picks the kind of bridge the child plays, and the path is the socket it listens on.
  // Both are fixed for the life of the process, so a test of the other kind starts its own.
  BridgeProcess(const std::string& socketPath, bool usb)
      : ScriptedProcess(std::string(TESSALY_BIN_DIR) + "/tessaly-bridge", {usb ? "--usb" : "--hid", socketPath}) {}
  // Adds a default limit to the base's read, the same one that command passes on, so that callers
  // name a timeout only when they need another.
  std::string readLine(int timeoutMs = kWaitMs) { return ScriptedProcess::readLine(timeoutMs); }
  std::string command(const std::string& line) { return ScriptedProcess::command(line, kWaitMs); }
};

class BridgeAcrossProcesses : public ::testing::Test {
 protected:
  // The socket lies under the fixture's temporary root. The root is a member, so it outlasts the
  // simulators and backends that a test body holds as locals.
  void SetUp() override { socketPath_ = root_.path().toStdString() + "/sim.sock"; }

  // Returns after the child's listening line was read, so that a backend created next finds a
  // socket to connect to. The checks are EXPECT because gtest's ASSERT macros work only in
  // functions that return void.
  std::unique_ptr<BridgeProcess> startSimulator(bool usb) {
    auto sim = std::make_unique<BridgeProcess>(socketPath_, usb);
    EXPECT_TRUE(sim->started());
    EXPECT_EQ(sim->readLine(), "listening " + socketPath_);
    return sim;
  }

  // Flushes on each call, so it can be polled: a line that another thread logs later is found by a
  // later call.
  bool logContains(const char* text) {
    FlushDebugFile();
    return root_.readFile("log/debug_com.txt").contains(text);
  }

  tessaly::test::TempAppRoot root_{8};
  std::string socketPath_;
};

TEST_F(BridgeAcrossProcesses, HidDevicesPlayedByAnotherProcess) {
  auto sim = startSimulator(false);
  HidEventRecorder sink;
  auto backend = createBridgedHidBackend(socketPath_);
  // The rule asks for product 0x0117; device 2 below differs from it in the product alone, 0x0118.
  HidMonitorThread monitor(*backend, {{0x1CBE, 0x0117, 0xFF00, 1}}, sink);
  const std::thread::id monitorId = monitor.id();
  ASSERT_EQ(sim->command("accept"), "ok accept");

  // Device 2 does not match and is never reported; 1 and 3 are.
  ASSERT_EQ(sim->command("attach 1 0x1cbe 0x0117 0xff00 1"), "ok attach");
  ASSERT_EQ(sim->command("attach 2 0x1cbe 0x0118 0xff00 1"), "ok attach");
  ASSERT_EQ(sim->command("attach 3 0x1cbe 0x0117 0xff00 1"), "ok attach");
  // The count by itself would not expose device 2. It is attached between the others, so if it
  // were reported it would take the second place, and the exchange with device 3 further down
  // would fail.
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 'A');
  EXPECT_EQ(events[0].hidInfo.vendorId, 0x1CBE);
  EXPECT_EQ(events[0].hidInfo.productId, 0x0117);
  EXPECT_EQ(events[0].hidInfo.usagePage, 0xFF00);
  EXPECT_EQ(events[0].hidInfo.usage, 1);
  // The sink is called on the monitor's thread and not on the test's, which is why the test waits
  // for counts and does not look at once.
  EXPECT_EQ(events[0].thread, monitorId);
  // Calls to the backend need the ids from the events; 1 and 3 are the simulator's numbers on its
  // side of the socket.
  const HidDeviceId dev1 = events[0].id;
  const HidDeviceId dev3 = events[1].id;
  EXPECT_NE(dev1, dev3);

  // Input reports, in order, once the device is open: in its input descriptor.
  ASSERT_EQ(backend->open(dev1), 0);
  InputDescriptor input1(backend->inputDescriptor(dev1));
  ASSERT_EQ(sim->command("input 1 80 05 01 02 03 04 ce"), "ok input");
  // Sent before the first report is read, so both wait together; reading them back as 7 bytes and
  // then 1 shows that the descriptor keeps reports apart.
  ASSERT_EQ(sim->command("input 1 fe"), "ok input");
  EXPECT_EQ(input1.next(), Bytes({0x80, 0x05, 0x01, 0x02, 0x03, 0x04, 0xCE}));
  EXPECT_EQ(input1.next(), Bytes({0xFE}));

  // Output reports go back with the low byte of the report counter.
  const Bytes request = {0x5A, 0x01, 0x00, 0x00};
  ASSERT_EQ(backend->writeOutputReport(dev1, 0x07, request.data(), request.size()), 0);
  // The report id travels beside the data, so the pattern holds the four request bytes alone. The
  // simulator prints the id in decimal, hence 255 for the 0xFF written to device 3 below.
  EXPECT_EQ(sim->command("expect-output 1 5a010000"), "ok output 1 report-id 7");
  ASSERT_EQ(backend->open(dev3), 0);
  ASSERT_EQ(backend->writeOutputReport(dev3, 0xFF, request.data(), 2), 0);
  EXPECT_EQ(sim->command("expect-output 3 5a*"), "ok output 3 report-id 255");
  // A report that is not the expected one fails the expectation and shows what came.
  ASSERT_EQ(backend->writeOutputReport(dev3, 0, request.data(), 1), 0);
  // The failure text lists type, device, report id and data: the single byte 5a came where 5a01
  // was expected.
  EXPECT_EQ(sim->command("expect-output 3 5a01"), "fail expect-output: got O 3 0 5a");

  // Malformed messages are logged and dropped; the connection keeps working.
  ASSERT_EQ(sim->command("raw 0000"), "ok raw");
  ASSERT_EQ(sim->command("raw 0300 5a 01 02"), "ok raw");
  // 0x49 is I, for device 1. Length 2 covers only type and id, and an input needs at least one
  // byte of data.
  ASSERT_EQ(sim->command("raw 0200 49 01"), "ok raw");
  // This one is well formed, so it passes the decoder and is dropped later by the backend, which
  // knows no device 9. Its log line starts with [VHID] and not [Bridge] for that reason.
  ASSERT_EQ(sim->command("input 9 01"), "ok input");  // unknown device
  ASSERT_EQ(sim->command("input 1 77"), "ok input");
  EXPECT_EQ(input1.next(), Bytes({0x77}));
  ASSERT_EQ(sink.count(), 2u);
  // The report went straight to its descriptor; the monitor logs the
  // malformed messages in its own time.
  for (const char* line : {"[Bridge]dropped a malformed message: length 0",
                           "[Bridge]dropped a malformed message: unknown type (type 0x5a, length 3)",
                           "[Bridge]dropped a malformed message: too short (type 0x49, length 2)",
                           "[VHID]bridge input for unknown device 9 dropped"})
    EXPECT_TRUE(tessaly::test::waitUntil([&] { return logContains(line); })) << line;

  // Removal: reported, writes fail.
  ASSERT_EQ(sim->command("remove 1"), "ok remove");
  ASSERT_TRUE(sink.waitForCount(3, kWaitMs));
  EXPECT_EQ(sink.events()[2].kind, 'R');
  EXPECT_EQ(sink.events()[2].id, dev1);
  EXPECT_EQ(input1.next(), Bytes{}) << "the removed device's descriptor did not end";
  EXPECT_NE(backend->writeOutputReport(dev1, 1, request.data(), 1), 0);

  // A second attach of a present id is refused, not duplicated.
  ASSERT_EQ(sim->command("attach 3 0x1cbe 0x0117 0xff00 1"), "ok attach");
  // Closing the simulator's end removes every device it played: 3 (reported)
  // and 2 (never reported, so no event).
  ASSERT_EQ(sim->command("close"), "ok close");
  ASSERT_TRUE(sink.waitForCount(4, kWaitMs));
  events = sink.events();
  // If the second attach of 3 had been reported, it would stand here in place of the removal.
  EXPECT_EQ(events[3].kind, 'R');
  EXPECT_EQ(events[3].id, dev3);
  EXPECT_NE(backend->writeOutputReport(dev3, 1, request.data(), 1), 0);
  EXPECT_TRUE(logContains("already attached"));

  // Four in all: the attaches of 1 and 3 and their two removals. Neither device 2 nor the refused
  // attach adds one.
  EXPECT_EQ(sink.count(), 4u);
}

TEST_F(BridgeAcrossProcesses, SimulatorExitRemovesItsDevices) {
  auto sim = startSimulator(false);
  HidEventRecorder sink;
  auto backend = createBridgedHidBackend(socketPath_);
  HidMonitorThread monitor(*backend, {{0x1477, 0x1223, 0xFF01, 1}}, sink);
  ASSERT_EQ(sim->command("accept"), "ok accept");
  ASSERT_EQ(sim->command("attach 5 0x1477 0x1223 0xff01 1"), "ok attach");
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  // No close command is sent first, so the end of the connection is all the backend has to tell it
  // that device 5 is gone.
  sim.reset();  // the process ends
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  EXPECT_EQ(sink.events()[1].kind, 'R');
  EXPECT_EQ(sink.events()[1].id, sink.events()[0].id);
}

TEST_F(BridgeAcrossProcesses, UsbDevicesPlayedByAnotherProcess) {
  auto sim = startSimulator(true);
  UsbEventRecorder sink;
  auto backend = createBridgedUsbBackend(socketPath_);
  // Unlike the HID tests, nothing here provides a monitor thread: start returns, and events then
  // come on a thread other than the test's, as checked below.
  ASSERT_EQ(backend->start({0x04D8, 0x0002, 1, 0, 2}, sink), 0);
  ASSERT_EQ(sim->command("accept"), "ok accept");
  ASSERT_EQ(sim->command("attach 1 0x04d8 2"), "ok attach");
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  const auto attached = sink.events()[0];
  EXPECT_EQ(attached.kind, 'A');
  EXPECT_EQ(attached.usbInfo.vendorId, 0x04D8);
  EXPECT_EQ(attached.usbInfo.productId, 2);
  EXPECT_NE(attached.thread, std::this_thread::get_id());
  const UsbDeviceId dev = attached.id;
  ASSERT_EQ(backend->open(dev), 0);

  // Bulk-out reaches the simulator.
  const std::uint8_t start[4] = {0x16, 0xFF, 0xFF, 0x14};
  // bulkWrite returns the number of bytes written, here 4, whereas writeOutputReport returns 0 on
  // success.
  EXPECT_EQ(backend->bulkWrite(dev, 2, start, 4, 100), 4);
  EXPECT_EQ(sim->command("expect-bulkout 1 2 16ffff14"), "ok bulkout 1 endpoint 2");
  const std::uint8_t rate[4] = {0x18, 0x05, 0x00, 0x1D};
  EXPECT_EQ(backend->bulkWrite(dev, 2, rate, 4, 100), 4);
  EXPECT_EQ(sim->command("next-output"), "ok W 1 2 1805001d");

  // Bulk-in data is read back; a short read times out with 0.
  ASSERT_EQ(sim->command("bulkin 1 1 ff 96 20 00 00 00 00 00"), "ok bulkin");
  std::uint8_t reply[8] = {};
  // The command's first two numbers are device and endpoint; the eight bytes after them are the
  // data, so the read returns 8 and fills the buffer exactly.
  ASSERT_EQ(backend->bulkRead(dev, 1, reply, sizeof reply, kWaitMs), 8);
  EXPECT_EQ(reply[1], 0x96);
  EXPECT_EQ(backend->bulkRead(dev, 1, reply, sizeof reply, 20), 0);

  // A malformed message is dropped; the next data still arrives.
  ASSERT_EQ(sim->command("raw 0300 49 01 01"), "ok raw");
  // 0x57 is W, which a USB bridge knows, but only toward the simulator. Reaching the service it is
  // logged as an unknown type, not as one going the wrong way.
  ASSERT_EQ(sim->command("raw 0200 57 01"), "ok raw");
  ASSERT_EQ(sim->command("bulkin 1 1 aa"), "ok bulkin");
  ASSERT_EQ(backend->bulkRead(dev, 1, reply, sizeof reply, kWaitMs), 1);
  EXPECT_EQ(reply[0], 0xAA);
  // On USB an input needs an endpoint and then data, so length 3 is too short. A HID bridge would
  // take the same bytes as a report of one byte.
  EXPECT_TRUE(logContains("[Bridge]dropped a malformed message: too short (type 0x49, length 3)"));
  EXPECT_TRUE(logContains("[Bridge]dropped a malformed message: unknown type (type 0x57, length 2)"));

  // Removal ends a waiting read with -1.
  auto pending = std::async(std::launch::async, [&] {
    std::uint8_t buffer[8];
    // The limit of 30 s is well above kWaitMs, so an answer within 5 s cannot come from the read
    // timing out, and a timeout would give 0 and not -1.
    return backend->bulkRead(dev, 1, buffer, sizeof buffer, 30000);
  });
  // The read may not have started yet when the removal arrives. The result must be -1 either way,
  // since a read on a device already gone fails too.
  ASSERT_EQ(sim->command("remove 1"), "ok remove");
  ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  EXPECT_EQ(pending.get(), -1);
  ASSERT_TRUE(sink.waitForCount(2, kWaitMs));
  EXPECT_EQ(sink.events()[1].kind, 'R');
  EXPECT_EQ(backend->bulkWrite(dev, 2, start, 4, 100), -1);

  // Closing the simulator removes the rest.
  ASSERT_EQ(sim->command("attach 4 0x04d8 2"), "ok attach");
  ASSERT_TRUE(sink.waitForCount(3, kWaitMs));
  const UsbDeviceId dev4 = sink.events()[2].id;
  ASSERT_EQ(backend->open(dev4), 0);
  ASSERT_EQ(sim->command("close"), "ok close");
  ASSERT_TRUE(sink.waitForCount(4, kWaitMs));
  EXPECT_EQ(sink.events()[3].kind, 'R');
  EXPECT_EQ(sink.events()[3].id, dev4);
  // -1 tells a removed device from one that merely has no data, for which the read gives 0 after
  // its 10 ms.
  EXPECT_EQ(backend->bulkRead(dev4, 1, reply, sizeof reply, 10), -1);
  backend->stop();
}

TEST_F(BridgeAcrossProcesses, FailedConnectLeavesABackendWithoutDevices) {
  const std::string nowhere = root_.path().toStdString() + "/nobody.sock";
  HidEventRecorder sink;
  UsbEventRecorder usbSink;
  auto hid = createBridgedHidBackend(nowhere);
  auto usb = createBridgedUsbBackend(nowhere);
  {
    // The inner scope ends the monitor before the event counts are read, so no late HID event can
    // slip in after the check.
    HidMonitorThread monitor(*hid, {{0x1CBE, 0x0117, 0xFF00, 1}}, sink);
    // A failed connect is not returned as an error: start still gives 0, and the backend behaves
    // as one with no devices, so opening an id gives -ENODEV. Only the log tells of the failure.
    EXPECT_EQ(usb->start({0x04D8, 0x0002, 1, 0, 2}, usbSink), 0);
    EXPECT_EQ(hid->open(1), -ENODEV);
  }
  usb->stop();
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(usbSink.count(), 0u);
  EXPECT_TRUE(logContains("[VHID]bridge connect to"));
  EXPECT_TRUE(logContains("[VUSB]bridge connect to"));
}

// ------------------------------------------------------------------ firmware behind the bridge

// The same kind of firmware as the in-process tests use, here behind the
// socket: answers every output report with report id + bytes reversed.
class EchoFirmware : public tessaly::sim::HidFirmware {
 public:
  HidDeviceInfo info() const override {
    HidDeviceInfo i;
    i.vendorId = 0x1CBE;
    i.productId = 0x0114;
    i.usagePage = 0xFF00;
    i.usage = 1;
    return i;
  }
  // Report id 0x81 with 10 20 30 is answered by 81 30 20 10. The id in front shows that it crossed
  // the socket too, and the reversal that the bytes were handled and not just passed back.
  void onOutputReport(std::uint8_t reportId, const Bytes& report) override {
    Bytes reply(report.rbegin(), report.rend());
    reply.insert(reply.begin(), reportId);
    sendInput(reply);
  }
};

TEST_F(BridgeAcrossProcesses, FirmwarePluggedIntoBridgeServer) {
  BridgeServer server(BridgeKind::Hid);
  ASSERT_TRUE(server.listen(socketPath_)) << server.lastError();
  HidEventRecorder sink;
  auto backend = createBridgedHidBackend(socketPath_);
  // One thread plays both ends here, so the order matters: listen, create the backend, then accept
  // the connection it made.
  ASSERT_TRUE(server.accept(kWaitMs)) << server.lastError();
  // Held by pointer so that the test can end the monitor further down while the backend and the
  // open device stay in use.
  auto monitor = std::make_unique<HidMonitorThread>(*backend, std::vector<HidMatchRule>{{0x1CBE, 0x0114, 0xFF00, 1}}, sink);

  auto firmware = std::make_shared<EchoFirmware>();
  ASSERT_TRUE(server.plug(3, firmware));
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  const HidDeviceId id = sink.events()[0].id;
  ASSERT_EQ(backend->open(id), 0);
  InputDescriptor input(backend->inputDescriptor(id));
  const std::uint8_t request[3] = {0x10, 0x20, 0x30};
  ASSERT_EQ(backend->writeOutputReport(id, 0x81, request, 3), 0);
  EXPECT_EQ(input.next(), Bytes({0x81, 0x30, 0x20, 0x10}));

  // The simulator writes into the input channel the open passed it: with the
  // service's monitor thread gone, a report still reaches the opener.
  monitor.reset();
  ASSERT_TRUE(firmware->sendInput(Bytes{0x55, 0x66}));
  EXPECT_EQ(input.next(), Bytes({0x55, 0x66})) << "the report went by the monitor thread";

  // The service side closing is seen by the simulator.
  backend.reset();
  EXPECT_TRUE(server.waitForDisconnect(kWaitMs));
  EXPECT_FALSE(server.connected());
}

TEST_F(BridgeAcrossProcesses, ServerQueuesOutputOfDevicesWithoutFirmware) {
  BridgeServer server(BridgeKind::Usb);
  ASSERT_TRUE(server.listen(socketPath_));
  UsbEventRecorder sink;
  auto backend = createBridgedUsbBackend(socketPath_);
  ASSERT_TRUE(server.accept(kWaitMs));
  ASSERT_EQ(backend->start({0x04D8, 0x0002, 1, 0, 2}, sink), 0);
  // attach, unlike plug, puts no firmware behind the device, so what is written to it stays queued
  // in the server until waitForOutput takes it.
  ASSERT_TRUE(server.attach(6, 0x04D8, 2));
  ASSERT_TRUE(sink.waitForCount(1, kWaitMs));
  const UsbDeviceId id = sink.events()[0].id;
  ASSERT_EQ(backend->open(id), 0);
  for (std::uint8_t i = 0; i < 3; ++i) {
    // The second byte numbers the writes, so the loop below proves their order as well as their
    // arrival.
    const std::uint8_t data[2] = {0x19, i};
    ASSERT_EQ(backend->bulkWrite(id, 2, data, 2, 100), 2);
  }
  for (std::uint8_t i = 0; i < 3; ++i) {
    const auto m = server.waitForOutput(kWaitMs);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->type, 'W');
    EXPECT_EQ(m->id, 6);
    EXPECT_EQ(m->endpoint, 2);
    EXPECT_EQ(m->data, Bytes({0x19, i}));
  }
  // Shows that three writes gave just three messages. The wait is short because a passing run has
  // to sit through all of it.
  EXPECT_FALSE(server.waitForOutput(10).has_value());
  backend->stop();
}

}  // namespace
