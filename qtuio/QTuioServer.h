#pragma once
// The service's TUIO output: turns each list of touch points handed over by a
// multi-touch board's receive thread into one TUIO frame of cursors for the
// started target. Each board keeps its own frame state (its alive set and its
// cursors), so the frames of two boards never end each other's cursors; all
// boards share the active server, whose session ids are unique across them.
// The inherited TUIO server part has no target: nothing is sent while the
// output is stopped.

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

  // Starts sending towards host:port and returns true, also when already
  // started (a started server keeps its target). A null host, a host that is
  // not a dotted IPv4 address (no name is looked up on the caller's thread)
  // or a port outside 1..65535 is refused with a log line: false.
  bool startServer(const char* host, int port);
  // Deletes the active server (it sends its empty bundles) and forgets every
  // cursor. Nothing happens while stopped.
  void stopServer();
  // One frame of the board from the first n records: ids seen in the board's
  // previous frame are moved (when they moved far enough), new ids are added,
  // the board's missing ids are removed; other boards' cursors stay. n of 0 or
  // less removes every cursor of the board. Nothing happens while stopped.
  // A repeated id within one call is taken once, at its first record. A record
  // with a non-finite position is refused (its cursor, if any, stays).
  // board is the registry slot of the board whose report it is.
  void ProcessTouchCursors(int board, tagTouchPoint* points, int n);
  // Ends every cursor of the board with a frame whose alive set no longer
  // holds them: its thread ended, its contacts were lifted by time, or its
  // contacts now go to the pointer. Nothing when it has none or while stopped.
  void endBoard(int board);

  // The quit's stop, after the receive threads have ended: stops the server
  // and refuses every later start, so nothing sends through it again.
  void shutdown();
  // Tests that quit and then go on in the same process: starts are taken
  // again.
  void allowStartsAfterShutdownForTesting();

  bool isStarted() const;

 private:
  // One board's frame state: between frames the keys of cursors, x and y are
  // exactly alive.
  struct BoardFrame {
    QMap<int, TUIO::TuioCursor*> cursors;
    QSet<int> alive;
    QMap<int, float> x;
    QMap<int, float> y;
  };

  void beginTuioFrame();
  void endTuioFrame();
  void addTouchPoint(BoardFrame& board, int id, float x, float y);
  void updateTouchPoint(BoardFrame& board, int id, float x, float y);
  void removeTouchPoint(BoardFrame& board, int id);
  static bool isMoving(const BoardFrame& board, int id, float x, float y);
  void stopLocked();

  // Held for each whole frame, start and stop: receive threads and the GUI
  // thread call in without any ordering of their own.
  mutable std::mutex m_mutex;
  std::unique_ptr<TUIO::TuioServer> m_server;
  QMap<int, BoardFrame> m_boards;
  bool m_started = false;
  bool m_shutDown = false;
};
