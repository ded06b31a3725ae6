/*
 * Keeps the live cursors and sends them as OSC bundles over UDP to one target. A frame runs from
 * initFrame through the cursor calls to commitFrame; the frame number stamps changed cursors, and
 * the commit sends "set" messages for those stamped with it. Cursor bundles also carry the full
 * alive list, from which a client learns of removals. Nothing here locks the cursor list or the
 * buffer, so callers must serialise their calls.
 */
#include "qtuio/TuioServer.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>

#include <ip/UdpSocket.h>
#include <osc/OscOutboundPacketStream.h>

#include "Base/DebugLog.h"

namespace TUIO {

namespace {

// Null means the system clock. Atomic, since getSessionTime may run on another thread than the one
// setting it.
std::atomic<SessionClock> g_sessionClock{nullptr};

constexpr const char* kCursorProfile = "/tuio/2Dcur";
constexpr const char* kObjectProfile = "/tuio/2Dobj";
constexpr int kTargetPacketSize = 1500;
// A "set" message (56 bytes) and the closing "fseq" (32 bytes) must still fit.
constexpr std::size_t kMinRoomPerCursor = 88;

// A dotted IPv4 host as an address in host byte order.
bool parseIPv4(const char* host, unsigned long& address) {
  in_addr in{};
  // inet_pton takes four decimal parts only, so names and short forms such as 127.1 fail without a
  // lookup.
  if (host == nullptr || inet_pton(AF_INET, host, &in) != 1) return false;
  address = ntohl(in.s_addr);
  return true;
}

}  // namespace

bool isDottedIPv4(const char* host) {
  unsigned long address = 0;
  return parseIPv4(host, address);
}

TuioTime::TuioTime(long seconds, long microSeconds) : m_seconds(seconds), m_microSeconds(microSeconds) {
  // Keep microseconds within 0..999999.
  m_seconds += m_microSeconds / 1000000;
  m_microSeconds %= 1000000;
  // The remainder keeps the sign of the input: 5 s and -250000 µs become 4 s and 750000 µs.
  if (m_microSeconds < 0) {
    m_microSeconds += 1000000;
    m_seconds -= 1;
  }
}

double TuioTime::secondsSince(const TuioTime& other) const {
  return static_cast<double>(m_seconds - other.m_seconds) +
         static_cast<double>(m_microSeconds - other.m_microSeconds) / 1e6;
}

TuioTime TuioTime::getSessionTime() {
  if (SessionClock clock = g_sessionClock.load()) return clock();
  timeval tv;
  gettimeofday(&tv, nullptr);
  return TuioTime(tv.tv_sec, tv.tv_usec);
}

void setSessionClockForTesting(SessionClock clock) { g_sessionClock.store(clock); }

TuioServer::TuioServer() = default;

TuioServer::~TuioServer() {
  // Runs while socket and buffer still exist, and catches its own exceptions, which must not leave
  // a destructor.
  if (m_socket) sendEmptyBundles();
  for (TuioCursor* cursor : m_cursors) delete cursor;
  m_cursors.clear();
}

TuioServer::TuioServer(const char* host, int port) {
  m_packetSize = kTargetPacketSize;
  m_buffer.reset(new char[kTargetPacketSize]);
  const long now = TuioTime::getSessionTime().getSeconds();
  m_lastCursorSecond = now;
  m_lastObjectSecond = now;

  unsigned long address = 0;
  if (port < 1 || port > 65535 || !parseIPv4(host, address)) {
    // Never fall back to a default address: such a target gets nothing.
    printf("could not create socket\n");
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO target (%s:%d) not usable, nothing is sent",
                   host ? host : "(null)", port);
  } else {
    try {
      m_socket.reset(new UdpTransmitSocket(IpEndpointName(address, port)));
    } catch (const std::exception& e) {
      printf("could not create socket\n");
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO socket towards %s:%d failed: %s", host, port,
                     e.what());
      m_socket.reset();
    }
  }
  // Needs the buffer allocated above. The empty alive lists tell a client that nothing is down
  // before the first frame.
  sendEmptyBundles();
}

void TuioServer::initFrame(TuioTime time) {
  ++m_frame;
  m_frameTime = time;
  m_frameChanged = false;
}

// The server owns the cursor; the pointer holds until removeTuioCursor or the server's end.
// Session ids count up, so a contact that returns gets a new one.
TuioCursor* TuioServer::addTuioCursor(float x, float y) {
  auto* cursor = new TuioCursor(m_nextSessionId++, x, y, m_frameTime, m_frame);
  m_cursors.push_back(cursor);
  m_frameChanged = true;
  return cursor;
}

void TuioServer::updateTuioCursor(TuioCursor* cursor, float x, float y) {
  if (cursor == nullptr || !owns(cursor)) return;
  if (cursor->m_modifiedFrame == m_frame) return;  // one change per cursor and frame
  const double dt = m_frameTime.secondsSince(cursor->m_time);
  // Two frames may share a time, and the system clock may step back. Speeds then keep their old
  // values while the position is still taken.
  if (dt > 0.0) {
    const float oldSpeed = std::sqrt(cursor->m_xSpeed * cursor->m_xSpeed + cursor->m_ySpeed * cursor->m_ySpeed);
    cursor->m_xSpeed = static_cast<float>((x - cursor->m_x) / dt);
    cursor->m_ySpeed = static_cast<float>((y - cursor->m_y) / dt);
    const float newSpeed = std::sqrt(cursor->m_xSpeed * cursor->m_xSpeed + cursor->m_ySpeed * cursor->m_ySpeed);
    // Change of speed, not of direction: from 3 to 5 units per second within 0.01 s gives 200,
    // slowing down gives a negative value, a turn at equal speed gives 0.
    cursor->m_motionAccel = static_cast<float>((newSpeed - oldSpeed) / dt);
  }
  cursor->m_x = x;
  cursor->m_y = y;
  cursor->m_time = m_frameTime;
  cursor->m_modifiedFrame = m_frame;
  m_frameChanged = true;
}

