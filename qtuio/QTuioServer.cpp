/*
 * Compares the ids in a board's touch list with the ids alive after its previous frame, and turns
 * the difference into add, update and remove calls on the running server. Public methods take the
 * mutex, which is not recursive, so the private helpers rely on their caller holding it. Each
 * frame opens with beginTuioFrame and closes with endTuioFrame; only the latter sends. BoardFrame
 * holds plain pointers to cursors that the server owns, so its entries must go whenever the server
 * does.
 */
#include "qtuio/QTuioServer.h"

#include <cmath>
#include <exception>

#include "Base/DebugLog.h"

QTuioServer::QTuioServer() : TUIO::TuioServer(), QThread(nullptr) {}

QTuioServer::~QTuioServer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  stopLocked();
}

bool QTuioServer::isStarted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_started;
}

bool QTuioServer::startServer(const char* host, int port) {
  if (host == nullptr || port < 1 || port > 65535) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO target refused (host %s, port %d)",
                   host ? host : "(null)", port);
    return false;
  }
  if (!TUIO::isDottedIPv4(host)) {
    // A name would be looked up here, on the GUI thread, for as long as the
    // resolver takes; the target is given as an address instead.
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO target %s is not a dotted IPv4 address, not started", host);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_shutDown) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO server already shut down by the quit, start towards %s:%d refused",
                   host, port);
    return false;
  }
  if (m_started) return true;
  // A socket that cannot be opened does not throw here: the server logs it and lives on without
  // one, so the start still counts as done.
  try {
    m_server.reset(new TUIO::TuioServer(host, port));
  } catch (const std::exception& e) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO server towards %s:%d not created: %s", host, port,
                   e.what());
    return false;
  }
  m_started = true;
  return true;
}

void QTuioServer::stopServer() {
  std::lock_guard<std::mutex> lock(m_mutex);
  stopLocked();
}

// The flag is set under the lock that startServer checks it with, so a start waiting for this stop
// is refused afterwards.
void QTuioServer::shutdown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  stopLocked();
  m_shutDown = true;
}

void QTuioServer::allowStartsAfterShutdownForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shutDown = false;
}

// Expects m_mutex held. Repeating it does nothing, as when the destructor follows shutdown.
void QTuioServer::stopLocked() {
  if (!m_started) return;
  // Its destruction sends the empty bundles; the cursors below belonged to it.
  m_server.reset();
  m_started = false;
  m_boards.clear();
}

void QTuioServer::ProcessTouchCursors(int board, tagTouchPoint* points, int n) {
  // Waits for a start or stop in progress rather than dropping the frame, so a
  // final frame of lifted contacts is not lost.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) return;
  if (points == nullptr) n = 0;
  BoardFrame& state = m_boards[board];
  try {
    beginTuioFrame();
    // Ids accepted so far, which become the next alive set. With 1 and 2 alive and records for 2
    // and 3, 2 is updated, 3 added and 1 removed.
    QSet<int> current;
    for (int i = 0; i < n; ++i) {
      const int id = points[i].nID;
      if (current.contains(id)) continue;
      // A client cannot make sense of NaN or infinity: such a record is not
      // sent, and a cursor it belongs to stays where it was.
      if (!std::isfinite(points[i].fX) || !std::isfinite(points[i].fY)) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "contact %d with a non-finite position refused", id);
        // Counting the id as present keeps the removal loop from ending its cursor. An unknown id
        // is not counted, so a later finite record of it can still add it.
        if (state.alive.contains(id)) current.insert(id);
        continue;
      }
      if (state.alive.contains(id)) {
        updateTouchPoint(state, id, points[i].fX, points[i].fY);
      } else {
        addTouchPoint(state, id, points[i].fX, points[i].fY);
      }
      current.insert(id);
    }
    // Safe to iterate because removeTouchPoint leaves alive untouched.
    for (int id : state.alive) {
      if (!current.contains(id)) removeTouchPoint(state, id);
    }
    state.alive = current;
    endTuioFrame();
  } catch (const std::exception& e) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO frame failed: %s", e.what());
  }
  if (state.alive.isEmpty()) m_boards.remove(board);
}

void QTuioServer::endBoard(int board) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started) return;
  auto it = m_boards.find(board);
  if (it == m_boards.end()) return;
  if (!it->alive.isEmpty()) {
    try {
      beginTuioFrame();
      for (int id : it->alive) removeTouchPoint(*it, id);
      endTuioFrame();
    } catch (const std::exception& e) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO end of board %d failed: %s", board, e.what());
    }
  }
  m_boards.erase(it);
}

void QTuioServer::beginTuioFrame() { m_server->initFrame(TUIO::TuioTime::getSessionTime()); }

void QTuioServer::endTuioFrame() { m_server->commitFrame(); }

void QTuioServer::addTouchPoint(BoardFrame& board, int id, float x, float y) {
  board.x[id] = x;
  board.y[id] = y;
  board.cursors[id] = m_server->addTuioCursor(x, y);
}

void QTuioServer::updateTouchPoint(BoardFrame& board, int id, float x, float y) {
  // The stored position stays when a move is too small, so slow drift adds up: 0.002 is held back,
  // a second 0.002 is sent.
  if (!isMoving(board, id, x, y)) return;
  board.x[id] = x;
  board.y[id] = y;
  m_server->updateTuioCursor(board.cursors.value(id, nullptr), x, y);
}

void QTuioServer::removeTouchPoint(BoardFrame& board, int id) {
  board.x.remove(id);
  board.y.remove(id);
  // The pointer is read from the map here, so its entry goes last.
  m_server->removeTuioCursor(board.cursors.value(id, nullptr));
  board.cursors.remove(id);
}

bool QTuioServer::isMoving(const BoardFrame& board, int id, float x, float y) {
  const float dx = x - board.x.value(id);
  const float dy = y - board.y.value(id);
  const float sum = dx * dx + dy * dy;
  if (std::isnan(sum)) return false;
  // Squared distance against a squared limit: about 0.0032 in position units.
  return sum > 0.00001f;
}
