#include "qtuio/QTuioServer.h"

#include <cmath>
#include <exception>

#include "Base/DebugLog.h"

QTuioServer::QTuioServer() : TUIO::TuioServer(), QThread(nullptr) {}

QTuioServer::~QTuioServer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The active target gets its empty bundles before the default sender's.
  stopLocked();
}

bool QTuioServer::isStarted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_started;
}

void QTuioServer::startServer(const char* host, int port) {
  if (host == nullptr || port < 1 || port > 65535) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO target refused (host %s, port %d)",
                   host ? host : "(null)", port);
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_shutDown) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO server already shut down by the quit, start towards %s:%d refused",
                   host, port);
    return;
  }
  if (m_started) return;
  try {
    m_server.reset(new TUIO::TuioServer(host, port));
  } catch (const std::exception& e) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO server towards %s:%d not created: %s", host, port,
                   e.what());
    return;
  }
  m_started = true;
}

void QTuioServer::stopServer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  stopLocked();
}

void QTuioServer::shutdown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  stopLocked();
  m_shutDown = true;
}

void QTuioServer::stopLocked() {
  if (!m_started) return;
  // Its destruction sends the empty bundles; the cursors below belonged to it.
  m_server.reset();
  m_started = false;
  m_cursors.clear();
  m_alive.clear();
  m_x.clear();
  m_y.clear();
}

void QTuioServer::ProcessTouchCursors(tagTouchPoint* points, int n) {
  // Waits for a start or stop in progress rather than dropping the frame, so a
  // final frame of lifted contacts is not lost.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) return;
  if (points == nullptr) n = 0;
  try {
    beginTuioFrame();
    QSet<int> current;
    for (int i = 0; i < n; ++i) {
      const int id = points[i].nID;
      if (current.contains(id)) continue;
      // A client cannot make sense of NaN or infinity: such a record is not
      // sent, and a cursor it belongs to stays where it was.
      if (!std::isfinite(points[i].fX) || !std::isfinite(points[i].fY)) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "contact %d with a non-finite position refused", id);
        if (m_alive.contains(id)) current.insert(id);
        continue;
      }
      if (m_alive.contains(id)) {
        updateTouchPoint(id, points[i].fX, points[i].fY);
      } else {
        addTouchPoint(id, points[i].fX, points[i].fY);
      }
      current.insert(id);
    }
    for (int id : m_alive) {
      if (!current.contains(id)) removeTouchPoint(id);
    }
    m_alive = current;
    endTuioFrame();
  } catch (const std::exception& e) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO frame failed: %s", e.what());
  }
}

void QTuioServer::beginTuioFrame() { m_server->initFrame(TUIO::TuioTime::getSessionTime()); }

void QTuioServer::endTuioFrame() { m_server->commitFrame(); }

void QTuioServer::addTouchPoint(int id, float x, float y) {
  m_x[id] = x;
  m_y[id] = y;
  m_cursors[id] = m_server->addTuioCursor(x, y);
}

void QTuioServer::updateTouchPoint(int id, float x, float y) {
  if (!isMoving(id, x, y)) return;
  m_x[id] = x;
  m_y[id] = y;
  m_server->updateTuioCursor(m_cursors.value(id, nullptr), x, y);
}

void QTuioServer::removeTouchPoint(int id) {
  m_x.remove(id);
  m_y.remove(id);
  m_server->removeTuioCursor(m_cursors.value(id, nullptr));
  m_cursors.remove(id);
}

bool QTuioServer::isMoving(int id, float x, float y) const {
  const float dx = x - m_x.value(id);
  const float dy = y - m_y.value(id);
  const float sum = dx * dx + dy * dy;
  if (std::isnan(sum)) return false;
  return sum > 0.00001f;
}
