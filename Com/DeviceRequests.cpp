/*
 * Checks and stores a new proximity-sensor threshold and, on request, raises one shared flag when
 * a connected board of type 2 is found; no board is written to from here.
 */
#include "Com/DeviceRequests.h"

#include "Gui/Settings/SettingsGlobals.h"
#include "Pub/ConnectPool.h"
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
  // Stored before the flag is raised, so a thread that sees the flag at 1 already reads the new
  // value.
  g_com_nPSThreshold.store(threshold);
  if (apply == 1) {
    if (g_nTotalConnectNum <= 0) {
      LogToDebugFile(DBG_COM, __FUNCTION__, 3, "no connection");
      return 0;
    }
    // Pool positions are turned into record slots first; a slot outside 0..7 ends the call with
    // -1, though the threshold stays stored.
    for (int i = 0; i < g_cPool.m_nTotalNum.load(); ++i) {
      const int seq = g_cPool.GetValidSeq(i);
      if (seq < 0 || seq > 7) {
        LogToDebugFile(DBG_COM, __FUNCTION__, 3, "invalid connection");
        return -1;
      }
      // Proximity-sensor EM boards take the new threshold.
      if (g_cPool.m_stConnectInfo[seq].boardType == 2) {
        g_com_nSetPSThreshold.store(1);
        LogToDebugFile(DBG_COM, __FUNCTION__, 6, "set ps threshold");
      }
    }
  }
  MySleep(1000);
  return 0;
}
