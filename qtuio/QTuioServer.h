#pragma once
// The service's TUIO output: turns each list of touch points handed over by a
// multi-touch board's receive thread into one TUIO frame of cursors for the
// started target. The inherited TUIO server part is the default sender towards
// 127.0.0.1:3333, used only for its empty bundles at construction and
// destruction; touch data goes to the server made by startServer().

#include <QMap>
#include <QSet>
#include <QThread>

#include <memory>
#include <mutex>

#include "Base/DeviceRecords.h"
#include "qtuio/TuioServer.h"

class QTuioServer : public TUIO::TuioServer, public QThread {
 public:
  QTuioServer();
  ~QTuioServer() override;

  // Starts sending towards host:port; a started server keeps its target. A port
  // outside 1..65535 or a null host is refused with a log line.
  void startServer(const char* host, int port);
  // Deletes the active server (it sends its empty bundles) and forgets every
  // cursor. Nothing happens while stopped.
  void stopServer();
  // One frame from the first n records: ids seen in the previous frame are
  // moved (when they moved far enough), new ids are added, missing ids are
  // removed. n of 0 or less removes every cursor. Nothing happens while stopped.
  // A repeated id within one call is taken once, at its first record. A record
  // with a non-finite position is refused (its cursor, if any, stays).
  void ProcessTouchCursors(tagTouchPoint* points, int n);

  // The quit's stop, after the receive threads have ended: stops the server
  // and refuses every later start, so nothing sends through it again.
  void shutdown();

  bool isStarted() const;

 private:
  void beginTuioFrame();
  void endTuioFrame();
  void addTouchPoint(int id, float x, float y);
  void updateTouchPoint(int id, float x, float y);
  void removeTouchPoint(int id);
  bool isMoving(int id, float x, float y) const;
  void stopLocked();

  // Held for each whole frame, start and stop: receive threads and the GUI
  // thread call in without any ordering of their own.
  mutable std::mutex m_mutex;
  std::unique_ptr<TUIO::TuioServer> m_server;
  QMap<int, TUIO::TuioCursor*> m_cursors;
  QSet<int> m_alive;
  QMap<int, float> m_x;
  QMap<int, float> m_y;
  bool m_started = false;
  bool m_shutDown = false;
};
