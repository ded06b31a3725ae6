/*
 * Holds the checks before a board is registered and the steps after it. Once a board is in the
 * pool, a failure in either later step takes it out again through Pub_BoardDisconnected, so
 * callers need not undo the registration themselves.
 */
#include "Com/Family/BoardRegistration.h"

#include <pthread.h>

#include "Base/DebugLog.h"
#include "Base/ThreadTable.h"
#include "Platform/Pause.h"
#include "Pub/BoardConnection.h"
#include "Pub/ConnectPool.h"
#include "Settings/SettingsGlobals.h"

bool Family_RegistryFull(const char* function) {
  // With a limit of 2, one registered board leaves room and two do not.
  if (g_cPool.m_nTotalNum.load() < g_nTotalConnectNum) return false;
  LogToDebugFile(DBG_COM, function, 3, "reach max connect num [%d]", g_nTotalConnectNum);
  return true;
}

bool Family_ConnectStopped(const char* function, const char* name) {
  if (!tessaly::platform::exchangeStopped()) return false;
  LogToDebugFile(DBG_COM, function, 6, "stop asked, board (%s) left unconnected.", name != nullptr ? name : "");
  return true;
}

tagConnectInfo* Family_RegisteredRecord(int comNo, const char* function, const char* noRecordFormat) {
  const int seq = g_cPool.GetSeq(comNo);
  if (seq < 0 || seq >= MAX_CONNECT_NUM) {
    Pub_BoardDisconnected(comNo);
    LogToDebugFile(DBG_COM, function, 3, noRecordFormat, seq);
    return nullptr;
  }
  return &g_cPool.m_stConnectInfo[seq];
}

int Family_StartReceiveThread(tagConnectInfo* record, FamilyReceiveThread body, const char* function,
                              const char* failText) {
  pthread_t handle{};
  // The thread receives the pool record itself, not a copy, and may already be running before
  // hThread is filled in below.
  if (body == nullptr || VOS_CreateThread(&handle, body, record) != 0) {
    Pub_BoardDisconnected(record->comNo);
    LogToDebugFile(DBG_COM, function, 3, "%s", failText);
    return 1;
  }
  record->hThread = static_cast<int64_t>(handle);
  return 0;
}
