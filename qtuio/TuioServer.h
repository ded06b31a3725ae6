#pragma once
// A small TUIO 1.1 server: cursors of the "/tuio/2Dcur" profile sent as OSC
// bundles over UDP (oscpack), plus the empty "/tuio/2Dobj" profile.
//
// A frame is initFrame(), any number of add/update/remove calls, then
// commitFrame(). A frame with changes sends "alive", one "set" per added or
// moved cursor and "fseq"; an unchanged frame repeats the cursor bundle (without
// "set") at most once per whole second, and the object bundle follows once per
// whole second. A server with a target sends an empty cursor bundle and an
// empty object bundle at construction and destruction. The class is not
// thread-safe; its owner serialises calls.

#include <list>
#include <memory>

class UdpTransmitSocket;
namespace osc {
class OutboundPacketStream;
}

namespace TUIO {

// Seconds and microseconds of wall-clock time.
class TuioTime {
 public:
  TuioTime() = default;
  TuioTime(long seconds, long microSeconds);

  long getSeconds() const { return m_seconds; }
  long getMicroseconds() const { return m_microSeconds; }
  // Difference this - other in seconds.
  double secondsSince(const TuioTime& other) const;
  bool operator==(const TuioTime& other) const {
    return m_seconds == other.m_seconds && m_microSeconds == other.m_microSeconds;
  }

  // The current time; no session start is kept, so this is the wall clock
  // (or the clock a test installed).
  static TuioTime getSessionTime();

 private:
  long m_seconds = 0;
  long m_microSeconds = 0;
};

// Tests replace the session clock to drive the once-a-second bundles without
// waiting; nullptr restores the wall clock.
using SessionClock = TuioTime (*)();
void setSessionClockForTesting(SessionClock clock);

class TuioCursor {
 public:
  long getSessionID() const { return m_sessionId; }
  float getX() const { return m_x; }
  float getY() const { return m_y; }
  float getXSpeed() const { return m_xSpeed; }
  float getYSpeed() const { return m_ySpeed; }
  float getMotionAccel() const { return m_motionAccel; }
  TuioTime getTuioTime() const { return m_time; }

 private:
  friend class TuioServer;
  TuioCursor(long sessionId, float x, float y, TuioTime time, long frame)
      : m_sessionId(sessionId), m_x(x), m_y(y), m_time(time), m_modifiedFrame(frame) {}

  long m_sessionId;
  float m_x;
  float m_y;
  float m_xSpeed = 0.0f;
  float m_ySpeed = 0.0f;
  float m_motionAccel = 0.0f;
  TuioTime m_time;
  long m_modifiedFrame;  // the frame in which it was added or last moved
};

// True for a dotted IPv4 address ("a.b.c.d"); a host name is false.
bool isDottedIPv4(const char* host);

class TuioServer {
 public:
  // A server without a target: it keeps frames and cursors but never sends.
  TuioServer();
  // Towards host (a dotted IPv4 address) and port, packets of up to 1500
  // bytes. A host that is not such an address (no name is looked up) or a
  // socket that cannot be made prints "could not create socket"; the server
  // then works but sends nothing.
  TuioServer(const char* host, int port);
  virtual ~TuioServer();

  TuioServer(const TuioServer&) = delete;
  TuioServer& operator=(const TuioServer&) = delete;

  void initFrame(TuioTime time);
  TuioCursor* addTuioCursor(float x, float y);
  void updateTuioCursor(TuioCursor* cursor, float x, float y);
  void removeTuioCursor(TuioCursor* cursor);
  void commitFrame();

  long getFrameID() const { return m_frame; }
  // True when a UDP socket towards the target exists.
  bool isConnected() const { return m_socket != nullptr; }

 private:
  void sendEmptyBundles();
  void sendCursorBundle(bool withSet);
  void sendObjectBundle();
  void addAlive(osc::OutboundPacketStream& p);
  void addFseq(osc::OutboundPacketStream& p, long frame);
  void send(const osc::OutboundPacketStream& p);
  bool owns(const TuioCursor* cursor) const;

  std::unique_ptr<UdpTransmitSocket> m_socket;
  std::unique_ptr<char[]> m_buffer;
  int m_packetSize = 0;

  std::list<TuioCursor*> m_cursors;  // in the order they were added
  long m_nextSessionId = 0;
  long m_frame = -1;  // the first initFrame makes it 0
  TuioTime m_frameTime;
  bool m_frameChanged = false;
  long m_lastCursorSecond = 0;
  long m_lastObjectSecond = 0;
};

}  // namespace TUIO
