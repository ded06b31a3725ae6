#include "Com/TuioControl.h"

#include "Com/DeviceGlobals.h"
#include "qtuio/QTuioServer.h"

int UseTuioServer_Start(const char* host, int port) {
  if (host == nullptr || port <= 0) return -1;
  // A port beyond the UDP range or a host name is refused (and logged) rather
  // than wrapped or looked up.
  return g_com_clsTuioServer.startServer(host, port) ? 0 : -1;
}

int UseTuioServer_Stop() {
  g_com_clsTuioServer.stopServer();
  return 0;
}
