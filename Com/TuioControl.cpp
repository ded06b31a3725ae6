#include "Com/TuioControl.h"

#include "Base/DebugLog.h"
#include "Base/DeviceGlobals.h"
#include "qtuio/QTuioServer.h"

int UseTuioServer_Start(const char* host, int port) {
  if (host == nullptr || port <= 0) return -1;
  if (port > 65535) {
    // Not a UDP port; refused rather than wrapped to another port.
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "TUIO port %d out of range, not started", port);
    return -1;
  }
  g_com_clsTuioServer.startServer(host, port);
  return 0;
}

int UseTuioServer_Stop() {
  g_com_clsTuioServer.stopServer();
  return 0;
}