void TuioServer::removeTuioCursor(TuioCursor* cursor) {
  if (cursor == nullptr) return;
  // The pointer is compared before it is read, so one not in the list is ignored.
  auto it = std::find(m_cursors.begin(), m_cursors.end(), cursor);
  if (it == m_cursors.end()) return;
  m_cursors.erase(it);
  delete cursor;
  // A removal has no message of its own; this flag makes the commit send an alive list without the
  // id.
  m_frameChanged = true;
}

bool TuioServer::owns(const TuioCursor* cursor) const {
  return std::find(m_cursors.begin(), m_cursors.end(), cursor) != m_cursors.end();
}

void TuioServer::commitFrame() {
  try {
    // A quiet frame sends the alive list only when the whole second has advanced, so 100.9 to
    // 101.0 is enough. Changed frames leave m_lastCursorSecond alone, so the first quiet frame
    // after a long movement may send at once.
    if (m_frameChanged) {
      sendCursorBundle(true);
    } else if (m_frameTime.getSeconds() > m_lastCursorSecond) {
      sendCursorBundle(false);
      // Set after sending, so a bundle that threw is tried again at the next quiet frame.
      m_lastCursorSecond = m_frameTime.getSeconds();
    }
    if (m_frameTime.getSeconds() > m_lastObjectSecond) {
      sendObjectBundle();
      m_lastObjectSecond = m_frameTime.getSeconds();
    }
  } catch (const std::exception& e) {
    // A frame that cannot be encoded or sent is dropped; later frames go on.
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO frame %ld not sent: %s", m_frame, e.what());
  }
  m_frameChanged = false;
}

void TuioServer::addAlive(osc::OutboundPacketStream& p) {
  p << osc::BeginMessage(kCursorProfile) << "alive";
  for (const TuioCursor* cursor : m_cursors) p << static_cast<osc::int32>(cursor->m_sessionId);
  p << osc::EndMessage;
}

void TuioServer::addFseq(osc::OutboundPacketStream& p, long frame) {
  p << osc::BeginMessage(kCursorProfile) << "fseq" << static_cast<osc::int32>(frame) << osc::EndMessage;
}

void TuioServer::sendCursorBundle(bool withSet) {
  osc::OutboundPacketStream p(m_buffer.get(), m_packetSize);
  p << osc::BeginBundleImmediate;
  addAlive(p);
  if (withSet) {
    for (const TuioCursor* cursor : m_cursors) {
      if (cursor->m_modifiedFrame != m_frame) continue;
      // With 24 changed cursors, bundle header and alive list take 164 bytes and 23 "set" messages
      // bring it to 1452. The 48 left are below 88, so the last cursor opens a second bundle.
      if (p.Capacity() - p.Size() < kMinRoomPerCursor) {
        // Both parts carry the same frame number, and the alive list is repeated in full, so a
        // client does not take cursors of the other part for removed.
        addFseq(p, m_frame);
        p << osc::EndBundle;
        send(p);
        p.Clear();
        p << osc::BeginBundleImmediate;
        addAlive(p);
      }
      p << osc::BeginMessage(kCursorProfile) << "set" << static_cast<osc::int32>(cursor->m_sessionId)
        << cursor->m_x << cursor->m_y << cursor->m_xSpeed << cursor->m_ySpeed << cursor->m_motionAccel
        << osc::EndMessage;
    }
  }
  addFseq(p, m_frame);
  p << osc::EndBundle;
  send(p);
}

// No objects are tracked, so the alive list is empty.
void TuioServer::sendObjectBundle() {
  osc::OutboundPacketStream p(m_buffer.get(), m_packetSize);
  p << osc::BeginBundleImmediate;
  p << osc::BeginMessage(kObjectProfile) << "alive" << osc::EndMessage;
  p << osc::BeginMessage(kObjectProfile) << "fseq" << static_cast<osc::int32>(m_frame) << osc::EndMessage;
  p << osc::EndBundle;
  send(p);
}

void TuioServer::sendEmptyBundles() {
  try {
    for (const char* profile : {kCursorProfile, kObjectProfile}) {
      osc::OutboundPacketStream p(m_buffer.get(), m_packetSize);
      p << osc::BeginBundleImmediate;
      p << osc::BeginMessage(profile) << "alive" << osc::EndMessage;
      // In TUIO, -1 marks a bundle outside the running frame count, so a client does not discard
      // it as late.
      p << osc::BeginMessage(profile) << "fseq" << static_cast<osc::int32>(-1) << osc::EndMessage;
      p << osc::EndBundle;
      send(p);
    }
  } catch (const std::exception& e) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO empty bundles not sent: %s", e.what());
  }
}

void TuioServer::send(const osc::OutboundPacketStream& p) {
  // Without a socket, frames are still built and then dropped here.
  if (!m_socket) return;
  m_socket->Send(p.Data(), p.Size());
}

}  // namespace TUIO
