#pragma once
// The last steps of connecting a board, the same for every family: find the
// record the pool gave the board just registered, and start the family's
// receive thread on it. Each family keeps its own log texts.

#include "Base/DeviceRecords.h"
#include "Com/Family/BoardFamily.h"

// True, after logging "reach max connect num [N]" under function, when the
// registry holds as many boards as the settings allow: a scan connects no more.
bool Family_RegistryFull(const char* function);

// True, after logging "stop asked, board (name) left unconnected." under
// function, when the calling thread's exchanges are stopped (a scan pass that
// is being stopped, Platform/Pause.h): a board identified meanwhile is not
// registered, and no receive thread starts for it. Every family looks here
// just before it registers a board.
bool Family_ConnectStopped(const char* function, const char* name);

// The pool record of board comNo, registered a moment ago; null when the pool
// gives no valid sequence number, after taking the board out again and
// logging noRecordFormat (which takes that number) under `function`.
tagConnectInfo* Family_RegisteredRecord(int comNo, const char* function, const char* noRecordFormat);

// Starts body on the board's pool record and keeps the handle there: 0. A
// missing body or a thread that does not start takes the board out of the
// pool and logs failText: 1.
int Family_StartReceiveThread(tagConnectInfo* record, FamilyReceiveThread body, const char* function,
                              const char* failText);
