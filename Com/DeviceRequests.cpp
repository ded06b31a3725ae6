#include "Com/DeviceRequests.h"

#include "Gui/Settings/SettingsGlobals.h"
#include "Pub/DebugLog.h"
#include "Pub/Runtime.h"

std::atomic<int> g_com_nPSThreshold{400};
std::atomic<int> g_com_nSetPSThreshold{0};

int SetPSThreshold_Start(int threshold, int apply) {
  if (threshold < 300 || threshold > 3000) {
    LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid ps threshold %d", threshold);
    return -1;
  }
  if (threshold == g_com_nPSThreshold.load()) return 0;
  g_com_nPSThreshold.store(threshold);
  if (apply == 1) {
    if (g_nTotalConnectNum <= 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "no connection");
      return 0;
    }
    // Flagging the connected PS boards (board type 2) needs the connection
    // registry; until it exists no board is flagged here.
  }
  MySleep(1000);
  return 0;
}
